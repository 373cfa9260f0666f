// The program (lf-stagehand --loopback) re-attaching to its own show: a first run plays a show on
// simulated props and exits keeping it running; a second run on the same data folder offers the
// show, re-attaches without the props ever stopping and drives them on a newer transport epoch.
// Then another controller, on the second host address, takes the props over; the program sees it,
// takes them back on confirmation, and reports the show's health.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "base/hex.hpp"
#include "controller/controller.hpp"
#include "controller/session.hpp"
#include "controller/start.hpp"
#include "net/testing/temp_dir.hpp"
#include "proto/mac.hpp"
#include "runtime/runtime.hpp"
#include "tests/e2e/lan_show.hpp"
#include "tests/program_e2e/loopback_rig.hpp"

namespace program_e2e {
namespace {

constexpr std::size_t kReattachProps = 3;
// How far a prop's show position may move from its own clock's elapsed time across the re-attach
// (sync corrections of a running show are far smaller; a restart or a jump is far larger).
constexpr std::int64_t kPositionSlackUs = 250'000;

// The sender and transport epoch of the last beacon each prop took from its owner; none for a
// prop without one.
struct Followed {
  std::uint32_t sender = 0;
  std::uint32_t epoch = 0;
};
std::vector<std::optional<Followed>> followed(sim::testing::SimFleet& fleet) {
  std::vector<std::optional<Followed>> out;
  for (std::size_t i = 0; i < fleet.size(); ++i) {
    const sim::SimDevice& prop = fleet.device(i);
    std::lock_guard lock(prop.state_mutex);
    const auto& owner = prop.state.tracker.owner;
    if (owner) {
      out.push_back(Followed{owner->sender_id, owner->beacon.epoch});
    } else {
      out.emplace_back();
    }
  }
  return out;
}

bool all_follow(sim::testing::SimFleet& fleet, std::uint32_t sender) {
  const auto f = followed(fleet);
  return std::ranges::all_of(f, [&](const auto& o) { return o && o->sender == sender; });
}

bool all_playing(const std::vector<sim::testing::SimPropReading>& readings) {
  return std::ranges::all_of(readings,
                             [](const auto& r) { return r.transport.mode == sim::SimMode::playing; });
}

std::uint32_t sender_of(const LoopbackProgram& program) {
  auto [code, diagnostics] = program.curl_invoke("diagnostics", json::object());
  if (code != 200 || !diagnostics.contains("senderId")) return 0;
  return static_cast<std::uint32_t>(std::stoul(diagnostics["senderId"].get<std::string>(), nullptr, 16));
}

TEST(ProgramReattach, KeptShowIsReattachedWithoutStoppingThenTakenBackFromAnotherController) {
  auto started = e2e::LanShow::start(program_lan_options(kReattachProps));
  ASSERT_TRUE(started.has_value()) << started.error();
  e2e::LanShow& lan = **started;
  sim::testing::SimFleet& fleet = lan.fleet();

  net::testing::TempDir home;
  const fs::path bundle_file = home / "kept.lfshow";
  write_lan_show_file(lan, "Kept", bundle_file);

  // The first run: the show played, then the exit that keeps it running.
  std::uint32_t sender = 0;
  {
    LoopbackProgram first(home.path());
    auto running = first.start();
    ASSERT_TRUE(running.has_value()) << running.error();
    auto played = import_open_play(first, bundle_file);
    ASSERT_TRUE(played.has_value()) << played.error();
    sender = sender_of(first);
    ASSERT_NE(sender, 0U);
    ASSERT_TRUE(e2e::eventually([&] { return all_follow(fleet, sender) && all_playing(fleet.snapshot()); }))
        << "the props never played the first run's show:\n"
        << first.stderr_text();
    (void)first.invoke("app_exit", {{"mode", "keep"}});
    ASSERT_TRUE(e2e::eventually([&] { return first.ended(); })) << "the first run did not end";
    EXPECT_TRUE(WIFEXITED(*first.status()) && WEXITSTATUS(*first.status()) == 0) << first.stderr_text();
  }
  ASSERT_TRUE(all_playing(fleet.snapshot())) << "the kept show stopped with the first run";
  std::uint32_t epoch_before = 0;
  for (const auto& f : followed(fleet)) epoch_before = std::max(epoch_before, f ? f->epoch : 0U);

  // The second run on the same data folder offers the show still running on every prop. The
  // props are cut off until its event stream is open, so that the offer is made while it listens
  // (the props play on meanwhile, on their own clocks).
  fleet.set_loss(1.0);
  LoopbackProgram second(home.path());
  auto running = second.start();
  ASSERT_TRUE(running.has_value()) << running.error();
  EventStream events(home / "events.jsonl");
  auto listening = events.start(second);
  ASSERT_TRUE(listening.has_value()) << listening.error();
  fleet.set_loss(0.0);
  EXPECT_EQ(sender_of(second), sender) << "the controller identity is kept with the data";
  json offer;
  ASSERT_TRUE(e2e::eventually([&] {
    for (const json& e : events.events())
      if (e.value("event", "") == "lf://reattach" && e["payload"].is_object()) offer = e["payload"];
    return offer.is_object() && offer.value("devices", 0) == kReattachProps;
  })) << "no offer counting the props: "
      << second.curl_invoke("safety_reattach_offer", json::object()).second.dump() << "\n"
      << second.stderr_text();
  EXPECT_EQ(offer["showName"], "Kept") << offer.dump();
  EXPECT_EQ(offer["state"], "play") << offer.dump();
  auto [offer_status, asked] = second.curl_invoke("safety_reattach_offer", json::object());
  ASSERT_EQ(offer_status, 200U);
  EXPECT_EQ(asked["sessionId"], offer["sessionId"]) << asked.dump();

  // The re-attach: the show summary, the props playing on where their clocks say, on a newer epoch.
  const auto before = fleet.snapshot();
  ASSERT_TRUE(all_playing(before));
  auto [reattached_status, reattached] = second.curl_invoke("safety_reattach", json::object());
  ASSERT_EQ(reattached_status, 200U) << reattached.dump() << "\n" << second.stderr_text();
  ASSERT_TRUE(reattached.contains("slots")) << reattached.dump();
  EXPECT_EQ(reattached["entry"]["name"], "Kept") << reattached.dump();
  ASSERT_TRUE(e2e::eventually([&] {
    const auto f = followed(fleet);
    return std::ranges::all_of(
        f, [&](const auto& o) { return o && o->sender == sender && o->epoch > epoch_before; });
  })) << "the props never took a newer epoch from the re-attached program";
  const auto after = fleet.snapshot();
  ASSERT_TRUE(all_playing(after)) << "the props stopped across the re-attach";
  for (std::size_t i = 0; i < after.size(); ++i) {
    SCOPED_TRACE("prop " + std::to_string(i));
    const std::int64_t moved = after[i].transport.position_us - before[i].transport.position_us;
    const std::int64_t elapsed = after[i].local_us - before[i].local_us;
    EXPECT_LE(std::llabs(moved - elapsed), kPositionSlackUs) << "moved " << moved << " us in " << elapsed;
  }
  auto [transport_status, transport] = second.curl_invoke("transport_get", json::object());
  ASSERT_EQ(transport_status, 200U);
  EXPECT_EQ(transport["state"], "play") << transport.dump();
  EXPECT_TRUE(e2e::eventually([&] { return events.count("lf://ownership") > 0; }));

  // Another controller on the second host address takes the props over.
  runtime::Runtime other_rt(2);
  e2e::LanShowOptions other_options = lan.options();
  auto other = e2e::start_lan_controller(other_rt, other_options, net::testing::VethLan::second_host_ip(),
                                         kReattachProps);
  ASSERT_TRUE(other.has_value()) << other.error();
  controller::ControllerHandle intruder = *other;
  // It learns of the props from their adverts.
  for (std::size_t i = 0; i < fleet.size(); ++i) {
    const auto advert = e2e::advert_of(fleet.device(i));
    ASSERT_TRUE(advert.has_value());
    controller::controller_mdns_device_found(*intruder, *advert);
  }
  controller::controller_load_show(*intruder, lan.show_id(), lan.duration_ms());
  ASSERT_TRUE(controller::controller_claim(*intruder, true));
  controller::controller_play(*intruder, 0, std::chrono::nanoseconds(0));
  ASSERT_TRUE(e2e::eventually([&] { return all_follow(fleet, intruder->controller_id()); }))
      << "the other controller never took the props";
  const std::string intruder_id = base::hex8(intruder->controller_id());
  json ownership;
  EXPECT_TRUE(e2e::eventually([&] {
    auto [code, body] = second.curl_invoke("safety_ownership", json::object());
    ownership = body;
    return code == 200 && body.contains("foreign") &&
           std::ranges::any_of(body["foreign"],
                               [&](const json& f) { return f.value("controllerId", "") == intruder_id; });
  })) << "the program never listed the other controller: "
      << ownership.dump();

  // Taken back on confirmation.
  auto [taken_status, taken] = second.curl_invoke("safety_take_over", {{"confirm", true}});
  ASSERT_EQ(taken_status, 200U) << taken.dump();
  EXPECT_EQ(taken["owning"], true) << taken.dump();
  EXPECT_TRUE(e2e::eventually([&] { return all_follow(fleet, sender); }))
      << "the props never came back to the program";
  controller::shutdown_controller(*intruder);

  // The health of the running show: its one slot on the first prop plays; once the test cuts
  // that prop off, the report raises an alarm for it (it plays on unreachable, on its own clock).
  const std::string watched = proto::format_mac(fleet.device(0).config.mac);
  auto [mapped_status, mapped] = second.curl_invoke("mapping_set", {{"slot", 0}, {"mac", watched}});
  ASSERT_EQ(mapped_status, 200U) << mapped.dump();
  json health;
  ASSERT_TRUE(e2e::eventually([&] {
    auto [code, body] = second.curl_invoke("safety_health", json::object());
    health = body;
    return code == 200 && body["running"] == true && body["counts"]["playing"] == 1 && body["alarms"].empty();
  })) << "the mapped prop never played in the report: "
      << health.dump();
  {
    sim::SimDevice& prop = fleet.device(0);
    std::lock_guard lock(prop.netsim_mutex);
    prop.netsim.loss = 1.0;
  }
  const auto alarm_of_watched = [&](const json& report) {
    return std::ranges::any_of(report["alarms"],
                               [&](const json& a) { return a.value("mac", json()) == watched; });
  };
  EXPECT_TRUE(e2e::eventually([&] {
    auto [code, body] = second.curl_invoke("safety_health", json::object());
    health = body;
    return code == 200 && alarm_of_watched(body);
  })) << "no alarm for the prop cut off: "
      << health.dump();
  EXPECT_NE(health.value("level", ""), "ok") << health.dump();

  (void)second.invoke("app_exit", {{"mode", "stop"}});
  ASSERT_TRUE(e2e::eventually([&] { return second.ended(); })) << "the second run did not end";
  EXPECT_TRUE(WIFEXITED(*second.status()) && WEXITSTATUS(*second.status()) == 0) << second.stderr_text();
  other_rt.stop();
}

}  // namespace
}  // namespace program_e2e
