// The show-control runtime's initial values and its status record.
#include <gtest/gtest.h>

#include <memory>

#include <nlohmann/json.hpp>

#include "live/osc_state.hpp"
#include "live/showctl_runtime.hpp"
#include "live/tests/showctl_test_host.hpp"

namespace live {
namespace {

using testing::FakeCore;
using testing::RecordingHost;

// Checks what the show-control runtime reports about itself: the status record, its event form and
// the list of OSC state messages. The tests start no listener or output. They write straight into
// the fake core or the runtime's fields, then take a snapshot and compare it. The core stands for
// the application side (transport, show, markers, set list), while the runtime holds settings,
// errors and running slots, and a snapshot joins the two.
struct RuntimeFixture {
  // Declared before the runtime because members are initialised in order and the host below is
  // built from it. This pointer also keeps the core alive: the host finds it gone once it is
  // reset.
  std::shared_ptr<FakeCore> core = std::make_shared<FakeCore>();
  std::shared_ptr<ShowCtlRuntime> rt =
      new_show_control(std::make_shared<RecordingHost>(core), *net::Ipv4Address::parse("127.0.0.1"));
};

TEST(ShowCtlStatus, InitialStatusCompactAndAsSortedValue) {
  RuntimeFixture f;
  const ShowCtlStatus st = showctl_status_snapshot(*f.rt);
  EXPECT_EQ(
      records::to_compact(st),
      R"({"timecode":{"enabled":false,"target":"255.255.255.255","fps":25.0,"startOffsetMs":0},)"
      R"("timecodeRunning":false,"timecodeNow":null,"dmxAvailable":false,"dmxRunning":false,"dmxArmed":false,)"
      R"("dmxSafeLatched":false,"dmxChannels":0,"dmxOutput":null,"dmxError":null,)"
      R"("osc":{"enabled":false,"port":9000,"feedback":[]},"oscRunning":false,"oscPort":null,)"
      R"("oscSubscribers":[],"oscError":null})");
  // The event carries the same data as a JSON value, whose object keys come out sorted, while the
  // direct dump above keeps the record's field order. Both texts are pinned because they differ
  // only in that order.
  emit_showctl_status(*f.rt);
  ASSERT_EQ(f.core->events.size(), 1u);
  EXPECT_EQ(f.core->events[0].first, "lf://showctl");
  EXPECT_EQ(records::dump_compact(f.core->events[0].second),
            R"({"dmxArmed":false,"dmxAvailable":false,"dmxChannels":0,"dmxError":null,"dmxOutput":null,)"
            R"("dmxRunning":false,"dmxSafeLatched":false,"osc":{"enabled":false,"feedback":[],"port":9000},)"
            R"("oscError":null,"oscPort":null,"oscRunning":false,"oscSubscribers":[],)"
            R"("timecode":{"enabled":false,"fps":25.0,"startOffsetMs":0,"target":"255.255.255.255"},)"
            R"("timecodeNow":null,"timecodeRunning":false})");
}

TEST(ShowCtlStatus, ShowsEverySlot) {
  RuntimeFixture f;
  DmxConfig dmx;
  dmx.output = {"sacn", "10.0.0.9", 3, std::nullopt, std::nullopt};
  // Two channels in the first fixture and one in the second give the 3 expected below.
  dmx.fixtures = {{"a", "A", 1, {{"r", 0, 0}, {"g", 0, 0}}}, {"b", "B", 10, {{"d", 255, 0}}}};
  f.rt->dmx_config = dmx;
  f.rt->dmx_error = "DMX down";
  f.rt->armed = true;
  f.rt->osc_error = "cannot open OSC port 9000: busy";
  f.rt->timecode_settings = {true, "10.0.0.2", 29.97, 1000};
  auto subs = std::make_shared<OscSubscribers>();
  subs->list = {{*net::IpAddress::parse("10.0.0.3"), 9001}, {*net::IpAddress::parse("::1"), 9002}};
  // A running slot filled by hand: its first three members stay empty, so no real listener is
  // behind it. Port 9100 differs from the configured default of 9000, which shows that the status
  // reports the running port.
  f.rt->osc_running = OscRunning{{}, {}, {}, subs, 9100};
  f.core->transport = {59'060'000, TransportState::playing, false};
  const ShowCtlStatus st = showctl_status_snapshot(*f.rt);
  EXPECT_TRUE(st.dmx_available);
  EXPECT_EQ(st.dmx_channels, 3u);
  EXPECT_EQ(st.dmx_output, dmx.output);
  EXPECT_EQ(st.dmx_error, "DMX down");
  EXPECT_TRUE(st.dmx_armed);
  // 60.06 s at 30000/1001 frames a second is frame 1800. Drop-frame counting skips labels 00 and
  // 01 at the start of minute 1, hence ;02.
  EXPECT_EQ(st.timecode_now, "00:01:00;02");  // 59.06 s plus the 1 s offset
  EXPECT_TRUE(st.osc_running);
  EXPECT_EQ(st.osc_port, 9100);
  // An IPv6 address is put in brackets so that its colons can't be confused with the one before
  // the port.
  EXPECT_EQ(st.osc_subscribers, (std::vector<std::string>{"10.0.0.3:9001", "[::1]:9002"}));
  EXPECT_EQ(st.osc_error, "cannot open OSC port 9000: busy");

  // A stored setup without fixtures counts as no DMX at all, just like having no setup.
  dmx.fixtures.clear();
  f.rt->dmx_config = dmx;
  EXPECT_FALSE(showctl_status_snapshot(*f.rt).dmx_available);
}

TEST(ShowCtlStatus, TimecodeNowFollowsTheTransportNotTheOutput) {
  const struct {
    TransportState state;
    double fps;
    std::optional<std::string> now;
  } cases[] = {
      {TransportState::stopped, 25, std::nullopt},
      {TransportState::paused, 25, "00:00:02:00"},
      {TransportState::playing, 25, "00:00:02:00"},
      {TransportState::playing, 50, std::nullopt},
  };
  // A new fixture for each row, so no transport or settings carry over. Two seconds at 25 fps is
  // 50 frames, shown as 00:00:02:00; at 50 fps there is no timecode even while playing.
  for (const auto& c : cases) {
    RuntimeFixture f;  // timecode out disabled throughout
    f.rt->timecode_settings.fps = c.fps;
    f.core->transport = {2'000'000, c.state, false};
    EXPECT_EQ(showctl_status_snapshot(*f.rt).timecode_now, c.now)
        << static_cast<int>(c.state) << " " << c.fps;
  }
}

TEST(ShowCtlStatus, AHostWhoseCoreIsGone) {
  RuntimeFixture f;
  f.core->transport = {2'000'000, TransportState::paused, true};
  f.core->state.show_name = "Opener";
  // Taken before the core goes; the runtime still owns the host, so the reference stays valid.
  auto& host = *f.rt->host;
  f.core.reset();
  // The core was paused at 2 s, yet the host now answers with a default snapshot, so it kept no
  // copy of the earlier values.
  EXPECT_EQ(host.transport_snapshot(), TransportSnapshot{});
  EXPECT_FALSE(host.execute(osc::Play{}));
  EXPECT_TRUE(host.setlist_feedback().empty());
  EXPECT_FALSE(showctl_status_snapshot(*f.rt).timecode_now);
  emit_showctl_status(*f.rt);  // dropped, nothing to see and nothing fails
  const auto state = build_osc_state_messages(osc_state_snapshot(host, f.rt->timecode_settings));
  EXPECT_EQ(state[1], (OscMessage{"/lf/state/state", {std::string("stop")}}));
  EXPECT_EQ(state[10], (OscMessage{"/lf/state/show", {std::string()}}));
}

TEST(OscState, TwelveMessagesInOrder) {
  RuntimeFixture f;
  f.core->transport = {61'500'000, TransportState::paused, true};
  f.core->state.master = 0.5;
  f.core->state.loop = LoopRegion{60000, 75000};
  f.core->state.show_name = "Opener";
  f.core->state.show_duration_ms = 180000;
  // The position is 61500 ms and "Drop" lies at 61501, so it already counts as the current cue,
  // number 2 of 3.
  f.core->state.info.markers = {{"Intro", 0}, {"Drop", 61501}, {"Outro", 120000}};
  // The running index counts from 0 and the message from 1: index 1 of three entries is sent as 2,
  // 3.
  f.core->state.info.setList = library::RunningSetList{1, {"A", "Opener", "C"}};
  f.rt->timecode_settings.fps = 30;
  const auto msgs = build_osc_state_messages(osc_state_snapshot(*f.rt->host, f.rt->timecode_settings));
  using S = std::string;
  // At 30 fps, 61.5 s is 1 min 1 s and 15 frames. The order matters, since other tests pick
  // messages by index.
  const std::vector<OscMessage> want = {
      {"/lf/state/api", {1}},
      {"/lf/state/state", {S("pause")}},
      {"/lf/state/time", {61500.0f}},
      {"/lf/state/timecode", {S("00:01:01:15")}},
      {"/lf/state/loop", {1, 60000, 75000}},
      {"/lf/state/blackout", {1}},
      {"/lf/state/master", {0.5f}},
      {"/lf/state/cue", {S("Drop"), 2, 3}},  // within 1 ms of the marker
      {"/lf/state/project", {S("Opener"), 180000.0f}},
      {"/lf/state/owner", {S("backend")}},
      {"/lf/state/show", {S("Opener")}},
      {"/lf/state/setlist", {2, 3}},
  };
  EXPECT_EQ(msgs, want);

  // Clears the show state but not the transport. Loop, cue and set list are still sent with the
  // same number of arguments, zeros and an empty name, so a receiver sees one fixed layout.
  f.core->state = {};
  const auto bare = build_osc_state_messages(osc_state_snapshot(*f.rt->host, f.rt->timecode_settings));
  EXPECT_EQ(bare[4], (OscMessage{"/lf/state/loop", {0, 0, 0}}));
  EXPECT_EQ(bare[7], (OscMessage{"/lf/state/cue", {S(), 0, 0}}));
  EXPECT_EQ(bare[11], (OscMessage{"/lf/state/setlist", {0, 0}}));
}

}  // namespace
}  // namespace live
