// Effect 18 through lf_render16: the frame entry and the per-pixel runs, their budgets, variables
// across pixels and frames, the inputs, the controls and the palette slots.
#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <vector>

#include "engine/engine_show.hpp"
#include "engine/lf_engine.h"
#include "engine/script_bytecode.hpp"
#include "engine/testing/blob_writer.hpp"
#include "engine/testing/effect_fixture.hpp"
#include "engine/testing/script_writer.hpp"

namespace {

using namespace engine::testing;
using Frame = std::vector<std::uint16_t>;

// Scripts here keep their scratch value in the last slot.
constexpr std::uint8_t kGlobals = 3;
constexpr std::uint8_t kLocals = 2;
constexpr std::uint8_t kTmp = kGlobals + kLocals - 1;

// Paints the value on top of the stack losslessly: red = its low 16 bits, green = its high 16 bits
// + 32768 (so negative values survive the RGB clamp), blue 0. Read back with `value_at`.
ScriptCode& emit(ScriptCode& c) {
  return c.store(kTmp)
      .load(kTmp)
      .call(kFnFrac)
      .load(kTmp)
      .push(1)
      .op(kOpMul)
      .push(32768)
      .op(kOpAdd)
      .pushs(0)
      .call(kFnRgb);
}

std::int32_t value_at(const Frame& f, std::size_t pixel) {
  const std::uint32_t lo = f.at(3 * pixel);
  const std::uint32_t hi = static_cast<std::uint32_t>(f.at(3 * pixel + 1) - 32768) & 0xFFFF;
  return static_cast<std::int32_t>((hi << 16) | lo);
}

ScriptDesc script_spec(const ScriptCode& render, std::uint16_t pixel_budget = 1024) {
  ScriptDesc s;
  s.globals = kGlobals;
  s.locals = kLocals;
  s.code = render.code();
  s.pixel_budget = pixel_budget;
  return s;
}

Frame render(const BlobDesc& spec, std::int64_t t_us, const lf_inputs* inputs = nullptr) {
  return effects::load(spec).frame16(t_us, inputs);
}

ScriptCode emitting_input(std::uint8_t id) {
  ScriptCode c;
  emit(c.input(id)).end();
  return c;
}

TEST(ScriptEffect, PixelBudgetOfOneStopsBeforeTheColour) {
  ScriptCode c;  // PUSHS 1, PUSHS 0, PUSHS 0, CALL RGB, END
  c.pushs(1).pushs(0).pushs(0).call(kFnRgb).end();
  const struct {
    std::uint16_t budget;
    std::uint16_t red;
  } cases[] = {{1, 0}, {3, 0}, {4, 65535}, {5, 65535}};
  for (const auto& k : cases) {
    const Frame f = render(script_show(write_script(script_spec(c, k.budget)), 3), 0);
    EXPECT_EQ(f, (Frame{k.red, 0, 0, k.red, 0, 0, k.red, 0, 0})) << k.budget;
  }
}

TEST(ScriptEffect, ExhaustedPixelKeepsItsLastColour) {
  ScriptCode c;  // green, then a loop that would paint red after 1,000 turns
  c.push(0).push(65535).push(0).call(kFnRgb);
  const auto top = c.mark();
  const auto paint = c.label();
  c.load(3).push(1).op(kOpAdd).op(kOpDup).store(3).push(1000).op(kOpLt).jz(paint).jmp(top);
  c.bind(paint).pushs(1).pushs(0).pushs(0).call(kFnRgb).end();
  const Frame f = render(script_show(write_script(script_spec(c)), 2), 0);
  EXPECT_EQ(f, (Frame{0, 65535, 0, 0, 65535, 0}));
}

TEST(ScriptEffect, GlobalsLastOneFrameAndLocalsOnePixel) {
  // Render entry: g1 += 1; l0 += 1; paint g0 * 256 + g1 * 16 + l0. Frame entry: g0 += 1.
  constexpr std::uint8_t g0 = 0, g1 = 1, l0 = kGlobals;
  ScriptCode c;
  c.load(g1).pushs(1).op(kOpAdd).store(g1);
  c.load(l0).pushs(1).op(kOpAdd).store(l0);
  c.load(g0).push(q(256)).op(kOpMul).load(g1).pushs(16).op(kOpMul).op(kOpAdd).load(l0).op(kOpAdd);
  emit(c).end();
  const std::uint16_t frame_at = c.here();
  c.load(g0).pushs(1).op(kOpAdd).store(g0).end();
  ScriptDesc s = script_spec(c);
  s.frame_entry = frame_at;
  auto e = effects::load(script_show(write_script(s), 4));
  for (std::int64_t t : {0, 40'000, 40'000}) {  // the same frame twice: nothing carries over
    const Frame f = e.frame16(t);
    for (std::size_t j = 0; j < 4; ++j) {
      EXPECT_EQ(value_at(f, j), q(256 + 16 * (static_cast<double>(j) + 1.0) + 1))
          << "t " << t << " pixel " << j;
    }
  }
}

TEST(ScriptEffect, FrameEntryValueIsSeenByEveryPixel) {
  // Frame entry: g2 = TIME; render entry paints g2.
  ScriptCode c;
  emit(c.load(2)).end();
  const std::uint16_t frame_at = c.here();
  c.input(kInTime).store(2).end();
  ScriptDesc s = script_spec(c);
  s.frame_entry = frame_at;
  auto e = effects::load(script_show(write_script(s), 5));
  for (std::int64_t t : {250'000, 1'500'000}) {
    const Frame f = e.frame16(t);
    for (std::size_t j = 0; j < 5; ++j) EXPECT_EQ(value_at(f, j), q(static_cast<double>(t) / 1e6)) << j;
  }
}

TEST(ScriptEffect, FrameEntryPaintsNothingAndHasItsOwnBudget) {
  // Render entry: paint g0. Frame entry: paint white, then count g0 up for ever (5 instructions a turn).
  ScriptCode c;
  emit(c.load(0)).end();
  const std::uint16_t frame_at = c.here();
  c.pushs(1).pushs(1).pushs(1).call(kFnRgb);
  const auto top = c.mark();
  c.load(0).pushs(1).op(kOpAdd).store(0).jmp(top);
  for (std::uint16_t budget : std::initializer_list<std::uint16_t>{4, 9, 4096}) {
    ScriptDesc s = script_spec(c);
    s.frame_entry = frame_at;
    s.frame_budget = budget;
    const Frame f = render(script_show(write_script(s), 2), 0);
    const std::int32_t turns = (budget - 3) / 5;  // a turn counts once its STORE has run
    EXPECT_EQ(value_at(f, 0), q(turns)) << budget;
    EXPECT_EQ(value_at(f, 1), q(turns)) << budget;
    // A render entry that paints nothing leaves black, whatever the frame entry painted.
    s.render_entry = static_cast<std::uint16_t>(frame_at - 1);  // the END of the render part
    EXPECT_EQ(render(script_show(write_script(s), 2), 0), Frame(6, 0)) << budget;
  }
}

TEST(ScriptEffect, PixelInputs) {
  const std::uint16_t n = 7;
  for (std::uint8_t id : {kInIndex, kInCount, kInPos}) {
    const Frame f = render(script_show(write_script(script_spec(emitting_input(id))), n), 0);
    for (std::int32_t j = 0; j < n; ++j) {
      const std::int32_t expected = id == kInIndex ? j * 65536 : id == kInCount ? n * 65536 : j * 65536 / n;
      EXPECT_EQ(value_at(f, static_cast<std::size_t>(j)), expected) << int{id} << " " << j;
    }
  }
}

TEST(ScriptEffect, MirroredClipCountsTheRenderedHalf) {
  BlobDesc s = script_show(write_script(script_spec(emitting_input(kInCount))), 5);
  s.clips[0].flags = 2;  // mirror: 3 pixels rendered
  EXPECT_EQ(value_at(render(s, 0), 0), 3 * 65536);
}

TEST(ScriptEffect, TimeInputs) {
  // The clip runs from 2 s to 6 s of the show.
  auto at = [](std::uint8_t id, std::int64_t t_us, std::vector<ParamDesc> params = {}) {
    BlobDesc s = script_show(write_script(script_spec(emitting_input(id))), 2, std::move(params));
    s.clips[0].start_ms = 2000;
    s.clips[0].end_ms = 6000;
    return value_at(render(s, t_us), 1);
  };
  const std::int64_t t = 3'000'001;  // 1.000001 s into the clip
  EXPECT_EQ(at(kInTime, t), 65536);
  EXPECT_EQ(at(kInTime, 2'999'999), 65535);
  EXPECT_EQ(at(kInShowTime, t), 3 * 65536);
  EXPECT_EQ(at(kInDuration, t), 4 * 65536);
  EXPECT_EQ(at(kInProgress, 3'000'000), 16384);
  EXPECT_EQ(at(kInProgress, 3'000'001), 16384);
  EXPECT_EQ(at(kInBpm, t), 0x780000);
  EXPECT_EQ(at(kInBpm, t, {ParamDesc{32, 0, q(90)}}), q(90));
  // 3.5 s of show at 120 bpm: 7 beats; at 90 bpm: 5.25; a BEAT parameter wins.
  EXPECT_EQ(at(kInBeats, 3'500'000), q(7));
  EXPECT_EQ(at(kInBeats, 3'500'000, {ParamDesc{32, 0, q(90)}}), q(5.25));
  EXPECT_EQ(at(kInBeats, 3'500'000, {ParamDesc{33, 0, 12345}}), 12345);
  EXPECT_EQ(at(kInBeats, 3'500'000, {ParamDesc{32, 0, q(-60)}}), q(-3.5));
  EXPECT_EQ(at(kInSeed, t), 0);
  EXPECT_EQ(at(kInSeed, t, {ParamDesc{19, 0, -9}}), -9);
}

TEST(ScriptEffect, TimeInputsSaturate) {
  // A clip starting 40,000 s into the show: SHOWTIME is beyond the Q16.16 range, and so are BEATS.
  BlobDesc s = script_show(write_script(script_spec(emitting_input(kInShowTime))), 1);
  s.clips[0].start_ms = 40'000'000;
  s.clips[0].end_ms = 40'010'000;
  EXPECT_EQ(value_at(render(s, 40'000'000'000), 0), INT32_MAX);
  s.scripts[0] = write_script(script_spec(emitting_input(kInTime)));
  EXPECT_EQ(value_at(render(s, 40'000'500'000), 0), q(0.5));
  s.scripts[0] = write_script(script_spec(emitting_input(kInBeats)));
  s.clips[0].params.push_back(ParamDesc{32, 0, INT32_MIN});
  EXPECT_EQ(value_at(render(s, 40'000'000'000), 0), INT32_MIN);
}

TEST(ScriptEffect, AngleInput) {
  const BlobDesc s = script_show(write_script(script_spec(emitting_input(kInAngle))), 1);
  const struct {
    const char* what;
    bool given;
    lf_inputs inputs;
    std::int32_t expected;
  } cases[] = {
      {"no input record", false, {}, -65536},
      {"angle not valid", true, {12345, 0, {0, 0, 0}}, -65536},
      {"valid angle", true, {12345, 1, {0, 0, 0}}, 12345},
      {"valid angle beyond one turn: its low 16 bits", true, {0x12345, 1, {0, 0, 0}}, 0x2345},
  };
  for (const auto& c : cases)
    EXPECT_EQ(value_at(render(s, 0, c.given ? &c.inputs : nullptr), 0), c.expected) << c.what;
}

TEST(ScriptEffect, Controls) {
  ScriptCode c;
  emit(c.ctrl(0)).end();
  const std::uint16_t second = c.here();
  emit(c.ctrl(1)).end();
  ScriptDesc s = script_spec(c);
  s.controls = {q(0.25), q(-3)};
  auto value = [&](std::uint16_t entry, std::vector<ParamDesc> params,
                   std::vector<std::vector<CurvePoint>> curves = {}) {
    s.render_entry = entry;
    BlobDesc b = script_show(write_script(s), 1, std::move(params));
    b.curves = std::move(curves);
    return value_at(render(b, 500'000), 0);
  };
  EXPECT_EQ(value(0, {}), q(0.25));
  EXPECT_EQ(value(second, {}), q(-3));
  EXPECT_EQ(value(second, {ParamDesc{65, 0, 77}, ParamDesc{65, 0, 88}}), 77);  // the first CTRL1 record
  EXPECT_EQ(value(0, {ParamDesc{65, 0, 77}}), q(0.25));
  EXPECT_EQ(value(0, {ParamDesc{64, 1, 0}}, {{CurvePoint{0, 0, 1}, CurvePoint{1000, 1000, 1}}}), 500);
}

TEST(ScriptEffect, PaletteSlots) {
  // PALETTE(p, 0.5) for the p of the case.
  auto colour = [](std::int32_t p, std::vector<ParamDesc> params) {
    ScriptCode c;
    c.push(p).push(q(0.5)).call(kFnPalette).end();
    BlobDesc b = script_show(write_script(script_spec(c)), 1, std::move(params));
    b.palettes = {{PaletteStop{0, 0, 0, 0}, PaletteStop{255, 0, 0, 254}},
                  {PaletteStop{0, 200, 0, 0}, PaletteStop{255, 200, 0, 0}}};
    b.curves = {{CurvePoint{0, 99, 0}}};  // a palette index out of range
    const Frame f = render(b, 0);
    return Frame(f.begin(), f.begin() + 3);
  };
  const Frame blue_half = {0, 0, 32766};    // palette 0 at 0.5
  const Frame red = {51400, 0, 0};          // palette 1
  const Frame heat = {65535, 39321, 0};     // heat at 0.5: entry 8, FF9900
  const Frame rainbow = {0, 43947, 21845};  // rainbow at 0.5: entry 8, 00AB55
  const ParamDesc p0{4, 0, 0};
  const ParamDesc p1{4, 0, 1};
  const ParamDesc p_bad{4, 1, 0};  // curve-valued, index 99
  EXPECT_EQ(colour(0, {p0, p1}), blue_half);
  EXPECT_EQ(colour(q(1), {p0, p1}), red);
  EXPECT_EQ(colour(q(1), {p1, p0}), blue_half);
  EXPECT_EQ(colour(q(-1), {p0, p1}), heat);
  EXPECT_EQ(colour(q(-2), {p0, p1}), rainbow);
  EXPECT_EQ(colour(q(3), {p0, p1}), rainbow);  // only two PALETTE records
  EXPECT_EQ(colour(0, {}), rainbow);           // no PALETTE record
  EXPECT_EQ(colour(0, {p_bad}), rainbow);      // the record names no palette
  std::vector<ParamDesc> ten(9, p0);
  ten.push_back(p1);
  EXPECT_EQ(colour(q(9), ten), red);  // past the resolved slots: looked up directly
  EXPECT_EQ(colour(q(10), ten), rainbow);
  ten[9] = p_bad;
  EXPECT_EQ(colour(q(9), ten), rainbow);
}

TEST(ScriptEffect, PaletteRecordsFarIntoALongParameterRun) {
  // 3,000 records: PALETTE records (naming palette k % 3 for the k-th) among runs of other records of
  // varying length, so that they straddle the blocks of the look-up index.
  std::vector<ParamDesc> params;
  std::vector<std::int32_t> palette_of;
  for (int i = 0; params.size() < 2999; ++i) {
    for (int k = 0; k < (i * 37) % 300; ++k) params.push_back(ParamDesc{19, 0, k});
    palette_of.push_back(static_cast<std::int32_t>(palette_of.size() % 3));
    params.push_back(ParamDesc{4, 0, palette_of.back()});
  }
  const std::int32_t count = static_cast<std::int32_t>(palette_of.size());
  ASSERT_GT(count, 20);
  const Frame colours[] = {{65535, 0, 0}, {0, 65535, 0}, {0, 0, 65535}};
  for (std::int32_t p : {8, 9, 10, count / 2, count - 2, count - 1, count}) {
    ScriptCode c;
    c.push(q(p)).pushs(0).call(kFnPalette).end();
    BlobDesc b = script_show(write_script(script_spec(c)), 1, params);
    b.palettes = {{PaletteStop{0, 255, 0, 0}, PaletteStop{255, 0, 0, 0}},
                  {PaletteStop{0, 0, 255, 0}, PaletteStop{255, 0, 0, 0}},
                  {PaletteStop{0, 0, 0, 255}, PaletteStop{255, 0, 0, 0}}};
    const Frame expected = p < count ? colours[palette_of[static_cast<std::size_t>(p)]] : Frame{65535, 0, 0};
    EXPECT_EQ(render(b, 0), expected) << p;  // beyond the records: the rainbow's first colour
  }
}

TEST(ScriptEffect, ClipWithoutScriptParameterIsBlack) {
  ScriptCode c;
  c.pushs(1).pushs(1).pushs(1).call(kFnRgb).end();
  BlobDesc s = script_show(write_script(script_spec(c)), 2);
  EXPECT_EQ(render(s, 0), Frame(6, 65535));
  s.clips[0].params.clear();
  EXPECT_EQ(render(s, 0), Frame(6, 0));
}

TEST(ScriptEffect, SecondScriptOfTheSection) {
  ScriptCode red;
  red.pushs(1).pushs(0).pushs(0).call(kFnRgb).end();
  ScriptCode blue;
  blue.pushs(0).pushs(0).pushs(1).call(kFnRgb).end();
  BlobDesc s = script_show(write_script(script_spec(red)), 1);
  s.scripts.push_back(write_script(script_spec(blue)));
  s.clips[0].params[0].value = 1;
  EXPECT_EQ(render(s, 0), (Frame{0, 0, 65535}));
}

TEST(ScriptEffect, FeatureBitIsSet) {
  EXPECT_EQ(lf_engine_features() & LF_FEATURE_SCRIPT, LF_FEATURE_SCRIPT);
}

}  // namespace
