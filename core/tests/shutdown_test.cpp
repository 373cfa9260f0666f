// The orderly exit: the registered shutdown steps in their stage order, and what the props are
// told on the way out, captured on a UDP socket of the test's own network namespace.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "controller/start.hpp"
#include "core/bootstrap.hpp"
#include "core/exit_steps.hpp"
#include "core/session.hpp"
#include "core/shutdown.hpp"
#include "core/tests/core_fixture.hpp"
#include "net/testing/netns.hpp"
#include "net/testing/temp_dir.hpp"
#include "net/udp_socket.hpp"
#include "proto/msg.hpp"
#include "runtime/runtime.hpp"

namespace core {
namespace {

using net::testing::run_in_fresh_netns;

TEST(ExitStepsTest, ShutdownStepsRunOnceInStageOrderAndSurviveAThrowingStep) {
  testing::CoreRig rig;
  ExitSteps& steps = *rig.core->exit_steps;
  std::vector<std::string> ran;
  auto note = [&ran](std::string name) { return [&ran, name] { ran.push_back(name); }; };
  // Registered in the order the parts happen to be set up, not the order of the exit.
  steps.add_shutdown_step(ShutdownStage::remote_client, "remote client", note("remote client"));
  steps.add_shutdown_step(ShutdownStage::show_control, "show control", [&] {
    ran.push_back("show control");
    throw std::runtime_error("already stopped");
  });
  const ExitStepId gone = steps.add_shutdown_step(ShutdownStage::timecode_chase, "chase", note("chase"));
  steps.add_shutdown_step(ShutdownStage::virtual_prop, "virtual prop", note("virtual prop"));
  steps.add_shutdown_step(ShutdownStage::remote_server, "remote server", note("remote server"));
  steps.add_shutdown_step(ShutdownStage::setlist_monitor, "set-list monitor", note("set-list monitor"));
  steps.add_shutdown_step(ShutdownStage::virtual_prop, "second prop", note("second prop"));
  steps.remove(gone);

  EXPECT_EQ(steps.shutdown_step_names(),
            (std::vector<std::string>{"virtual prop", "second prop", "set-list monitor", "show control",
                                      "remote server", "remote client"}));
  shutdown_core(*rig.core);
  shutdown_core(*rig.core);  // a second exit finds the slots empty
  EXPECT_EQ(ran, (std::vector<std::string>{"virtual prop", "second prop", "set-list monitor", "show control",
                                           "remote server", "remote client"}));
  EXPECT_TRUE(steps.shutdown_step_names().empty());
}

// What one beacon said: its transport state and whether it still claimed the session.
struct SeenBeacon {
  proto::TransportState state = proto::TransportState::stop;
  bool active = false;
};

std::vector<SeenBeacon> drain_beacons(const net::UdpSocket& socket) {
  std::vector<SeenBeacon> out;
  std::vector<std::uint8_t> buffer(2048);
  for (;;) {
    auto got = socket.receive_from(buffer);
    if (!got) return out;
    auto packet = proto::decode_datagram(std::span(buffer.data(), got->size));
    if (!packet) continue;
    if (const auto* beacon = std::get_if<proto::Beacon>(&packet->message)) {
      out.push_back(
          {beacon->state, beacon->ownership && (beacon->ownership->ctrl_flags & proto::kCtrlActive) != 0});
    }
  }
}

// "p" playing, "s" stopped; "+" the session claimed, "-" released. One letter pair per beacon.
std::string describe(const std::vector<SeenBeacon>& beacons) {
  std::string out;
  for (const auto& b : beacons) {
    out += b.state == proto::TransportState::play ? 'p' : b.state == proto::TransportState::stop ? 's' : '?';
    out += b.active ? '+' : '-';
  }
  return out;
}

// In a child inside its own namespace: a Core on the real controller, a show playing with its
// beacons copied to a socket of the test, then the exit decision and the exit. Reports the
// beacons sent during the exit.
std::string run_exit(bool keep) {
  net::testing::TempDir dir;
  runtime::Runtime rt{2};
  auto capture = net::open_udp_socket(net::SocketAddress::v4(net::Ipv4Address::loopback(), 0), false);
  if (!capture) return "error=no capture socket\n";
  const auto at = capture->local_address();
  if (!at || !capture->set_receive_timeout(std::chrono::milliseconds(50))) return "error=capture setup\n";

  CoreOptions options = default_core_options(dir / "data");
  controller::ControllerConfig config;
  config.broadcast = false;
  config.mdns = false;
  config.extra_targets = {*at};
  options.controller_override = config;
  CoreEnv env;
  env.runtime = &rt;
  env.credentials = std::make_shared<controller::FakeCredentialStore>();
  auto built = bootstrap_core(std::move(options), std::make_shared<testing::RecordingSink>(),
                              std::make_shared<NoShowModeHook>(), std::move(env));
  if (!built) return "error=" + fmt_app_error(built.error()) + "\n";
  const std::shared_ptr<Core> core = *built;
  const auto c = core->controller_handle();
  controller::controller_load_show(*c, 7, 60'000);
  controller::controller_play(*c, 0, std::chrono::nanoseconds(0));

  const std::string before = describe(drain_beacons(*capture));
  exit_core(*core, keep);
  shutdown_core(*core);
  const std::string during = describe(drain_beacons(*capture));
  std::string out = "before=" + before + "\n";
  out += "during=" + during + "\n";
  out += "keep_running=" + std::to_string(core->keep_running.load()) + "\n";
  out += "stopped=" + std::to_string(c->stopped()) + "\n";
  return out;
}

TEST(ShutdownCoreOnTheNetwork, KeepSendsNoStopAndNoRelease) {
  auto run = run_in_fresh_netns([] { return run_exit(true); });
  EXPECT_NE(run.report["before"].find("p+"), std::string::npos) << run.report["before"];
  EXPECT_EQ(run.report["keep_running"], "1");
  EXPECT_EQ(run.report["stopped"], "1");
  // The props hear nothing more than the show they already play, still owned.
  const std::string during = run.report["during"];
  for (std::size_t i = 0; i < during.size(); i += 2) EXPECT_EQ(during.substr(i, 2), "p+") << during;
}

TEST(ShutdownCoreOnTheNetwork, StopSendsTheStopThenTheReleaseBeacons) {
  auto run = run_in_fresh_netns([] { return run_exit(false); });
  EXPECT_EQ(run.report["keep_running"], "0");
  EXPECT_EQ(run.report["stopped"], "1");
  // Stopped while still owned first, then released; nothing plays or is claimed again after that.
  const std::string during = run.report["during"];
  std::size_t first_stop = during.find('s');
  while (first_stop != std::string::npos && first_stop % 2 != 0)
    first_stop = during.find('s', first_stop + 1);
  ASSERT_NE(first_stop, std::string::npos) << during;
  EXPECT_EQ(during.substr(first_stop, 2), "s+") << during;
  const auto released = during.find("s-", first_stop);
  ASSERT_NE(released, std::string::npos) << during;
  EXPECT_EQ(during.find('p', first_stop), std::string::npos) << during;
  EXPECT_EQ(during.find('+', released), std::string::npos) << "no claim after the release: " << during;
}

}  // namespace
}  // namespace core
