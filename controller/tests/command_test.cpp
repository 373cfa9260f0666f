// Acknowledged device commands against fake props on UDP sockets: retries with fresh sequence
// numbers under one token, the time-out texts, the token counter's wrap, untagged answers under a
// key, and the pending-ACK table left empty however commands end. Waits run on a manual clock
// that the test moves once the command sleeps, so no test waits out a retry interval.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "base/testing/eventually.hpp"
#include "controller/command.hpp"
#include "controller/receive.hpp"
#include "controller/tests/controller_fixture.hpp"
#include "controller/udp_sink.hpp"
#include "runtime/clock.hpp"
#include "runtime/runtime.hpp"

namespace controller {
namespace {

using namespace std::chrono_literals;
using testing::mac_n;

net::SocketAddress loopback0() {
  return net::SocketAddress::v4(net::Ipv4Address::loopback(), 0);
}

using base::testing::eventually;

// A prop on a UDP socket: records every CMD it gets and answers the `ack_on`-th one (1-based; 0:
// never) with an ACK, tagged with `ack_key` when set (fixed before the prop's thread starts).
class FakeProp {
 public:
  struct Seen {
    std::uint32_t seq;
    std::uint32_t token;
    std::uint16_t code;
    bool tagged;
  };

  explicit FakeProp(std::optional<proto::NetKey> key = std::nullopt) : ack_key(std::move(key)) {
    auto s = net::open_udp_socket(loopback0(), false);
    EXPECT_TRUE(s);
    socket_ = std::move(*s);
    EXPECT_TRUE(socket_.set_receive_timeout(50ms));
    address = *socket_.local_address();
    thread_ = std::jthread([this](std::stop_token stop) { run(stop); });
  }

  net::SocketAddress address;
  std::atomic<std::uint32_t> ack_on{0};
  std::atomic<bool> ack_every{false};  // answer every CMD
  const std::optional<proto::NetKey> ack_key;
  std::atomic<std::uint16_t> status{0};

  std::vector<Seen> seen() const {
    std::lock_guard lock(mutex_);
    return seen_;
  }
  std::size_t count() const {
    std::lock_guard lock(mutex_);
    return seen_.size();
  }

 private:
  void run(const std::stop_token& stop) {
    std::array<std::uint8_t, 2048> buffer{};
    while (!stop.stop_requested()) {
      auto got = socket_.receive_from(buffer);
      if (!got) continue;
      auto packet = proto::decode_tagged_datagram(std::span(buffer.data(), got->size), std::nullopt);
      if (!packet) continue;
      const auto* cmd = std::get_if<proto::Cmd>(&packet->packet.message);
      if (cmd == nullptr) continue;
      std::size_t n = 0;
      {
        std::lock_guard lock(mutex_);
        seen_.push_back({packet->packet.seq, cmd->token, proto::cmd_code_of(cmd->args), packet->tagged});
        n = seen_.size();
      }
      if (ack_every || n == ack_on) {
        const proto::Ack ack{cmd->token, status, "done"};
        auto bytes = proto::encode_and_tag_datagram(proto::Packet{ack, 1, 0x5000, 0}, ack_key);
        (void)socket_.send_to(*bytes, got->from);
      }
    }
  }

  net::UdpSocket socket_;
  mutable std::mutex mutex_;
  std::vector<Seen> seen_;
  std::jthread thread_;
};

// A controller on a real loopback socket whose datagrams reach controller_handle_datagram through
// a small pump (the part of the receive thread these tests need), with a manual timer clock.
struct UdpController {
  std::shared_ptr<net::UdpSocket> socket;
  runtime::ManualTimerClock timer;
  std::optional<testing::TestController> t;
  runtime::Runtime rt{2};
  std::jthread pump;

  explicit UdpController(ControllerConfig config = {}) {
    auto s = net::open_udp_socket(loopback0(), false);
    EXPECT_TRUE(s);
    EXPECT_TRUE(s->set_receive_timeout(50ms));
    socket = std::make_shared<net::UdpSocket>(std::move(*s));
    t.emplace(std::move(config), std::make_shared<UdpSocketSink>(socket), nullptr, &timer);
    pump = std::jthread([this](std::stop_token stop) {
      std::array<std::uint8_t, 2048> buffer{};
      while (!stop.stop_requested()) {
        auto got = socket->receive_from(buffer);
        if (!got) continue;
        const std::span bytes(buffer.data(), got->size);
        auto packet = proto::decode_tagged_datagram(bytes, std::nullopt);
        if (!packet) continue;
        ReceivedDatagram item{packet->packet, got->from, std::nullopt, std::nullopt};
        if (packet->tagged) item.raw.emplace(bytes.begin(), bytes.end());
        controller_handle_datagram(*t->c, item);
      }
    });
  }
  ~UdpController() {
    pump.request_stop();
    pump.join();
    rt.stop();
  }

  Controller& c() { return *t->c; }
  void add_prop(std::uint32_t n, const net::SocketAddress& at) { t->hello(testing::hello_of(mac_n(n)), at); }

  std::future<CommandResult> start(proto::MacAddress mac, DeviceCommand command, std::uint32_t attempts) {
    return std::async(std::launch::async, [this, mac, command = std::move(command), attempts]() mutable {
      return runtime::block_on(rt,
                               send_device_command_with_attempts(t->c, mac, std::move(command), attempts));
    });
  }
  // Lets `waits` retry intervals run out, each once the command sleeps and `prop` got the send.
  void expire_waits(const FakeProp& prop, std::size_t waits) {
    for (std::size_t k = 1; k <= waits; ++k) {
      ASSERT_TRUE(eventually([&] { return prop.count() >= k && timer.sleepers() == 1; }));
      timer.advance(c().config().cmd_retry_interval);
    }
  }
  std::size_t pending() {
    std::lock_guard lock(c().pending_acks_mutex);
    return c().pending_acks.size();
  }
};

const proto::CmdArgs kIdentify = proto::CmdArgs::Identify{3000, 0xFF8F2E};
const proto::CmdArgs kKeyProbe = proto::CmdArgs::Raw{kKeyStatusProbeCode, {}};

TEST(DeviceCommand, RetriesUntilTheThirdAttemptIsAcknowledged) {
  UdpController u;
  FakeProp prop;
  prop.ack_on = 3;
  prop.status = 7;
  u.add_prop(1, prop.address);
  auto result = u.start(mac_n(1), kIdentify, 10);
  u.expire_waits(prop, 2);
  auto ack = result.get();
  ASSERT_TRUE(ack) << net::fmt_net_error(ack.error());
  EXPECT_EQ(*ack, (CommandAck{"done", 3, 7, false}));
  const auto seen = prop.seen();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_NE(seen[0].seq, seen[1].seq);
  EXPECT_NE(seen[1].seq, seen[2].seq);
  EXPECT_NE(seen[0].seq, seen[2].seq);
  for (const auto& s : seen) {
    EXPECT_EQ(s.token, seen[0].token);
    EXPECT_EQ(s.code, proto::cmd_code::IDENTIFY);
  }
  EXPECT_EQ(u.pending(), 0u);
}

TEST(DeviceCommand, TimeOutTextNamesThePropAndTheSends) {
  struct Case {
    std::uint32_t attempts;
    std::size_t sends;
    const char* text;
  };
  for (const Case& k : {Case{0, 1, "timeout: no ACK from 02:00:00:00:00:01 after 1 attempts"},
                        Case{3, 3, "timeout: no ACK from 02:00:00:00:00:01 after 3 attempts"}}) {
    UdpController u;
    FakeProp prop;
    u.add_prop(1, prop.address);
    auto result = u.start(mac_n(1), kIdentify, k.attempts);
    u.expire_waits(prop, k.sends);
    auto outcome = result.get();
    ASSERT_FALSE(outcome);
    EXPECT_EQ(net::fmt_net_error(outcome.error()), k.text);
    EXPECT_EQ(prop.count(), k.sends);
    EXPECT_EQ(u.pending(), 0u);
  }
}

TEST(DeviceCommand, UnknownPropFailsAtOnceWithoutTakingAToken) {
  UdpController u;
  const std::uint32_t before = u.c().next_token.load();
  auto outcome = u.start(mac_n(9), kIdentify, 3).get();
  ASSERT_FALSE(outcome);
  EXPECT_EQ(net::fmt_net_error(outcome.error()), "unknown device 02:00:00:00:00:09");
  EXPECT_EQ(u.c().next_token.load(), before);
}

TEST(DeviceCommand, TokenWrapsFromTheLastValueToOne) {
  UdpController u;
  FakeProp prop;
  prop.ack_every = true;
  u.add_prop(1, prop.address);
  u.c().next_token.store(0xFFFFFFFF);
  ASSERT_TRUE(u.start(mac_n(1), kIdentify, 1).get());
  ASSERT_TRUE(u.start(mac_n(1), kIdentify, 1).get());
  const auto seen = prop.seen();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].token, 0xFFFFFFFFu);
  EXPECT_EQ(seen[1].token, 1u);
}

// Under a key an untagged ACK is refused for ordinary commands; only the key-status probe hears
// it, as unauthenticated. A tagged ACK with the right key authenticates either.
TEST(DeviceCommand, AnswersUnderAKey) {
  const proto::NetKey key = testing::key_of(3);
  struct Case {
    const char* name;
    proto::CmdArgs command;
    const std::optional<proto::NetKey> ack_key;
    bool acknowledged;
    bool authenticated;
    std::uint64_t auth_failures;
  };
  const Case cases[] = {
      {"untagged, ordinary", kIdentify, std::nullopt, false, false, 2},
      {"untagged, probe", kKeyProbe, std::nullopt, true, false, 0},
      {"tagged, ordinary", kIdentify, key, true, true, 0},
      {"tagged, probe", kKeyProbe, key, true, true, 0},
      {"wrong tag, probe", kKeyProbe, testing::key_of(4), false, false, 2},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    UdpController u;
    FakeProp prop(k.ack_key);
    prop.ack_every = true;
    u.add_prop(1, prop.address);
    controller_set_network_key(u.c(), key);
    controller_reload_keys(u.c());
    auto result = u.start(mac_n(1), k.command, 2);
    if (!k.acknowledged) u.expire_waits(prop, 2);
    auto outcome = result.get();
    ASSERT_EQ(outcome.has_value(), k.acknowledged);
    if (outcome) {
      EXPECT_EQ(outcome->authenticated, k.authenticated);
    }
    EXPECT_TRUE(prop.seen().front().tagged);
    // The last refused ACK may still be on its way through the pump when the command gives up.
    const auto& failures = u.c().counters().auth_failures;
    EXPECT_TRUE(eventually([&] { return failures.load() >= k.auth_failures; }));
    EXPECT_EQ(failures.load(), k.auth_failures);
    EXPECT_EQ(u.pending(), 0u);
  }
}

// The prop moves between attempts: the next attempt goes to the new address.
TEST(DeviceCommand, NextAttemptFollowsAMovedProp) {
  UdpController u;
  FakeProp before;
  FakeProp after;
  after.ack_every = true;
  u.add_prop(1, before.address);
  auto result = u.start(mac_n(1), kIdentify, 5);
  ASSERT_TRUE(eventually([&] { return before.count() == 1 && u.timer.sleepers() == 1; }));
  u.add_prop(1, after.address);
  u.timer.advance(u.c().config().cmd_retry_interval);
  auto ack = result.get();
  ASSERT_TRUE(ack);
  EXPECT_EQ(ack->attempts, 2u);
  EXPECT_EQ(before.count(), 1u);
}

// Ten thousand commands that nobody answers, one that is cancelled while it waits and one that
// does not encode: none leaves an entry behind.
TEST(DeviceCommand, PendingTableEmptiesHoweverCommandsEnd) {
  runtime::ManualTimerClock timer;
  ControllerConfig config;
  config.cmd_attempts = 1;
  testing::TestController t(config, nullptr, nullptr, &timer);
  t.hello(testing::hello_of(mac_n(1)), testing::v4(127, 0, 0, 1, 45454));
  runtime::Runtime rt(2);
  auto pending = [&] {
    std::lock_guard lock(t.c->pending_acks_mutex);
    return t.c->pending_acks.size();
  };

  constexpr std::size_t kCommands = 10'000;
  auto all = std::async(std::launch::async, [&] {
    return runtime::block_on(
        rt, send_device_command_to_each(t.c, std::vector<std::string>(kCommands, "02:00:00:00:00:01"),
                                        kIdentify));
  });
  // Ten thousand commands start one after another on the caller's strand: the hang guard allows
  // for a slow, loaded machine.
  ASSERT_TRUE(eventually([&] { return timer.sleepers() == kCommands; }, std::chrono::seconds(120)));
  EXPECT_EQ(pending(), kCommands);
  timer.advance(config.cmd_retry_interval);
  const auto results = all.get();
  ASSERT_EQ(results.size(), kCommands);
  for (const auto& [mac, result] : results) ASSERT_EQ(result.error().kind(), net::NetError::Kind::Timeout);
  EXPECT_EQ(pending(), 0u);
  EXPECT_EQ(t.capture->take().size(), kCommands);

  auto waiting = rt.spawn([](ControllerHandle c) -> boost::asio::awaitable<void> {
    (void)co_await send_device_command_with_attempts(c, mac_n(1), kIdentify, 10);
  }(t.c));
  ASSERT_TRUE(eventually([&] { return timer.sleepers() == 1; }));
  EXPECT_EQ(pending(), 1u);
  waiting.abort();
  ASSERT_TRUE(eventually([&] { return waiting.finished(); }));
  EXPECT_EQ(pending(), 0u);

  auto too_long = runtime::block_on(
      rt,
      send_device_command_with_attempts(t.c, mac_n(1), proto::CmdArgs::SetName{std::string(300, 'x')}, 3));
  ASSERT_FALSE(too_long);
  EXPECT_EQ(too_long.error().kind(), net::NetError::Kind::Protocol);
  EXPECT_EQ(pending(), 0u);
  rt.stop();
}

// A later command that takes the same token (after the counter wrapped) closes the older one's
// slot: the older ends as cancelled, and its end leaves the newer registration in place.
TEST(DeviceCommand, ReusedTokenCancelsTheOlderCommand) {
  runtime::ManualTimerClock timer;
  testing::TestController t({}, nullptr, nullptr, &timer);
  t.hello(testing::hello_of(mac_n(1)), testing::v4(127, 0, 0, 1, 45454));
  runtime::Runtime rt(2);
  t.c->next_token.store(5);
  auto older = std::async(std::launch::async, [&] {
    return runtime::block_on(rt, send_device_command_with_attempts(t.c, mac_n(1), kIdentify, 10));
  });
  ASSERT_TRUE(eventually([&] { return timer.sleepers() == 1; }));
  t.c->next_token.store(5);
  auto newer = std::async(std::launch::async, [&] {
    return runtime::block_on(rt, send_device_command_with_attempts(t.c, mac_n(1), kIdentify, 1));
  });
  auto cancelled = older.get();
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(net::fmt_net_error(cancelled.error()), "timeout: command cancelled");
  ASSERT_TRUE(eventually([&] { return timer.sleepers() == 1; }));
  {
    std::lock_guard lock(t.c->pending_acks_mutex);
    EXPECT_NE(t.c->pending_acks.find(5), nullptr);
  }
  timer.advance(t.c->config().cmd_retry_interval);
  EXPECT_FALSE(newer.get());
  rt.stop();
}

TEST(DeviceCommand, FlashCountsThePropsThatAnswered) {
  UdpController u;
  FakeProp a;
  FakeProp b;
  a.ack_every = true;
  b.ack_every = true;
  b.status = 3;  // an error status still counts as an answer
  u.add_prop(1, a.address);
  u.add_prop(2, b.address);
  const std::vector<std::string> texts{"02:00:00:00:00:01", "not a mac", "02-00-00-00-00-02"};
  EXPECT_EQ(runtime::block_on(u.rt, devices_flash(u.t->c, texts, 5000, 0x123456)), 2u);
  EXPECT_EQ(a.count(), 1u);
  EXPECT_EQ(b.count(), 1u);
}
}  // namespace
}  // namespace controller
