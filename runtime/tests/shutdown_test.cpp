// The runtime at shutdown and under load: senders on threads outside the runtime racing stop(),
// consumers that always find a value ready, and what every operation answers once stopped.
#include "runtime/broadcast.hpp"
#include "runtime/clock.hpp"
#include "runtime/interval.hpp"
#include "runtime/queue.hpp"
#include "runtime/runtime.hpp"
#include "runtime/watch.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/system/system_error.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>

namespace {

namespace asio = boost::asio;
using runtime::Runtime;
using runtime::TaskOutcome;

// Only a hang guard: every wait below ends long before it unless the runtime is stuck.
constexpr auto kHangGuard = std::chrono::seconds(30);

bool throws_aborted(const std::function<void()>& f) {
  try {
    f();
  } catch (const boost::system::system_error& e) {
    return e.code() == asio::error::operation_aborted;
  } catch (...) {
  }
  return false;
}

// Waits until `counter` is at least `n`.
void wait_for_at_least(std::atomic<std::uint64_t>& counter, std::uint64_t n) {
  for (std::uint64_t seen = counter.load(); seen < n; seen = counter.load()) counter.wait(seen);
}

// A flooding sender outside the runtime and a task consuming what it sends, for one channel kind.
struct Flood {
  std::string name;
  // Starts a consumer task on `rt` that bumps `taken` (and notifies it) per value, and returns
  // the sender's loop, which sends until `flooding` turns false.
  std::function<std::function<void()>(Runtime& rt, std::atomic<std::uint64_t>& taken,
                                      const std::atomic<bool>& flooding)>
      start;
};

Flood watch_flood() {
  return {"watch", [](Runtime& rt, std::atomic<std::uint64_t>& taken, const std::atomic<bool>& flooding) {
            auto [tx, rx] = runtime::watch_channel<std::uint64_t>(0);
            rt.spawn([](runtime::WatchReceiver<std::uint64_t> w,
                        std::atomic<std::uint64_t>* n) -> asio::awaitable<void> {
              while (co_await w.changed()) {
                n->fetch_add(1);
                n->notify_all();
              }
            }(std::move(rx), &taken));
            return std::function<void()>(
                [sender = std::make_shared<runtime::WatchSender<std::uint64_t>>(std::move(tx)), &flooding] {
                  for (std::uint64_t i = 1; flooding.load(std::memory_order_relaxed); ++i) sender->send(i);
                });
          }};
}

Flood queue_flood() {
  return {"queue", [](Runtime& rt, std::atomic<std::uint64_t>& taken, const std::atomic<bool>& flooding) {
            auto [tx, rx] = runtime::unbounded_queue<std::uint64_t>();
            rt.spawn([](runtime::QueueReceiver<std::uint64_t> q,
                        std::atomic<std::uint64_t>* n) -> asio::awaitable<void> {
              while (co_await q.pop()) {
                n->fetch_add(1);
                n->notify_all();
              }
            }(std::move(rx), &taken));
            return std::function<void()>([sender = std::move(tx), &flooding]() mutable {
              for (std::uint64_t i = 1; flooding.load(std::memory_order_relaxed); ++i) sender.push(i);
            });
          }};
}

// A sender keeps waking the consumer from its own thread while the main thread stops the
// runtime: a wake-up still on its way into the runtime must never reach a destroyed context.
TEST(RuntimeShutdown, SendersOnOtherThreadsRaceStop) {
  for (const Flood& flood : {watch_flood(), queue_flood()}) {
    SCOPED_TRACE(flood.name);
    for (int round = 0; round < 300; ++round) {
      std::atomic<std::uint64_t> taken = 0;
      std::atomic<bool> flooding = true;
      std::thread sender;
      {
        Runtime rt(2);
        sender = std::thread(flood.start(rt, taken, flooding));
        wait_for_at_least(taken, 1);
        rt.stop();
      }
      flooding = false;
      sender.join();
    }
  }
}

// A consumer that always finds a value ready must still let other tasks on its worker run, and
// stop() must end it. One worker, so nothing else can pick up the starved task.
TEST(RuntimeShutdown, StopEndsAConsumerThatAlwaysFindsAValueReady) {
  for (const Flood& flood : {watch_flood(), queue_flood()}) {
    SCOPED_TRACE(flood.name);
    std::atomic<std::uint64_t> taken = 0;
    std::atomic<bool> flooding = true;
    Runtime rt(1);
    std::thread sender(flood.start(rt, taken, flooding));
    wait_for_at_least(taken, 1000);

    auto other = asio::co_spawn(
        rt.executor(), []() -> asio::awaitable<int> { co_return 7; }(), asio::use_future);
    const bool other_ran = other.wait_for(kHangGuard) == std::future_status::ready;
    EXPECT_TRUE(other_ran) << "a task on the consumer's worker never ran";

    auto stopping = std::async(std::launch::async, [&rt] { rt.stop(); });
    const bool stopped = stopping.wait_for(kHangGuard) == std::future_status::ready;
    EXPECT_TRUE(stopped) << "stop() did not end the consumer";
    // Without a sender the consumer runs dry and parks, so a stuck runtime comes loose here.
    flooding = false;
    sender.join();
    stopping.get();
  }
}

constexpr std::uint64_t kBacklog = 1000;

// Values already waiting (in a channel, or ticks already due): the consumer takes them without
// ever parking, and a task queued behind it on the only worker must run long before the backlog
// is gone.
TEST(RuntimeShutdown, AConsumerWithABacklogGivesItsWorkerBack) {
  struct Case {
    std::string name;
    // Starts, from a worker, a consumer of `kBacklog` ready values that counts into `taken`.
    std::function<void(Runtime&, std::atomic<std::uint64_t>&)> start_consumer;
  };
  const Case cases[] = {
      {"queue",
       [](Runtime& rt, std::atomic<std::uint64_t>& taken) {
         auto [tx, rx] = runtime::unbounded_queue<std::uint64_t>();
         for (std::uint64_t i = 0; i < kBacklog; ++i) tx.push(i);
         rt.spawn([](runtime::QueueReceiver<std::uint64_t> q, runtime::QueueSender<std::uint64_t>,
                     std::atomic<std::uint64_t>* n) -> asio::awaitable<void> {
           while (co_await q.pop()) n->fetch_add(1);
         }(std::move(rx), std::move(tx), &taken));
       }},
      {"broadcast",
       [](Runtime& rt, std::atomic<std::uint64_t>& taken) {
         auto [tx, rx] = runtime::broadcast_channel<std::uint64_t>(kBacklog);
         for (std::uint64_t i = 0; i < kBacklog; ++i) tx.send(i);
         rt.spawn([](runtime::BroadcastReceiver<std::uint64_t> r, runtime::BroadcastSender<std::uint64_t>,
                     std::atomic<std::uint64_t>* n) -> asio::awaitable<void> {
           while (co_await r.recv()) n->fetch_add(1);
         }(std::move(rx), std::move(tx), &taken));
       }},
      {"interval",
       [](Runtime& rt, std::atomic<std::uint64_t>& taken) {
         // A burst of missed ticks, every one due at once.
         auto clock = std::make_unique<runtime::ManualTimerClock>();
         auto interval = std::make_unique<runtime::Interval>(*clock, std::chrono::milliseconds(1),
                                                             runtime::MissedTick::Burst);
         clock->advance(std::chrono::milliseconds(kBacklog));
         rt.spawn([](std::unique_ptr<runtime::ManualTimerClock>, std::unique_ptr<runtime::Interval> ticks,
                     std::atomic<std::uint64_t>* n) -> asio::awaitable<void> {
           for (std::uint64_t i = 0; i < kBacklog; ++i) {
             (void)co_await ticks->tick();
             n->fetch_add(1);
           }
         }(std::move(clock), std::move(interval), &taken));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Runtime rt(1);
    std::atomic<std::uint64_t> taken = 0;
    std::uint64_t taken_when_other_ran = 0;
    // Both tasks are queued from the worker itself, so the consumer cannot start before the
    // other one is waiting behind it.
    auto other = runtime::block_on(rt,
                                   [](Runtime& r, const Case& cs, std::atomic<std::uint64_t>& n,
                                      std::uint64_t& at) -> asio::awaitable<runtime::TaskHandle> {
                                     cs.start_consumer(r, n);
                                     co_return r.spawn([](std::atomic<std::uint64_t>& count,
                                                          std::uint64_t& when) -> asio::awaitable<void> {
                                       when = count.load();
                                       co_return;
                                     }(n, at));
                                   }(rt, c, taken, taken_when_other_ran));
    EXPECT_EQ(runtime::block_on(rt, other.join()), TaskOutcome::Completed);
    EXPECT_LT(taken_when_other_ran, kBacklog) << "the other task waited for the whole backlog";
  }
}

// thread_count() and stopped() may be asked from any thread while another stops the runtime.
TEST(RuntimeShutdown, ThreadCountRacesStop) {
  for (int round = 0; round < 50; ++round) {
    Runtime rt(2);
    std::atomic<bool> asking = true;
    std::thread asker([&rt, &asking] {
      while (asking.load()) {
        const std::size_t n = rt.thread_count();
        EXPECT_TRUE(n == 2 || n == 0) << n;
      }
    });
    rt.stop();
    asking = false;
    asker.join();
    EXPECT_EQ(rt.thread_count(), 0u);
  }
}

// Once stopped, every operation says so: nothing runs, nothing touches the destroyed context.
TEST(RuntimeShutdown, EveryOperationAfterStopReportsAborted) {
  Runtime rt(2);
  auto [tx, rx] = runtime::watch_channel(0);
  auto parked = rt.spawn(
      [](runtime::WatchReceiver<int> w) -> asio::awaitable<void> { (void)co_await w.changed(); }(rx));
  // A block_on in progress when the runtime stops ends with the abort, not a broken promise.
  std::atomic<bool> waiting = false;
  auto in_progress = std::async(std::launch::async, [&rt, &rx, &waiting] {
    return throws_aborted([&] {
      runtime::block_on(rt,
                        [](runtime::WatchReceiver<int> w, std::atomic<bool>& flag) -> asio::awaitable<void> {
                          flag = true;
                          flag.notify_all();
                          (void)co_await w.changed();
                        }(rx, waiting));
    });
  });
  waiting.wait(false);
  rt.stop();
  EXPECT_TRUE(in_progress.get());

  EXPECT_TRUE(rt.stopped());
  EXPECT_EQ(rt.thread_count(), 0u);
  EXPECT_FALSE(rt.executor());
  EXPECT_TRUE(parked.finished());
  EXPECT_TRUE(throws_aborted([&] { (void)runtime::block_on(rt, parked.join()); }));
  EXPECT_TRUE(
      throws_aborted([&] { runtime::block_on(rt, []() -> asio::awaitable<int> { co_return 1; }()); }));
  auto late = rt.spawn([]() -> asio::awaitable<void> { co_return; }());
  EXPECT_TRUE(late.finished());
  late.abort();
  tx.send(1);  // wakes nobody: the parked task went with the runtime
}

}  // namespace
