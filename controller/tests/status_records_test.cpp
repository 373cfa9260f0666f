// The JSON forms of the controller's views.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "controller/status_records.hpp"
#include "controller/tests/controller_fixture.hpp"

namespace controller {
namespace {

using testing::mac_n;

// Ids of controllers and sessions come out as lower-case hex text padded to eight digits, so 0xAB
// reads "000000ab". The comparison is on the whole text, so key order and explicit nulls count as
// much as the values: renaming or moving a field breaks it.
TEST(StatusRecords, ControllerStatusWithoutSessionAndAForeignSession) {
  ControllerStatus idle;
  idle.controller_id = 0xAB;
  idle.priority = 100;
  EXPECT_EQ(records::to_compact(idle),
            R"({"controllerId":"000000ab","owning":false,"passive":false,"sessionId":null,"takeover":false,)"
            R"("devicesFollowing":0,"foreign":[],"priority":100,"persistent":false})");
  ControllerStatus owning = idle;
  owning.owning = true;
  // Setting the session id turns sessionId from null into "00001234"; the idle status above leaves
  // it unset.
  owning.session_id = 0x1234;
  // A foreign session's show id stays a decimal number, 305419896, while its controller and
  // session ids become hex text. The playback view writes the same show id as the hex text
  // "12345678".
  owning.foreign = {ControllerSession{0xF0, 0x22, {"02:00:00:00:00:01"}, true, 305419896}};
  EXPECT_EQ(
      records::to_compact(owning),
      R"({"controllerId":"000000ab","owning":true,"passive":false,"sessionId":"00001234","takeover":false,)"
      R"("devicesFollowing":0,"foreign":[{"controllerId":"000000f0","sessionId":"00000022",)"
      R"("devices":["02:00:00:00:00:01"],"running":true,"showId":305419896}],"priority":100,"persistent":false})");
}

// A default snapshot gives a stopped view at full brightness, with null loop bounds and zero
// times. The second snapshot then moves state, show, position, loop and master away from those
// defaults.
TEST(StatusRecords, PlaybackStateOfASnapshot) {
  controller::TransportSnapshot none;
  EXPECT_EQ(
      records::to_compact(playback_state_of(none)),
      R"({"state":"stop","showId":"00000000","showTimeMs":0.0,"durationMs":0,"loopStartMs":null,)"
      R"("loopEndMs":null,"blackout":false,"brightness":1.0,"epoch":0,"startsInMs":0.0,"clockStalled":false})");
  controller::TransportSnapshot lead_in;
  lead_in.state = proto::TransportState::play;
  lead_in.show_id = 305419896;
  // While playing, this field serves as the start point: 1,000,000 less the position of 600,500
  // leaves 399,500 us, reported as 399.5 ms.
  lead_in.pause_pos_us = 1'000'000;  // starts at 1 s
  lead_in.position_us = 600'500;     // 399.5 ms before it
  // The region's bounds are already in milliseconds and pass through unscaled, unlike the
  // microsecond position, which is divided by 1000.
  lead_in.loop_region = controller::LoopRegion{100, 200};
  lead_in.master = 0;
  const PlaybackState view = playback_state_of(lead_in);
  EXPECT_EQ(view.starts_in_ms, 399.5);
  EXPECT_EQ(
      records::to_compact(view),
      R"({"state":"play","showId":"12345678","showTimeMs":600.5,"durationMs":0,"loopStartMs":100,)"
      R"("loopEndMs":200,"blackout":false,"brightness":0.0,"epoch":0,"startsInMs":399.5,"clockStalled":false})");
}

// A row draws on up to three sources: the record, the optional info texts and the HELLO. The first
// half has info but no HELLO, so the fields only a HELLO can supply stay null; the second has a
// HELLO and no info.
TEST(StatusRecords, DeviceRowsWithAndWithoutAHello) {
  controller::DeviceRecord manual;
  manual.mac = mac_n(1);
  manual.mac_text = "02:00:00:00:00:01";
  manual.ip = net::IpAddress::v4(10, 0, 0, 7);
  // The UDP port has no key in the row; only the HTTP port is shown.
  manual.udp_port = 45454;
  manual.http_port = 80;
  manual.online = true;
  manual.source = controller::DeviceSource::manual;
  manual.age_ms = 12;
  DeviceInfoTexts info{"Poi", "1.2.3", "poi-v2", 144};
  EXPECT_EQ(
      records::to_compact(device_row_of(manual, &info)),
      R"({"mac":"02:00:00:00:00:01","name":"Poi","ip":"10.0.0.7","httpPort":80,"online":true,)"
      R"("source":"manual","fw":"1.2.3","fwBuild":null,"hwRev":null,"profileId":"poi-v2","pixelCount":144,)"
      R"("state":null,"batteryPct":null,"batteryMv":null,"charging":null,"rssi":null,"showId":null,)"
      R"("showBuildId":null,"showTimeMs":null,"syncErrUs":null,"tempC":null,"uptimeS":null,)"
      R"("freeShowBytes":null,"lastSeenMs":12,"ownerId":null,"freewheel":false,"foreignController":null,)"
      R"("renderMode":null,"staged":false})");

  controller::DeviceRecord heard = manual;
  heard.source = controller::DeviceSource::hello;
  proto::Hello h;
  h.name = "Staff";
  // Major, minor and patch sit in one byte each from bit 16 down. Shifts bind tighter than the
  // bitwise or, so this is 0x02050B, printed "2.5.11".
  h.fw_version = 2 << 16 | 5 << 8 | 11;
  h.state = proto::DeviceState::playing;
  h.show_id = 0x77;
  // The zero build also suppresses the show id, although 0x77 is set just above.
  h.show_build_id = 0;  // no build: no show ids
  h.temp_dC = 0;
  h.charging = 1;
  // The extension is optional and must be given a value before the arrow accesses below, which are
  // undefined on an empty one.
  h.ext = proto::HelloExt{};
  h.ext->flags = proto::kExtFreewheel | proto::kExtForeign | proto::kExtStaged;
  h.ext->owner_id = 0xA1;
  h.ext->foreign_id = 0xB2;
  // An unlisted mode becomes "unknown", whereas a HELLO without the extension gives null.
  h.ext->render_mode = 9;
  heard.hello = h;
  const DeviceRow row = device_row_of(heard);
  EXPECT_EQ(row.fw, "2.5.11");
  EXPECT_EQ(row.show_id, std::nullopt);
  EXPECT_EQ(row.show_build_id, std::nullopt);
  EXPECT_EQ(row.temp_c, std::nullopt);
  EXPECT_EQ(row.charging, "charging");
  EXPECT_EQ(row.render_mode, "unknown");
  EXPECT_EQ(row.owner_id, 0xA1u);
  EXPECT_EQ(row.foreign_controller, 0xB2u);
  EXPECT_TRUE(row.freewheel && row.staged);
  const auto json = records::to_value(row);
  // Fields without a value are still written as null keys, so the count is the same however little
  // is known about a device.
  EXPECT_EQ(json.size(), 29u);
}

// The countdown is start minus position, floored at zero, and counts only in the play state. With
// a start of 10,000 us, position 7,500 gives 2.5 ms and position 12,000 gives 0 rather than -2;
// paused or stopped at 7,500 also gives 0.
TEST(StatusRecords, StartsInMsAheadPassedAndPaused) {
  struct Case {
    const char* label;
    proto::TransportState state;
    std::int64_t start_us, position_us;
    double starts_in_ms;
  };
  const Case cases[] = {
      {"start 2.5 ms ahead", proto::TransportState::play, 10'000, 7'500, 2.5},
      {"start reached", proto::TransportState::play, 10'000, 10'000, 0.0},
      {"start passed", proto::TransportState::play, 10'000, 12'000, 0.0},
      {"paused before the start", proto::TransportState::pause, 10'000, 7'500, 0.0},
      {"stopped", proto::TransportState::stop, 10'000, 7'500, 0.0},
  };
  for (const Case& c : cases) {
    controller::TransportSnapshot s;
    s.state = c.state;
    s.pause_pos_us = c.start_us;
    s.position_us = c.position_us;
    EXPECT_EQ(playback_state_of(s).starts_in_ms, c.starts_in_ms) << c.label;
  }
}

// Whole rows against their exact texts: what a HELLO, an advert or neither leaves null.
TEST(StatusRecords, DeviceRowGoldenTexts) {
  controller::DeviceRecord base;
  base.mac = mac_n(3);
  base.mac_text = "02:00:00:00:00:03";
  base.ip = net::IpAddress::v4(10, 0, 0, 9);
  base.http_port = 80;
  base.online = true;
  base.source = controller::DeviceSource::mdns;
  base.age_ms = 5;

  controller::DeviceRecord advert = base;
  advert.txt_name = "Fan";
  advert.txt_fw = "3.1.0";
  advert.txt_profile = "lf.fan.60";
  advert.txt_pixels = 60;

  // Empty advert texts are treated differently by field: an empty name is kept as "", an empty
  // profile becomes null.
  controller::DeviceRecord empty_advert = base;
  empty_advert.txt_name = "";
  empty_advert.txt_profile = "";

  controller::DeviceRecord hello = base;
  hello.source = controller::DeviceSource::hello;
  hello.txt_name = "From mDNS";
  proto::Hello h;
  h.name = "";  // an empty HELLO name wins over the advert's
  h.fw_version = 0x030200;
  // Unlike the name, an empty build or profile text in a HELLO becomes null.
  h.fw_build = "";
  h.profile_id = "";
  h.hw_rev = 2;
  h.pixel_count = 20;
  h.state = proto::DeviceState::idle;
  // The readings 255 for the battery percentage, 0 for its millivolts, 7 for charging and 65535
  // for the sync error all come out as null instead of as numbers.
  h.battery_pct = 255;
  h.battery_mv = 0;
  h.charging = 7;
  h.rssi = -60;
  h.show_id = 0xABCDEF01;
  h.show_build_id = 7;
  h.sync_err_us = 65535;
  // Temperature is in tenths of a degree, so 315 becomes 31.5.
  h.temp_dC = 315;
  hello.hello = h;

  // Copied only after the HELLO is in place, so this record differs from the previous one just in
  // the fields set below. Zero temperature and zero rssi both turn into null.
  controller::DeviceRecord built = hello;
  built.hello->fw_build = "b42";
  built.hello->profile_id = "lf.poi.apa102.20";
  built.hello->temp_dC = 0;
  built.hello->rssi = 0;

  // Shared end of the rows without a HELLO. Here showTimeMs, uptimeS and freeShowBytes are null,
  // while a HELLO that leaves them at their defaults yields 0.
  const std::string tail_null =
      R"("state":null,"batteryPct":null,"batteryMv":null,"charging":null,"rssi":null,"showId":null,)"
      R"("showBuildId":null,"showTimeMs":null,"syncErrUs":null,"tempC":null,"uptimeS":null,)"
      R"("freeShowBytes":null,"lastSeenMs":5,"ownerId":null,"freewheel":false,"foreignController":null,)"
      R"("renderMode":null,"staged":false})";
  // The cases point at the local records instead of copying them, so those must outlive the loop.
  const std::pair<const controller::DeviceRecord*, std::string> cases[] = {
      {&advert,
       R"({"mac":"02:00:00:00:00:03","name":"Fan","ip":"10.0.0.9","httpPort":80,"online":true,)"
       R"("source":"mdns","fw":"3.1.0","fwBuild":null,"hwRev":null,"profileId":"lf.fan.60","pixelCount":60,)" +
           tail_null},
      {&empty_advert,
       R"({"mac":"02:00:00:00:00:03","name":"","ip":"10.0.0.9","httpPort":80,"online":true,)"
       R"("source":"mdns","fw":null,"fwBuild":null,"hwRev":null,"profileId":null,"pixelCount":null,)" +
           tail_null},
      {&hello,
       R"({"mac":"02:00:00:00:00:03","name":"","ip":"10.0.0.9","httpPort":80,"online":true,)"
       R"("source":"hello","fw":"3.2.0","fwBuild":null,"hwRev":2,"profileId":null,"pixelCount":20,)"
       R"("state":"idle","batteryPct":null,"batteryMv":null,"charging":null,"rssi":-60,"showId":"abcdef01",)"
       R"("showBuildId":"00000007","showTimeMs":0,"syncErrUs":null,"tempC":31.5,"uptimeS":0,)"
       R"("freeShowBytes":0,"lastSeenMs":5,"ownerId":null,"freewheel":false,"foreignController":null,)"
       R"("renderMode":null,"staged":false})"},
      {&built,
       R"({"mac":"02:00:00:00:00:03","name":"","ip":"10.0.0.9","httpPort":80,"online":true,)"
       R"("source":"hello","fw":"3.2.0","fwBuild":"b42","hwRev":2,"profileId":"lf.poi.apa102.20",)"
       R"("pixelCount":20,"state":"idle","batteryPct":null,"batteryMv":null,"charging":null,"rssi":null,)"
       R"("showId":"abcdef01","showBuildId":"00000007","showTimeMs":0,"syncErrUs":null,"tempC":null,)"
       R"("uptimeS":0,"freeShowBytes":0,"lastSeenMs":5,"ownerId":null,"freewheel":false,)"
       R"("foreignController":null,"renderMode":null,"staged":false})"},
  };
  for (const auto& [record, text] : cases) EXPECT_EQ(records::to_compact(device_row_of(*record)), text);
}

}  // namespace
}  // namespace controller
