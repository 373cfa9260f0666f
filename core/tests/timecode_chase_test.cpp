// The timecode chase on a Core whose controller sends into a capture: when the chase is wanted,
// what a settings change keeps or replaces, when the chase clock goes in, and how the transport
// reacts to the follower's events (locked, jump, lost under each reaction). Timecode arrives as
// ArtTimeCode datagrams on loopback; the follower ticks on a manual clock that the controller
// also runs on.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "base/testing/eventually.hpp"
#include "controller/controller.hpp"
#include "controller/tests/controller_fixture.hpp"
#include "core/exit_steps.hpp"
#include "core/session.hpp"
#include "core/tests/core_fixture.hpp"
#include "core/timecode_chase.hpp"
#include "live/tests/timecode_follow_fixtures.hpp"
#include "net/udp_socket.hpp"
#include "runtime/runtime.hpp"

namespace core {
namespace {

using namespace std::chrono_literals;
using base::testing::eventually;

struct ChaseRig {
  runtime::ManualTimerClock clock;
  runtime::Runtime tasks{2};
  testing::CoreRig rig;
  std::shared_ptr<Core> core = rig.core;
  net::UdpSocket tx = *net::open_udp_socket(net::SocketAddress::v4(net::Ipv4Address::loopback(), 0), false);

  ChaseRig() {
    controller::ControllerEnv env;
    env.sink = std::make_shared<controller::testing::CaptureSink>();
    env.local_port = 45455;
    env.monotonic = &clock;
    env.broadcast_addresses = [] { return std::vector<net::Ipv4Address>{}; };
    core->controller = controller::make_controller({}, std::move(env));
    core->loop_runtime = &tasks;
    core->loop_clock = &clock;
  }
  ~ChaseRig() { core->exit_steps->run_shutdown_steps(); }

  // A show session whose manifest asks for chase `chase_text`, with a start offset and an audio
  // offset, loaded into the controller at latency `latency_ms`.
  void open_show(std::string chase_text, std::int64_t start_offset_ms = 0, std::int64_t audio_offset_ms = 0,
                 std::int32_t latency_ms = 0) {
    {
      std::lock_guard lock(core->settings_mutex);
      core->settings.latency_offset_ms = latency_ms;
    }
    auto session = std::make_shared<ShowSession>();
    session->entry.name = "Chase";
    auto show = std::make_shared<library::LoadedShow>();
    show->meta.timecode = library::ShowTimecode{false, 25, start_offset_ms, std::move(chase_text)};
    show->meta.audioOffsetMs = audio_offset_ms;
    bundle::BundleDevice slot;
    slot.entry.slot = 0;
    slot.entry.name = "slot 0";
    slot.blob = std::make_shared<const std::vector<std::uint8_t>>();
    show->bundle.devices.emplace(0, std::move(slot));
    session->show = std::move(show);
    session->audio =
        std::make_shared<SessionClock>(SessionClock{audio::AudioPlayer::silent(std::nullopt), {}});
    {
      std::lock_guard lock(core->session_mutex);
      core->session = std::move(session);
    }
    reapply_session(*core);
  }

  static live::ShowCtlSettings chase_settings(live::Source chase, std::uint16_t port) {
    live::ShowCtlSettings s;
    s.chase = chase;
    s.chase_port = port;
    return s;
  }
  std::optional<ChaseSlot> slot() {
    std::lock_guard lock(core->chase_state->follower_mutex);
    return core->chase_state->follower;
  }
  std::uint64_t packets() {
    const auto s = slot();
    return s ? live::timecode_follow_status(s->follower).packets : 0;
  }
  // One 25 fps frame sent to the follower; waits until it counted it.
  void send_frame(std::int64_t n) {
    const auto s = slot();
    ASSERT_TRUE(s);
    const std::uint64_t before = packets();
    const auto secs = n / 25;
    ASSERT_TRUE(tx.send_to(live::testing::art_timecode(static_cast<std::uint8_t>(secs / 3600),
                                                       static_cast<std::uint8_t>(secs / 60 % 60),
                                                       static_cast<std::uint8_t>(secs % 60),
                                                       static_cast<std::uint8_t>(n % 25), 1),
                           net::SocketAddress::v4(net::Ipv4Address::loopback(), s->follower.local_port)));
    ASSERT_TRUE(eventually([&] { return packets() == before + 1; }));
  }
  // Frames n, n+1, ... `count` of them, 40 ms apart.
  void send_frames(std::int64_t n, int count) {
    for (int i = 0; i < count; ++i) {
      if (i > 0) clock.advance(40ms);
      send_frame(n + i);
    }
  }
  proto::TransportState transport() {
    return controller::controller_transport_snapshot(*core->controller_handle()).state;
  }
  bool logged(std::string_view level, std::string_view text) {
    for (const auto& m : rig.sink->log_messages(level))
      if (m == text) return true;
    return false;
  }
  nlohmann::json last_chase() {
    const auto p = rig.sink->payloads(kChaseEvent);
    return p.empty() ? nlohmann::json() : p.back();
  }
  // Waits until the follower has gone to `state` by its own silence ticks.
  bool ticked_into(live::FollowerState state, runtime::TimerClock::duration by) {
    clock.advance(by);
    return eventually([&] {
      const auto s = slot();
      return s && live::timecode_follow_status(s->follower).state == state;
    });
  }
};

TEST(TimecodeChase, WhenTheChaseIsWanted) {
  struct Case {
    live::Source chase;
    std::optional<std::string> show_chase;  // none: no show open
    bool active;
  };
  const Case cases[] = {
      {live::Source::on, std::nullopt, true},      {live::Source::off, "artnet", false},
      {live::Source::bundle, std::nullopt, false}, {live::Source::bundle, "artnet", true},
      {live::Source::bundle, "Artnet", false},     {live::Source::bundle, "artnet ", false},
      {live::Source::bundle, "mtc", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.show_chase.value_or("(no show)"));
    ChaseRig r;
    if (c.show_chase) r.open_show(*c.show_chase);
    start_timecode_chase(r.core, ChaseRig::chase_settings(c.chase, 0));
    EXPECT_EQ(r.slot().has_value(), c.active);
    EXPECT_EQ(r.last_chase()["active"], c.active);
    EXPECT_EQ(r.last_chase()["error"], nullptr);
    std::lock_guard lock(r.core->chase_mutex);
    EXPECT_EQ(r.core->chase.active, c.active);
  }
}

TEST(TimecodeChase, AFreewheelChangeKeepsTheFollowerAPortChangeReplacesIt) {
  ChaseRig r;
  auto s = ChaseRig::chase_settings(live::Source::on, 46101);
  start_timecode_chase(r.core, s);
  const auto first = r.slot();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->follower.local_port, 46101);
  r.send_frame(0);
  s.chase_freewheel_ms = 2000;
  start_timecode_chase(r.core, s);
  const auto kept = r.slot();
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->follower.core, first->follower.core);
  EXPECT_EQ(r.packets(), 1u);
  {
    std::lock_guard lock(kept->follower.core->mutex);
    EXPECT_EQ(kept->follower.core->freewheel_window_us, 2'000'000);
  }
  s.chase_port = 46102;
  start_timecode_chase(r.core, s);
  const auto replaced = r.slot();
  ASSERT_TRUE(replaced);
  EXPECT_NE(replaced->follower.core, first->follower.core);
  EXPECT_EQ(replaced->follower.local_port, 46102);
  EXPECT_EQ(r.packets(), 0u);
  EXPECT_TRUE(first->forward.finished() || eventually([&] { return first->forward.finished(); }));
  // The old port is free again: the old follower's socket is closed.
  EXPECT_TRUE(eventually([] {
    return net::open_udp_socket(net::SocketAddress::v4(net::Ipv4Address::any(), 46101), false).has_value();
  }));
  EXPECT_EQ(r.core->exit_steps->shutdown_step_names(), std::vector<std::string>{"timecode chase"});
}

TEST(TimecodeChase, SwitchedOnWhilePlayingAppliesAfterTheStop) {
  ChaseRig r;
  r.open_show("off");
  controller::controller_play(*r.core->controller_handle(), 0, 0ns);
  ASSERT_EQ(r.transport(), proto::TransportState::play);
  start_timecode_chase(r.core, ChaseRig::chase_settings(live::Source::on, 0));
  EXPECT_EQ(r.last_chase()["active"], true);
  EXPECT_EQ(r.last_chase()["clockInstalled"], false);
  EXPECT_TRUE(r.logged("info", "timecode chase applies after the show is stopped"));
  // Events are kept but move nothing.
  r.send_frames(250, 3);
  ASSERT_TRUE(eventually([&] { return r.last_chase()["lastEvent"]["kind"] == "locked"; }));
  EXPECT_EQ(r.transport(), proto::TransportState::play);
  // Once stopped, the next start installs the chase clock.
  controller::controller_stop(*r.core->controller_handle());
  start_timecode_chase(r.core, ChaseRig::chase_settings(live::Source::on, 0));
  EXPECT_EQ(r.last_chase()["clockInstalled"], true);
}

// Locks at 00:00:10:02 with latency 50 ms and timecode offset 1,000 ms (the audio offset plays no
// part): the show plays from 10.08 − 1.05 s.
void lock_and_play(ChaseRig& r, live::OnLoss on_loss = live::OnLoss::continue_) {
  r.open_show("artnet", 3000, 200, 50);
  auto s = ChaseRig::chase_settings(live::Source::bundle, 0);
  s.timecode_offset_ms = 1000;
  s.chase_on_loss = on_loss;
  start_timecode_chase(r.core, s);
  ASSERT_EQ(r.last_chase()["clockInstalled"], true);
  {
    std::lock_guard lock(r.core->chase_state->clock_mutex);
    ASSERT_TRUE(r.core->chase_state->chase_clock);
    EXPECT_EQ(r.core->chase_state->chase_clock->offset_us(), -1'050'000);
  }
  r.send_frames(250, 3);
  // The line is written after the transport plays, and the status after the line.
  ASSERT_TRUE(eventually([&] {
    return r.logged("info", "timecode chase: playing from 9.0 s") &&
           r.last_chase()["lastEvent"]["kind"] == "locked";
  }));
  ASSERT_EQ(r.transport(), proto::TransportState::play);
}

TEST(TimecodeChase, LockedWhileStoppedPlaysFromTheTimecodeLessLatencyAndOffset) {
  ChaseRig r;
  lock_and_play(r);
  const auto snap = controller::controller_transport_snapshot(*r.core->controller_handle());
  EXPECT_EQ(snap.position_us, 9'030'000);
  EXPECT_TRUE(r.core->show_mode_active.load());
  // Locked again while playing (after a jump back to the same stream) changes nothing: an
  // in-line frame neither seeks nor logs.
  r.clock.advance(40ms);
  r.send_frame(253);
  EXPECT_EQ(r.rig.sink->log_messages("info").size(), 1u);
}

TEST(TimecodeChase, AJumpWhilePlayingSeeks) {
  ChaseRig r;
  lock_and_play(r);
  // 00:01:24:11 and :12 (84.44 s, 84.48 s), the second confirming: 84.48 − 1.05 s.
  r.clock.advance(40ms);
  r.send_frame(84 * 25 + 11);
  r.clock.advance(40ms);
  r.send_frame(84 * 25 + 12);
  ASSERT_TRUE(eventually([&] {
    return r.logged("info", "timecode jump → 83.4 s") && r.last_chase()["lastEvent"]["kind"] == "jump";
  }));
  const auto snap = controller::controller_transport_snapshot(*r.core->controller_handle());
  EXPECT_EQ(snap.state, proto::TransportState::play);
  EXPECT_EQ(snap.position_us, 83'430'000);
  EXPECT_EQ(r.last_chase()["status"]["jumps"], 1);
}

TEST(TimecodeChase, LostUnderEachReaction) {
  struct Case {
    live::OnLoss on_loss;
    proto::TransportState after;
    const char* line;
  };
  const Case cases[] = {
      {live::OnLoss::pause, proto::TransportState::pause, "timecode lost — show paused"},
      {live::OnLoss::stop, proto::TransportState::stop, "timecode lost — show stopped"},
      {live::OnLoss::continue_, proto::TransportState::play,
       "timecode lost — continuing on the internal clock"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    ChaseRig r;
    lock_and_play(r, c.on_loss);
    ASSERT_TRUE(r.ticked_into(live::FollowerState::freewheel, 300ms));
    ASSERT_TRUE(eventually([&] { return r.logged("info", "timecode stopped — freewheeling"); }));
    EXPECT_EQ(r.transport(), proto::TransportState::play);
    ASSERT_TRUE(r.ticked_into(live::FollowerState::lost, 8s));
    ASSERT_TRUE(eventually([&] { return r.logged("error", c.line); }));
    EXPECT_EQ(r.transport(), c.after);
    EXPECT_TRUE(eventually([&] { return r.last_chase()["timecodeLost"] == true; }));
    {
      std::lock_guard lock(r.core->chase_mutex);
      EXPECT_TRUE(r.core->chase.last_lost);
    }
    if (c.on_loss == live::OnLoss::continue_) {
      // The chase clock holds its last position and does not run.
      std::shared_ptr<OffsetClock> chase;
      {
        std::lock_guard lock(r.core->chase_state->clock_mutex);
        chase = r.core->chase_state->chase_clock;
      }
      EXPECT_FALSE(chase->is_running());
      const std::int64_t held = chase->now_us();
      r.clock.advance(1s);
      EXPECT_EQ(chase->now_us(), held);
    }
  }
}

TEST(TimecodeChase, LostWhileStoppedChangesNothing) {
  ChaseRig r;
  lock_and_play(r, live::OnLoss::stop);
  controller::controller_pause(*r.core->controller_handle());
  ASSERT_TRUE(r.ticked_into(live::FollowerState::freewheel, 300ms));
  ASSERT_TRUE(r.ticked_into(live::FollowerState::lost, 8s));
  ASSERT_TRUE(eventually([&] { return r.last_chase()["timecodeLost"] == true; }));
  EXPECT_EQ(r.transport(), proto::TransportState::pause);
  EXPECT_TRUE(r.rig.sink->log_messages("error").empty());
}

TEST(TimecodeChase, ResumedWhilePausedPlaysFromTheTimecode) {
  ChaseRig r;
  lock_and_play(r);
  controller::controller_pause(*r.core->controller_handle());
  ASSERT_TRUE(r.ticked_into(live::FollowerState::freewheel, 300ms));
  // The stream goes on where the desk is now: 00:00:10:02 was sent 300 ms ago.
  r.send_frame(252 + 7);
  ASSERT_TRUE(eventually([&] {
    return r.logged("info", "timecode chase: playing from 9.3 s") &&
           r.last_chase()["lastEvent"]["kind"] == "resumed";
  }));
  EXPECT_EQ(r.transport(), proto::TransportState::play);
}

TEST(TimecodeChase, ABusyPortIsTheStatusError) {
  ChaseRig r;
  // Ports the system picked: a fixed one may be any other test's at the time.
  auto holder = net::open_udp_socket(net::SocketAddress::v4(net::Ipv4Address::any(), 0), false);
  ASSERT_TRUE(holder);
  const std::uint16_t busy = holder->local_address().value().port;
  std::uint16_t free_port = 0;
  {
    auto probe = net::open_udp_socket(net::SocketAddress::v4(net::Ipv4Address::any(), 0), false);
    ASSERT_TRUE(probe);
    free_port = probe->local_address().value().port;
  }
  start_timecode_chase(r.core, ChaseRig::chase_settings(live::Source::on, busy));
  const std::string text =
      "cannot receive Art-Net timecode on UDP " + std::to_string(busy) + ": io: Address already in use";
  EXPECT_FALSE(r.slot());
  EXPECT_EQ(r.last_chase()["active"], false);
  EXPECT_EQ(r.last_chase()["error"], text);
  EXPECT_TRUE(r.logged("warn", text));
  // The error survives a start that does not want the chase and goes with the next good start.
  start_timecode_chase(r.core, ChaseRig::chase_settings(live::Source::off, busy));
  EXPECT_EQ(r.last_chase()["error"], text);
  start_timecode_chase(r.core, ChaseRig::chase_settings(live::Source::on, free_port));
  EXPECT_EQ(r.last_chase()["error"], nullptr);
}

TEST(TimecodeChase, StatusJsonForm) {
  ChaseRig r;
  EXPECT_EQ(records::to_compact(chase_status_snapshot(*r.core)),
            R"({"active":false,"clockInstalled":false,"status":null,"error":null,"lastEvent":null,)"
            R"("timecodeLost":false})");
}

}  // namespace
}  // namespace core
