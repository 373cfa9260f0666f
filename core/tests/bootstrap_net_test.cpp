// bootstrap_core with the real controller start, each case in a child process inside a network
// namespace of its own, so that port 45455 is ours to hold or to find free.
#include <gtest/gtest.h>

#include <dirent.h>

#include <memory>
#include <string>

#include "controller/start.hpp"
#include "core/background_loop.hpp"
#include "core/bootstrap.hpp"
#include "core/tests/core_fixture.hpp"
#include "net/testing/netns.hpp"
#include "net/testing/temp_dir.hpp"
#include "net/udp_socket.hpp"
#include "runtime/runtime.hpp"

namespace core {
namespace {

using core::testing::RecordingSink;
using net::testing::run_in_fresh_netns;
using net::testing::TempDir;

std::size_t thread_count() {
  std::size_t n = 0;
  if (DIR* d = ::opendir("/proc/self/task")) {
    while (const dirent* e = ::readdir(d)) n += e->d_name[0] != '.' ? 1U : 0U;
    ::closedir(d);
  }
  return n;
}

bool udp_port_free(std::uint16_t port) {
  return net::open_udp_socket(net::SocketAddress::v4(net::Ipv4Address::any(), port), false).has_value();
}

bool tcp_port_free(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  const bool ok = ::bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

struct Env {
  TempDir dir;
  runtime::Runtime rt{2};
  std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();

  std::expected<std::shared_ptr<Core>, AppError> run(ControllerStarter starter = {}) {
    CoreEnv env;
    env.runtime = &rt;
    env.controller = std::move(starter);
    env.credentials = std::make_shared<controller::FakeCredentialStore>();
    return bootstrap_core(default_core_options(dir / "data"), sink, std::make_shared<NoShowModeHook>(),
                          std::move(env));
  }
  std::string warnings() const {
    std::string out;
    for (const auto& w : sink->log_messages()) out += w + "|";
    return out;
  }
};

TEST(BootstrapOnTheNetwork, TakenPortGivesTheFallbackPortAndOneWarning) {
  auto run = run_in_fresh_netns([] {
    Env env;
    auto holder = net::open_udp_socket(net::SocketAddress::v4(net::Ipv4Address::any(), 45455), false);
    if (!holder) return std::string("error=cannot hold the port\n");
    auto core = env.run();
    if (!core) return "error=" + fmt_app_error(core.error()) + "\n";
    const auto conflict = (*core)->port_conflict();
    const std::uint16_t local = (*core)->controller->local_port();
    std::string out = "local=" + std::to_string(local) + "\n";
    out += "conflict_port=" + std::to_string(conflict ? conflict->port : 0) + "\n";
    out += "conflict_fallback=" + std::to_string(conflict ? conflict->fallback_port : 0) + "\n";
    out += "warnings=" + std::to_string(env.sink->log_messages().size()) + "\n";
    out += "warning=" + env.warnings() + "\n";
    auto controller = (*core)->controller;
    // The Core goes as at the program's end: the loop first (it may be in a pass, holding the
    // Core), then the Core; its controller stops and its port is free again.
    runtime::block_on(env.rt, stop_core_background_loop(**core).join());
    core->reset();
    out += "joined=" + std::to_string(controller::controller_receive_thread_joined(*controller)) + "\n";
    out += "port_free=" + std::to_string(udp_port_free(local)) + "\n";
    return out;
  });
  const std::string local = run.report["local"];
  EXPECT_NE(local, "45455");
  EXPECT_NE(local, "0");
  EXPECT_EQ(run.report["conflict_port"], "45455");
  EXPECT_EQ(run.report["conflict_fallback"], local);
  EXPECT_EQ(run.report["warnings"], "1");
  EXPECT_TRUE(run.report["warning"].starts_with("UDP port 45455 is unavailable (")) << run.report["warning"];
  EXPECT_NE(
      run.report["warning"].find("); using port " + local + " \xE2\x80\x94 broadcast discovery is limited"),
      std::string::npos)
      << run.report["warning"];
  EXPECT_EQ(run.report["joined"], "1");
  EXPECT_EQ(run.report["port_free"], "1");
}

TEST(BootstrapOnTheNetwork, BothStartsFailingLeaveNothingRunning) {
  auto run = run_in_fresh_netns([] {
    Env env;
    auto holder = net::open_udp_socket(net::SocketAddress::v4(net::Ipv4Address::any(), 45455), false);
    if (!holder) return std::string("error=cannot hold the port\n");
    const std::size_t threads_before = thread_count();
    int starts = 0;
    // The first start is the real one on the held port; the second fails as a start on port 0
    // fails, with the system's error.
    ControllerStarter starter{
        [&](const controller::ControllerConfig& config)
            -> std::expected<controller::ControllerHandle, net::NetError> {
          ++starts;
          if (config.controller_port == 0) {
            return std::unexpected(net::NetError::Io{std::make_error_code(std::errc::too_many_files_open)});
          }
          return controller::start_controller(env.rt, config);
        },
        [](controller::Controller& c) { controller::shutdown_controller(c); }};
    auto core = env.run(std::move(starter));
    std::string out = "built=" + std::to_string(core.has_value()) + "\n";
    if (!core) out += "message=" + fmt_app_error(core.error()) + "\n";
    out += "starts=" + std::to_string(starts) + "\n";
    out += "events=" + std::to_string(env.sink->events().size()) + "\n";
    out += "threads_left=" + std::to_string(thread_count() - threads_before) + "\n";
    return out;
  });
  EXPECT_EQ(run.report["built"], "0");
  EXPECT_EQ(run.report["message"],
            "network: io: " + std::make_error_code(std::errc::too_many_files_open).message());
  EXPECT_EQ(run.report["starts"], "2");
  EXPECT_EQ(run.report["events"], "0");
  EXPECT_EQ(run.report["threads_left"], "0");
}

TEST(BootstrapOnTheNetwork, StaleInterfaceAddressAndNoLegacyBridge) {
  auto run = run_in_fresh_netns([] {
    Env env;
    Settings s;
    s.interface_ip = "10.254.254.254";  // on no interface of this namespace
    if (!save_settings(s, env.dir / "data" / "settings.json")) return std::string("error=cannot save\n");
    auto core = env.run();
    if (!core) return "error=" + fmt_app_error(core.error()) + "\n";
    std::string out = "local=" + std::to_string((*core)->controller->local_port()) + "\n";
    out += "conflict=" + std::to_string((*core)->port_conflict().has_value()) + "\n";
    out += "warning=" + env.warnings() + "\n";
    out += "http_free=" + std::to_string(tcp_port_free(8080)) + "\n";
    out += "udp_free=" + std::to_string(udp_port_free(44444)) + "\n";
    return out;
  });
  EXPECT_EQ(run.report["local"], "45455");
  EXPECT_EQ(run.report["conflict"], "0");
  EXPECT_EQ(run.report["warning"],
            "interface address 10.254.254.254 is not on this machine any more; the controller listens on all "
            "interfaces (0.0.0.0)|");
  EXPECT_EQ(run.report["http_free"], "1") << "the legacy bridge is off: nothing listens on 8080";
  EXPECT_EQ(run.report["udp_free"], "1") << "nor on 44444";
}

}  // namespace
}  // namespace core
