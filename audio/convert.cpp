/*
 * Turns decoded sample planes into interleaved f32, fits them to another channel count and
 * resamples them by linear interpolation. convert_to_f32 overwrites its output, while
 * remix_channels and resample_block append to theirs, so a caller reusing those buffers must clear
 * them between blocks. Only the resampler carries state: its fractional position and last frame
 * join one block to the next, so blocks must arrive in stream order, with a reset after a jump.
 */
#include "audio/convert.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace audio {
namespace {

// Copies the bytes instead of casting the pointer, because the plane is untyped and need not be
// aligned for Stored. The index counts samples, not bytes.
template <class Stored>
Stored load(const void* plane, std::size_t index) {
  Stored value;
  std::memcpy(&value, static_cast<const unsigned char*>(plane) + index * sizeof(Stored), sizeof(Stored));
  return value;
}

// Unsigned formats are shifted so that their midpoint becomes 0: u8 0 gives -1, 128 gives 0 and
// 255 gives 0.9921875. Float input passes through without clamping, so it may exceed 1.
float convert_one(DecodedFormat format, const void* plane, std::size_t index) {
  switch (format) {
    case DecodedFormat::u8:
      return static_cast<float>(load<std::uint8_t>(plane, index)) / 128.0f - 1.0f;
    case DecodedFormat::u16:
      return static_cast<float>(load<std::uint16_t>(plane, index)) / 32768.0f - 1.0f;
    case DecodedFormat::u24: {
      const std::uint32_t s = std::min<std::uint32_t>(load<std::uint32_t>(plane, index), (1u << 24) - 1);
      return static_cast<float>(s) / 8388608.0f - 1.0f;
    }
    case DecodedFormat::u32:
      // Goes through double because a float has 24 significant bits: 2147483649 would round to the
      // midpoint before the subtraction and lose the small signal.
      return static_cast<float>(static_cast<double>(load<std::uint32_t>(plane, index)) / 2147483648.0 - 1.0);
    case DecodedFormat::s8:
      return static_cast<float>(load<std::int8_t>(plane, index)) / 128.0f;
    case DecodedFormat::s16:
      return static_cast<float>(load<std::int16_t>(plane, index)) / 32768.0f;
    case DecodedFormat::s24: {
      const std::int32_t s = std::min<std::int32_t>(load<std::int32_t>(plane, index), (1 << 23) - 1);
      return static_cast<float>(s) / 8388608.0f;
    }
    case DecodedFormat::s32:
      return static_cast<float>(load<std::int32_t>(plane, index)) / 2147483648.0f;
    case DecodedFormat::f32:
      return load<float>(plane, index);
    case DecodedFormat::f64:
      return static_cast<float>(load<double>(plane, index));
  }
  return 0.0f;
}

}  // namespace

void convert_to_f32(const DecodedBuffer& buffer, std::vector<float>& out) {
  const std::size_t channels = buffer.channels;
  out.assign(buffer.frames * channels, 0.0f);
  // Missing planes leave the zeros just assigned, so the block keeps its length and plays as
  // silence.
  if (channels == 0 || buffer.planes.size() < (buffer.planar ? channels : 1)) return;
  for (std::size_t frame = 0; frame < buffer.frames; ++frame) {
    for (std::size_t c = 0; c < channels; ++c) {
      out[frame * channels + c] = buffer.planar
                                      ? convert_one(buffer.format, buffer.planes[c], frame)
                                      : convert_one(buffer.format, buffer.planes[0], frame * channels + c);
    }
  }
}

void remix_channels(std::span<const float> in, std::size_t in_channels, std::size_t out_channels,
                    std::vector<float>& out) {
  const std::size_t i = std::max<std::size_t>(in_channels, 1);
  const std::size_t o = std::max<std::size_t>(out_channels, 1);
  const std::size_t frames = in.size() / i;
  out.reserve(out.size() + o * frames);
  if (i == o) {
    out.insert(out.end(), in.begin(), in.begin() + static_cast<std::ptrdiff_t>(frames * i));
    return;
  }
  for (std::size_t f = 0; f < frames; ++f) {
    const float* frame = in.data() + f * i;
    if (i == 1) {
      out.insert(out.end(), o, frame[0]);
    } else if (o == 1) {
      float sum = 0.0f;
      for (std::size_t c = 0; c < i; ++c) sum += frame[c];
      out.push_back(sum / static_cast<float>(i));
    } else if (i < o) {
      out.insert(out.end(), frame, frame + i);
      out.insert(out.end(), o - i, 0.0f);
    } else {
      // The first o - 1 channels pass unchanged and the rest are averaged into the last one: from
      // 6 to 2, output 1 is the mean of inputs 1 to 5.
      out.insert(out.end(), frame, frame + (o - 1));
      float sum = 0.0f;
      for (std::size_t c = o - 1; c < i; ++c) sum += frame[c];
      out.push_back(sum / static_cast<float>(i - o + 1));
    }
  }
}

// The step is the number of source frames per output frame, 0.91875 for 44100 to 48000. previous_
// is sized from channels_, which must therefore stay declared before it.
LinearResampler::LinearResampler(std::size_t channels, std::uint32_t source_rate, std::uint32_t output_rate)
    : channels_(std::max<std::size_t>(channels, 1)),
      previous_(channels_, 0.0f),
      step_(static_cast<double>(std::max<std::uint32_t>(source_rate, 1)) /
            static_cast<double>(std::max<std::uint32_t>(output_rate, 1))) {}

void LinearResampler::reset() {
  position_ = 0.0;
  primed_ = false;
  std::fill(previous_.begin(), previous_.end(), 0.0f);
}

void resample_block(LinearResampler& r, std::span<const float> in, std::vector<float>& out) {
  const std::size_t n = r.channels_;
  std::size_t frames = in.size() / n;
  if (frames == 0) return;
  if (std::abs(r.step_ - 1.0) < 1e-12) {
    out.insert(out.end(), in.begin(), in.begin() + static_cast<std::ptrdiff_t>(frames * n));
    return;
  }
  const float* block = in.data();
  // The first frame ever seen becomes the history and is not part of the block any more. A first
  // block of one frame therefore produces no output yet.
  if (!r.primed_) {
    std::copy(block, block + n, r.previous_.begin());
    r.primed_ = true;
    r.position_ = 0.0;
    block += n;
    --frames;
  }
  const double m = static_cast<double>(frames);
  out.reserve(out.size() + static_cast<std::size_t>(m / r.step_) + 2 * n);
  while (r.position_ < m) {
    const auto i = static_cast<std::size_t>(r.position_);
    const auto f = static_cast<float>(r.position_ - static_cast<double>(i));
    // Position 0 stands for the previous frame and position 1 for the block's first. With mono
    // input 0, 1 and step 0.5, priming takes the 0 and the loop emits 0 and 0.5.
    const float* a = i == 0 ? r.previous_.data() : block + (i - 1) * n;
    const float* b = block + i * n;
    for (std::size_t k = 0; k < n; ++k) out.push_back((b[k] - a[k]) * f + a[k]);
    r.position_ += r.step_;
  }
  // Rebases the position onto the frame saved below as history. With a large step it may still lie
  // beyond the next short block, which then only lowers it further.
  r.position_ -= m;
  if (frames > 0) std::copy(block + (frames - 1) * n, block + frames * n, r.previous_.begin());
}

}  // namespace audio
