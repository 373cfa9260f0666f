// Frames through lf_render16: clip activity, ordering, weights, ranges, blending and the master.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "engine/engine_show.hpp"
#include "engine/lf_engine.h"
#include "engine/testing/blob_writer.hpp"
#include "engine/testing/effect_fixture.hpp"

namespace {

using namespace engine::testing;
using Frame = std::vector<std::uint16_t>;

// Loads the show afresh on each call, so no state carries over between two frames. Tests that want
// several times from one open show call effects::load once and use frame16 themselves.
Frame frame_at(const BlobDesc& spec, std::int64_t t_us) {
  return effects::load(spec).frame16(t_us);
}

// A frame of `pixels` pixels, each the 8-bit colour 0xRRGGBB widened to 16 bits.
Frame filled(std::size_t pixels, std::uint32_t rgb) {
  // A factor of 257 repeats the byte in both halves of the word, so 0xFF becomes 65535 and 0x80
  // becomes 32896 (0x8080).
  Frame f;
  for (std::size_t i = 0; i < pixels; ++i) {
    f.push_back(static_cast<std::uint16_t>(((rgb >> 16) & 0xFF) * 257));
    f.push_back(static_cast<std::uint16_t>(((rgb >> 8) & 0xFF) * 257));
    f.push_back(static_cast<std::uint16_t>((rgb & 0xFF) * 257));
  }
  return f;
}

Frame grey(std::size_t pixels, std::uint16_t v) {
  return Frame(3 * pixels, v);
}

// Keeps the default layers of BlobDesc, on which callers rely when they edit layers[0].
BlobDesc one_clip(ClipDesc clip, std::uint16_t pixels = 4) {
  BlobDesc s;
  s.pixel_count = pixels;
  s.clips = {std::move(clip)};
  return s;
}

TEST(Frame, NegativeTimeIsBlack) {
  // The clip starts at 0, so time -1 is just outside it, while INT64_MIN would overflow if a start
  // or a fade were subtracted from it before the sign is checked.
  BlobDesc s = one_clip(solid_clip(0, 1000, 0xFFFFFF));
  EXPECT_EQ(frame_at(s, -1), grey(4, 0));
  EXPECT_EQ(frame_at(s, INT64_MIN), grey(4, 0));
  EXPECT_EQ(frame_at(s, 0), grey(4, 65535));
}

// The interval is half open: the start microsecond is lit and the end microsecond is not, so clips
// placed end to end never overlap or leave a gap.
TEST(Frame, ClipIsActiveFromItsStartUntilJustBeforeItsEnd) {
  const BlobDesc s = one_clip(solid_clip(1000, 2000, 0xFFFFFF));
  const struct {
    std::int64_t t_us;
    bool lit;
  } cases[] = {
      {999'999, false}, {1'000'000, true}, {1'999'999, true}, {2'000'000, false}, {INT64_MAX, false}};
  // One show renders all the times, which also covers jumps in time without a reload.
  auto show = effects::load(s);
  for (const auto& c : cases) EXPECT_EQ(show.frame16(c.t_us), grey(4, c.lit ? 65535 : 0)) << c.t_us;
}

TEST(Frame, LongClipStartedLongAgoIsStillDrawn) {
  BlobDesc s;
  s.pixel_count = 2;
  // This clip lasts 100 s, while the fifty that follow start between 1.0 s and 5.9 s and last 50
  // ms each. At 50 s only the long one is active, so a search backwards by start time must reach
  // as far as the longest clip and not stop at recent, finished ones.
  s.clips = {solid_clip(0, 100'000, 0x0000FF)};
  for (std::uint32_t i = 0; i < 50; ++i) {
    ClipDesc c = solid_clip(1000 + 100 * i, 1050 + 100 * i, 0xFF0000);
    c.px_start = 1;
    s.clips.push_back(c);
  }
  EXPECT_EQ(frame_at(s, 50'000'000), filled(2, 0x0000FF));
}

// Clips in file order on layers out of order, blended so that the order shows in the result.
BlobDesc crowd(std::uint32_t clips) {
  BlobDesc s;
  s.pixel_count = 6;
  // Without this the default layers would stay in front and shift the layer numbers used below.
  s.layers.clear();
  for (std::uint8_t l = 0; l < 8; ++l)
    s.layers.push_back(LayerDesc{static_cast<std::uint8_t>(l % 6), 0, 40000, kNone});
  // Starts rise by 1 ms per clip, which keeps the start order that the loader demands whatever the
  // layers are. The layer (i * 37) % 8 runs 0, 5, 2, 7, 4, 1, 6, 3, so 64 clips put eight on each
  // layer.
  for (std::uint32_t i = 0; i < clips; ++i) {
    ClipDesc c =
        solid_clip(i, 10'000, (0x1F3A5Du * (i + 3)) & 0xFFFFFF, static_cast<std::uint8_t>((i * 37) % 8));
    // Starting at pixel 0, 1 or 2 gives neighbouring pixels different stacks of clips.
    c.px_start = static_cast<std::uint16_t>(i % 3);
    s.clips.push_back(c);
  }
  return s;
}

// Up to 64 active clips and more than 64 must give the same frame. The extra clips are muted, so
// they raise the count without changing the expected picture.
TEST(Frame, SixtyFiveActiveClipsDrawLikeTheSortedList) {
  const BlobDesc sorted = crowd(64);
  BlobDesc layered = sorted;
  ClipDesc muted = solid_clip(5000, 6000, 0xFFFFFF, 0);  // active, so the count is 65, but draws nothing
  muted.flags = 4;
  layered.clips.push_back(muted);
  const Frame a = frame_at(sorted, 5'500'000);
  EXPECT_EQ(frame_at(layered, 5'500'000), a);
  // Guards against two black frames passing as equal.
  EXPECT_NE(a, grey(6, 0));

  // Goes far over the limit as well, with 164 active clips instead of 65.
  BlobDesc many = crowd(64);
  for (std::uint32_t i = 0; i < 100; ++i) many.clips.push_back(muted);
  EXPECT_EQ(frame_at(many, 5'500'000), a);
}

// The red clip comes first in the file but lies on layer 1, so it must cover the blue one from
// layer 0. Green shares the red clip's layer and comes later, so it wins from pixel 1 on.
TEST(Frame, LayersDrawBottomUpAndClipsOfOneLayerInFileOrder) {
  for (std::uint32_t fillers : {0u, 70u}) {  // through the sorted list, then layer by layer
    BlobDesc s;
    s.pixel_count = 2;
    s.layers = {LayerDesc{}, LayerDesc{}};
    ClipDesc top = solid_clip(0, 1000, 0xFF0000, 1);
    ClipDesc bottom = solid_clip(1, 1000, 0x0000FF, 0);
    ClipDesc later_same_layer = solid_clip(2, 1000, 0x00FF00, 1);
    later_same_layer.px_start = 1;
    s.clips = {top, bottom, later_same_layer};
    // Seventy muted clips bring the active count to 73, past the 64 of the other path.
    for (std::uint32_t i = 0; i < fillers; ++i) {
      ClipDesc f = solid_clip(3, 1000, 0xFFFFFF, 0);
      f.flags = 4;
      s.clips.push_back(f);
    }
    // Pixel 0 is red over blue, pixel 1 is green over red over blue.
    const Frame expected = {65535, 0, 0, 0, 65535, 0};
    EXPECT_EQ(frame_at(s, 500'000), expected) << fillers;
  }
}

// The fade factor runs from 0 to 65536 and the result is rounded down. At 250 ms of a 1000 ms fade
// it is 16384, and 65535 * 16384 / 65536 = 16383.75 gives 16383. One microsecond before the end
// the factor itself rounds to 0.
TEST(Frame, FadesScaleTheWeight) {
  const struct {
    std::uint16_t fade_in_ms;
    std::uint16_t fade_out_ms;
    std::int64_t t_us;
    std::uint16_t expected;
  } cases[] = {
      {1000, 0, 0, 0},              // nothing at the very start
      {1000, 0, 250'000, 16383},    // a quarter
      {1000, 0, 500'000, 32767},    // f = 32768 halves the weight
      {1000, 0, 1'000'000, 65535},  // fade over
      {0, 1000, 1'500'000, 32767},  // half a second before the end of a 2-second clip
      {0, 1000, 1'999'999, 0},      // the last microsecond
      {0, 1000, 999'999, 65535},
      {1000, 1000, 500'000, 32767},
  };
  for (const auto& c : cases) {
    ClipDesc clip = solid_clip(0, 2000, 0xFFFFFF);
    clip.fade_in_ms = c.fade_in_ms;
    clip.fade_out_ms = c.fade_out_ms;
    EXPECT_EQ(frame_at(one_clip(clip, 1), c.t_us), grey(1, c.expected))
        << c.fade_in_ms << "/" << c.fade_out_ms << " at " << c.t_us;
  }
}

// 0x40 widens to 16448 and 0xC0 to 49344. At half weight ADD gives 16448 + 24672 = 41120, MAX
// takes the larger of 16448 and 24672, and MULTIPLY lands halfway between 16448 and the product
// 12384, at 14416. NORMAL gives 32896 upwards but 32895 downwards, because the negative step is
// rounded down too.
TEST(Frame, BlendModes) {
  // A full grey base on layer 0, the clip on layer 1 blended with the mode and opacity given.
  const struct {
    std::uint8_t mode;
    std::uint16_t opacity;
    std::uint32_t base;
    std::uint32_t top;
    std::uint16_t expected;  // every channel
  } cases[] = {
      {0, 65535, 0x404040, 0xC0C0C0, 0xC0 * 257},  // NORMAL at full weight copies
      {0, 32768, 0x404040, 0xC0C0C0, 32896},
      {0, 32768, 0xC0C0C0, 0x404040, 32895},
      {9, 32768, 0x404040, 0xC0C0C0, 32896},  // unknown modes blend as NORMAL
      {1, 32768, 0x404040, 0xC0C0C0, 41120},  // ADD
      {1, 65535, 0xC0C0C0, 0xC0C0C0, 65535},  // ADD saturates
      {2, 32768, 0x404040, 0xC0C0C0, 24672},  // MAX
      {2, 32768, 0xC0C0C0, 0x404040, 0xC0 * 257},
      {3, 32768, 0x404040, 0xC0C0C0, 14416},  // MULTIPLY
      {3, 65535, 0x404040, 0x000000, 0},
      {3, 65535, 0x404040, 0xFFFFFF, 0x40 * 257},
      {4, 32768, 0x404040, 0xC0C0C0, 0},  // SUBTRACT down to 0
      {4, 32768, 0xC0C0C0, 0x404040, 41120},
      {5, 32768, 0x404040, 0x804020, 10646},  // MASK by the span's luma
      {5, 65535, 0x404040, 0xFFFFFF, 0x40 * 257},
      {5, 65535, 0x404040, 0x000000, 0},
  };
  for (const auto& c : cases) {
    BlobDesc s;
    s.pixel_count = 3;
    // The top layer carries mode and opacity, while the base layer keeps its defaults and so
    // supplies the unaltered lower value.
    s.layers = {LayerDesc{}, LayerDesc{c.mode, 0, c.opacity, kNone}};
    s.clips = {solid_clip(0, 1000, c.base, 0), solid_clip(0, 1000, c.top, 1)};
    EXPECT_EQ(frame_at(s, 0), grey(3, c.expected)) << "mode " << int(c.mode) << " opacity " << c.opacity;
  }
}

// Brightness and curve both scale the finished frame. A channel of 0x80 is 32896, so half
// brightness gives 16448, and a curve value of 32768 does the same because 65536 stands for 1.0.
TEST(Frame, MasterBrightness) {
  const struct {
    std::uint16_t brightness;
    std::vector<CurvePoint> curve;
    std::uint16_t expected;  // for a channel of 0x80
  } cases[] = {
      {65535, {}, 0x80 * 257},  // b = 65536 leaves the frame unchanged
      {32768, {}, 16448},
      {0, {}, 0},
      {65535, {CurvePoint{0, 32768, 1}}, 16448},
      {65535, {CurvePoint{0, 200000, 1}}, 0x80 * 257},  // clamped to 1.0
      {65535, {CurvePoint{0, -5, 1}}, 0},
  };
  for (const auto& c : cases) {
    BlobDesc s = one_clip(solid_clip(0, 1000, 0x808080), 2);
    s.master_brightness = c.brightness;
    // The curve is attached only where a case has one, since index 0 would otherwise refer to a
    // curve that does not exist.
    if (!c.curve.empty()) {
      s.curves = {c.curve};
      s.master_curve = 0;
    }
    EXPECT_EQ(frame_at(s, 0), grey(2, c.expected)) << c.brightness;
  }
}

// All cases sample show time 3 s, which is 1 s into the clip. Each curve read on its proper clock
// gives one half there, and the last case multiplies two halves into a quarter, 16383.
TEST(Frame, OpacityCurvesAndIntensity) {
  // Layer curve at absolute show time, clip curve at clip-local time, INTENSITY clamped to 0..1.
  BlobDesc s = one_clip(solid_clip(2000, 4000, 0xFFFFFF), 1);
  s.curves = {{CurvePoint{2000, 0, 1}, CurvePoint{4000, 65536, 1}},  // 0 at 2 s, 1.0 at 4 s
              {CurvePoint{0, 0, 1}, CurvePoint{2000, 65536, 1}}};    // clip-local
  const struct {
    bool layer_curve;
    std::uint32_t clip_curve;
    std::vector<ParamDesc> params;
    std::int64_t t_us;
    std::uint16_t expected;
  } cases[] = {
      {true, kNone, {}, 3'000'000, 32767},
      {false, 0, {}, 3'000'000, 0},  // the show-time curve read at clip-local 1 s gives 0
      {false, 1, {}, 3'000'000, 32767},
      {false, kNone, {ParamDesc{21, 0, 32768}}, 3'000'000, 32767},
      {false, kNone, {ParamDesc{21, 0, 3 << 16}}, 3'000'000, 65535},
      {false, kNone, {ParamDesc{21, 0, -1}}, 3'000'000, 0},
      {false, kNone, {ParamDesc{21, 1, 1}}, 3'000'000, 32767},
      {true, 1, {}, 3'000'000, 16383},
  };
  for (const auto& c : cases) {
    BlobDesc v = s;
    if (c.layer_curve) v.layers[0].opacity_curve = 0;
    v.clips[0].opacity_curve = c.clip_curve;
    // Appended rather than assigned, so that the clip keeps the colour parameter from solid_clip.
    v.clips[0].params.insert(v.clips[0].params.end(), c.params.begin(), c.params.end());
    EXPECT_EQ(frame_at(v, c.t_us), grey(1, c.expected));
  }
}

// Three separate switches must each silence a white clip: bit 4 in the clip's flags, bit 1 in the
// layer's flags, and a static opacity of 0. Clip bits 1 and 2 mean reverse and mirror, so the two
// flag fields are not interchangeable.
TEST(Frame, MutedClipsAndLayersDrawNothing) {
  BlobDesc clip_muted = one_clip(solid_clip(0, 1000, 0xFFFFFF), 1);
  clip_muted.clips[0].flags = 4;
  EXPECT_EQ(frame_at(clip_muted, 0), grey(1, 0));
  BlobDesc layer_muted = one_clip(solid_clip(0, 1000, 0xFFFFFF), 1);
  layer_muted.layers[0].flags = 1;
  EXPECT_EQ(frame_at(layer_muted, 0), grey(1, 0));
  BlobDesc transparent = one_clip(solid_clip(0, 1000, 0xFFFFFF), 1);
  transparent.clips[0].static_opacity = 0;
  EXPECT_EQ(frame_at(transparent, 0), grey(1, 0));
}

// Values start at 1, so that 0 in a result can only mean black and each number names its place in
// the pattern.
constexpr std::uint32_t kFive[] = {0x010101, 0x020202, 0x030303, 0x040404, 0x050505};

ClipDesc pattern_clip(std::uint16_t px_start, std::uint16_t px_len, std::uint8_t flags) {
  ClipDesc c;
  c.start_ms = 0;
  c.end_ms = 1000;
  c.effect_id = 2;
  c.px_start = px_start;
  c.px_len = px_len;
  c.flags = flags;
  // Refers to pattern 0, so the show using this clip needs at least one pattern to open.
  c.params = {ParamDesc{2, 0, 0}};
  return c;
}

// The first channel of each pixel, as the pattern's 8-bit value (0 = black).
std::vector<int> pixels_of(const Frame& f) {
  std::vector<int> v;
  for (std::size_t i = 0; i < f.size(); i += 3) v.push_back(f[i] / 257);
  return v;
}

// Pattern positions count from the start of the range, not from pixel 0. Reversing a mirrored span
// changes nothing, since it is symmetric: flags 3 give 1 2 3 2 1, not 3 2 1 2 3. A span of one
// pixel has nothing to copy.
TEST(Frame, RangeReverseAndMirror) {
  const struct {
    std::uint16_t px_start;
    std::uint16_t px_len;
    std::uint8_t flags;
    std::vector<int> expected;
  } cases[] = {
      {0, 0, 0, {1, 2, 3, 4, 5, 0, 0}},  // px_len 0 runs to the last pixel; black past the pattern
      {2, 5, 0, {0, 0, 1, 2, 3, 4, 5}}, {1, 3, 0, {0, 1, 2, 3, 0, 0, 0}},
      {0, 5, 1, {5, 4, 3, 2, 1, 0, 0}},  // reverse
      {0, 5, 2, {1, 2, 3, 2, 1, 0, 0}},  // mirror of 5 renders 3 and copies 0, 1 to 4, 3
      {0, 4, 2, {1, 2, 2, 1, 0, 0, 0}}, {0, 5, 3, {1, 2, 3, 2, 1, 0, 0}},
      {2, 1, 2, {0, 0, 1, 0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    BlobDesc s = one_clip(pattern_clip(c.px_start, c.px_len, c.flags), 7);
    s.patterns = {pattern_of(kFive)};
    EXPECT_EQ(pixels_of(frame_at(s, 0)), c.expected)
        << c.px_start << "+" << c.px_len << " flags " << int(c.flags);
  }
}

TEST(Frame, EffectsWithoutContentAndUnknownIdsAreBlack) {
  BlobDesc base = one_clip(pattern_clip(0, 0, 0), 3);
  base.patterns = {pattern_of(kFive)};
  const struct {
    std::uint16_t effect;
    std::vector<ParamDesc> params;
    std::uint16_t expected;
  } cases[] = {
      {0, {}, 0},  // BLACK
      {19, {ParamDesc{1, 0, 0xFFFFFF}}, 0},
      {999, {ParamDesc{1, 0, 0xFFFFFF}}, 0},
      {2, {}, 0},                    // PATTERN without a PATTERN record
      {2, {ParamDesc{2, 1, 0}}, 0},  // curve-valued index: curve gives 7, no such pattern
      {1, {}, 65535},                // SOLID defaults to white
      {18, {}, 0},                   // SCRIPT without a script
  };
  // A constant index out of range is refused on opening, but a curve's value is known only while
  // rendering, so the renderer has to cope with 7 itself.
  base.curves = {{CurvePoint{0, 7, 1}}};
  for (const auto& c : cases) {
    BlobDesc s = base;
    s.clips[0].effect_id = c.effect;
    // Replaces the pattern parameter too, so the PATTERN case with no params really has none.
    s.clips[0].params = c.params;
    EXPECT_EQ(frame_at(s, 0), grey(3, c.expected)) << c.effect;
  }
}

TEST(Frame, EightBitFramesAndInputs) {
  BlobDesc s = crowd(20);
  s.patterns = {pattern_of(kFive)};
  s.clips.push_back(pattern_clip(0, 0, 2));
  // Later than the starts 0 to 19 ms of the crowd, which keeps the clips in order.
  s.clips.back().start_ms = 100;
  auto show = effects::load(s);
  const Frame f16 = show.frame16(2'000'000);
  std::vector<std::uint8_t> f8(f16.size());
  ASSERT_TRUE(show.render8(2'000'000, f8));
  // The 8-bit frame is the 16-bit one rounded to nearest, not cut to its high byte: 16383 becomes
  // (16383 + 128) / 257 = 64, where a shift by 8 would give 63.
  for (std::size_t i = 0; i < f16.size(); ++i) EXPECT_EQ(f8[i], (f16[i] + 128) / 257) << i;

  // The second field marks the angle as valid. Neither record may change a frame whose clips do
  // not use the angle.
  const lf_inputs invalid{12345, 0, {0, 0, 0}};
  EXPECT_EQ(show.frame16(2'000'000, &invalid), f16);
  const lf_inputs valid{12345, 1, {0, 0, 0}};
  EXPECT_EQ(show.frame16(2'000'000, &valid), f16);  // no clip here reads the angle
}

TEST(Frame, NullArgumentsWriteNothing) {
  auto show = effects::load(one_clip(solid_clip(0, 1000, 0xFFFFFF), 2));
  // Two pixels of three channels, filled with 7 so that even a black frame written by mistake
  // would show.
  Frame out(6, 7);
  lf_render16(nullptr, 0, out.data(), show.scratch());
  lf_render16(show.show(), 0, out.data(), nullptr);
  // A zeroed show, which is also what a refused open leaves behind, must draw nothing.
  const lf_show empty{};
  lf_render16(&empty, 0, out.data(), show.scratch());
  std::vector<std::uint8_t> out8(6, 7);
  lf_render8(show.show(), 0, out8.data(), nullptr);
  // There is no buffer to compare here; the call only has to return.
  lf_render16(show.show(), 0, nullptr, show.scratch());
  EXPECT_EQ(out, Frame(6, 7));
  EXPECT_EQ(out8, std::vector<std::uint8_t>(6, 7));
}

}  // namespace
