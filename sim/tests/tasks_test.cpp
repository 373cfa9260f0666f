// The prop's long-lived tasks on a manual clock: HELLO timing, destinations and periods, the sync
// request bands, and the delayed-receive path. Datagrams come from a queue and go to a recording
// sink, so time moves only when the test moves it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "runtime/queue.hpp"
#include "sim/tasks.hpp"
#include "sim/tests/sim_fixture.hpp"

namespace sim {
namespace {

using testing::SimFixture;

// Runs the prop's long-lived coroutines one at a time against a manual clock and checks what they
// send or change. The fixture builds a device, spawns a loop on the io context and lets it run to
// its first wait. After that, time steps wake it, and the tests read either the recording sink or
// the device state under its mutex. Input for the receive loop goes through a queue-backed source.
// Loops end through the device's shutdown watch, which each loop gets as its own subscription.
constexpr std::uint32_t kTaskCtrl = 0xC0FFEE01;
const net::SocketAddress kCtrlAddr = net::SocketAddress::v4(net::Ipv4Address::loopback(), 45455);

class QueueSource final : public SimDatagramSource {
 public:
  using Item = std::pair<std::vector<std::uint8_t>, net::SocketAddress>;
  QueueSource() {
    auto [tx, rx] = runtime::unbounded_queue<Item>();
    tx_.emplace(std::move(tx));
    rx_.emplace(std::move(rx));
  }
  // The message has to be encodable, as the result is dereferenced unchecked. Callers pass rising
  // sequence numbers, starting at 1.
  void push(const proto::Message& m, std::uint32_t seq, std::uint32_t sender = kTaskCtrl) {
    tx_->push({*proto::encode_datagram(proto::Packet{m, seq, sender, 0}), kCtrlAddr});
  }
  // Waits in the queue while it is empty; a pop without an item is passed on as no datagram.
  boost::asio::awaitable<std::optional<Received>> receive(std::span<std::uint8_t> buffer) override {
    auto item = co_await rx_->pop();
    if (!item) co_return std::nullopt;
    std::memcpy(buffer.data(), item->first.data(), item->first.size());
    co_return Received{item->first.size(), item->second};
  }

 private:
  std::optional<runtime::QueueSender<Item>> tx_;
  std::optional<runtime::QueueReceiver<Item>> rx_;
};

// make must run before the other helpers, since d is null until then.
struct Tasks : SimFixture {
  std::shared_ptr<SimDevice> d;
  void make(SimDeviceConfig c = build_sim_device_config(0)) { d = device(std::move(c)); }
  // Settling here runs the loop up to its first wait, so a datagram due at time 0 is already in
  // the sink when this returns.
  void spawn(boost::asio::awaitable<void> task) {
    boost::asio::co_spawn(io, std::move(task), boost::asio::detached);
    settle();
  }
  runtime::WatchReceiver<bool> rx() { return d->shutdown.subscribe(); }
  // Takes state_mutex itself. Tests that already hold the lock call sim_local_now_us directly
  // instead.
  std::int64_t local_now() {
    std::lock_guard lock(d->state_mutex);
    return sim_local_now_us(d->state, clock.now());
  }
  // Datagrams of one kind sent so far.
  template <class T>
  std::vector<testing::SentDatagram> sent() const {
    // Decodes the recorded bytes again, so the count covers one message type; datagrams that do
    // not decode are left out.
    std::vector<testing::SentDatagram> out;
    for (const auto& s : sink->sent) {
      auto p = proto::decode_datagram(s.bytes);
      if (p && std::holds_alternative<T>(p->message)) out.push_back(s);
    }
    return out;
  }
  // Moves the clock on in 1 ms steps, running what becomes due.
  void run_ms(std::int64_t ms) {
    // Settling after each step lets a woken loop set its next timer before the clock moves on.
    for (std::int64_t i = 0; i < ms; ++i) {
      advance_us(1000);
      settle();
    }
  }
};

TEST(SimHelloTask, FirstHelloAfterTheIndexDelay) {
  struct Case {
    std::uint32_t index;
    std::int64_t first_ms;
  };
  // The delays fit index * 37 modulo 500 ms: 14 gives 518, so 18, and 27 gives 999, so 499.
  for (const Case c : {Case{0, 0}, Case{14, 18}, Case{27, 499}}) {
    SCOPED_TRACE(c.index);
    Tasks t;
    SimDeviceConfig config = build_sim_device_config(c.index);
    config.controller_addrs = {kCtrlAddr};
    t.make(config);
    t.spawn(run_sim_hello_loop(t.d, t.rx()));
    // Stops 1 ms short to show that nothing goes out early. Index 0 has no such moment, as spawn
    // already ran its first cycle.
    if (c.first_ms > 0) {
      t.run_ms(c.first_ms - 1);
      EXPECT_TRUE(t.sink->sent.empty());
      t.run_ms(1);
    }
    EXPECT_EQ(t.sent<proto::Hello>().size(), 1u);
    t.d->shutdown.send(true);
    t.settle();
  }
}

TEST(SimHelloTask, OneCycleGoesToEachDestinationInAddressOrder) {
  Tasks t;
  SimDeviceConfig config = build_sim_device_config(0);
  const auto v4 = [](std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
    return net::SocketAddress::v4(net::Ipv4Address{{a, b, c, d}}, 45455);
  };
  // Listed out of order on purpose: the expected result is sorted by address, not by position in
  // the config.
  config.controller_addrs = {v4(255, 255, 255, 255), v4(127, 0, 0, 1), v4(192, 168, 1, 255)};
  t.make(config);
  {
    std::lock_guard lock(t.d->state_mutex);
    t.d->state.controller = kCtrlAddr;
  }
  t.spawn(run_sim_hello_loop(t.d, t.rx()));
  std::vector<net::SocketAddress> dests;
  for (const auto& s : t.sent<proto::Hello>()) dests.push_back(s.dest);
  EXPECT_EQ(dests, (std::vector{v4(127, 0, 0, 1), v4(192, 168, 1, 255), v4(255, 255, 255, 255)}));
  t.d->shutdown.send(true);
  t.settle();
}

TEST(SimHelloTask, PeriodFollowsTheMode) {
  enum class Mode { idle, armed, off };
  struct Case {
    Mode mode;
    std::size_t hellos_in_4s;  // the first one at once included
  };
  // Three hellos fit a 2 s period (at 0, 2 and 4 s) and five fit a 1 s period; a powered-off prop
  // sends none.
  for (const Case c : {Case{Mode::idle, 3}, Case{Mode::armed, 5}, Case{Mode::off, 0}}) {
    SCOPED_TRACE(static_cast<int>(c.mode));
    Tasks t;
    SimDeviceConfig config = build_sim_device_config(0);
    config.controller_addrs = {kCtrlAddr};
    t.make(config);
    if (c.mode == Mode::armed) {
      // A play beacon for the loaded show while the clock is not synced yet.
      SimShowRecord show = testing::show_record(testing::solid_blob(60, 0xFF0000, 60'000));
      proto::Beacon b;
      b.state = proto::TransportState::play;
      b.show_id = show.show_id;
      {
        // This lock ends with the inner scope, so the show and state mutexes are not held
        // together.
        std::lock_guard lock(t.d->show_mutex);
        t.d->show = std::move(show);
      }
      std::lock_guard lock(t.d->state_mutex);
      t.d->state.beacon = b;
      t.d->state.last_beacon_at = sim_local_now_us(t.d->state, t.clock.now());
    }
    if (c.mode == Mode::off) {
      std::lock_guard lock(t.d->state_mutex);
      t.d->state.powered = false;
    }
    t.spawn(run_sim_hello_loop(t.d, t.rx()));
    t.run_ms(4000);
    EXPECT_EQ(t.sent<proto::Hello>().size(), c.hellos_in_4s);
    t.d->shutdown.send(true);
    t.settle();
    // Counts the whole sink, not just hellos, so a datagram of another type after shutdown would
    // fail too.
    const std::size_t before = t.sink->sent.size();
    t.run_ms(3000);
    EXPECT_EQ(t.sink->sent.size(), before) << "nothing after shutdown";
  }
}

TEST(SimSyncTask, NoRequestBeforeAdoptionThenTheTwoBands) {
  Tasks t;
  t.make();
  t.spawn(run_sim_sync_requests(t.d, t.rx()));
  t.run_ms(1000);
  EXPECT_TRUE(t.sent<proto::SyncReq>().empty());
  {
    std::lock_guard lock(t.d->state_mutex);
    sim_adopt_owner(t.d->state, false, kCtrlAddr, kTaskCtrl, sim_local_now_us(t.d->state, t.clock.now()));
  }
  const base::MonoInstant adopted = t.clock.now();
  // Covers the 10 s fast band, about 40 requests, and roughly 4 s of the slow one.
  t.run_ms(14'000);
  const auto reqs = t.sent<proto::SyncReq>();
  ASSERT_GT(reqs.size(), 40u);
  // The first request follows within the 100 ms check.
  EXPECT_LE(base::elapsed_us(adopted, reqs.front().at), 100'000);
  std::size_t fast = 0;
  std::size_t slow = 0;
  for (std::size_t i = 1; i < reqs.size(); ++i) {
    const std::int64_t gap = base::elapsed_us(reqs[i - 1].at, reqs[i].at);
    const std::int64_t since = base::elapsed_us(adopted, reqs[i - 1].at);
    EXPECT_EQ(reqs[i].dest, kCtrlAddr);
    // A gap belongs to the band in which it starts. Those starting from 9.9 s to 10 s after
    // adoption are not checked, as they lie at the switch.
    if (since < 10'000'000 - 100'000) {
      // 250 ms give or take 10 percent; the slow band below allows the same share of 1 s.
      EXPECT_GE(gap, 225'000);
      EXPECT_LE(gap, 276'000);  // the 1 ms step may add up to 1 ms
      ++fast;
    } else if (since > 10'000'000) {
      EXPECT_GE(gap, 900'000);
      EXPECT_LE(gap, 1'101'000);
      ++slow;
    }
  }
  EXPECT_GT(fast, 30u);
  // Even if the first slow request comes at 11.1 s, those at 12.2 s and 13.3 s still make two
  // gaps.
  EXPECT_GE(slow, 2u);
  // At most 8 stamps stay outstanding.
  std::lock_guard lock(t.d->state_mutex);
  // No answer arrives in this test, so over 40 requests leave the list exactly at its limit.
  EXPECT_EQ(t.d->state.sync_pending.size(), kSimSyncPending);
  t.d->shutdown.send(true);
}

TEST(SimReceiveTask, DelayWindowHoldsDatagramsBackButNeverSyncAnswers) {
  struct Case {
    std::uint32_t min_us, max_us;
    std::int64_t held_us;
  };
  // With the bounds reversed, 9000 over 3000, the hold is the minimum, 9000 µs.
  for (const Case c : {Case{0, 0, 0}, Case{5000, 5000, 5000}, Case{9000, 3000, 9000}}) {
    SCOPED_TRACE(c.min_us);
    Tasks t;
    t.make();
    {
      std::lock_guard lock(t.d->rx_delay_mutex);
      t.d->rx_delay = {c.min_us, c.max_us};
    }
    auto source = std::make_shared<QueueSource>();
    t.spawn(run_sim_receive_loop(t.d, source, t.rx()));
    const std::int64_t arrived = t.local_now();
    source->push(proto::Beacon{}, 1);
    t.settle();
    if (c.held_us > 0) {
      // One microsecond before the datagram is due. The lock below ends with this block, before
      // the loop needs the state again.
      t.advance_us(c.held_us - 1);
      t.settle();
      std::lock_guard lock(t.d->state_mutex);
      EXPECT_FALSE(t.d->state.beacon.has_value());
    }
    t.advance_us(c.held_us > 0 ? 1 : 0);
    t.settle();
    {
      std::lock_guard lock(t.d->state_mutex);
      ASSERT_TRUE(t.d->state.beacon.has_value());
      // The beacon is stamped when it is handled, not when it arrived: a 5000 µs hold moves the
      // stamp by 5000.
      EXPECT_EQ(t.d->state.last_beacon_at, arrived + c.held_us);
      // Makes 123 an outstanding stamp, so the answer below that carries it can be matched to a
      // request.
      t.d->state.sync_pending = {123};
    }
    // A sync answer is handled on arrival whatever the window.
    source->push(proto::SyncResp{123, 5'000'000, 5'000'000}, 2);
    // The clock is not advanced here, so a sample can only appear if the answer skipped the delay.
    t.settle();
    {
      std::lock_guard lock(t.d->state_mutex);
      EXPECT_EQ(t.d->state.sync.sample_count, 1u);
    }
    t.d->shutdown.send(true);
    t.settle();
  }
}

TEST(SimReceiveTask, LossOneDropsEveryIncomingDatagram) {
  Tasks t;
  SimDeviceConfig c = build_sim_device_config(0);
  c.loss = 1.0;
  t.make(c);
  auto source = std::make_shared<QueueSource>();
  t.spawn(run_sim_receive_loop(t.d, source, t.rx()));
  for (std::uint32_t i = 1; i <= 10; ++i) source->push(proto::Beacon{}, i);
  t.settle();
  std::lock_guard lock(t.d->state_mutex);
  // The counter stays at 0 as well, so a lost datagram is dropped before it is counted.
  EXPECT_EQ(t.d->state.rx_datagrams, 0u);
  EXPECT_FALSE(t.d->state.beacon.has_value());
  t.d->shutdown.send(true);
}

}  // namespace
}  // namespace sim
namespace sim {
namespace {
TEST(SimMaintenanceTask, TicksEvery20msUntilShutdown) {
  Tasks t;
  t.make();
  t.spawn(run_sim_maintenance_loop(t.d, t.rx()));
  EXPECT_EQ(t.clock.sleepers(), 1u);
  t.run_ms(100);
  EXPECT_GE(t.clock.sleepers(), 1u);  // still cycling
  t.d->shutdown.send(true);
  t.settle();
  // The clock has not moved since shutdown was sent, so the pending sleep must be cut short rather
  // than run out.
  EXPECT_EQ(t.clock.sleepers(), 0u);
}
}  // namespace
}  // namespace sim
