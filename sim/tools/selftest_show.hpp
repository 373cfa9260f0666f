// The show behind the simulated prop's render self-test: 24 pixels on two layers, solid colours
// with fades, a scrolling pattern, a rainbow and a chase, so that most of the render path (clip
// timing, fades, blending, pattern fetch, generated effects) shapes the frames. The self-test
// renders it at kSelftestTimes and compares each frame's CRC-32 with the table made from it.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/testing/blob_writer.hpp"

namespace sim::tools {

inline engine::testing::BlobDesc selftest_show() {
  using namespace engine::testing;
  BlobDesc s;
  s.pixel_count = 24;
  s.project_id = "stagehand-sim-selftest";
  s.meta = R"({"format":"lfsb-meta","name":"self-test"})";
  s.layers = {LayerDesc{}, LayerDesc{1, 0, 40000, kNone}};
  const std::uint32_t walk[] = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF, 0x000000, 0x804020};
  s.patterns = {pattern_of(walk)};

  ClipDesc red = solid_clip(0, 1000, 0xFF2000);
  red.fade_in_ms = 200;
  red.fade_out_ms = 300;
  ClipDesc scroll;
  scroll.start_ms = 500;
  scroll.end_ms = 2200;
  scroll.effect_id = 3;  // scroll
  scroll.layer = 1;
  scroll.params = {ParamDesc{2, 0, 0}, ParamDesc{10, 0, 12 << 16}};  // pattern 0, 12 px/s
  ClipDesc rainbow;
  rainbow.start_ms = 1000;
  rainbow.end_ms = 2600;
  rainbow.effect_id = 7;
  ClipDesc chase;
  chase.start_ms = 2200;
  chase.end_ms = 3000;
  chase.effect_id = 9;
  chase.layer = 1;
  chase.params = {color_param(0x30C0FF)};
  chase.fade_out_ms = 250;
  s.clips = {red, scroll, rainbow, chase};
  return s;
}

// -1 s to 3 s in steps of 50 ms: before the show, every clip edge and past the end.
inline std::vector<std::int64_t> selftest_times() {
  std::vector<std::int64_t> out;
  for (std::int64_t t = -1'000'000; t <= 3'000'000; t += 50'000) out.push_back(t);
  return out;
}

}  // namespace sim::tools
