/*
 * Checks the show summary from both ends: the slot rows derived from a show file, and the two
 * forms a summary is written in. The first test builds a show in memory, reads it back and
 * compares each row with the bundle it came from. The second fills a summary by hand and matches
 * fragments of its compact text, then compares that text with the JSON value form.
 */
#include "library/show_summary.hpp"

#include "bundle/testing/bundle_builder.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace library {
namespace {

using bundle::testing::ShowFixture;

// The devices are added as slot 3, then slot 1, yet slot 1 is expected at rows[0]: rows come in
// slot order, not in the order of adding.
TEST(ShowSummary, SlotRowsComeFromTheBundle) {
  const ShowFixture fixture =
      ShowFixture()
          .device({.slot = 3, .name = "staff", .json = {{"assignedMac", "\"02:11:22:AA:BB:CC\""}}})
          .device({.slot = 1, .name = "poi", .json = {{"hand", "\"L\""}, {"performer", "\"Ana\""}}});
  auto show = read_show_file(fixture.build());
  ASSERT_TRUE(show) << show.error().message();
  const auto rows = summary_slot_rows(*show);
  ASSERT_EQ(rows.size(), 2u);
  const SlotRow& poi = rows[0];
  const auto& device = show->bundle.devices.at(1);
  EXPECT_EQ(poi.slot, 1u);
  EXPECT_EQ(poi.name, "poi");
  EXPECT_EQ(poi.deviceId, "dev-1");
  EXPECT_EQ(poi.profileId, "poi-36");
  EXPECT_EQ(poi.pixelCount, device.header.pixel_count);
  EXPECT_EQ(poi.buildId, device.header.build_id);
  EXPECT_EQ(poi.sha256, device.entry.sha256);
  EXPECT_EQ(poi.sizeBytes, device.blob->size());
  EXPECT_EQ(poi.hand, "L");
  EXPECT_EQ(poi.performer, "Ana");
  EXPECT_EQ(poi.assignedMac, std::nullopt);
  EXPECT_EQ(rows[1].assignedMac, "02:11:22:AA:BB:CC");
  // Unmapped until the core maps it.
  const std::string text = records::to_compact(rows[1]);
  // The text must end with these fields, so a row writes unset values as null instead of leaving
  // their keys out.
  EXPECT_TRUE(text.ends_with(R"("mac":null,"reason":"unassigned","loaded":false,"verify":null})")) << text;
}

TEST(ShowSummary, WrittenForms) {
  // Fields not set here keep their defaults, so the expected text below pins those defaults as
  // well.
  ShowSummary s;
  s.entry.id = "0123456789abcdef";
  // Written as eight hex digits padded with zeros: 0x2a becomes "0000002a".
  s.showId = 0x2a;
  s.name = "Night";
  s.durationMs = 5;
  s.meta.markers = {Marker{.tMs = 0}, Marker{.id = "m", .tMs = 1, .endMs = 2}};
  s.audio = ShowAudio{.hasAudio = true, .silent = true, .offsetMs = -12.5};
  s.slots = {SlotRow{.slot = 0,
                     .buildId = 0x1a2b,
                     .reason = MappingMode::manual,
                     .verify = SlotVerify{.mac = "02:11:22:AA:BB:CC", .status = VerifyStatus::mismatch}}};
  const std::string compact = records::to_compact(s);
  EXPECT_TRUE(
      compact.starts_with(R"({"entry":{"id":"0123456789abcdef","name":"","fileName":"","showId":"",)"))
      << compact;
  EXPECT_NE(
      compact.find(
          R"("showId":"0000002a","name":"Night","durationMs":5,"meta":{"markers":[{"tMs":0,"endMs":null,)"
          R"("label":"","color":"#ffe119"},{"id":"m","tMs":1,"endMs":2,)"),
      std::string::npos)
      << compact;
  EXPECT_NE(compact.find(
                R"("timecode":null},"audio":{"hasAudio":true,"silent":true,"device":null,"sampleRate":null,)"
                R"("channels":null,"outputLatencyMs":0.0,"offsetMs":-12.5,"error":null})"),
            std::string::npos)
      << compact;
  EXPECT_NE(compact.find(R"("buildId":"00001a2b")"), std::string::npos);
  EXPECT_NE(compact.find(
                R"("reason":"manual","loaded":false,"verify":{"mac":"02:11:22:AA:BB:CC","status":"mismatch",)"
                R"("deviceSha256":null,"message":null}})"),
            std::string::npos)
      << compact;

  // The event form: the same values, every object's keys sorted, the empty marker id left out too.
  const nlohmann::json value = records::to_value(s);
  // nlohmann::json keeps object keys sorted, so "audio" comes first here, while the compact text
  // starts with "entry".
  std::vector<std::string> keys;
  for (const auto& [k, v] : value.items()) keys.push_back(k);
  EXPECT_EQ(keys,
            (std::vector<std::string>{"audio", "durationMs", "entry", "meta", "name", "showId", "slots"}));
  EXPECT_FALSE(value["meta"]["markers"][0].contains("id"));
  EXPECT_EQ(value["meta"]["markers"][1]["id"], "m");
  EXPECT_EQ(value["slots"][0]["buildId"], "00001a2b");
  // Comparing parsed values ignores key order, so this fails only when the two forms differ in
  // content.
  EXPECT_EQ(nlohmann::json::parse(compact), value);

  // A number that is not finite is null in both forms.
  s.audio.offsetMs = std::numeric_limits<double>::infinity();
  // JSON has no literal for infinity or NaN; one is checked in the text, the other in the value.
  s.meta.bpm = std::nan("");
  EXPECT_NE(records::to_compact(s).find(R"("offsetMs":null)"), std::string::npos);
  EXPECT_TRUE(records::to_value(s)["meta"]["bpm"].is_null());
}

}  // namespace
}  // namespace library
