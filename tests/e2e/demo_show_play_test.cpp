// The demo show the front end ships (web/demo/demo.lfshow) through the core as a user meets it:
// imported twice from the same bytes it stays one library entry, and opened, prepared and played
// it runs on eight simulated props on loopback, each of its slot's profile and pixel count, every
// prop holding its slot's blob and playing on.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "base/testing/build_paths.hpp"
#include "bundle/show_bundle.hpp"
#include "core/mapping_ops.hpp"
#include "core/preflight.hpp"
#include "core/session.hpp"
#include "core/tests/sim_rig.hpp"
#include "core/transport_ops.hpp"
#include "library/show_library.hpp"
#include "sim/config.hpp"
#include "sim/device.hpp"

namespace core {
namespace {

using testing::SimRig;
using testing::SimRigOptions;

const std::string kDemoPath = std::string(STAGEHAND_SOURCE_DIR) + "/web/demo/demo.lfshow";

std::vector<std::uint8_t> demo_bytes() {
  std::ifstream in(kDemoPath, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The library import the `library_import_bytes` command makes.
std::string import_once(SimRig& rig, const std::vector<std::uint8_t>& bytes) {
  auto host = make_core_show_host(*rig.core);
  auto entry = library::import_show_into_library(*rig.core->library, *host, bytes, "demo.lfshow", "link");
  EXPECT_TRUE(entry) << (entry ? "" : entry.error().message());
  return entry ? entry->id : "";
}

TEST(DemoShowPlay, TwoImportsOfTheSameBytesGiveOneLibraryEntry) {
  const auto bytes = demo_bytes();
  ASSERT_FALSE(bytes.empty()) << kDemoPath;
  SimRig rig(SimRigOptions{.props = 0});
  ASSERT_TRUE(rig.core);
  const std::string first = import_once(rig, bytes);
  const std::string second = import_once(rig, bytes);
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(first, second);
  const auto entries = rig.core->library->list_library_entries();
  ASSERT_EQ(entries.size(), 1U);
  EXPECT_EQ(entries[0].id, first);
  EXPECT_EQ(entries[0].name, "Lumaforge demo");
}

TEST(DemoShowPlay, OpenedPreparedAndPlayedOnEightSimulatedProps) {
  const auto bytes = demo_bytes();
  auto read = bundle::read_show_bundle(bytes);
  ASSERT_TRUE(read) << read.error().text();
  const auto& devices = read->manifest.devices;
  ASSERT_EQ(devices.size(), 8U);

  // Prop i is made as slot i's prop: its profile and pixel count.
  SimRigOptions o;
  o.props = devices.size();
  o.adjust = [&devices](sim::SimDeviceConfig& c) {
    for (std::uint32_t i = 0; i < devices.size(); ++i)
      if (c.mac == sim::build_sim_device_config(i).mac) {
        c.profile_id = devices[i].profileId;
        c.pixel_count = static_cast<std::uint16_t>(devices[i].pixelCount);
      }
  };
  SimRig rig(o);
  ASSERT_TRUE(rig.core && rig.fleet);
  const std::string id = import_once(rig, bytes);
  ASSERT_FALSE(id.empty());
  ASSERT_TRUE(rig.all_online());

  auto opened = open_show_session(*rig.core, id);
  ASSERT_TRUE(opened) << fmt_app_error(opened.error());
  for (std::uint32_t slot = 0; slot < devices.size(); ++slot) {
    auto mapped = core_mapping_set(*rig.core, slot, SimRig::mac(slot));
    ASSERT_TRUE(mapped) << slot << ": " << fmt_app_error(mapped.error());
  }
  auto prepared = testing::block_on_strand(
      rig.rt, prepare_show_on_devices(rig.core, std::nullopt, false, device_profile_pusher()));
  ASSERT_TRUE(prepared) << fmt_app_error(prepared.error());
  EXPECT_EQ(prepared->uploaded, 8U);
  EXPECT_EQ(prepared->failed, 0U);
  for (const auto& row : prepared->slots) EXPECT_TRUE(row.ok) << row.slot << ": " << row.error.value_or("");

  // Each prop holds its own slot's blob.
  for (std::uint32_t slot = 0; slot < devices.size(); ++slot)
    EXPECT_EQ(rig.stored_sha(slot).value_or("none"), devices[slot].sha256) << "prop " << slot;

  auto played = core_transport_play(*rig.core, 0.0, 0U);
  ASSERT_TRUE(played) << fmt_app_error(played.error());
  // Every prop plays, and its show position moves on past the first second.
  EXPECT_TRUE(testing::eventually([&] {
    for (const auto& r : rig.fleet->snapshot())
      if (r.transport.mode != sim::SimMode::playing || r.transport.position_us < 1'000'000) return false;
    return true;
  })) << "not every prop played on";
  EXPECT_TRUE(rig.sink->log_messages("error").empty());
  (void)core_transport_stop(*rig.core);
}

}  // namespace
}  // namespace core
