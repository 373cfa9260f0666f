// The running controller on a real loopback socket: time-sync answers from the receive thread,
// HELLOs through the receive task, offline props from the sweep task, and the start's and
// shutdown's handling of the port (taken by another process, freed again, a stale address).
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "base/testing/eventually.hpp"
#include "controller/start.hpp"
#include "controller/tasks.hpp"
#include "controller/testing/loopback_controller.hpp"
#include "controller/tests/controller_fixture.hpp"
#include "net/port_owner.hpp"
#include "proto/auth.hpp"
#include "proto/msg.hpp"
#include "runtime/clock.hpp"
#include "runtime/runtime.hpp"

namespace controller {
namespace {

using testing::count_events;
using testing::hello_of;
using testing::key_of;
using testing::mac_n;

using base::testing::eventually;
using testing::loopback_address;
using testing::loopback_config;

// A controller started on its own runtime (the clock, when manual, outlives the runtime).
struct Running {
  std::unique_ptr<runtime::ManualTimerClock> manual;
  runtime::Runtime rt{2};
  ControllerHandle c;
  std::optional<runtime::BroadcastReceiver<ControllerEvent>> events;
  testing::LoopbackProp client;
  net::SocketAddress address;
  std::vector<ControllerEvent> seen;

  explicit Running(ControllerConfig config = loopback_config(), bool manual_clock = false) {
    StartOptions options;
    if (manual_clock) {
      manual = std::make_unique<runtime::ManualTimerClock>();
      options.clock = manual.get();
    }
    auto started = start_controller(rt, std::move(config), std::move(options));
    EXPECT_TRUE(started) << (started ? "" : net::fmt_net_error(started.error()));
    if (!started) return;
    c = *started;
    events.emplace(c->subscribe_events());
    address = loopback_address(*c);
  }
  ~Running() {
    if (c) shutdown_controller(*c);
  }

  void send(const proto::Message& m, const std::optional<proto::NetKey>& key = std::nullopt) {
    client.send(m, address, key);
  }
  std::vector<std::uint8_t> receive() { return client.receive(); }
  // The last event of kind E seen.
  template <class E>
  const E& last() const {
    for (auto it = seen.rbegin(); it != seen.rend(); ++it)
      if (const auto* e = std::get_if<E>(&*it)) return *e;
    throw std::logic_error("no such event");
  }
  // Takes published events into `seen` until `n` of kind E are there.
  template <class E>
  bool wait_events(std::size_t n) {
    return eventually([&] {
      while (auto e = events->try_recv()) seen.push_back(std::move(*e));
      return count_events<E>(seen) >= n;
    });
  }
};

TEST(StartController, AnswersSyncReqInPlaceTaggedWithTheKeyThatApplies) {
  struct Case {
    const char* name;
    std::optional<proto::NetKey> key;
  };
  for (const Case& k : {Case{"no key", std::nullopt}, Case{"network key", key_of(7)}}) {
    SCOPED_TRACE(k.name);
    ControllerConfig config = loopback_config();
    config.network_key = k.key;
    Running r(config);
    ASSERT_TRUE(r.c);
    // A wrong tag takes the request off the fast path: unanswered. The next one is answered.
    r.send(proto::SyncReq{1}, key_of(9));
    const std::uint64_t t1 = 0x0123456789ABCDEFull;
    r.send(proto::SyncReq{t1});
    const auto bytes = r.receive();
    ASSERT_EQ(bytes.size(), k.key ? 48u : 40u);
    EXPECT_EQ(std::memcmp(bytes.data() + proto::kHeaderSize, "\xEF\xCD\xAB\x89\x67\x45\x23\x01", 8), 0);
    auto decoded = proto::decode_tagged_datagram(bytes, k.key);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->tagged, k.key.has_value());
    EXPECT_EQ(decoded->packet.sender_id, r.c->controller_id());
    const auto* resp = std::get_if<proto::SyncResp>(&decoded->packet.message);
    ASSERT_TRUE(resp);
    EXPECT_LE(resp->t2_ctrl_us, resp->t3_ctrl_us);
    EXPECT_EQ(r.c->counters().sync_requests.load(), 1u);
  }
}

TEST(StartController, HellosReachTheDeviceTableThroughTheReceiveTask) {
  ControllerConfig config = loopback_config();
  config.network_key = key_of(4);
  Running r(config);
  ASSERT_TRUE(r.c);
  r.send(hello_of(mac_n(1)));  // untagged: accepted
  ASSERT_TRUE(r.wait_events<event::DeviceNew>(1));
  const auto& added = r.last<event::DeviceNew>().record;
  EXPECT_EQ(added.udp_endpoint(), *r.client.socket.local_address());

  r.send(hello_of(mac_n(2)), key_of(5));  // tagged with the wrong key: dropped
  ASSERT_TRUE(eventually([&] { return r.c->counters().auth_failures.load() == 1; }));
  r.send(hello_of(mac_n(3)), key_of(4));
  ASSERT_TRUE(r.wait_events<event::DeviceNew>(2));
  EXPECT_EQ(r.last<event::DeviceNew>().record.mac, mac_n(3));
  EXPECT_FALSE(controller_device_endpoint(*r.c, mac_n(2)));
}

TEST(StartController, ASilentPropGoesOfflineOnce) {
  ControllerConfig config = loopback_config();
  config.device_timeout = std::chrono::seconds(1);
  Running r(config, true);
  ASSERT_TRUE(r.c);
  // Both timer tasks asleep: every pass due so far has run.
  auto settled = [&] { return eventually([&] { return r.manual->sleepers() == 2; }); };
  ASSERT_TRUE(settled());
  r.send(hello_of(mac_n(1)));
  ASSERT_TRUE(r.wait_events<event::DeviceNew>(1));
  for (int step = 0; step < 8; ++step) {  // 4 s of silence, a sweep every 500 ms
    r.manual->advance(kSweepPeriod);
    ASSERT_TRUE(settled());
  }
  ASSERT_TRUE(r.wait_events<event::DeviceOffline>(1));
  while (auto e = r.events->try_recv()) r.seen.push_back(std::move(*e));
  EXPECT_EQ(count_events<event::DeviceOffline>(r.seen), 1u);
  EXPECT_FALSE(controller_device_endpoint(*r.c, mac_n(1))->online);
}

TEST(StartController, ShutdownEndsThreadAndTasksAndFreesThePortForARestart) {
  std::uint16_t port = 0;
  {
    Running r;
    ASSERT_TRUE(r.c);
    port = r.c->local_port();
    EXPECT_EQ(controller_tasks(*r.c).size(), 3u);
    shutdown_controller(*r.c);
    EXPECT_TRUE(controller_receive_thread_joined(*r.c));
    EXPECT_TRUE(eventually([&] {
      for (const auto& task : controller_tasks(*r.c))
        if (!task.finished()) return false;
      return true;
    }));
    EXPECT_TRUE(r.c->stopped());
    // The port is free, and this process is not named as its owner.
    EXPECT_FALSE(net::udp_port_owner(port));
    shutdown_controller(*r.c);  // a second shutdown changes nothing
  }
  Running again(loopback_config(port));
  ASSERT_TRUE(again.c);
  EXPECT_EQ(again.c->local_port(), port);
  again.send(proto::SyncReq{5});
  EXPECT_EQ(again.receive().size(), 40u);
}

// A process of its own binds a port of 127.0.0.1 the kernel picks (so that no other test can take it
// between a probe and the bind) and holds it until the pipe it waits on closes.
class PortHolder {
 public:
  PortHolder() {
    int ready[2];
    EXPECT_EQ(::pipe(ready), 0);
    EXPECT_EQ(::pipe(release_), 0);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(release_[1]);
      const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      socklen_t length = sizeof a;
      std::uint16_t bound = 0;
      if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
          ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length) == 0)
        bound = ntohs(a.sin_port);
      (void)!::write(ready[1], &bound, sizeof bound);
      char byte = 0;
      (void)!::read(release_[0], &byte, 1);
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release_[0]);
    std::uint16_t bound = 0;
    if (::read(ready[0], &bound, sizeof bound) == sizeof bound) port_ = bound;
    ::close(ready[0]);
  }
  ~PortHolder() {
    ::close(release_[1]);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  // The port it holds; 0 when it could not bind one.
  std::uint16_t port() const { return port_; }
  pid_t pid() const { return pid_; }

 private:
  int release_[2]{-1, -1};
  pid_t pid_ = -1;
  std::uint16_t port_ = 0;
};

TEST(StartController, ATakenPortIsPortInUseNamingItsOwner) {
  const PortHolder holder;
  const std::uint16_t port = holder.port();
  ASSERT_NE(port, 0);
  runtime::Runtime rt(2);
  auto started = start_controller(rt, loopback_config(port));
  ASSERT_FALSE(started);
  ASSERT_EQ(started.error().kind(), net::NetError::Kind::PortInUse);
  const auto& conflict = started.error().as<net::NetError::PortInUse>();
  EXPECT_EQ(conflict.port, port);
  EXPECT_EQ(conflict.owner_pid, static_cast<std::uint32_t>(holder.pid()));
  ASSERT_TRUE(conflict.owner_name);
  EXPECT_NE(conflict.message.find("PID " + std::to_string(holder.pid())), std::string::npos)
      << conflict.message;
  EXPECT_EQ(net::fmt_net_error(started.error()), conflict.message);
}

TEST(StartController, AStaleInterfaceAddressFallsBackToAllInterfaces) {
  ControllerConfig config = loopback_config();
  config.bind_ip = net::Ipv4Address{{10, 254, 254, 254}};
  Running r(config);
  ASSERT_TRUE(r.c);
  const auto note = controller_bind_fallback(*r.c);
  ASSERT_TRUE(note);
  EXPECT_NE(note->find("10.254.254.254"), std::string::npos);
  r.send(proto::SyncReq{5});
  EXPECT_EQ(r.receive().size(), 40u);

  Running asked(loopback_config());
  ASSERT_TRUE(asked.c);
  EXPECT_FALSE(controller_bind_fallback(*asked.c));
}

TEST(StartController, EventChannelHoldsAtLeastSixteen) {
  runtime::Runtime rt(2);
  for (const auto& [configured, expected] :
       {std::pair<std::size_t, std::size_t>{0, 16}, {3, 16}, {16, 16}, {17, 17}, {1024, 1024}}) {
    ControllerConfig config = loopback_config();
    config.event_capacity = configured;
    auto started = start_controller(rt, config);
    ASSERT_TRUE(started);
    EXPECT_EQ((*started)->event_capacity(), expected) << configured;
    shutdown_controller(**started);
  }
}

TEST(ControllerTasks, BeaconPeriodFollowsTheClampedRate) {
  using std::chrono::milliseconds;
  for (const auto& [hz, period] : {std::pair<double, std::chrono::nanoseconds>{10, milliseconds(100)},
                                   {0.2, milliseconds(2000)},
                                   {0.5, milliseconds(2000)},
                                   {500, milliseconds(10)},
                                   {100, milliseconds(10)},
                                   {4, milliseconds(250)}}) {
    EXPECT_EQ(beacon_task_period(hz), period) << hz;
  }
}

}  // namespace
}  // namespace controller
