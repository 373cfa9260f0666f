// Starting and stopping a prop with real sockets inside the test's network namespace: what it
// announces, that shutdown leaves nothing running or listening, and that a start failing part-way
// takes back everything it had started.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "base/testing/eventually.hpp"
#include "base/testing/threads.hpp"
#include "net/udp_socket.hpp"
#include "sim/tasks.hpp"

namespace sim {
namespace {

using namespace std::chrono_literals;

// A TCP listener on 127.0.0.1 standing in for the HTTP server: it closes when destroyed.
class ListeningService final : public SimHttpService {
 public:
  explicit ListeningService(int* alive) : alive_(alive) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 4) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      ADD_FAILURE() << "listener";
    port_ = ntohs(a.sin_port);
    ++*alive_;
  }
  ~ListeningService() override {
    ::close(fd_);
    --*alive_;
  }
  std::uint16_t port() const override { return port_; }

 private:
  int* alive_;
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

bool tcp_connects(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

// A free UDP port on 127.0.0.1 (bound once and closed).
std::uint16_t free_udp_port() {
  auto s = net::open_udp_socket(net::SocketAddress::v4(net::Ipv4Address::loopback(), 0), false);
  return s->local_address()->port;
}

struct Started {
  // Declared before the runtime, so that it outlives the tasks that read it.
  runtime::ManualTimerClock clock;
  runtime::Runtime rt{2};
  net::UdpSocket controller;
  int http_alive = 0;
  Started() {
    controller = *net::open_udp_socket(net::SocketAddress::v4(net::Ipv4Address::loopback(), 0), false);
    (void)controller.set_receive_timeout(10s);  // a hang guard only
  }
  SimStartOptions options() {
    SimStartOptions o;
    o.runtime = &rt;
    o.clock = &clock;
    o.http =
        [this](std::shared_ptr<SimDevice>, const net::SocketAddress&, runtime::Runtime&,
               runtime::WatchReceiver<bool>) -> std::expected<std::unique_ptr<SimHttpService>, std::string> {
      return std::make_unique<ListeningService>(&http_alive);
    };
    return o;
  }
  SimDeviceConfig config(std::uint32_t index = 0) {
    SimDeviceConfig c = build_sim_device_config(index);
    c.controller_addrs = {*controller.local_address()};
    return c;
  }
  std::optional<proto::Packet> next() {
    std::vector<std::uint8_t> buffer(2048);
    auto got = controller.receive_from(buffer);
    if (!got) return std::nullopt;
    buffer.resize(got->size);
    auto p = proto::decode_datagram(buffer);
    if (!p) return std::nullopt;
    return *p;
  }
};

TEST(SimStart, AnnouncesItselfAndShutdownLeavesNothingRunning) {
  Started t;
  auto run = start_sim_device(t.config(), t.options());
  ASSERT_TRUE(run.has_value()) << run.error();
  const std::shared_ptr<SimDevice> d = run->device();
  const std::uint16_t http_port = static_cast<std::uint16_t>(d->http_port.load());
  EXPECT_NE(http_port, 0);
  EXPECT_EQ(d->ip, net::IpAddress(net::Ipv4Address::loopback()));

  // Index 0 announces at once, with the ports actually bound.
  auto first = t.next();
  ASSERT_TRUE(first.has_value());
  const auto& hello = std::get<proto::Hello>(first->message);
  EXPECT_EQ(hello.udp_port, d->udp_port);
  EXPECT_EQ(hello.http_port, http_port);
  EXPECT_EQ(first->sender_id, d->sender_id);
  // The render thread names itself once it runs.
  (void)base::testing::eventually([] { return base::testing::threads_named("lf-sim-render-0") != 0; });
  EXPECT_EQ(base::testing::threads_named("lf-sim-render-0"), 1U);
  EXPECT_TRUE(tcp_connects(http_port));

  run->shutdown();
  EXPECT_EQ(t.http_alive, 0);
  EXPECT_FALSE(tcp_connects(http_port));
  EXPECT_EQ(base::testing::threads_named_once_settled("lf-sim-render-0", 0), 0U);
  EXPECT_EQ(t.clock.sleepers(), 0u);  // no task waits for its next cycle any more
  // Time passing brings no further HELLO: no task is left to send one.
  t.clock.advance(10s);
  (void)t.controller.set_receive_timeout(200ms);
  EXPECT_FALSE(t.next().has_value());
  // The UDP port is free again for a socket that does not share it.
  EXPECT_TRUE(net::open_udp_socket(net::SocketAddress::v4(net::Ipv4Address::loopback(), d->udp_port), false));
}

TEST(SimStart, FailingPartWayTakesBackWhatItStarted) {
  enum class Fail { http, render_thread, mdns_thread };
  struct Case {
    const char* name;
    Fail fail;
    const char* error;
  };
  const Case cases[] = {
      {"HTTP bind", Fail::http, "Address already in use"},
      {"render thread", Fail::render_thread, "Resource temporarily unavailable"},
      {"mDNS thread", Fail::mdns_thread, "Resource temporarily unavailable"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Started t;
    SimDeviceConfig config = t.config(5);
    config.udp_port = free_udp_port();
    config.mdns = true;
    SimStartOptions o = t.options();
    if (c.fail == Fail::http) {
      o.http =
          [](std::shared_ptr<SimDevice>, const net::SocketAddress&, runtime::Runtime&,
             runtime::WatchReceiver<bool>) -> std::expected<std::unique_ptr<SimHttpService>, std::string> {
        return std::unexpected(std::string("Address already in use"));
      };
    }
    const bool fail_render = c.fail == Fail::render_thread;
    o.threads = [fail_render](std::string name,
                              std::function<void()> body) -> std::expected<std::jthread, std::string> {
      if (fail_render == !name.empty())
        return std::unexpected(std::string("Resource temporarily unavailable"));
      return start_named_sim_thread(std::move(name), std::move(body));
    };
    o.mdns_responder = [] { return std::unexpected(std::string("Daemon not running")); };
    auto run = start_sim_device(config, o);
    ASSERT_FALSE(run.has_value());
    EXPECT_EQ(run.error(), c.error);
    EXPECT_EQ(t.http_alive, 0);
    EXPECT_EQ(t.clock.sleepers(), 0u);
    EXPECT_EQ(base::testing::threads_named_once_settled("lf-sim-render-5", 0), 0U);
    EXPECT_TRUE(
        net::open_udp_socket(net::SocketAddress::v4(net::Ipv4Address::loopback(), config.udp_port), false));
    // A retry starts cleanly on the same port.
    o.threads = {};
    o.http = t.options().http;
    auto again = start_sim_device(config, o);
    ASSERT_TRUE(again.has_value()) << again.error();
    EXPECT_EQ(again->device()->udp_port, config.udp_port);
  }
}

}  // namespace
}  // namespace sim
