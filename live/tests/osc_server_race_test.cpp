// The OSC server and the status builder while other threads change what they read: concurrent
// starts, restarts during feedback and input, status snapshots while every slot changes. Run
// under ThreadSanitizer by the test script.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "base/testing/eventually.hpp"
#include "live/osc_codec.hpp"
#include "live/osc_server.hpp"
#include "live/tests/showctl_test_host.hpp"
#include "net/udp_socket.hpp"
#include "runtime/runtime.hpp"

namespace live {
namespace {

using base::testing::eventually;
using testing::FakeCore;
using testing::RecordingHost;

using RaceFixture = testing::ShowCtlFixture<3>;

TEST(OscServerRace, TwoStartsAtOnceGiveOneListener) {
  RaceFixture f;
  const OscConfig cfg{true, 0, {}};
  std::atomic<int> ok{0};
  for (int i = 0; i < 2; ++i) {
    // The lambda captures nothing and takes its state as parameters, because the closure is a
    // temporary and a coroutine that resumed later would find its captures gone. The runtime
    // pointer and the config are copied into the coroutine frame.
    f.tasks.spawn([](std::shared_ptr<ShowCtlRuntime> rt, OscConfig c,
                     std::atomic<int>& done) -> boost::asio::awaitable<void> {
      if (co_await start_osc_listener(rt, c)) ++done;
    }(f.rt, cfg, ok));
  }
  ASSERT_TRUE(eventually([&] { return ok.load() == 2; }));
  EXPECT_EQ(f.events_named("lf://showctl"), 1u);  // the second start found the listener in place
  EXPECT_TRUE(showctl_status_snapshot(*f.rt).osc_running);
}

TEST(OscServerRace, RestartsDuringFeedbackAndABurstOfInput) {
  RaceFixture f;
  ASSERT_TRUE(runtime::block_on(f.tasks, start_osc_listener(f.rt, {true, 0, {"127.0.0.1:9"}})));
  std::atomic<bool> stop{false};
  // Advances the test clock by 100 ms a turn without waiting for real time, so timed work keeps
  // coming due while the listener is being replaced.
  std::thread ticker([&] {
    while (!stop) {
      f.clock.advance(std::chrono::milliseconds(100));
      std::this_thread::yield();
    }
  });
  std::thread sender([&] {
    auto peer = net::open_udp_socket({*net::IpAddress::parse("127.0.0.1"), 0}, false);
    const auto sub = encode_osc_message({"/lf/subscribe", {}});
    const auto play = encode_osc_message({"/lf/play", {}});
    while (!stop) {
      // Read anew each turn, since a restart can change the port. It is copied out so that the
      // mutex is not held while sending, and 0 means that no listener is up and the turn is
      // skipped.
      std::uint16_t port = 0;
      {
        std::lock_guard lock(f.rt->osc_running_mutex);
        if (f.rt->osc_running) port = f.rt->osc_running->port;
      }
      if (port != 0) {
        (void)peer->send_to(sub, {*net::IpAddress::parse("127.0.0.1"), port});
        (void)peer->send_to(play, {*net::IpAddress::parse("127.0.0.1"), port});
      }
      std::this_thread::yield();
    }
  });
  // Each start names another target, from port 1000 up to 1019, so the list seen at the end tells
  // which start it came from.
  for (int i = 0; i < 20; ++i) {
    const std::string target = "127.0.0.1:" + std::to_string(1000 + i);
    ASSERT_TRUE(runtime::block_on(f.tasks, start_osc_listener(f.rt, {true, 0, {target}})));
  }
  stop = true;
  ticker.join();
  sender.join();
  const auto st = showctl_status_snapshot(*f.rt);
  ASSERT_TRUE(st.osc_running);
  // Stops the test before front() is called on an empty list.
  ASSERT_FALSE(st.osc_subscribers.empty());
  EXPECT_EQ(st.osc_subscribers.front(), "127.0.0.1:1019");  // the last start's list
}

TEST(OscServerRace, StatusWhileEverySlotChanges) {
  RaceFixture f;
  DmxConfig dmx;
  dmx.output.kind = "artnet";
  // One fixture with three channels, so a snapshot can only rightly report 3 channels, or 0 while
  // the config is reset.
  dmx.fixtures = {{"a", "A", 1, {{"r", 0, 0}, {"g", 0, 0}, {"b", 0, 0}}}};
  std::atomic<bool> stop{false};
  // Each slot is changed under its own mutex, one after the other, so a snapshot may mix rounds
  // between slots but must not see half of one slot.
  std::thread writer([&] {
    for (int i = 0; !stop; ++i) {
      {
        std::lock_guard lock(f.rt->dmx_config_mutex);
        if (i % 2 == 0)
          f.rt->dmx_config = dmx;
        else
          f.rt->dmx_config.reset();
      }
      f.rt->armed = i % 3 == 0;
      {
        std::lock_guard lock(f.rt->timecode_settings_mutex);
        f.rt->timecode_settings.fps = i % 2 == 0 ? 25.0 : 30.0;
      }
      {
        std::lock_guard lock(f.core->mutex);
        f.core->transport = {i * 1000, i % 2 == 0 ? TransportState::playing : TransportState::stopped, false};
      }
    }
  });
  std::thread restarter([&] {
    // Even rounds start the listener and odd ones pass a disabled config, so the running state
    // keeps flipping.
    for (int i = 0; i < 10; ++i)
      (void)runtime::block_on(f.tasks, start_osc_listener(f.rt, {i % 2 == 0, 0, {}}));
  });
  for (int i = 0; i < 500; ++i) {
    const auto st = showctl_status_snapshot(*f.rt);
    EXPECT_TRUE(st.dmx_channels == 0 || st.dmx_channels == 3);
    // These pairs must agree within one snapshot: availability with the channel count, and the
    // running flag with the port. Reading one slot twice, with a change in between, could break
    // that.
    EXPECT_EQ(st.dmx_available, st.dmx_channels == 3);
    EXPECT_EQ(st.osc_running, st.osc_port.has_value());
  }
  // The restarter ends by itself after ten rounds, while the writer runs until `stop`. Joining in
  // this order keeps the slots changing through the last restart.
  restarter.join();
  stop = true;
  writer.join();
}

}  // namespace
}  // namespace live
