// The render engine in the desktop window (WebKitGTK under a virtual X display), on the program's
// own pages: the page's engine entry, asked for by the address, renders every golden blob and time
// the native frame tool lists with the same CRCs.
#include <cstdio>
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
  webkit_web_view_load_uri(window->web_view(), "stagehand://app/index.html?lf-engine-probe=1");
  ASSERT_TRUE(spin_until([this] { return eval("return typeof window.__lfEngineProbe") == R"("object")"; }));
  EXPECT_EQ(eval("return (await window.__lfEngineProbe.loadSharedEngine()).version"), R"("3.5.0")");

  int frames = 0;
  for (const json& b : golden["blobs"]) {
    json request = {{"b64", b["b64"]}, {"flags", b["flags"]}, {"times", json::array()}};
    for (const json& f : b["frames"]) request["times"].push_back(f[0]);
    const std::string got = eval("const b = " + request.dump() + R"(;
      const probe = window.__lfEngineProbe;
      const engine = await probe.loadSharedEngine();
      const bytes = Uint8Array.from(atob(b.b64), (c) => c.charCodeAt(0));
      let h;
      try {
        h = engine.openShow(bytes, { verifyCrc: (b.flags & 1) !== 0 });
      } catch (e) {
        return { open: e instanceof probe.LfsbOpenError ? e.code : String(e) };
      }
      const info = [h.pixelCount, h.durationMs, h.buildId, h.showId, h.fpsHint, h.minColumnRateHz, h.clipCount,
                    h.maxColsPerRev];
      const frames = b.times.map((t) => {
        const tb = BigInt(t);
        const angle = { angleQ16: Number((tb / 7n) & 0xffffn), angleValid: 1 };
        return [h.frameCrc(tb), engine.crc32(h.render8(tb)), h.frameCrc(tb, angle)];
      });
      h.close();
      return { open: 0, info, frames };
    )");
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
