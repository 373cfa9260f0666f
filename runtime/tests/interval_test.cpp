// The interval timer's three behaviours for missed ticks, on a manual clock.
#include "runtime/interval.hpp"
#include "runtime/clock.hpp"
#include "runtime/tests/loop.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

namespace {

using namespace std::chrono_literals;
using runtime::MissedTick;
using runtime_test::Loop;
namespace asio = boost::asio;

// Ticks as milliseconds after the clock's start: when each was due and when the task saw it.
struct Tick {
  long due_ms;
  long seen_ms;
  friend bool operator==(const Tick&, const Tick&) = default;
};

std::ostream& operator<<(std::ostream& os, const Tick& t) {
  return os << "{due " << t.due_ms << ", seen " << t.seen_ms << "}";
}

// Runs an interval forever, recording its ticks.
struct Ticker {
  runtime::ManualTimerClock clock;
  runtime::TimerClock::time_point start = clock.now();
  std::vector<Tick> ticks;
  Loop loop;

  long ms(runtime::TimerClock::time_point t) const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(t - start).count();
  }

  void run(std::chrono::milliseconds period, MissedTick missed) {
    loop.start([](Ticker& self, std::chrono::milliseconds p, MissedTick m) -> asio::awaitable<int> {
      runtime::Interval interval(self.clock, p, m);
      for (;;) {
        auto due = co_await interval.tick();
        self.ticks.push_back({self.ms(due), self.ms(self.clock.now())});
      }
    }(*this, period, missed));
    loop.settle();
  }

  // Moves the clock on in one jump (the task was busy or the machine stalled), then lets the task
  // run to its next sleep.
  void jump(std::chrono::milliseconds by) {
    clock.advance(by);
    loop.settle();
  }
};

struct MissedTickCase {
  const char* name;
  MissedTick missed;
  std::vector<Tick> expected;
};

// Period 250 ms; first tick at once; at 100 ms the clock jumps 500 ms to 600 (ticks due at 250 and
// 500 were missed); then 50 ms steps to 1100.
const MissedTickCase kMissedTickCases[] = {
    {"Burst: the missed ticks fire back to back, then the grid goes on",
     MissedTick::Burst,
     {{0, 0}, {250, 600}, {500, 600}, {750, 750}, {1000, 1000}}},
    {"Delay: the next tick is one full period after the late one",
     MissedTick::Delay,
     {{0, 0}, {250, 600}, {850, 850}, {1100, 1100}}},
    {"Skip: the missed ticks are dropped and the grid keeps its phase",
     MissedTick::Skip,
     {{0, 0}, {250, 600}, {750, 750}, {1000, 1000}}},
};

TEST(Interval, MissedTickBehaviours) {
  for (const auto& c : kMissedTickCases) {
    SCOPED_TRACE(c.name);
    Ticker t;
    t.run(250ms, c.missed);
    t.jump(100ms);
    t.jump(500ms);
    while (t.ms(t.clock.now()) < 1100) t.jump(50ms);
    EXPECT_EQ(t.ticks, c.expected);
  }
}

TEST(Interval, OnTimeTicksFollowThePeriodInEveryBehaviour) {
  for (auto missed : {MissedTick::Burst, MissedTick::Delay, MissedTick::Skip}) {
    Ticker t;
    t.run(100ms, missed);
    for (int i = 0; i < 3; ++i) t.jump(100ms);
    EXPECT_EQ(t.ticks, (std::vector<Tick>{{0, 0}, {100, 100}, {200, 200}, {300, 300}}));
  }
}

TEST(Interval, DelayIgnoresWakeUpJitterBelowTheLatenessThreshold) {
  Ticker t;
  t.run(100ms, MissedTick::Delay);
  t.jump(103ms);  // tick due at 100 seen at 103: not late, the grid stays
  t.jump(97ms);
  EXPECT_EQ(t.ticks, (std::vector<Tick>{{0, 0}, {100, 103}, {200, 200}}));
}

TEST(Interval, SkipAfterAStallOfManyPeriodsLandsOnTheGrid) {
  Ticker t;
  t.run(40ms, MissedTick::Skip);
  t.jump(1010ms);  // 25 periods missed
  t.jump(30ms);
  EXPECT_EQ(t.ticks, (std::vector<Tick>{{0, 0}, {40, 1010}, {1040, 1040}}));
}

TEST(ManualTimerClock, SleepersWakeOnlyWhenTheirDeadlineComesAndAbortEndsASleep) {
  Loop loop;
  runtime::ManualTimerClock clock;
  auto t0 = clock.now();
  auto early = loop.start([](runtime::ManualTimerClock& c, auto at) -> asio::awaitable<int> {
    co_await c.sleep_until(at);
    co_return 1;
  }(clock, t0 + 10ms));
  auto late = loop.start([](runtime::ManualTimerClock& c, auto at) -> asio::awaitable<int> {
    co_await c.sleep_until(at);
    co_return 2;
  }(clock, t0 + 20ms));
  loop.settle();
  EXPECT_EQ(clock.sleepers(), 2u);
  clock.advance(10ms);
  loop.settle();
  EXPECT_TRUE(early->done);
  EXPECT_FALSE(late->done);
  EXPECT_EQ(clock.sleepers(), 1u);
  late->cancel.emit(asio::cancellation_type::terminal);
  loop.settle();
  EXPECT_TRUE(late->aborted());
  EXPECT_EQ(clock.sleepers(), 0u);
  clock.set(t0);  // backwards: ignored
  EXPECT_EQ(clock.now(), t0 + 10ms);
}

}  // namespace
