// The shared runtime: tasks on the pool, abort, join, failures, and stop with tasks still waiting.
#include "runtime/runtime.hpp"
#include "runtime/bell.hpp"
#include "runtime/broadcast.hpp"
#include "runtime/clock.hpp"
#include "runtime/oneshot.hpp"
#include "runtime/park.hpp"
#include "runtime/queue.hpp"
#include "runtime/watch.hpp"

#include <gtest/gtest.h>

#include "base/testing/eventually.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>
#include <chrono>
#include <memory>
#include <set>
#include <stdexcept>
#include <thread>

namespace {

namespace asio = boost::asio;
using runtime::Runtime;
using runtime::TaskOutcome;

TEST(Runtime, RunsTasksOnItsWorkersAndJoinsThem) {
  Runtime rt(3);
  EXPECT_EQ(rt.thread_count(), 3u);
  EXPECT_FALSE(rt.on_worker_thread());
  auto [tx, rx] = runtime::unbounded_queue<bool>();
  std::vector<runtime::TaskHandle> tasks;
  for (int i = 0; i < 16; ++i) {
    tasks.push_back(rt.spawn([](Runtime& r, runtime::QueueSender<bool> out) -> asio::awaitable<void> {
      out.push(r.on_worker_thread());
      co_return;
    }(rt, tx)));
  }
  { auto gone = std::move(tx); }
  auto all_on_workers = runtime::block_on(rt, [](runtime::QueueReceiver<bool>& q) -> asio::awaitable<int> {
    int n = 0;
    while (auto on_worker = co_await q.pop()) n += *on_worker ? 1 : 0;
    co_return n;
  }(rx));
  EXPECT_EQ(all_on_workers, 16);
  for (auto& t : tasks) {
    EXPECT_EQ(runtime::block_on(rt, t.join()), TaskOutcome::Completed);
    EXPECT_TRUE(t.finished());
  }
}

// What a task spawned from another task saw when it first ran.
struct NestedSpawn {
  Runtime* rt = nullptr;
  std::atomic<bool> spawn_returned{false};
  std::atomic<bool> started_before_return{false};
  std::atomic<bool> executor_read{false};
};

asio::awaitable<void> nested_child(NestedSpawn* n) {
  if (!n->spawn_returned.load()) n->started_before_return = true;
  // Takes the runtime's lock: run inside spawn(), which holds it, this would wait on itself.
  n->executor_read = static_cast<bool>(n->rt->executor());
  co_return;
}

asio::awaitable<void> nested_parent(NestedSpawn* n) {
  n->rt->spawn(nested_child(n));
  n->spawn_returned = true;
  co_return;
}

TEST(Runtime, ATaskSpawnedFromATaskRunsOnlyAfterSpawnReturned) {
  Runtime rt{1};  // one worker: the spawning task and the new one share its thread
  NestedSpawn n;
  n.rt = &rt;
  rt.spawn(nested_parent(&n));
  ASSERT_TRUE(base::testing::eventually([&] { return n.executor_read.load(); }));
  EXPECT_FALSE(n.started_before_return.load());
}

TEST(Runtime, AbortEndsATaskParkedOnAChannelOrATimer) {
  Runtime rt(2);
  auto [tx, rx] = runtime::broadcast_channel<int>(4);
  auto [stop_tx, stop_rx] = runtime::watch_channel(0);
  auto on_channel = rt.spawn([](runtime::BroadcastReceiver<int> r) -> asio::awaitable<void> {
    for (;;) (void)co_await r.recv();
  }(std::move(rx)));
  auto on_timer = rt.spawn([]() -> asio::awaitable<void> {
    asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::hours(1));
    co_await timer.async_wait(asio::use_awaitable);
  }());
  // A task that catches the abort and tries to wait again is stopped all the same.
  auto stubborn = rt.spawn([](runtime::WatchReceiver<int> w) -> asio::awaitable<void> {
    try {
      (void)co_await w.changed();
    } catch (...) {
    }
    (void)co_await w.changed();
  }(stop_rx));
  on_channel.abort();
  on_timer.abort();
  stubborn.abort();
  EXPECT_EQ(runtime::block_on(rt, on_channel.join()), TaskOutcome::Aborted);
  EXPECT_EQ(runtime::block_on(rt, on_timer.join()), TaskOutcome::Aborted);
  EXPECT_EQ(runtime::block_on(rt, stubborn.join()), TaskOutcome::Aborted);
  EXPECT_EQ(tx.receiver_count(), 0u);  // the aborted task's receiver was dropped
  on_channel.abort();                  // no effect once finished
}

TEST(Runtime, AFailingTaskReportsItsExceptionAndTheRuntimeGoesOn) {
  Runtime rt(2);
  auto failing = rt.spawn([]() -> asio::awaitable<void> {
    throw std::runtime_error("boom");
    co_return;
  }());
  EXPECT_EQ(runtime::block_on(rt, failing.join()), TaskOutcome::Failed);
  EXPECT_EQ(failing.failure(), "boom");
  EXPECT_EQ(runtime::block_on(rt, []() -> asio::awaitable<int> { co_return 7; }()), 7);
}

// What a task run by block_on starts on its own executor (the branches of `a && b`, a join)
// shares its strand, as for a spawned task: the two never run at once on the pool's threads.
TEST(Runtime, BlockOnRunsItsTaskOnAStrandOfItsOwn) {
  Runtime rt{2};
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};
  auto worker = [&]() -> asio::awaitable<void> {
    for (int i = 0; i < 2000; ++i) {
      if (inside.fetch_add(1) != 0) overlapped = true;
      for (int look = 0; look < 200; ++look)
        if (inside.load() != 1) overlapped = true;
      inside.fetch_sub(1);
      co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
    }
  };
  runtime::block_on(rt, [&]() -> asio::awaitable<void> {
    using namespace asio::experimental::awaitable_operators;
    co_await (worker() && worker());
  }());
  EXPECT_FALSE(overlapped.load());
}

TEST(Runtime, StopDestroysWaitingTasksAndLaterSpawnsAreAborted) {
  // The senders outlive the runtime: the parked tasks must be destroyed with it, not leak.
  auto [tx, rx] = runtime::broadcast_channel<std::string>(8);
  auto [qtx, qrx] = runtime::unbounded_queue<int>();
  auto [otx, orx] = runtime::oneshot<int>();
  std::atomic<int> unwound = 0;
  struct Unwind {
    std::atomic<int>* n;
    ~Unwind() { ++*n; }
  };
  auto [started_tx, started_rx] = runtime::unbounded_queue<int>();
  runtime::TaskHandle parked[3];
  {
    Runtime rt(2);
    parked[0] = rt.spawn([](runtime::BroadcastReceiver<std::string> r, std::atomic<int>* n,
                            runtime::QueueSender<int> started) -> asio::awaitable<void> {
      Unwind u{n};
      started.push(0);
      for (;;) (void)co_await r.recv();
    }(std::move(rx), &unwound, started_tx));
    parked[1] = rt.spawn([](runtime::QueueReceiver<int> q, std::atomic<int>* n,
                            runtime::QueueSender<int> started) -> asio::awaitable<void> {
      Unwind u{n};
      started.push(1);
      (void)co_await q.pop();
    }(std::move(qrx), &unwound, started_tx));
    parked[2] = rt.spawn([](runtime::OneShotReceiver<int> o, std::atomic<int>* n,
                            runtime::QueueSender<int> started) -> asio::awaitable<void> {
      Unwind u{n};
      started.push(2);
      (void)co_await o.receive();
    }(std::move(orx), &unwound, started_tx));
    // Once a task said it started it runs on into its wait without suspending in between.
    runtime::block_on(rt, [](runtime::QueueReceiver<int>& q) -> asio::awaitable<void> {
      for (int i = 0; i < 3; ++i) (void)co_await q.pop();
    }(started_rx));
    rt.stop();
    rt.stop();
    EXPECT_TRUE(rt.stopped());
    auto late = rt.spawn([]() -> asio::awaitable<void> { co_return; }());
    EXPECT_TRUE(late.finished());
  }
  for (auto& t : parked) EXPECT_TRUE(t.finished());
  EXPECT_EQ(unwound.load(), 3);
  EXPECT_EQ(tx.receiver_count(), 0u);
  EXPECT_FALSE(qtx.push(1));
  EXPECT_TRUE(otx.is_closed());
}

TEST(Runtime, ChannelsCarryValuesBetweenTasksOnDifferentWorkers) {
  Runtime rt(4);
  auto [tx, rx] = runtime::broadcast_channel<int>(1024);
  auto [done_tx, done_rx] = runtime::oneshot<long>();
  rt.spawn([](runtime::BroadcastReceiver<int> r, runtime::OneShotSender<long> done) -> asio::awaitable<void> {
    long sum = 0;
    for (;;) {
      auto v = co_await r.recv();
      if (!v) break;
      sum += *v;
    }
    done.send(sum);
  }(std::move(rx), std::move(done_tx)));
  rt.spawn([](runtime::BroadcastSender<int> s) -> asio::awaitable<void> {
    for (int i = 1; i <= 1000; ++i) s.send(i);
    co_return;
  }(std::move(tx)));
  auto sum = runtime::block_on(rt, [](runtime::OneShotReceiver<long> r) -> asio::awaitable<long> {
    auto v = co_await r.receive();
    co_return v.value_or(-1);
  }(std::move(done_rx)));
  // Room for 1024: nothing is lost.
  EXPECT_EQ(sum, 500500);
}

// A state one task parks on until another opens it, with the count of parked tasks in view.
struct Gate : runtime::detail::Parking {
  bool open = false;  // guarded by `mutex`
  std::size_t parked() {
    std::lock_guard lock(mutex);
    return parked_count();
  }
  void open_it(runtime::Handoff how) {
    runtime::detail::Wakeups wake;
    std::lock_guard lock(mutex);
    open = true;
    wake = take_parked(how);
  }
};

struct HandOver {
  std::atomic<bool> step_ended{false};
  std::atomic<bool> woken_ran{false};
  std::atomic<bool> woken_early{false};
};

asio::awaitable<void> wait_at_gate(std::shared_ptr<Gate> gate, std::shared_ptr<HandOver> seen) {
  Gate* g = gate.get();
  co_await g->park_unless([g] { return g->open; });
  if (!seen->step_ended) seen->woken_early = true;
  seen->woken_ran = true;
}

// A task parked at a gate that the test's thread opens with `how`: it is woken all the same.
void expect_an_ordinary_wake_from_outside(Runtime& rt, runtime::Handoff how) {
  auto gate = std::make_shared<Gate>();
  auto seen = std::make_shared<HandOver>();
  seen->step_ended = true;
  runtime::TaskHandle woken = rt.spawn(wait_at_gate(gate, seen));
  ASSERT_TRUE(base::testing::eventually([&] { return gate->parked() == 1; }));
  gate->open_it(how);
  ASSERT_TRUE(base::testing::eventually([&] { return woken.finished(); }));
  EXPECT_TRUE(seen->woken_ran.load());
}

// A hand-over from a task: the woken task resumes only once the waking step has ended, never beside
// it on the other worker, however long the step goes on after the wake. From a thread outside the
// runtime the same wake is an ordinary one.
TEST(Handoff, AHandedOverTaskRunsOnlyAfterTheWakingStepEnds) {
  Runtime rt(2);
  for (int round = 0; round < 100; ++round) {
    auto gate = std::make_shared<Gate>();
    auto seen = std::make_shared<HandOver>();
    runtime::TaskHandle woken = rt.spawn(wait_at_gate(gate, seen));
    ASSERT_TRUE(base::testing::eventually([&] { return gate->parked() == 1; })) << round;
    rt.spawn([](std::shared_ptr<Gate> g, std::shared_ptr<HandOver> s) -> asio::awaitable<void> {
      g->open_it(runtime::Handoff::this_worker);
      // The rest of the step: long enough for an idle worker to have taken the woken task.
      const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(2);
      while (std::chrono::steady_clock::now() < until && !s->woken_ran) {
      }
      s->step_ended = true;
      co_return;
    }(gate, seen));
    ASSERT_TRUE(base::testing::eventually([&] { return woken.finished(); })) << round;
    EXPECT_FALSE(seen->woken_early) << round;
  }
  expect_an_ordinary_wake_from_outside(rt, runtime::Handoff::this_worker);
}

// A hand-over at once, from a task on a worker: the woken task's step has run when the wake
// returns, where a hand-over to this worker runs it only after the waking step. From a thread
// outside the runtime it is an ordinary wake.
TEST(Handoff, AWakeAtOnceRunsTheWokenStepInsideTheWake) {
  Runtime rt(1);  // one worker: the woken task's strand is surely free when the waker runs
  const struct {
    runtime::Handoff how;
    bool inside;
  } kCases[] = {{runtime::Handoff::at_once, true}, {runtime::Handoff::this_worker, false}};
  for (const auto& c : kCases) {
    auto gate = std::make_shared<Gate>();
    auto seen = std::make_shared<HandOver>();
    seen->step_ended = true;
    runtime::TaskHandle woken = rt.spawn(wait_at_gate(gate, seen));
    ASSERT_TRUE(base::testing::eventually([&] { return gate->parked() == 1; }));
    const bool ran_inside = runtime::block_on(rt,
                                              [](std::shared_ptr<Gate> g, std::shared_ptr<HandOver> s,
                                                 runtime::Handoff how) -> asio::awaitable<bool> {
                                                g->open_it(how);
                                                co_return s->woken_ran.load();
                                              }(gate, seen, c.how));
    EXPECT_EQ(ran_inside, c.inside) << static_cast<int>(c.how);
    ASSERT_TRUE(base::testing::eventually([&] { return woken.finished(); }));
  }
  expect_an_ordinary_wake_from_outside(rt, runtime::Handoff::at_once);
}

// A bell rings with its lock released: a loop woken inside the ring looks at the state there.
TEST(Handoff, ALoopWokenAtOnceByABellLooksAtItsStateInsideTheRing) {
  struct Flags {
    int rung = 0;
  };
  Runtime rt(1);
  auto bell = std::make_shared<runtime::Bell<Flags>>();
  auto seen = std::make_shared<std::atomic<int>>(-1);
  runtime::TaskHandle loop = rt.spawn([](std::shared_ptr<runtime::Bell<Flags>> b,
                                         std::shared_ptr<std::atomic<int>> out) -> asio::awaitable<void> {
    for (;;) {
      const int rung = b->with([](const Flags& f) { return f.rung; });
      *out = rung;
      if (rung == 2) co_return;
      (void)co_await b->changed();
    }
  }(bell, seen));
  for (int ring = 1; ring <= 2; ++ring) {
    // Seen on the one worker: the loop's step, which parks it, ends before the ringing task runs.
    ASSERT_TRUE(base::testing::eventually([&] { return seen->load() == ring - 1; }));
    const int looked = runtime::block_on(rt,
                                         [](std::shared_ptr<runtime::Bell<Flags>> b,
                                            std::shared_ptr<std::atomic<int>> out) -> asio::awaitable<int> {
                                           b->ring([](Flags& f) { ++f.rung; }, runtime::Handoff::at_once);
                                           co_return out->load();
                                         }(bell, seen));
    EXPECT_EQ(looked, ring);
  }
  ASSERT_TRUE(base::testing::eventually([&] { return loop.finished(); }));
}

}  // namespace
