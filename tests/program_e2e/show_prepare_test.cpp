// The program (lf-stagehand --loopback) matching a show's slots to four simulated props by
// itself, one slot moved to another prop by hand, the show prepared on the props (and found in
// place on a second run) and played, all through its loopback door by curl, with its events read
// from the door's event stream. One prop loses and delays datagrams.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "bundle/testing/bundle_builder.hpp"
#include "crypto/sha256.hpp"
#include "net/testing/temp_dir.hpp"
#include "proto/mac.hpp"
#include "tests/e2e/lan_show.hpp"
#include "tests/program_e2e/loopback_rig.hpp"

namespace program_e2e {
namespace {

// One prop and the slot the bundle gives it a claim to; the fourth has none.
struct PropCase {
  const char* prop_name;
  const char* prop_profile;
  const char* slot_name;     // null: no slot
  const char* slot_profile;  // the bundle's profile id of the slot
  const char* reason;        // the matching's reason for the slot
  std::uint32_t rgb;         // the slot's show colour (its blob, so its SHA-256, differs)
};

const std::array<PropCase, 4> kPropCases = {{
    // By name: the prop's profile says nothing of the slot.
    {"Aurora Staff", "sim-poi-60", "aurora staff", "lf.staff.apa102.60", "name", 0xFF0000},
    // By profile, byte for byte.
    {"Prop B", "lf.club.apa102.60", "Club", "lf.club.apa102.60", "profile", 0x0000FF},
    // By kind and pixel count: another hoop profile of 60 pixels.
    {"Prop C", "lf.hoop.ws2812.60", "Hoop", "lf.hoop.apa102.60", "profile", 0xFFFF00},
    {"Spare", "lf.fan.apa102.60", nullptr, nullptr, nullptr, 0},
}};
constexpr std::size_t kLossyProp = 1;
constexpr std::uint32_t kMovedSlot = 2;  // moved by hand from prop 2 to prop 3

std::string mac_of(sim::SimDevice& prop) {
  return proto::format_mac(prop.config.mac);
}

// The slot rows of a session_get answer.
const json* slot_rows(const json& session) {
  if (!session.is_object()) return nullptr;
  for (const json* at : {&session, session.contains("show") ? &session["show"] : nullptr})
    if (at != nullptr && at->is_object() && at->contains("slots") && (*at)["slots"].is_array())
      return &(*at)["slots"];
  return nullptr;
}

// The MAC each slot is mapped to (empty text: none), by slot number.
std::vector<std::string> macs_of(const json& session) {
  std::vector<std::string> out;
  if (const json* rows = slot_rows(session))
    for (const json& r : *rows)
      out.push_back(r.value("mac", json()).is_string() ? r["mac"].get<std::string>() : "");
  return out;
}

TEST(ProgramShowPrepare, MatchedAndHandMappedSlotsAreUploadedOnceThenPlayed) {
  e2e::LanShowOptions o = program_lan_options(kPropCases.size());
  o.http = true;
  o.configure = [](sim::SimDeviceConfig& config) {
    const PropCase& c = kPropCases[config.index];
    config.name = c.prop_name;
    config.profile_id = c.prop_profile;
    if (config.index == kLossyProp) {
      config.loss = 0.15;
      config.jitter_ms = 8.0;
    }
  };
  auto started = e2e::LanShow::start(o);
  ASSERT_TRUE(started.has_value()) << started.error();
  e2e::LanShow& lan = **started;
  sim::testing::SimFleet& fleet = lan.fleet();

  // The bundle: one slot per prop case with a slot, each with its own colour.
  net::testing::TempDir home;
  bundle::testing::ShowFixture show;
  std::vector<std::string> slot_sha;
  for (std::uint32_t slot = 0; slot < kPropCases.size(); ++slot) {
    const PropCase& c = kPropCases[slot];
    if (c.slot_name == nullptr) continue;
    auto blob = e2e::lan_show_blob(lan.duration_ms(), c.rgb, "e2e");
    slot_sha.push_back(crypto::sha256_hex(blob));
    show.device({slot,
                 c.slot_name,
                 std::move(blob),
                 {},
                 {{"profileId", bundle::testing::json_string(c.slot_profile)}}});
  }
  const fs::path bundle_file = home / "matched.lfshow";
  write_show_file(show, "Matched", lan.duration_ms(), bundle_file);

  LoopbackProgram program(home.path());
  auto running = program.start();
  ASSERT_TRUE(running.has_value()) << running.error();
  EventStream events(home / "events.jsonl");
  auto listening = events.start(program);
  ASSERT_TRUE(listening.has_value()) << listening.error();

  auto [imported_status, entry] =
      program.curl_invoke("library_import_bytes", {}, bundle_file, "matched.lfshow");
  ASSERT_EQ(imported_status, 200U) << entry.dump();
  ASSERT_TRUE(entry.contains("id")) << entry.dump();
  auto [opened_status, summary] = program.curl_invoke("show_open", {{"id", entry["id"]}});
  ASSERT_EQ(opened_status, 200U) << summary.dump();

  // Each slot finds its prop once the props are known, for the reason its case gives.
  std::vector<std::string> expected_macs;
  for (std::size_t i = 0; i < kPropCases.size(); ++i)
    if (kPropCases[i].slot_name != nullptr) expected_macs.push_back(mac_of(fleet.device(i)));
  json session;
  ASSERT_TRUE(e2e::eventually([&] {
    auto [status, body] = program.curl_invoke("session_get", json::object());
    session = body;
    return status == 200 && macs_of(session) == expected_macs;
  })) << "the slots never found their props: "
      << session.dump() << "\n"
      << program.stderr_text();
  {
    const json& rows = *slot_rows(session);
    for (std::size_t i = 0; i < rows.size(); ++i) {
      SCOPED_TRACE(kPropCases[i].slot_name);
      EXPECT_EQ(rows[i].value("reason", ""), kPropCases[i].reason) << rows[i].dump();
    }
  }

  // By hand: the hoop slot to the spare prop.
  const std::string spare_mac = mac_of(fleet.device(3));
  auto [mapped_status, mapped] =
      program.curl_invoke("mapping_set", {{"slot", kMovedSlot}, {"mac", spare_mac}});
  ASSERT_EQ(mapped_status, 200U) << mapped.dump();
  expected_macs[kMovedSlot] = spare_mac;
  ASSERT_TRUE(e2e::eventually([&] {
    auto [status, body] = program.curl_invoke("session_get", json::object());
    session = body;
    return status == 200 && macs_of(session) == expected_macs;
  })) << session.dump();
  EXPECT_EQ((*slot_rows(session))[kMovedSlot].value("reason", ""), "manual") << session.dump();

  // The first run uploads every slot; each prop then holds its slot's show.
  auto [first_status, first] = program.curl_invoke("preflight_run", json::object());
  ASSERT_EQ(first_status, 200U) << first.dump();
  EXPECT_EQ(first.value("uploaded", -1), 3) << first.dump();
  EXPECT_EQ(first.value("failed", -1), 0) << first.dump();
  EXPECT_EQ(first.value("skipped", -1), 0) << first.dump();
  const std::array<std::size_t, 3> prop_of_slot = {0, 1, 3};
  for (std::size_t slot = 0; slot < prop_of_slot.size(); ++slot) {
    SCOPED_TRACE("slot " + std::to_string(slot));
    sim::SimDevice& prop = fleet.device(prop_of_slot[slot]);
    const std::string url =
        "http://" + prop.config.ip.to_string() + ":" + std::to_string(prop.http_port.load()) + "/api/info";
    auto [info_status, info] = curl_get(url);
    ASSERT_EQ(info_status, 200U) << info.dump();
    EXPECT_EQ(info["show"].value("sha256", json()), slot_sha[slot]) << info.dump();
  }

  // The second finds everything in place.
  auto [second_status, second] = program.curl_invoke("preflight_run", json::object());
  ASSERT_EQ(second_status, 200U) << second.dump();
  EXPECT_EQ(second.value("uploaded", -1), 0) << second.dump();
  EXPECT_EQ(second.value("failed", -1), 0) << second.dump();
  EXPECT_EQ(second.value("skipped", -1), 3) << second.dump();

  auto [played_status, played] = program.curl_invoke("transport_play", {{"fromMs", 0}, {"countdownS", 0}});
  ASSERT_EQ(played_status, 200U) << played.dump();
  // Read at one instant, every prop with a slot plays.
  const auto playing = [&] {
    const auto readings = fleet.snapshot();
    for (std::size_t p : prop_of_slot)
      if (readings[p].transport.mode != sim::SimMode::playing) return false;
    return true;
  };
  EXPECT_TRUE(e2e::eventually(playing)) << "the props never played; the program's errors:\n"
                                        << program.stderr_text();

  auto [stopped_status, stopped] = program.curl_invoke("transport_stop", json::object());
  ASSERT_EQ(stopped_status, 200U) << stopped.dump();
  EXPECT_TRUE(e2e::eventually([&] {
    const auto readings = fleet.snapshot();
    for (std::size_t p : prop_of_slot)
      if (readings[p].transport.mode == sim::SimMode::playing) return false;
    return true;
  })) << "the props played on after the stop";

  for (const char* name : {"lf://session", "lf://uploads", "lf://transport"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(e2e::eventually([&] { return events.count(name) > 0; }));
  }
}

}  // namespace
}  // namespace program_e2e
