// The beacon task's rate as an outside observer sees it: tshark captures the running controller's
// beacon rounds on the loopback interface of the test's own network namespace, and the rounds'
// own capture timestamps give the rate. This is a check of the schedule (10 rounds a second by
// default), not of our code's speed.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "controller/start.hpp"
#include "net/testing/temp_dir.hpp"
#include "proto/auth.hpp"
#include "proto/msg.hpp"
#include "runtime/runtime.hpp"

namespace controller {
namespace {

bool tshark_present() {
  return ::access("/usr/bin/tshark", X_OK) == 0;
}

// tshark writing "time<TAB>hex payload" lines of the UDP datagrams to `port` into `out`.
class Capture {
 public:
  Capture(std::uint16_t port, const std::filesystem::path& out) {
    int err[2];
    if (::pipe(err) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(err[1], 2);
      ::close(err[0]);
      ::close(err[1]);
      const std::string filter = "udp dst port " + std::to_string(port);
      if (std::freopen(out.c_str(), "w", stdout) == nullptr) ::_exit(2);
      ::execl("/usr/bin/tshark", "tshark", "-n", "-l", "-i", "lo", "-f", filter.c_str(), "-T", "fields", "-e",
              "frame.time_epoch", "-e", "data.data", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(err[1]);
    err_ = err[0];
  }
  ~Capture() {
    stop();
    if (err_ >= 0) ::close(err_);
  }

  // Waits until tshark reports that it captures (hang guard: 30 s).
  bool wait_capturing() {
    std::string text;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (text.find("Capturing on") == std::string::npos) {
      if (std::chrono::steady_clock::now() > until) return false;
      pollfd p{err_, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      char buffer[256];
      const ssize_t n = ::read(err_, buffer, sizeof buffer);
      if (n <= 0) return false;
      text.append(buffer, static_cast<std::size_t>(n));
    }
    return true;
  }
  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGINT);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int err_ = -1;
};

std::vector<std::uint8_t> from_hex(const std::string& hex) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

TEST(BeaconRate, TsharkSeesRoundsAtTheConfiguredRate) {
  if (!tshark_present()) {
    const char* ci = std::getenv("CI");
    if (ci != nullptr && std::string(ci) == "true") FAIL() << "tshark is missing";
    GTEST_SKIP() << "tshark is not installed";
  }
  struct Case {
    double hz;
    std::chrono::milliseconds window;
  };
  for (const Case& k :
       {Case{10.0, std::chrono::milliseconds(3000)}, Case{25.0, std::chrono::milliseconds(2000)}}) {
    SCOPED_TRACE(k.hz);
    // Where the rounds go: a socket that takes them, so nothing bounces.
    auto target = net::open_udp_socket(net::SocketAddress::v4(net::Ipv4Address::loopback(), 0), false);
    ASSERT_TRUE(target);
    const std::uint16_t port = target->local_address()->port;
    net::testing::TempDir dir;
    Capture capture(port, dir / "rounds.txt");
    ASSERT_TRUE(capture.wait_capturing());

    runtime::Runtime rt(2);
    ControllerConfig config;
    config.bind_ip = net::Ipv4Address::loopback();
    config.controller_port = 0;
    config.broadcast = false;
    config.mdns = false;
    config.beacon_hz = k.hz;
    config.extra_targets.push_back(net::SocketAddress::v4(net::Ipv4Address::loopback(), port));
    auto started = start_controller(rt, config);
    ASSERT_TRUE(started);
    ControllerHandle c = *started;
    ASSERT_TRUE(controller_claim(*c, false));  // rounds go out only while a session is owned
    std::this_thread::sleep_for(k.window);     // the length of the run observed
    shutdown_controller(*c);
    capture.stop();

    std::ifstream in(dir / "rounds.txt");
    std::vector<double> times;
    std::string line;
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      double t = 0;
      std::string hex;
      if (!(fields >> t >> hex)) continue;
      auto decoded = proto::decode_tagged_datagram(from_hex(hex), std::nullopt);
      ASSERT_TRUE(decoded) << line;
      if (!std::holds_alternative<proto::Beacon>(decoded->packet.message)) continue;
      EXPECT_EQ(decoded->packet.sender_id, c->controller_id());
      times.push_back(t);
    }
    // The rate comes from the captured rounds' own timestamps; how many of the window's rounds the
    // capture got depends on how fast tshark starts and drains on a busy machine. It is taken from
    // the median gap between rounds: the claim and the shutdown each send a round of their own
    // off the cadence, and on a loaded machine one late round is followed by an early one, which
    // moves the first and last timestamps but not the typical gap.
    ASSERT_GE(times.size(), 10u);
    std::vector<double> gaps;
    for (std::size_t i = 1; i < times.size(); ++i) gaps.push_back(times[i] - times[i - 1]);
    std::nth_element(gaps.begin(), gaps.begin() + static_cast<std::ptrdiff_t>(gaps.size() / 2), gaps.end());
    const double rate = 1.0 / gaps[gaps.size() / 2];
    EXPECT_NEAR(rate, k.hz, 0.1 * k.hz) << times.size() << " rounds";
    RecordProperty("rate_at_" + std::to_string(static_cast<int>(k.hz)) + "_hz", std::to_string(rate));
  }
}

}  // namespace
}  // namespace controller
