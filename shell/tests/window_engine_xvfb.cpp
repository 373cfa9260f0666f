// The render engine in the desktop window (WebKitGTK under a virtual X display), on the program's
// own pages: the page's engine entry, asked for by the address, renders every golden blob and time
// the native frame tool lists with the same CRCs (the page side is web/e2e/engine_golden.js, which
// the chromium test runs too).
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "shell/tests/window_fixture.hpp"

namespace shell {
namespace {

using nlohmann::json;
using testing::spin_until;
using testing::WindowTest;

json golden_frames() {
  FILE* p = popen(STAGEHAND_FRAME_CRCS, "r");
  if (p == nullptr) return {};
  std::string text;
  char buffer[65536];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;) text.append(buffer, n);
  pclose(p);
  return json::parse(text, nullptr, false);
}

TEST_F(WindowTest, TheEngineGivesTheNativeCrcsOfEveryGoldenBlobAndTime) {
  const json golden = golden_frames();
  ASSERT_TRUE(golden.contains("blobs")) << "no golden list from " << STAGEHAND_FRAME_CRCS;
  std::ifstream file(STAGEHAND_ENGINE_GOLDEN_JS);
  std::string render_golden((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  while (!render_golden.empty() && (render_golden.back() == '\n' || render_golden.back() == ';'))
    render_golden.pop_back();
  ASSERT_FALSE(render_golden.empty()) << STAGEHAND_ENGINE_GOLDEN_JS;
  ASSERT_NO_FATAL_FAILURE(navigate("stagehand://app/index.html?lf-engine-probe=1"));
  ASSERT_TRUE(spin_until([this] { return eval("return typeof window.__lfEngineProbe") == R"("object")"; }));
  EXPECT_EQ(eval("return (await window.__lfEngineProbe.loadSharedEngine()).version"), R"("3.5.0")");

  int frames = 0;
  for (const json& b : golden["blobs"]) {
    json request = {{"b64", b["b64"]}, {"flags", b["flags"]}, {"times", json::array()}};
    for (const json& f : b["frames"]) request["times"].push_back(f[0]);
    const std::string got = eval("return await (" + render_golden + ")(" + request.dump() + ");");
    const json answer = json::parse(got, nullptr, false);
    ASSERT_TRUE(answer.is_object()) << b["name"] << ": " << got;
    ASSERT_EQ(answer["open"], b["open"]) << b["name"];
    if (b["open"] != 0) continue;
    EXPECT_EQ(answer["info"], b["info"]) << b["name"];
    ASSERT_EQ(answer["frames"].size(), b["frames"].size()) << b["name"];
    for (std::size_t i = 0; i < b["frames"].size(); ++i) {
      const json& want = b["frames"][i];
      EXPECT_EQ(answer["frames"][i], json::array({want[1], want[2], want[3]}))
          << b["name"] << " t=" << want[0];
      ++frames;
    }
  }
  EXPECT_GT(frames, 5000);
}

}  // namespace
}  // namespace shell
