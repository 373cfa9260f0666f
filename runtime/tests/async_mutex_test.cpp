// The asynchronous lock: order of service, cancellation at each point of a wait, parking, and
// many tasks on the real runtime holding it across awaits.
#include "runtime/async_mutex.hpp"

#include <gtest/gtest.h>

#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>
#include <optional>
#include <vector>

#include "base/testing/eventually.hpp"
#include "runtime/runtime.hpp"
#include "runtime/tests/loop.hpp"

namespace {

namespace asio = boost::asio;
using runtime::AsyncMutex;
using runtime_test::Loop;

// Takes the lock, records `id`, and keeps the guard in `held` for the test to release.
asio::awaitable<int> take(AsyncMutex& mutex, int id, std::vector<int>& order,
                          std::optional<AsyncMutex::Guard>& held) {
  auto guard = co_await mutex.lock();
  order.push_back(id);
  held.emplace(std::move(guard));
  co_return id;
}

TEST(AsyncMutex, WaitersAreServedInTheOrderTheyCame) {
  Loop loop;
  AsyncMutex mutex;
  auto first = mutex.try_lock();
  ASSERT_TRUE(first.has_value());
  EXPECT_FALSE(mutex.try_lock().has_value());

  std::vector<int> order;
  std::optional<AsyncMutex::Guard> held[4];
  std::vector<std::shared_ptr<runtime_test::Outcome<int>>> waiting;
  for (int id = 1; id <= 3; ++id) {
    waiting.push_back(loop.start(take(mutex, id, order, held[id])));
    loop.settle();
  }
  EXPECT_EQ(mutex.waiters(), 3u);
  // Parked, not spinning: nothing is ready to run while they wait.
  loop.context.restart();
  EXPECT_EQ(loop.context.poll(), 0u);

  first.reset();
  loop.settle();
  EXPECT_EQ(order, (std::vector<int>{1}));
  // A newcomer while the lock is held by a waiter does not jump the queue.
  EXPECT_FALSE(mutex.try_lock().has_value());
  held[1].reset();
  loop.settle();
  held[2]->release();
  loop.settle();
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
  held[3].reset();
  EXPECT_TRUE(mutex.try_lock().has_value());
}

TEST(AsyncMutex, ACancelledWaitTakesNothing) {
  // When: the waiter is cancelled while it waits in the queue, or in the same turn as the lock
  // is handed to it (the hand-over came first).
  for (const bool handed_over_first : {false, true}) {
    SCOPED_TRACE(handed_over_first ? "cancelled after the hand-over" : "cancelled while queued");
    Loop loop;
    AsyncMutex mutex;
    auto first = mutex.try_lock();
    std::vector<int> order;
    std::optional<AsyncMutex::Guard> held[3];
    auto b = loop.start(take(mutex, 1, order, held[1]));
    loop.settle();
    auto c = loop.start(take(mutex, 2, order, held[2]));
    loop.settle();
    asio::post(loop.context, [&] {
      if (handed_over_first) first.reset();
      b->cancel.emit(asio::cancellation_type::terminal);
      if (!handed_over_first) first.reset();
    });
    loop.settle();
    ASSERT_TRUE(b->done);
    EXPECT_TRUE(b->aborted());
    ASSERT_TRUE(c->done);
    EXPECT_EQ(order, (std::vector<int>{2}));
    EXPECT_EQ(mutex.waiters(), 0u);
    held[2].reset();
    EXPECT_TRUE(mutex.try_lock().has_value());
  }
}

TEST(AsyncMutex, ManyTasksHoldItAcrossAwaits) {
  runtime::Runtime rt(4);
  AsyncMutex mutex;
  long counter = 0;  // guarded by `mutex` alone
  std::atomic<int> ended{0};
  constexpr int kTasks = 16;
  constexpr int kRounds = 50;
  for (int t = 0; t < kTasks; ++t) {
    rt.spawn([](AsyncMutex& m, long& n, std::atomic<int>& done) -> asio::awaitable<void> {
      for (int r = 0; r < kRounds; ++r) {
        auto guard = co_await m.lock();
        const long seen = n;
        // Another task's turn comes while this one holds the lock across a wait.
        co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
        n = seen + 1;
      }
      done.fetch_add(1);
    }(mutex, counter, ended));
  }
  ASSERT_TRUE(base::testing::eventually([&] { return ended.load() == kTasks; }));
  auto guard = mutex.try_lock();
  ASSERT_TRUE(guard.has_value());
  EXPECT_EQ(counter, long{kTasks} * kRounds);
}

}  // namespace
