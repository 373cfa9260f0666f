// The program (lf-stagehand --loopback) playing a show on simulated props is given a settings
// record that changes a network field and the volume: it refuses the network change while the
// show plays, keeps the whole record in its settings file, and applies it once the show is
// stopped, restarting its network (the lf://net event on its event stream).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <string>

#include "net/testing/temp_dir.hpp"
#include "tests/e2e/lan_show.hpp"
#include "tests/program_e2e/loopback_rig.hpp"

namespace program_e2e {
namespace {

constexpr std::size_t kSettingsApplyProps = 2;

bool every_prop_plays(const std::vector<sim::testing::SimPropReading>& readings) {
  return std::ranges::all_of(readings,
                             [](const auto& r) { return r.transport.mode == sim::SimMode::playing; });
}

TEST(ProgramSettingsApply, NetworkChangeRefusedWhilePlayingThenAppliedAfterTheStop) {
  auto started = e2e::LanShow::start(program_lan_options(kSettingsApplyProps));
  ASSERT_TRUE(started.has_value()) << started.error();
  e2e::LanShow& lan = **started;
  sim::testing::SimFleet& fleet = lan.fleet();

  net::testing::TempDir home;
  const fs::path bundle_file = home / "settings.lfshow";
  write_lan_show_file(lan, "Settings", bundle_file);

  LoopbackProgram program(home.path());
  auto running = program.start();
  ASSERT_TRUE(running.has_value()) << running.error();
  EventStream events(home / "events.jsonl");
  auto listening = events.start(program);
  ASSERT_TRUE(listening.has_value()) << listening.error();

  auto played = import_open_play(program, bundle_file);
  ASSERT_TRUE(played.has_value()) << played.error();
  ASSERT_TRUE(e2e::eventually([&] { return every_prop_plays(fleet.snapshot()); }))
      << "the props never played; the program's errors:\n"
      << program.stderr_text();

  // The running record with a network field and the volume changed.
  auto [got_status, current] = program.curl_invoke("settings_get", json::object());
  ASSERT_EQ(got_status, 200U) << current.dump();
  ASSERT_TRUE(current.is_object()) << current.dump();
  ASSERT_EQ(current["broadcast"], true) << current.dump();
  ASSERT_NE(current["volume"], 0.5) << current.dump();
  json next = current;
  next["broadcast"] = false;
  next["volume"] = 0.5;

  // While the show plays: refused, yet the whole record is written to the settings file.
  const std::size_t net_before = events.count("lf://net");
  auto [refused_status, refused] = program.curl_invoke("settings_set", {{"settings", next}});
  EXPECT_EQ(refused_status, 400U) << refused.dump();
  EXPECT_EQ(refused.value("message", json()), "stop the show before changing network settings")
      << refused.dump();
  const json saved =
      json::parse(read_text(home / "data" / "org.lumaforge.stagehand" / "settings.json"), nullptr, false);
  ASSERT_TRUE(saved.is_object()) << "the settings file holds no record";
  EXPECT_EQ(saved.value("broadcast", json()), false) << saved.dump();
  EXPECT_EQ(saved.value("volume", json()), 0.5) << saved.dump();
  EXPECT_TRUE(every_prop_plays(fleet.snapshot())) << "the refused change stopped the show";
  EXPECT_EQ(events.count("lf://net"), net_before) << "the network restarted while the show played";

  auto [stopped_status, stopped] = program.curl_invoke("transport_stop", json::object());
  ASSERT_EQ(stopped_status, 200U) << stopped.dump();

  // Stopped: the same record is applied and the network restarted.
  auto [applied_status, applied] = program.curl_invoke("settings_set", {{"settings", next}});
  ASSERT_EQ(applied_status, 200U) << applied.dump() << "\n" << program.stderr_text();
  EXPECT_EQ(applied["broadcast"], false) << applied.dump();
  EXPECT_EQ(applied["volume"], 0.5) << applied.dump();
  EXPECT_TRUE(e2e::eventually([&] { return events.count("lf://net") > net_before; }))
      << "no lf://net after the applied network change";
  auto [reread_status, reread] = program.curl_invoke("settings_get", json::object());
  ASSERT_EQ(reread_status, 200U) << reread.dump();
  EXPECT_EQ(reread, applied);
}

}  // namespace
}  // namespace program_e2e
