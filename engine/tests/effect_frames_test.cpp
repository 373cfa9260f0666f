// The frozen frame table of the effects: every case of effect_cases.hpp renders exactly the frames
// recorded in effect_frames.txt. The same table is checked against the WebAssembly module
// (engine.wasm_effect_frames), so both builds are held to the same frames.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "base/testing/build_paths.hpp"
#include "engine/testing/effect_cases.hpp"

namespace {

using namespace engine::testing::effects;

std::vector<FrameRow> frozen_table() {
  std::ifstream in(std::string(STAGEHAND_SOURCE_DIR) + "/engine/tests/effect_frames.txt");
  std::vector<FrameRow> rows;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    FrameRow r;
    fields >> r.name >> r.t >> std::hex >> r.crc16 >> r.crc16_angle;
    if (fields.fail()) ADD_FAILURE() << "bad table line: " << line;
    rows.push_back(r);
  }
  return rows;
}

TEST(EffectFrames, EveryCaseRendersTheFrozenFrames) {
  const std::vector<FrameRow> frozen = frozen_table();
  const std::vector<FrameRow> rendered = render_frame_rows();
  ASSERT_EQ(frozen.size(), rendered.size())
      << "the table and the cases differ; see effect_frames_tool --table";
  for (std::size_t i = 0; i < rendered.size(); ++i) {
    EXPECT_EQ(rendered[i], frozen[i]) << rendered[i].name << " at " << rendered[i].t << ": rendered "
                                      << std::hex << rendered[i].crc16 << "/" << rendered[i].crc16_angle;
  }
}

TEST(EffectFrames, CasesCoverEveryEffectAndDrawSomething) {
  // Each effect id 1..17 has a case (the content-free ones one, the others several), and every case
  // draws something at some time: a case stuck at black would guard nothing.
  std::map<std::uint16_t, int> per_effect;
  std::map<std::string, std::uint32_t> black;
  for (const EffectCase& c : effect_cases()) {
    ++per_effect[c.spec.clips[0].effect_id];
    black[c.name] = engine::frame_crc32(std::vector<std::uint16_t>(3u * c.spec.pixel_count, 0));
  }
  for (std::uint16_t id = 1; id <= 17; ++id) EXPECT_GE(per_effect[id], id <= 2 ? 1 : 2) << "effect " << id;

  std::map<std::string, bool> drawn;
  for (const FrameRow& r : render_frame_rows()) drawn[r.name] = drawn[r.name] || r.crc16 != black[r.name];
  for (const auto& [name, any] : drawn) EXPECT_TRUE(any) << name << " is black at every time";
}

}  // namespace
