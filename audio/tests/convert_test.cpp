/*
 * Checks the three steps that turn decoded sound into output samples, each on its own: conversion
 * of a sample format to f32, change of the channel count, and change of the rate. Expected values
 * are worked out by hand and mostly compared exactly. The steps treat their output vector
 * differently: convert_to_f32 replaces its content, while remix_channels and resample_block append
 * to it. Only the resampler keeps state between calls, so its tests also depend on how the input
 * is cut into blocks.
 */
#include "audio/convert.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace audio {
namespace {

// One sample of a format, stored as the decoder would hand it over.
template <class T>
float convert_single(DecodedFormat format, T stored) {
  // The plane is the parameter itself, read back through a void pointer, so T must have the width
  // the format is stored in; the compiler cannot check it. The 24-bit formats take a 32-bit T.
  const void* planes[] = {&stored};
  std::vector<float> out;
  convert_to_f32(DecodedBuffer{format, 1, 1, true, planes}, out);
  // A fatal ASSERT needs a function returning void, so this one records the failure and returns
  // -99, a value no row of the table expects.
  EXPECT_EQ(out.size(), 1u);
  return out.empty() ? -99.0f : out[0];
}

// Unsigned formats are divided by half their range and lowered by 1, so u8 255 gives 255 / 128 - 1
// = 127 / 128. Signed ones are just divided: s16 16384 / 32768 = 0.5. The 24-bit values sit in 32
// bits and are clamped to their range first, while floats beyond 1 are left alone. The largest u32
// ends up as exactly 1.0, because f32 cannot hold a value that close to it.
TEST(ConvertToF32, EveryFormatAtItsEdges) {
  struct Case {
    const char* what;
    float got;
    float want;
  };
  // The conversions run while the table is being built; the loop below only compares.
  const Case cases[] = {
      {"u8 0", convert_single<std::uint8_t>(DecodedFormat::u8, 0), -1.0f},
      {"u8 128", convert_single<std::uint8_t>(DecodedFormat::u8, 128), 0.0f},
      {"u8 255", convert_single<std::uint8_t>(DecodedFormat::u8, 255), 127.0f / 128.0f},
      {"u16 0", convert_single<std::uint16_t>(DecodedFormat::u16, 0), -1.0f},
      {"u16 32768", convert_single<std::uint16_t>(DecodedFormat::u16, 32768), 0.0f},
      {"u16 65535", convert_single<std::uint16_t>(DecodedFormat::u16, 65535), 32767.0f / 32768.0f},
      {"u24 0", convert_single<std::uint32_t>(DecodedFormat::u24, 0), -1.0f},
      {"u24 2^23", convert_single<std::uint32_t>(DecodedFormat::u24, 1u << 23), 0.0f},
      {"u24 above range clamps", convert_single<std::uint32_t>(DecodedFormat::u24, 0xFFFFFFFFu),
       static_cast<float>((1u << 24) - 1) / 8388608.0f - 1.0f},
      {"u32 0", convert_single<std::uint32_t>(DecodedFormat::u32, 0), -1.0f},
      {"u32 2^31", convert_single<std::uint32_t>(DecodedFormat::u32, 1u << 31), 0.0f},
      {"u32 max", convert_single<std::uint32_t>(DecodedFormat::u32, 0xFFFFFFFFu),
       static_cast<float>(4294967295.0 / 2147483648.0 - 1.0)},
      {"s8 -128", convert_single<std::int8_t>(DecodedFormat::s8, -128), -1.0f},
      {"s8 64", convert_single<std::int8_t>(DecodedFormat::s8, 64), 0.5f},
      {"s16 -32768", convert_single<std::int16_t>(DecodedFormat::s16, -32768), -1.0f},
      {"s16 16384", convert_single<std::int16_t>(DecodedFormat::s16, 16384), 0.5f},
      {"s24 -2^23", convert_single<std::int32_t>(DecodedFormat::s24, -(1 << 23)), -1.0f},
      {"s24 above range clamps", convert_single<std::int32_t>(DecodedFormat::s24, 1 << 30),
       static_cast<float>((1 << 23) - 1) / 8388608.0f},
      {"s32 min", convert_single<std::int32_t>(DecodedFormat::s32, INT32_MIN), -1.0f},
      {"s32 2^30", convert_single<std::int32_t>(DecodedFormat::s32, 1 << 30), 0.5f},
      {"f32 passes", convert_single<float>(DecodedFormat::f32, 0.25f), 0.25f},
      {"f32 beyond 1 passes", convert_single<float>(DecodedFormat::f32, 3.5f), 3.5f},
      {"f64 rounds to f32", convert_single<double>(DecodedFormat::f64, 0.1), 0.1f},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
}

TEST(ConvertToF32, PlanarAndInterleavedGiveTheSameFrames) {
  const std::int16_t left[] = {100, 200, 300};
  const std::int16_t right[] = {-100, -200, -300};
  // Planar input has one pointer per channel, interleaved input a single pointer for all of them.
  const void* planar[] = {left, right};
  std::vector<float> from_planar;
  convert_to_f32(DecodedBuffer{DecodedFormat::s16, 2, 3, true, planar}, from_planar);

  const std::int16_t packed[] = {100, -100, 200, -200, 300, -300};
  const void* one[] = {packed};
  std::vector<float> from_packed = {9.0f, 9.0f};  // resized, old content gone
  convert_to_f32(DecodedBuffer{DecodedFormat::s16, 2, 3, false, one}, from_packed);

  ASSERT_EQ(from_planar.size(), 6u);
  EXPECT_EQ(from_planar, from_packed);
  // Index 1 is the right channel of frame 0, and index 4 is the left channel of frame 2 (2 * 2 +
  // 0). Equality of the two vectors alone would not show that the order is right.
  EXPECT_EQ(from_planar[1], -100.0f / 32768.0f);
  EXPECT_EQ(from_planar[4], 300.0f / 32768.0f);
}

// When channels are dropped, the first ones are kept and the last output channel takes the mean of
// all that remain: six to two gives 1 and (2 + 3 + 4 + 5 + 6) / 5 = 4. When stereo is widened to
// six, the new channels are silent, but mono to stereo repeats its sample.
TEST(RemixChannels, Table) {
  struct Case {
    const char* what;
    std::vector<float> in;
    std::size_t from, to;
    std::vector<float> want;
  };
  const Case cases[] = {
      {"same count copies", {1, 2, 3, 4}, 2, 2, {1, 2, 3, 4}},
      {"mono to stereo doubles", {1, 2}, 1, 2, {1, 1, 2, 2}},
      {"stereo to mono averages", {1, 3, -1, 0}, 2, 1, {2, -0.5f}},
      {"six to stereo: first, then the mean of the rest", {1, 2, 3, 4, 5, 6}, 6, 2, {1, 4}},
      {"stereo to six pads with zeros", {1, 2}, 2, 6, {1, 2, 0, 0, 0, 0}},
      {"three to two keeps one, averages two", {1, 2, 4}, 3, 2, {1, 3}},
      {"partial last frame dropped", {1, 2, 3}, 2, 1, {1.5f}},
      {"no whole frame gives nothing", {1}, 2, 1, {}},
      {"partial frame dropped when counts match", {1, 2, 3}, 2, 2, {1, 2}},
  };
  for (const Case& c : cases) {
    // The 42 is there beforehand to show that remix_channels appends and leaves earlier output in
    // place, even when no whole frame comes in.
    std::vector<float> out = {42.0f};
    remix_channels(c.in, c.from, c.to, out);
    std::vector<float> want = {42.0f};
    want.insert(want.end(), c.want.begin(), c.want.end());
    EXPECT_EQ(out, want) << c.what;
  }
}

// Equal rates need no second frame to interpolate with, so the first block comes out at once. The
// odd fifth sample is discarded and not joined to the next block; a caller must therefore cut its
// blocks at frame borders, or the channels would swap.
TEST(LinearResampler, EqualRatesPassEverySampleIncludingTheFirst) {
  LinearResampler r(2, 48000, 48000);
  std::vector<float> out;
  resample_block(r, std::vector<float>{1, 2, 3, 4, 5}, out);  // partial frame dropped
  resample_block(r, std::vector<float>{6, 7}, out);
  EXPECT_EQ(out, (std::vector<float>{1, 2, 3, 4, 6, 7}));
}

TEST(LinearResampler, DoublingTheRateInterpolatesHalfway) {
  LinearResampler r(1, 24000, 48000);
  std::vector<float> out;
  resample_block(r, std::vector<float>{0, 1, 3}, out);
  // The first output frame is the first input frame exactly; then every half step.
  EXPECT_EQ(out, (std::vector<float>{0, 0.5f, 1, 2}));
  // The step is 24000 / 48000 = 0.5 source frames. The 3 that ended the first block was held back
  // for want of a right neighbour; it now comes out first, followed by (3 + 5) / 2 = 4, then 5 and
  // 6. The 7 is held back in turn.
  resample_block(r, std::vector<float>{5, 7}, out);
  EXPECT_EQ(out, (std::vector<float>{0, 0.5f, 1, 2, 3, 4, 5, 6}));
}

// A single frame has nothing to be interpolated towards, so it is kept and no output appears until
// a second one arrives.
TEST(LinearResampler, OneFrameOnlyPrimes) {
  LinearResampler r(2, 44100, 48000);
  std::vector<float> out;
  resample_block(r, std::vector<float>{0.5f, -0.5f}, out);
  EXPECT_TRUE(out.empty());
  resample_block(r, std::vector<float>{1.0f, -1.0f}, out);
  ASSERT_GE(out.size(), 2u);
  EXPECT_EQ(out[0], 0.5f);  // the priming frame itself comes first
  EXPECT_EQ(out[1], -0.5f);
}

TEST(LinearResampler, CarriesThePositionAcrossBlocks) {
  // One long block and the same samples in uneven pieces give the same output.
  std::vector<float> tone;
  for (int i = 0; i < 1000; ++i) tone.push_back(static_cast<float>(i % 37) / 37.0f);
  for (const auto& [from, to] :
       {std::pair{44100u, 48000u}, std::pair{48000u, 44100u}, std::pair{8000u, 48000u}}) {
    LinearResampler whole(1, from, to);
    std::vector<float> once;
    resample_block(whole, tone, once);
    LinearResampler pieces(1, from, to);
    std::vector<float> split;
    std::size_t at = 0;
    // The sizes add up to the 1000 samples of the tone. The first piece is a single frame, so
    // priming is covered as well.
    for (std::size_t n : {1u, 2u, 7u, 300u, 190u, 500u}) {
      resample_block(pieces, std::span<const float>(tone).subspan(at, n), split);
      at += n;
    }
    // The same frames; the fractional position may round differently by a hair at block edges.
    // (and so a frame more or less at the very end).
    ASSERT_NEAR(static_cast<double>(once.size()), static_cast<double>(split.size()), 1.0)
        << from << " -> " << to;
    for (std::size_t i = 0; i < std::min(once.size(), split.size()); ++i)
      ASSERT_NEAR(once[i], split[i], 1e-5) << i;
    // About m / step frames: 999 frames after priming, plus the primed one.
    const double expected = 999.0 * to / from + 1;
    // For 44100 to 48000 that is 999 * 48000 / 44100 + 1, about 1088.3 frames.
    EXPECT_NEAR(static_cast<double>(once.size()), expected, 1.0) << from << " -> " << to;
  }
}

TEST(LinearResampler, ResetForgetsTheHistory) {
  LinearResampler r(1, 24000, 48000);
  std::vector<float> out;
  resample_block(r, std::vector<float>{4, 8}, out);
  // Without the reset the held 8 would come out first, then 4 on the way down to 0. reset()
  // concerns the resampler alone; `out` is emptied separately because resample_block appends.
  r.reset();
  out.clear();
  resample_block(r, std::vector<float>{0, 1}, out);
  EXPECT_EQ(out, (std::vector<float>{0, 0.5f}));
}

}  // namespace
}  // namespace audio
