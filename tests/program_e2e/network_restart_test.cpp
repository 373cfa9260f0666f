// The program (lf-stagehand --loopback) with its controller port taken by another socket of the
// host side when it starts: it runs on a fallback port and names the port's holder as the
// system does (checked against ss); a network restart while the port is still held answers the
// conflict again, and once it is free gets the configured port back, where the props' HELLOs
// arrive. And the exit while a restart runs: the program ends, cleanly.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <future>
#include <optional>
#include <regex>
#include <string>

#include "net/testing/temp_dir.hpp"
#include "tests/e2e/lan_show.hpp"
#include "tests/program_e2e/loopback_rig.hpp"

namespace program_e2e {
namespace {

constexpr std::size_t kRestartProps = 3;

// A UDP socket bound to 0.0.0.0:`port` in this namespace, held until let go.
class PortTaker {
 public:
  explicit PortTaker(std::uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(port);
    at.sin_addr.s_addr = htonl(INADDR_ANY);
    if (fd_ >= 0 && ::bind(fd_, reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0) let_go();
  }
  ~PortTaker() { let_go(); }
  PortTaker(const PortTaker&) = delete;
  PortTaker& operator=(const PortTaker&) = delete;
  bool held() const { return fd_ >= 0; }
  void let_go() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

// The process ss names as the holder of UDP `port`: its name and id.
struct Holder {
  std::string name;
  std::uint32_t pid = 0;
};
std::optional<Holder> ss_holder(std::uint16_t port) {
  const Captured c = run_captured({"ss", "-H", "-ulpn", "sport", "= :" + std::to_string(port)});
  const std::regex user(R"re(users:\(\("([^"]+)",pid=(\d+),)re");
  std::smatch m;
  if (!std::regex_search(c.out, m, user)) return std::nullopt;
  return Holder{m[1].str(), static_cast<std::uint32_t>(std::stoul(m[2].str()))};
}

TEST(ProgramNetworkRestart, TakenPortFallsBackNamesItsHolderAndIsRegainedOnceFree) {
  auto started = e2e::LanShow::start(program_lan_options(kRestartProps));
  ASSERT_TRUE(started.has_value()) << started.error();
  e2e::LanShow& lan = **started;
  (void)lan;

  PortTaker taker(kProgramControllerPort);
  ASSERT_TRUE(taker.held());
  const auto holder = ss_holder(kProgramControllerPort);
  ASSERT_TRUE(holder) << "ss names no holder of the port";
  EXPECT_EQ(holder->pid, static_cast<std::uint32_t>(::getpid()));

  net::testing::TempDir home;
  LoopbackProgram program(home.path());
  auto running = program.start();
  ASSERT_TRUE(running.has_value()) << running.error();
  EventStream events(home / "events.jsonl");
  auto listening = events.start(program);
  ASSERT_TRUE(listening.has_value()) << listening.error();

  // The conflict the start recorded: the port, its holder, and the port run on instead.
  const auto check_conflict = [&](const json& status) {
    SCOPED_TRACE(status.dump());
    const json& conflict = status["portConflict"];
    ASSERT_TRUE(conflict.is_object());
    EXPECT_EQ(conflict["port"], kProgramControllerPort);
    // ss shows the kernel's process name, cut to 15 bytes; the program names the whole of it.
    ASSERT_TRUE(conflict["ownerName"].is_string());
    EXPECT_TRUE(conflict["ownerName"].get<std::string>().starts_with(holder->name));
    EXPECT_EQ(conflict["ownerPid"], holder->pid);
    EXPECT_TRUE(conflict["message"].is_string());
    EXPECT_NE(status["localPort"], kProgramControllerPort);
    EXPECT_EQ(conflict["fallbackPort"], status["localPort"]);
  };
  auto [status_code, status] = program.curl_invoke("net_status", json::object());
  ASSERT_EQ(status_code, 200U) << status.dump();
  check_conflict(status);
  auto [diag_code, diagnostics] = program.curl_invoke("diagnostics", json::object());
  ASSERT_EQ(diag_code, 200U) << diagnostics.dump();
  EXPECT_EQ(diagnostics["portConflict"], status["portConflict"]);
  EXPECT_EQ(diagnostics["localPort"], status["localPort"]);
  EXPECT_TRUE(diagnostics["platform"].is_object()) << diagnostics.dump();
  const std::string host_ip = net::testing::VethLan::host_ip().to_string();
  EXPECT_TRUE(std::ranges::any_of(diagnostics["interfaces"], [&](const json& i) {
    return i["ip"] == host_ip;
  })) << diagnostics["interfaces"].dump();

  // Still held: the restart runs on a fallback port again and says why.
  auto [held_code, held] = program.curl_invoke("net_restart", json::object());
  ASSERT_EQ(held_code, 200U) << held.dump();
  check_conflict(held);

  // Free: the configured port, no conflict, the status sent, and the props' HELLOs arrive there.
  taker.let_go();
  const std::size_t net_events = events.count("lf://net");
  auto [free_code, freed] = program.curl_invoke("net_restart", json::object());
  ASSERT_EQ(free_code, 200U) << freed.dump();
  EXPECT_EQ(freed["localPort"], kProgramControllerPort) << freed.dump();
  EXPECT_TRUE(freed["portConflict"].is_null()) << freed.dump();
  ASSERT_TRUE(e2e::eventually([&] { return events.count("lf://net") > net_events; }));
  json last_net;
  for (const json& e : events.events())
    if (e.value("event", "") == "lf://net") last_net = e["payload"];
  EXPECT_EQ(last_net, freed);
  json devices;
  EXPECT_TRUE(e2e::eventually([&] {
    auto [code, body] = program.curl_invoke("devices_list", json::object());
    devices = body;
    return code == 200 && body.is_array() && body.size() == kRestartProps;
  })) << devices.dump();
}

TEST(ProgramNetworkRestart, ExitWhileARestartRunsEndsTheProgramCleanly) {
  auto started = e2e::LanShow::start(program_lan_options(kRestartProps));
  ASSERT_TRUE(started.has_value()) << started.error();

  net::testing::TempDir home;
  LoopbackProgram program(home.path());
  auto running = program.start();
  ASSERT_TRUE(running.has_value()) << running.error();

  // The restart is on its way when the exit comes; its answer may be lost as the door closes.
  auto restart =
      std::async(std::launch::async, [&] { return program.invoke("net_restart", json::object()); });
  (void)program.invoke("app_exit", {{"mode", "stop"}});
  ASSERT_TRUE(e2e::eventually([&] { return program.ended(); })) << "the program did not end:\n"
                                                                << program.stderr_text();
  restart.wait();
  const int status = *program.status();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status << "\n"
                                                             << program.stderr_text();
}

}  // namespace
}  // namespace program_e2e
