// Probing and decoding the show's audio file, which comes from a bundle and is therefore outside
// input: it is read from memory only (the demuxer can open no other file or URL), and only the
// containers and codecs the program plays are allowed: MP3, AAC, FLAC, Vorbis and PCM in MP3, ADTS,
// FLAC, MP4, Ogg and WAV files. Decoding is done by FFmpeg.
//
// A ProbeResult owns the bytes, the demuxer and the decoder. After the probe (on the caller's
// thread) it moves to the decoder thread, its only user; it is not thread-safe.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "audio/player_error.hpp"

namespace audio {

class ProbeResult {
 public:
  ProbeResult(ProbeResult&&) noexcept;
  ProbeResult& operator=(ProbeResult&&) noexcept;
  ~ProbeResult();

  // Frames of the track when the file states them (not from a bit-rate estimate).
  std::optional<std::uint64_t> frame_count() const;
  std::uint64_t channels() const;     // at least 1
  std::uint32_t sample_rate() const;  // never 0
  std::uint32_t time_base_num() const;
  std::uint32_t time_base_den() const;
  std::uint32_t track_id() const;
  // The source frame index of the next block decode_next_block returns.
  std::uint64_t frame_position() const;
  std::uint64_t frames_to_skip() const;
  // The demuxer's and the decoder's names, e.g. "wav" and "pcm_s16le".
  std::string format_name() const;
  std::string codec_name() const;

  struct Impl;

 private:
  friend std::expected<ProbeResult, PlayerError> probe_audio_stream(std::vector<std::uint8_t>,
                                                                    std::optional<std::string>);
  friend Impl& probe_impl(ProbeResult&);
  explicit ProbeResult(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Opens the audio in `bytes` with `extension_hint` (lower case, without the dot) as a hint for the
// container, takes the default audio track and creates its decoder.
std::expected<ProbeResult, PlayerError> probe_audio_stream(std::vector<std::uint8_t> bytes,
                                                           std::optional<std::string> extension_hint);

// The next block of interleaved f32 samples in the source channel layout (a view into the probe's
// sample buffer, valid until the next call), or none at the end of the stream.
std::expected<std::optional<std::span<const float>>, PlayerError> decode_next_block(ProbeResult& probe);

// Moves decoding to `position_us` (clamped at 0), frame-accurately: what lies between the point
// the demuxer reached and the asked-for position is dropped from the next blocks.
std::expected<void, PlayerError> seek_decoder(ProbeResult& probe, std::int64_t position_us);

}  // namespace audio
