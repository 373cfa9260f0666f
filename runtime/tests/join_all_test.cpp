// join_all and for_each_bounded: the strand rule on a caller on a strand and on the bare pool,
// the bound and the order items start in, cancellation, and exceptions.
#include "runtime/join_all.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <vector>

#include "base/testing/eventually.hpp"
#include "runtime/clock.hpp"
#include "runtime/runtime.hpp"

namespace {

namespace asio = boost::asio;
using runtime::Runtime;
using namespace std::chrono_literals;

// Counts how many of the watched pieces of code run at one instant; any overlap is remembered.
struct OverlapProbe {
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};

  // One turn of work: marks itself inside, looks for company a while, leaves.
  void turn() {
    if (inside.fetch_add(1) != 0) overlapped = true;
    for (int look = 0; look < 200; ++look)
      if (inside.load() != 1) overlapped = true;
    inside.fetch_sub(1);
  }
};

asio::awaitable<void> probing_worker(OverlapProbe* probe, int turns) {
  for (int i = 0; i < turns; ++i) {
    probe->turn();
    co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
  }
}

asio::awaitable<void> join_workers(OverlapProbe* probe, int count, int turns) {
  std::vector<asio::awaitable<void>> tasks;
  for (int i = 0; i < count; ++i) tasks.push_back(probing_worker(probe, turns));
  co_await runtime::join_all(std::move(tasks));
}

// The caller straight on the pool's executor (no strand): its tasks still never run at once.
TEST(JoinAll, TasksOfACallerOnTheBarePoolShareOneStrand) {
  Runtime rt{4};
  OverlapProbe probe;
  std::atomic<bool> done{false};
  asio::co_spawn(rt.executor(), join_workers(&probe, 4, 2000), [&](std::exception_ptr) { done = true; });
  ASSERT_TRUE(base::testing::eventually([&] { return done.load(); }, 60s));
  EXPECT_FALSE(probe.overlapped.load());
}

// A caller on the bare pool whose tasks end at once: their ends are run by other workers, and the
// last one may resume the caller while the worker that started them is still finishing the start.
// Nothing of the join may be gone by then (the address sanitizer reports any read of it).
TEST(JoinAll, ACallerOnTheBarePoolOutlivesTasksThatEndWhileTheyAreStarted) {
  Runtime rt{4};
  std::atomic<bool> done{false};
  std::atomic<int> ended{0};
  auto rounds = [](std::atomic<int>* count) -> asio::awaitable<void> {
    for (int round = 0; round < 20000; ++round) {
      std::vector<asio::awaitable<void>> tasks;
      for (int i = 0; i < 3; ++i)
        tasks.push_back([](std::atomic<int>* n) -> asio::awaitable<void> {
          ++*n;
          co_return;
        }(count));
      co_await runtime::join_all(std::move(tasks));
    }
  };
  asio::co_spawn(rt.executor(), rounds(&ended), [&](std::exception_ptr) { done = true; });
  ASSERT_TRUE(base::testing::eventually([&] { return done.load(); }, 120s));
  EXPECT_EQ(ended.load(), 20000 * 3);
}

// The caller on a strand that other work shares: the tasks run inside that strand, never beside
// the other work on it nor beside each other.
TEST(JoinAll, TasksOfACallerOnAStrandRunInsideThatStrand) {
  Runtime rt{4};
  OverlapProbe probe;
  const auto strand = asio::make_strand(rt.executor());
  std::atomic<int> done{0};
  asio::co_spawn(strand, join_workers(&probe, 3, 2000), [&](std::exception_ptr) { ++done; });
  asio::co_spawn(strand, probing_worker(&probe, 2000), [&](std::exception_ptr) { ++done; });
  ASSERT_TRUE(base::testing::eventually([&] { return done.load() == 2; }, 60s));
  EXPECT_FALSE(probe.overlapped.load());
}

TEST(JoinAll, RethrowsTheFirstFailureInListOrderOnceAllHaveEnded) {
  // Declared before the runtime, so that it outlives the tasks that read it.
  runtime::ManualTimerClock clock;
  Runtime rt{2};
  bool slow_ended = false;
  auto failing = [](const char* text) -> asio::awaitable<void> {
    throw std::runtime_error(text);
    co_return;
  };
  auto slow = [&]() -> asio::awaitable<void> {
    co_await clock.sleep_until(clock.now() + 1s);
    slow_ended = true;
  };
  std::vector<asio::awaitable<void>> tasks;
  tasks.push_back(slow());
  tasks.push_back(failing("second"));
  tasks.push_back(failing("third"));
  // A named lambda: the coroutine refers to it until it ends.
  auto body = [&]() -> asio::awaitable<void> { co_await runtime::join_all(std::move(tasks)); };
  auto task = rt.spawn(body());
  ASSERT_TRUE(base::testing::eventually([&] { return clock.sleepers() == 1; }, 10s));
  EXPECT_FALSE(task.finished());
  clock.advance(1s);
  EXPECT_EQ(runtime::block_on(rt, task.join()), runtime::TaskOutcome::Failed);
  EXPECT_EQ(task.failure(), "second");
  EXPECT_TRUE(slow_ended);
}

// Items that each sleep on the manual clock: how many sleep at once and in which order they began.
struct SleepyItems {
  runtime::ManualTimerClock clock;
  std::vector<int> started;  // touched only by the items, on their one strand
  int running = 0;
  int most = 0;
  std::atomic<int> ended{0};
  std::atomic<int> unwound{0};

  asio::awaitable<void> item(int n) {
    struct Unwind {
      std::atomic<int>* count;
      ~Unwind() { ++*count; }
    } unwind{&unwound};
    started.push_back(n);
    most = std::max(most, ++running);
    co_await clock.sleep_until(clock.now() + std::chrono::milliseconds(10 * (1 + n % 3)));
    --running;
    ++ended;
  }
};

TEST(ForEachBounded, KeepsToTheBoundAndFillsAFreedPlaceWithTheNextItem) {
  struct Case {
    std::size_t items;
    std::size_t bound;
    int expected_most;
  };
  const Case cases[] = {{10, 3, 3}, {10, 0, 1}, {2, 8, 2}, {7, 7, 7}, {0, 4, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.items << " items, bound " << c.bound);
    Runtime rt{4};
    SleepyItems items;
    std::vector<int> input(c.items);
    for (std::size_t i = 0; i < c.items; ++i) input[i] = static_cast<int>(i);
    auto body = [&]() -> asio::awaitable<void> {
      co_await runtime::for_each_bounded(input, c.bound, [&](int& n) { return items.item(n); });
    };
    auto task = rt.spawn(body());
    // Once every place is taken again (or the items are all but done), time moves on.
    const auto settled = [&] {
      const std::size_t left = c.items - static_cast<std::size_t>(items.ended.load());
      return task.finished() || items.clock.sleepers() == std::min(std::max<std::size_t>(c.bound, 1), left);
    };
    while (!task.finished()) {
      ASSERT_TRUE(base::testing::eventually(settled, 10s));
      items.clock.advance(10ms);
    }
    EXPECT_EQ(runtime::block_on(rt, task.join()), runtime::TaskOutcome::Completed);
    EXPECT_EQ(items.most, c.expected_most);
    std::vector<int> in_order(c.items);
    for (std::size_t i = 0; i < c.items; ++i) in_order[i] = static_cast<int>(i);
    EXPECT_EQ(items.started, in_order);
  }
}

TEST(ForEachBounded, AbortingTheCallerEndsTheRunningItemsAndStartsNoMore) {
  Runtime rt{2};
  SleepyItems items;
  auto body = [&]() -> asio::awaitable<void> {
    co_await runtime::for_each_bounded(20, 4, [&](std::size_t n) { return items.item(static_cast<int>(n)); });
  };
  auto task = rt.spawn(body());
  ASSERT_TRUE(base::testing::eventually([&] { return items.clock.sleepers() == 4; }, 10s));
  task.abort();
  EXPECT_EQ(runtime::block_on(rt, task.join()), runtime::TaskOutcome::Aborted);
  EXPECT_EQ(items.started, (std::vector<int>{0, 1, 2, 3}));
  EXPECT_EQ(items.unwound.load(), 4);
  EXPECT_EQ(items.ended.load(), 0);
  EXPECT_EQ(items.clock.sleepers(), 0u);
}

TEST(ForEachBounded, AFailureStopsNewItemsAndIsRethrownOnceTheRunningOnesEnd) {
  // Declared before the runtime, so that it outlives the tasks that read it.
  runtime::ManualTimerClock clock;
  Runtime rt{2};
  std::vector<std::size_t> started;
  bool slow_ended = false;
  auto body = [&]() -> asio::awaitable<void> {
    co_await runtime::for_each_bounded(10, 2, [&](std::size_t n) -> asio::awaitable<void> {
      started.push_back(n);
      if (n == 0) {
        co_await clock.sleep_until(clock.now() + 1s);
        slow_ended = true;
      } else {
        throw std::runtime_error("item " + std::to_string(n));
      }
    });
  };
  auto task = rt.spawn(body());
  // Item 0 is asleep once the clock has a sleeper; `started` is read only after the task ends.
  ASSERT_TRUE(base::testing::eventually([&] { return clock.sleepers() == 1; }, 10s));
  clock.advance(1s);
  EXPECT_EQ(runtime::block_on(rt, task.join()), runtime::TaskOutcome::Failed);
  EXPECT_EQ(task.failure(), "item 1");
  EXPECT_TRUE(slow_ended);
  EXPECT_EQ(started, (std::vector<std::size_t>{0, 1}));
}

}  // namespace
