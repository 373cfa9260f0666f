// The demo show the front end ships (web/demo/demo.lfshow) as the library reads it: it passes the
// verifying reader unchanged and keeps what its users rely on (eight slots of seven profiles, one
// show id in every blob, no audio, a minute long), and every blob opens in the native engine with
// its CRC-32 checked.
#include "base/testing/build_paths.hpp"
#include "bundle/show_bundle.hpp"
#include "engine/lf_engine.h"

#include <gtest/gtest.h>

#include <charconv>
#include <set>
#include <string>
#include <string_view>

namespace bundle {
namespace {

const std::string kDemoPath = std::string(STAGEHAND_SOURCE_DIR) + "/web/demo/demo.lfshow";

struct SlotRow {
  std::string_view name;
  std::string_view profile;
  std::uint32_t pixels;
};
// The index of a row is its slot number. Both poi share one profile, which is why eight rows give
// seven distinct profiles.
constexpr SlotRow kSlots[] = {
    {"Poi L", "lf.poi.apa102.20", 20},
    {"Poi R", "lf.poi.apa102.20", 20},
    {"Visual poi", "lf.visualpoi.apa102.72", 72},
    {"Staff", "lf.staff.2x36", 72},
    {"Dragon", "lf.dragon.2x3x15", 90},
    {"Fan", "lf.fan.7rib", 124},
    {"Hoop", "lf.hoop.100", 100},
    {"Cube", "lf.cube.12x20", 240},
};

std::uint32_t hex_u32(std::string_view text) {
  // Quotes around the digits are dropped, as the text may be a JSON string: "00ff" with or without
  // them gives 255.
  if (text.size() >= 2 && text.front() == '"' && text.back() == '"') text = text.substr(1, text.size() - 2);
  std::uint32_t v = 0;
  auto r = std::from_chars(text.data(), text.data() + text.size(), v, 16);
  // from_chars stops at the first character that is no hex digit, so the end pointer shows whether
  // the whole text was a number. A 0x prefix would fail here, because parsing stops at the x.
  EXPECT_EQ(r.ptr, text.data() + text.size()) << text;
  return v;
}

TEST(DemoShow, PassesTheVerifyingReaderWithItsPromisedSlots) {
  auto read = read_show_bundle_file(std::string(kDemoPath));
  ASSERT_TRUE(read.has_value()) << read.error().text();
  const ShowBundle& b = *read;
  EXPECT_EQ(b.manifest.format, "lfshow");
  EXPECT_EQ(b.manifest.version, 1u);
  EXPECT_EQ(b.manifest.name, "Lumaforge demo");
  EXPECT_EQ(b.manifest.durationMs, 60000u);
  EXPECT_FALSE(b.manifest.audio.has_value());
  EXPECT_FALSE(b.audio.has_value());
  ASSERT_TRUE(b.manifest.tempo.has_value());
  // The tempo is searched as text, so the match depends on there being no space after the colon.
  EXPECT_NE(b.manifest.tempo->find("\"bpm\":128"), std::string::npos) << *b.manifest.tempo;

  // Both counts are asserted before the loop, which indexes the manifest's devices by slot.
  ASSERT_EQ(b.manifest.devices.size(), std::size(kSlots));
  ASSERT_EQ(b.devices.size(), std::size(kSlots));
  const std::uint32_t show_id = hex_u32(b.manifest.showId);
  // The manifest states the show id as hex text; it has to agree with the id the library takes
  // from the bundle and, in the loop, with each blob's header.
  EXPECT_EQ(bundle_show_id(b), show_id);
  std::set<std::string> profiles;
  for (std::uint32_t slot = 0; slot < std::size(kSlots); ++slot) {
    SCOPED_TRACE(slot);
    const DeviceEntry& e = b.manifest.devices[slot];
    EXPECT_EQ(e.slot, slot);
    EXPECT_EQ(e.name, kSlots[slot].name);
    EXPECT_EQ(e.profileId, kSlots[slot].profile);
    EXPECT_EQ(e.pixelCount, kSlots[slot].pixels);
    EXPECT_FALSE(e.assignedMac.has_value());
    EXPECT_EQ(e.deviceId.size(), 10u);
    profiles.insert(e.profileId);
    // The devices are keyed by slot; at() throws for a missing one instead of adding an empty
    // device.
    const BundleDevice& d = b.devices.at(slot);
    EXPECT_EQ(d.header.show_id, show_id);
    EXPECT_EQ(d.header.build_id, e.buildId);
    EXPECT_EQ(d.header.pixel_count, e.pixelCount);
    EXPECT_EQ(d.header.duration_ms, 60000u);
    EXPECT_EQ(d.header.fps_hint, 100u);
    EXPECT_EQ(d.header.device_slot, slot);
    // Slot 2, the visual poi, is the one slot with a flag set.
    EXPECT_EQ(d.header.flags, slot == 2 ? 1u : 0u);
    EXPECT_EQ(d.sha256, e.sha256);
  }
  // The set drops repeats, so the shared poi profile counts once.
  EXPECT_EQ(profiles.size(), 7u);
}

TEST(DemoShow, EveryBlobOpensInTheEngineWithItsCrc) {
  auto read = read_show_bundle_file(std::string(kDemoPath));
  ASSERT_TRUE(read.has_value()) << read.error().text();
  for (const auto& [slot, d] : read->devices) {
    SCOPED_TRACE(slot);
    // A fresh zeroed show for each slot keeps one failed open from affecting the next.
    lf_show show{};
    EXPECT_EQ(
        lf_show_open(&show, d.blob->data(), static_cast<std::uint32_t>(d.blob->size()), LF_OPEN_VERIFY_CRC),
        LF_OK);
  }
}

}  // namespace
}  // namespace bundle
