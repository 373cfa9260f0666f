// Alarms on the three kinds of clock: the manual clock (deadlines to the nanosecond, the sleeper
// count, a cancel racing a move), the system clock on a real runtime, and the default alarm of a
// clock that only knows how to sleep.
#include "runtime/clock.hpp"
#include "runtime/runtime.hpp"
#include "runtime/tests/loop.hpp"

#include <gtest/gtest.h>

#include <boost/asio/strand.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include "base/testing/eventually.hpp"

namespace {

using namespace std::chrono_literals;
using base::testing::eventually;
using runtime_test::Loop;

// How often each alarm rang; shared with the ring functions, as an alarm requires.
struct Rings {
  std::shared_ptr<std::atomic<int>> count = std::make_shared<std::atomic<int>>(0);
  std::function<void()> ring() const {
    return [count = count] { ++*count; };
  }
  int operator*() const { return count->load(); }
};

TEST(ManualAlarm, RingsOnceWhenTheClockReachesItsDeadlineAndCountsAsASleeperTillThen) {
  const struct {
    std::chrono::nanoseconds move;  // from the start, one move after another
    int rings;                      // rings seen after the move
    std::size_t sleepers;
  } kSteps[] = {
      {0ns, 0, 1},           // set 10 ms ahead
      {9'999'999ns, 0, 1},   // 1 ns early
      {10'000'000ns, 1, 0},  // on the deadline
      {10'000'001ns, 1, 0},  // and never again
      {20'000'000ns, 1, 0},
  };
  Loop loop;
  runtime::ManualTimerClock clock;
  const auto start = clock.now();
  Rings rings;
  runtime::Alarm alarm = clock.alarm_at(start + 10ms, loop.context.get_executor(), rings.ring());
  for (const auto& step : kSteps) {
    clock.set(start + step.move);
    EXPECT_EQ(*rings, step.rings) << step.move.count();
    EXPECT_EQ(clock.sleepers(), step.sleepers) << step.move.count();
  }
  alarm.cancel();  // after the ring: nothing left to do
  EXPECT_EQ(*rings, 1);
}

TEST(ManualAlarm, CancelledDestroyedOrReplacedAlarmsNeverRingAndLeaveTheSleeperCount) {
  Loop loop;
  runtime::ManualTimerClock clock;
  const auto at = clock.now() + 5ms;
  Rings cancelled;
  Rings destroyed;
  Rings replaced;
  Rings kept;
  runtime::Alarm a = clock.alarm_at(at, loop.context.get_executor(), cancelled.ring());
  std::optional<runtime::Alarm> b(clock.alarm_at(at, loop.context.get_executor(), destroyed.ring()));
  runtime::Alarm c = clock.alarm_at(at, loop.context.get_executor(), replaced.ring());
  EXPECT_EQ(clock.sleepers(), 3u);
  a.cancel();
  a.cancel();  // idempotent
  b.reset();
  c = clock.alarm_at(at, loop.context.get_executor(), kept.ring());
  EXPECT_EQ(clock.sleepers(), 1u);
  clock.advance(5ms);
  EXPECT_EQ(*cancelled, 0);
  EXPECT_EQ(*destroyed, 0);
  EXPECT_EQ(*replaced, 0);
  EXPECT_EQ(*kept, 1);
  EXPECT_EQ(clock.sleepers(), 0u);
}

TEST(ManualAlarm, ADeadlineThatHasComeRingsBeforeTheAlarmIsReturned) {
  Loop loop;
  runtime::ManualTimerClock clock;
  Rings rings;
  runtime::Alarm alarm = clock.alarm_at(clock.now(), loop.context.get_executor(), rings.ring());
  EXPECT_EQ(*rings, 1);
  EXPECT_FALSE(alarm);
  EXPECT_EQ(clock.sleepers(), 0u);
}

// A cancel on one thread against the move that reaches the deadline on another: the alarm rings
// at most once, and the count of sleepers ends at zero either way.
TEST(ManualAlarm, ACancelRacingTheMoveThatReachesTheDeadline) {
  Loop loop;
  runtime::ManualTimerClock clock;
  for (int round = 0; round < 500; ++round) {
    Rings rings;
    runtime::Alarm alarm = clock.alarm_at(clock.now() + 1ms, loop.context.get_executor(), rings.ring());
    std::thread mover([&clock] { clock.advance(1ms); });
    alarm.cancel();
    mover.join();
    EXPECT_LE(*rings, 1) << round;
    EXPECT_EQ(clock.sleepers(), 0u) << round;
  }
}

// The system clock on a runtime: an alarm rings on a worker once its deadline has passed; of two
// alarms the earlier one, cancelled, never rings before (or after) the later one does.
TEST(SystemAlarm, RingsOnAWorkerAfterItsDeadlineAndACancelledOneNever) {
  runtime::Runtime rt(2);
  runtime::TimerClock& clock = runtime::system_timer_clock();
  const auto strand = boost::asio::make_strand(rt.executor());
  struct Seen {
    std::atomic<bool> on_worker{false};
    std::atomic<std::int64_t> at_ns{0};
  };
  auto seen = std::make_shared<Seen>();
  Rings kept;
  // A cancel that comes after the deadline may come too late, as an alarm promises no more: a round
  // counts only when the cancel came before the early deadline, which a loaded machine may delay.
  std::optional<Rings> cancelled;
  runtime::TimerClock::time_point set_at;
  for (int round = 0; !cancelled; ++round) {
    ASSERT_LT(round, 100) << "no cancel came within 20 ms of setting its alarm";
    Rings rings;
    set_at = clock.now();
    runtime::Alarm early = clock.alarm_at(set_at + 20ms, strand, rings.ring());
    early.cancel();
    if (clock.now() < set_at + 20ms) cancelled = rings;
  }
  runtime::Alarm late = clock.alarm_at(set_at + 60ms, strand, [&rt, &clock, seen, ring = kept.ring()] {
    seen->on_worker = rt.on_worker_thread();
    seen->at_ns = (clock.now().time_since_epoch()).count();
    ring();
  });
  ASSERT_TRUE(eventually([&] { return *kept == 1; }));
  EXPECT_TRUE(seen->on_worker.load());
  EXPECT_GE(seen->at_ns.load(), (set_at + 60ms).time_since_epoch().count());
  EXPECT_EQ(**cancelled, 0);
  late.cancel();  // after its ring: nothing happens
  EXPECT_EQ(*kept, 1);
}

// A clock with sleep_until alone (like the test clocks of other modules) gets the default alarm: a
// task that sleeps on it.
class SleepOnlyClock final : public runtime::TimerClock {
 public:
  time_point now() const override { return clock_.now(); }
  std::optional<std::int64_t> os_us() const override { return clock_.os_us(); }
  boost::asio::awaitable<void> sleep_until(time_point deadline) override {
    co_await clock_.sleep_until(deadline);
  }
  runtime::ManualTimerClock& manual() { return clock_; }

 private:
  runtime::ManualTimerClock clock_;
};

TEST(DefaultAlarm, RingsThroughASleepAndACancelledOneStaysSilent) {
  Loop loop;
  SleepOnlyClock clock;
  const auto at = clock.now() + 3ms;
  Rings cancelled;
  Rings kept;
  runtime::Alarm a = clock.alarm_at(at, loop.context.get_executor(), cancelled.ring());
  runtime::Alarm b = clock.alarm_at(at, loop.context.get_executor(), kept.ring());
  loop.settle();
  EXPECT_EQ(clock.manual().sleepers(), 2u);
  a.cancel();
  clock.manual().advance(3ms);
  loop.settle();
  EXPECT_EQ(*cancelled, 0);
  EXPECT_EQ(*kept, 1);
  EXPECT_EQ(clock.manual().sleepers(), 0u);
}

}  // namespace
