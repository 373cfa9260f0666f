// Show control's exit steps on a Core: safety_dmx_safe_now sends the DMX safe frame three times
// at once and latches; the orderly exit stops the output; and a child process that crashes with the
// steps registered sends the safe frame three times for its one panic.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/testing/eventually.hpp"
#include "core/core.hpp"
#include "core/panic_hook.hpp"
#include "core/show_control_steps.hpp"
#include "core/tests/core_fixture.hpp"
#include "live/dmx_output.hpp"
#include "net/udp_socket.hpp"
#include "runtime/named_thread.hpp"
#include "runtime/runtime.hpp"

namespace core {
namespace {

// Playing, with no other state.
class PlayingHost final : public live::GigHost {
 public:
  live::TransportSnapshot transport_snapshot() override {
    return {500'000, live::TransportState::playing, false};
  }
  bool execute(const live::OscCommand&) override { return false; }
  net::Ipv4Address interface_addr() override { return {}; }
  std::vector<live::OscMessage> setlist_feedback() override { return {}; }
  live::GigStateSnapshot state_snapshot() override { return {}; }
  void emit(std::string_view, const nlohmann::json&) override {}
};

// One fixture at address 1: live 100 and 20 at the show position, safe 3 and 4.
live::DmxConfig fog_at(std::uint16_t port) {
  live::DmxConfig c;
  c.enabled = true;
  c.output = {"artnet", "127.0.0.1:" + std::to_string(port), 1, std::nullopt, std::nullopt};
  c.fixtures = {{"fog", "Fog", 1, {{"level", 100, 3}, {"fan", 20, 4}}}};
  return c;
}

struct Receiver {
  net::UdpSocket socket;
  std::uint16_t port = 0;
  Receiver() {
    socket = std::move(*net::open_udp_socket(net::SocketAddress::v4(net::Ipv4Address::loopback(), 0), false));
    port = socket.local_address()->port;
  }
  // The [slot 1, slot 2] of every ArtDmx received so far (loopback delivers within sendto).
  std::vector<std::pair<int, int>> frames() {
    (void)socket.set_receive_timeout(std::chrono::milliseconds(5));
    std::vector<std::pair<int, int>> out;
    std::vector<std::uint8_t> buf(600);
    while (auto r = socket.receive_from(buf)) {
      if (r->size >= 20) out.emplace_back(buf[18], buf[19]);
    }
    return out;
  }
};

// Show control on its own runtime with the DMX output running and armed.
struct ShowControl {
  runtime::ManualTimerClock clock;
  runtime::Runtime tasks{1};
  std::shared_ptr<live::ShowCtlRuntime> rt;
  explicit ShowControl(std::uint16_t port) {
    rt =
        live::new_show_control(std::make_shared<PlayingHost>(), net::Ipv4Address::loopback(), &tasks, &clock);
    rt->armed = true;
    if (!live::start_dmx_output(rt, fog_at(port))) std::abort();
    // The sender's and the output's first ticks are done once both sleep on the clock, which
    // never moves: from here on only the safe steps send.
    if (!base::testing::eventually([&] { return clock.sleepers() == 2; })) std::abort();
  }
};

std::size_t frames_of(const std::vector<std::pair<int, int>>& frames, std::pair<int, int> which) {
  return static_cast<std::size_t>(std::count(frames.begin(), frames.end(), which));
}

TEST(ShowControlStepsTest, SafeNowSendsThreeSafeFramesAndTheExitStopsTheOutput) {
  testing::CoreRig rig;
  Receiver rx;
  ShowControl sc(rx.port);
  const auto ids = add_show_control_steps(*rig.core->exit_steps, sc.rt);
  EXPECT_EQ(rig.core->exit_steps->safe_step_names(), std::vector<std::string>{"dmx"});
  (void)rx.frames();  // the sender's first tick, if the frame was stored before it
  safety_dmx_safe_now(*rig.core);
  const auto frames = rx.frames();
  EXPECT_EQ(frames_of(frames, {3, 4}), 3u);
  EXPECT_EQ(frames.size(), 3u);
  EXPECT_TRUE(sc.rt->safe_latched.load());
  rig.core->exit_steps->run_shutdown_steps();
  EXPECT_EQ(sc.rt->dmx_output, nullptr);
  rig.core->exit_steps->remove(ids.safe);
  EXPECT_TRUE(rig.core->exit_steps->safe_step_names().empty());
}

bool crashed(int status) {
  return !(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// The child is this binary run again: it finds the parent's receiver port in the environment.
std::uint16_t receiver_port(std::optional<Receiver>& rx) {
  constexpr const char* kVar = "STAGEHAND_DMX_SAFE_PORT";
  if (const char* p = std::getenv(kVar)) return static_cast<std::uint16_t>(std::atoi(p));
  rx.emplace();
  ::setenv(kVar, std::to_string(rx->port).c_str(), 1);
  return rx->port;
}

TEST(ShowControlStepsDeathTest, ACrashSendsTheSafeFrameThreeTimesForItsOnePanic) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  std::optional<Receiver> rx;
  const std::uint16_t port = receiver_port(rx);
  EXPECT_EXIT(
      {
        auto core = std::make_shared<Core>(default_core_options(::testing::TempDir()),
                                           std::make_shared<testing::RecordingSink>(),
                                           std::make_shared<NoShowModeHook>());
        ShowControl sc(port);
        add_show_control_steps(*core->exit_steps, sc.rt);
        set_emergency_wait(std::chrono::seconds(60));
        install_panic_hook();
        register_global_core(core);
        auto thread = runtime::start_named_thread(
            "lf-worker", [](std::stop_token) { throw std::runtime_error("boom with the fog on"); });
        thread.join();
      },
      crashed, "boom with the fog on");
  ASSERT_TRUE(rx);
  const auto frames = rx->frames();
  EXPECT_EQ(frames_of(frames, {3, 4}), 3u);
  // Before the crash the output only ever sent its live frame.
  EXPECT_EQ(frames.size() - frames_of(frames, {100, 20}), 3u);
}

}  // namespace
}  // namespace core
