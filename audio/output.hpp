// The audio output: choosing the device and the stream format, the output stream with its data and
// error callbacks, and the pull that moves samples from the ring to the device and records what has
// been played for the audio clock.
//
// The OutputCursor belongs to exactly one output: the data callback of the running stream (the
// host's audio thread) or the player thread when the output is emulated. pull_output_samples never
// waits for the pending-transport lock (it tries it) and allocates nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "audio/audio_host.hpp"
#include "audio/player_error.hpp"
#include "audio/player_shared.hpp"
#include "audio/sample_ring.hpp"
#include "base/clock.hpp"

namespace audio {

struct OutputDevice {
  std::shared_ptr<HostDevice> handle;
  std::string name;  // "audio" when the host cannot read it
  OutputConfig default_config;
};

// A device name, or the default output device.
using DeviceSelector = std::variant<std::string, PlayerConfig::DefaultDevice>;

// By exact name (the first exact match wins), else the first device whose name contains it
// (case-sensitive), or the default device.
std::expected<OutputDevice, PlayerError> open_output_device(AudioHost& host, const DeviceSelector& selector);

// The source rate when the device offers it (preferring f32, then the default's channel count),
// else the default configuration.
StreamConfig choose_output_config(const OutputDevice& device, const OutputConfig& default_config,
                                  std::uint32_t wanted_rate);

struct OutputCursor {
  OutputCursor(RingReader ring_reader, std::shared_ptr<PlayerShared> player_shared,
               std::uint64_t channel_count);

  std::uint64_t channels = 1;
  std::uint64_t generation = 0;
  std::int64_t base_us = 0;
  std::uint64_t frames_played = 0;
  std::uint64_t silence_frames = 0;
  std::uint64_t last_ended_generation = kNoGeneration;
  RingReader reader;
  std::shared_ptr<PlayerShared> shared;
  bool flushing = true;
  bool running = false;
  bool marker_seen = false;
};

// Fills `out` (whole frames of the cursor's channel count) for a buffer handed over at `now` whose
// sound comes out `raw_latency_us` later: takes a pending transport change, discards stale
// samples, plays lead-in silence and ring samples times the gain, counts what was played, and
// records the played position and the smoothed latency.
void pull_output_samples(OutputCursor& cursor, std::span<float> out, base::MonoInstant now,
                         std::int64_t raw_latency_us);

// The smoothed latency after a buffer with `raw_us`: the raw value when the old one is 0 or more
// than 5 ms away, else an eighth of the way toward it.
std::int64_t smooth_latency(std::int64_t smoothed_us, std::int64_t raw_us);

// Device sample conversions from f32.
std::int16_t to_i16_sample(float s);
std::uint16_t to_u16_sample(float s);
std::int32_t to_i32_sample(float s);

// The data callback of a stream of format T (float, double, int16_t, uint16_t or int32_t): it owns
// the cursor and a scratch buffer of 16384 samples that grows when a device asks for more.
class OutputCallback {
 public:
  OutputCallback(OutputCursor cursor, SampleFormat format, const base::MonotonicClock& clock);
  void operator()(void* data, std::size_t samples, const OutputTimes& times);

  std::size_t scratch_size() const { return scratch_.size(); }
  std::uint64_t last_playback_ns() const { return last_playback_ns_; }
  const OutputCursor& cursor() const { return cursor_; }

 private:
  OutputCursor cursor_;
  SampleFormat format_;
  const base::MonotonicClock* clock_;
  std::vector<float> scratch_;
  std::uint64_t last_playback_ns_ = 0;
};

// Whether the output can play this format (f32, f64, i16, i32, u16).
bool output_format_supported(SampleFormat format);

// Builds (does not start) the stream; the error callback stores the host's text as the player's
// last error. "unsupported sample format <name>" for a format outside the five.
std::expected<std::unique_ptr<HostStream>, PlayerError> open_output_stream(
    OutputDevice& device, const StreamConfig& config, OutputCursor cursor,
    std::shared_ptr<PlayerShared> shared, const base::MonotonicClock& clock);

}  // namespace audio
