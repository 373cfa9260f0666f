// The blocking pool: results and exceptions handed back to the task, a task aborted while its
// work runs, and the stop with work running and queued (the running work is asked to stop and
// finishes, the queued work never runs, the threads are joined).
#include "runtime/blocking.hpp"

#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <thread>

#include "base/testing/eventually.hpp"
#include "runtime/runtime.hpp"

namespace {

namespace asio = boost::asio;
using runtime::Runtime;
using namespace std::chrono_literals;

std::string this_thread_name() {
  char name[16] = {};
  ::pthread_getname_np(::pthread_self(), name, sizeof name);
  return name;
}

TEST(RunBlocking, AnswersTheWorksResultFromANamedThreadBesideTheRuntime) {
  Runtime rt{2};
  auto body = []() -> asio::awaitable<std::string> {
    auto answer = co_await runtime::run_blocking([](std::stop_token) { return this_thread_name(); });
    co_return answer.value_or("none");
  };
  EXPECT_EQ(runtime::block_on(rt, body()), "lf-blocking");
}

TEST(RunBlocking, RethrowsTheWorksExceptionInTheTask) {
  Runtime rt{2};
  auto body = []() -> asio::awaitable<std::string> {
    try {
      (void)co_await runtime::run_blocking(
          [](std::stop_token) -> int { throw std::runtime_error("unreadable"); });
    } catch (const std::runtime_error& e) {
      co_return e.what();
    }
    co_return "no exception";
  };
  EXPECT_EQ(runtime::block_on(rt, body()), "unreadable");
}

// The work waits for its stop; the task that handed it off is aborted: the work is told to stop.
TEST(RunBlocking, AbortingTheTaskRequestsTheWorksStop) {
  Runtime rt{2};
  std::atomic<bool> started{false};
  std::atomic<bool> stopped{false};
  auto body = [&]() -> asio::awaitable<void> {
    (void)co_await runtime::run_blocking([&](std::stop_token stop) {
      started = true;
      while (!stop.stop_requested()) std::this_thread::yield();
      stopped = true;
      return 0;
    });
  };
  auto task = rt.spawn(body());
  ASSERT_TRUE(base::testing::eventually([&] { return started.load(); }, 10s));
  task.abort();
  EXPECT_EQ(runtime::block_on(rt, task.join()), runtime::TaskOutcome::Aborted);
  EXPECT_TRUE(base::testing::eventually([&] { return stopped.load(); }, 10s));
}

// Stopping the runtime with one piece of work running and more queued behind it on a pool of
// two threads: the running ones are asked to stop and end, the queued one never runs, and the
// stop returns only once the pool's threads are joined.
TEST(RunBlocking, TheRuntimesStopJoinsThePoolWithWorkRunningAndQueued) {
  std::atomic<int> running{0};
  std::atomic<int> ran_after_stop{0};
  std::atomic<int> ended{0};
  std::atomic<bool> queued_ran{false};
  // Both hand-offs set it, from whichever workers run them.
  std::atomic<runtime::BlockingPool*> pool{nullptr};
  {
    Runtime rt{2};
    auto holder = [&](std::stop_token stop) {
      ++running;
      while (!stop.stop_requested()) std::this_thread::yield();
      ++ran_after_stop;
      ++ended;
      return 0;
    };
    auto hand_off = [&]() -> asio::awaitable<void> {
      pool.store(&runtime::blocking_pool_of(co_await asio::this_coro::executor));
      (void)co_await runtime::run_blocking(holder);
    };
    auto queued = [&]() -> asio::awaitable<void> {
      (void)co_await runtime::run_blocking([&](std::stop_token) {
        queued_ran = true;
        return 0;
      });
    };
    rt.spawn(hand_off());
    rt.spawn(hand_off());
    ASSERT_TRUE(base::testing::eventually([&] { return running.load() == 2; }, 10s));
    rt.spawn(queued());
    ASSERT_TRUE(base::testing::eventually([&] { return pool.load()->queued() == 1; }, 10s));
    rt.stop();
    EXPECT_EQ(ended.load(), 2);  // joined: both ended before stop() returned
  }
  EXPECT_EQ(ran_after_stop.load(), 2);
  EXPECT_FALSE(queued_ran.load());
}

TEST(BlockingPool, RefusesWorkOnceStoppedAndDropsWhatWasQueued) {
  runtime::BlockingPool pool("lf-test-pool", 1);
  std::latch release(1);
  std::atomic<bool> first_ran{false};
  std::atomic<bool> first_ended{false};
  std::atomic<bool> second_ran{false};
  ASSERT_TRUE(pool.submit([&](std::stop_token stop) {
    first_ran = true;
    // The stop refuses new work first and asks the running work to stop after that: wait for both.
    std::latch asked(1);
    const std::stop_callback on_stop(stop, [&] { asked.count_down(); });
    asked.wait();
    release.wait();
    first_ended = true;
  }));
  ASSERT_TRUE(base::testing::eventually([&] { return first_ran.load(); }, 10s));
  ASSERT_TRUE(pool.submit([&](std::stop_token) { second_ran = true; }));
  std::atomic<bool> ended_before_stop_returned{false};
  std::jthread stopper([&] {
    pool.stop();
    ended_before_stop_returned = first_ended.load();
  });
  // Refused while the stop still waits for the running work, which `release` holds.
  ASSERT_TRUE(base::testing::eventually([&] { return !pool.submit([](std::stop_token) {}); }, 10s));
  release.count_down();
  stopper.join();
  EXPECT_TRUE(ended_before_stop_returned.load());
  EXPECT_FALSE(second_ran.load());
  EXPECT_EQ(pool.queued(), 0u);
}

}  // namespace
