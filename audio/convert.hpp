// The three steps every decoded block goes through on its way to the output: conversion into
// interleaved f32 in the source layout (convert_to_f32), remixing to the output channel count
// (remix_channels) and sample-rate conversion by linear interpolation (LinearResampler).
//
// An interleaved block holds frames one after the other, one value per channel; a trailing partial
// frame is ignored by every step. All of this runs on the decoder thread only; the resampler is
// not thread-safe and the other functions keep no state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace audio {

// The ten formats a decoder may deliver. 24-bit samples are held in 32-bit words, right-aligned
// (an i24 word is sign-extended, a u24 word holds 0..2^24-1 and larger words are clamped).
enum class DecodedFormat { u8, u16, u24, u32, s8, s16, s24, s32, f32, f64 };

// A decoded buffer as the decoder hands it over: either one plane per channel (`planar`) or one
// plane of interleaved frames. The planes must stay valid during the call.
struct DecodedBuffer {
  DecodedFormat format = DecodedFormat::f32;
  std::size_t channels = 1;
  std::size_t frames = 0;
  bool planar = true;
  std::span<const void* const> planes;  // `channels` planes when planar, else one
};

// Resizes `out` to frames x channels and fills value [frame x channels + c] with the converted
// sample of channel c.
void convert_to_f32(const DecodedBuffer& buffer, std::vector<float>& out);

// Appends `in` remixed from `in_channels` to `out_channels` channels to `out`.
void remix_channels(std::span<const float> in, std::size_t in_channels, std::size_t out_channels,
                    std::vector<float>& out);

// Linear interpolation from one rate to another, carrying one frame of history and the fractional
// position from block to block.
class LinearResampler {
 public:
  // `channels` is at least 1; rates of 0 count as 1.
  LinearResampler(std::size_t channels, std::uint32_t source_rate, std::uint32_t output_rate);

  // Back to the state at creation (position 0, not primed, previous frame zero).
  void reset();

  std::size_t channels() const { return channels_; }
  double step() const { return step_; }

 private:
  friend void resample_block(LinearResampler&, std::span<const float>, std::vector<float>&);
  std::size_t channels_;
  std::vector<float> previous_;
  double step_;
  double position_ = 0.0;
  bool primed_ = false;
};

// Appends the frames of `in` (interleaved, the resampler's channel count) resampled to `out`.
void resample_block(LinearResampler& resampler, std::span<const float> in, std::vector<float>& out);

}  // namespace audio
