// The JSON forms of the controller's views.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "controller/status_records.hpp"
#include "controller/tests/controller_fixture.hpp"

namespace controller {
namespace {

using testing::mac_n;

TEST(StatusRecords, ControllerStatusWithoutSessionAndAForeignSession) {
  ControllerStatus idle;
  idle.controller_id = 0xAB;
  idle.priority = 100;
  EXPECT_EQ(records::to_compact(idle),
            R"({"controllerId":"000000ab","owning":false,"passive":false,"sessionId":null,"takeover":false,)"
            R"("devicesFollowing":0,"foreign":[],"priority":100,"persistent":false})");
  ControllerStatus owning = idle;
  owning.owning = true;
  owning.session_id = 0x1234;
  owning.foreign = {ControllerSession{0xF0, 0x22, {"02:00:00:00:00:01"}, true, 305419896}};
  EXPECT_EQ(
      records::to_compact(owning),
      R"({"controllerId":"000000ab","owning":true,"passive":false,"sessionId":"00001234","takeover":false,)"
      R"("devicesFollowing":0,"foreign":[{"controllerId":"000000f0","sessionId":"00000022",)"
      R"("devices":["02:00:00:00:00:01"],"running":true,"showId":305419896}],"priority":100,"persistent":false})");
}

TEST(StatusRecords, PlaybackStateOfASnapshot) {
  controller::TransportSnapshot none;
  EXPECT_EQ(
      records::to_compact(playback_state_of(none)),
      R"({"state":"stop","showId":"00000000","showTimeMs":0.0,"durationMs":0,"loopStartMs":null,)"
      R"("loopEndMs":null,"blackout":false,"brightness":1.0,"epoch":0,"startsInMs":0.0,"clockStalled":false})");
  controller::TransportSnapshot lead_in;
  lead_in.state = proto::TransportState::play;
  lead_in.show_id = 305419896;
  lead_in.pause_pos_us = 1'000'000;  // starts at 1 s
  lead_in.position_us = 600'500;     // 399.5 ms before it
  lead_in.loop_region = controller::LoopRegion{100, 200};
  lead_in.master = 0;
  const PlaybackState view = playback_state_of(lead_in);
  EXPECT_EQ(view.starts_in_ms, 399.5);
  EXPECT_EQ(
      records::to_compact(view),
      R"({"state":"play","showId":"12345678","showTimeMs":600.5,"durationMs":0,"loopStartMs":100,)"
      R"("loopEndMs":200,"blackout":false,"brightness":0.0,"epoch":0,"startsInMs":399.5,"clockStalled":false})");
}

TEST(StatusRecords, DeviceRowsWithAndWithoutAHello) {
  controller::DeviceRecord manual;
  manual.mac = mac_n(1);
  manual.mac_text = "02:00:00:00:00:01";
  manual.ip = net::IpAddress::v4(10, 0, 0, 7);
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
  h.fw_version = 2 << 16 | 5 << 8 | 11;
  h.state = proto::DeviceState::playing;
  h.show_id = 0x77;
  h.show_build_id = 0;  // no build: no show ids
  h.temp_dC = 0;
  h.charging = 1;
  h.ext = proto::HelloExt{};
  h.ext->flags = proto::kExtFreewheel | proto::kExtForeign | proto::kExtStaged;
  h.ext->owner_id = 0xA1;
  h.ext->foreign_id = 0xB2;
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
  EXPECT_EQ(json.size(), 29u);
}

}  // namespace
}  // namespace controller
