// Broadcast channel, watch, one-shot slot, unbounded and bounded queue, each on a hand-stepped loop.
#include "runtime/bounded_queue.hpp"
#include "runtime/broadcast.hpp"
#include "runtime/clock.hpp"
#include "runtime/oneshot.hpp"
#include "runtime/queue.hpp"
#include "runtime/tests/loop.hpp"
#include "runtime/watch.hpp"

#include <gtest/gtest.h>

#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

namespace {

using runtime_test::Loop;
namespace asio = boost::asio;
using namespace std::chrono_literals;
using Kind = runtime::BroadcastError::Kind;

// What a receiver reads until it sees Closed: values as numbers, a loss as -lost.
asio::awaitable<std::vector<long>> read_to_close(runtime::BroadcastReceiver<int>& rx) {
  std::vector<long> seen;
  for (;;) {
    auto r = co_await rx.recv();
    if (r) {
      seen.push_back(*r);
    } else if (r.error().kind == Kind::Lagged) {
      // The loss is negated so that one vector can tell both stories: a receiver that lost four
      // values and then read 5 and 6 gives {-4, 5, 6}. This stays unambiguous only while the
      // values sent are positive. The cast comes before the minus so that the negation is done in
      // a signed type.
      seen.push_back(-static_cast<long>(r.error().lost));
    } else {
      // Any error kind other than Lagged ends the reading and leaves no entry of its own, so the
      // tests see the close as the end of the vector.
      co_return seen;
    }
  }
}

TEST(BroadcastChannel, LaggingReceiverIsToldHowManyItLostThenReadsOn) {
  auto [tx, rx] = runtime::broadcast_channel<int>(3);
  // send() answers the number of receivers. It stays at 1 even for the sends that push out a value
  // not yet read.
  for (int i = 1; i <= 7; ++i) EXPECT_EQ(tx.send(i), 1u);

  // 7 sent into room for 3: values 1..4 are gone.
  EXPECT_EQ(rx.try_recv(), std::unexpected(runtime::BroadcastError{Kind::Lagged, 4}));
  // The loss is told once. The next read goes on with the oldest value kept: 5 is the first of the
  // last three.
  EXPECT_EQ(rx.try_recv(), 5);
  EXPECT_EQ(rx.try_recv(), 6);
  EXPECT_EQ(rx.try_recv(), 7);
  EXPECT_EQ(rx.try_recv(), std::unexpected(runtime::BroadcastError{Kind::Empty}));
  // The receiver has caught up, so the next value arrives without a second Lagged.
  tx.send(8);
  EXPECT_EQ(rx.try_recv(), 8);
}

TEST(BroadcastChannel, SlowAndFastReceiversEachGetTheirOwnAccount) {
  Loop loop;
  auto [tx, fast] = runtime::broadcast_channel<int>(2);
  auto slow = tx.subscribe();
  auto fast_seen = loop.start(read_to_close(fast));
  loop.settle();  // the fast reader is parked on an empty channel

  // The loop must settle after every send: with room for only 2, several sends in a row would make
  // the fast reader lag as well.
  for (int i = 1; i <= 5; ++i) {
    tx.send(i);
    loop.settle();  // the fast reader keeps up; nobody reads for the slow one
  }
  // This value is sent without settling, so the fast reader has not read it when the sender goes.
  // It shows that kept values are handed out before Closed.
  tx.send(6);
  { auto gone = std::move(tx); }  // the last sender goes: both read what is kept, then Closed
  auto slow_seen = loop.start(read_to_close(slow));
  loop.settle();

  ASSERT_TRUE(fast_seen->done && slow_seen->done);
  EXPECT_EQ(*fast_seen->value, (std::vector<long>{1, 2, 3, 4, 5, 6}));
  // Six values were sent into room for 2, so 5 and 6 are left and 6 - 2 = 4 are reported lost.
  EXPECT_EQ(*slow_seen->value, (std::vector<long>{-4, 5, 6}));
}

TEST(BroadcastChannel, ValuesSentBeforeSubscribingOrWithoutReceiversAreNotSeen) {
  auto [tx, first] = runtime::broadcast_channel<std::string>(16);
  { auto dropped = std::move(first); }
  // Moving the receiver into a block-local object ends it at the closing brace, although the name
  // `first` lives until the end of the test. Senders and receivers are dropped this way throughout
  // these tests.
  EXPECT_EQ(tx.receiver_count(), 0u);
  EXPECT_EQ(tx.send("nobody"), 0u);

  // A subscription starts at the present: the earlier "nobody" shows up neither as a value nor as
  // a loss.
  auto late = tx.subscribe();
  EXPECT_EQ(late.try_recv(), std::unexpected(runtime::BroadcastError{Kind::Empty}));
  EXPECT_EQ(tx.send("hello"), 1u);
  EXPECT_EQ(late.try_recv(), "hello");
}

TEST(BroadcastChannel, CapacityBelowOneIsOne) {
  auto [tx, rx] = runtime::broadcast_channel<int>(0);
  // A capacity of 0 is raised to 1, so the second send pushes out the first: one value is reported
  // lost and 2 is read.
  EXPECT_EQ(tx.capacity(), 1u);
  tx.send(1);
  tx.send(2);
  EXPECT_EQ(rx.try_recv(), std::unexpected(runtime::BroadcastError{Kind::Lagged, 1}));
  EXPECT_EQ(rx.try_recv(), 2);
}

TEST(BroadcastChannel, ACancelledReceiveTakesNothing) {
  Loop loop;
  auto [tx, rx] = runtime::broadcast_channel<int>(4);
  auto waiting = loop.start(rx.recv());
  loop.settle();
  // The value arrives and the wait is cancelled before the task runs again (cancellation is
  // emitted on the task's executor, as an abort or a `||` does).
  asio::post(loop.context, [&] {
    // Both calls sit in one handler, so the loop cannot resume the receiver between them. The
    // cancellation finds it woken but not yet run.
    tx.send(42);
    waiting->cancel.emit(asio::cancellation_type::terminal);
  });
  loop.settle();
  ASSERT_TRUE(waiting->done);
  EXPECT_TRUE(waiting->aborted());
  // The value must still be there for the next read. A receive that took it and then ended as
  // aborted would lose it.
  EXPECT_EQ(rx.try_recv(), 42);
}

TEST(BroadcastChannel, ManyThreadsSendToOneTask) {
  Loop loop;
  // The room is far above the 4 * 1000 values sent, so the receiver cannot lag. A Lagged result
  // would count as false and end the counting loop below too early.
  auto [tx, rx] = runtime::broadcast_channel<int>(100000);
  // The lambda takes the receiver as a parameter instead of capturing it. A coroutine keeps its
  // parameters in its frame, but captures live in the closure, here a temporary that is gone while
  // the task still waits.
  auto count = loop.start([](runtime::BroadcastReceiver<int>& r) -> asio::awaitable<long> {
    long n = 0;
    while (co_await r.recv()) ++n;
    co_return n;
  }(rx));
  {
    // The jthreads join when this vector is destroyed, so all sends are done before the test's own
    // sender is dropped after the block.
    std::vector<std::jthread> senders;
    for (int t = 0; t < 4; ++t) {
      senders.emplace_back([copy = tx] mutable {
        for (int i = 0; i < 1000; ++i) copy.send(i);
      });
    }
  }
  { auto gone = std::move(tx); }
  loop.context.run();
  EXPECT_EQ(*count->value, 4000);
}

TEST(Watch, WaitEndsWithANewValue) {
  Loop loop;
  auto [tx, rx] = runtime::watch_channel(false);
  // The value the channel was made with counts as seen, so the wait below has to park until
  // something is sent.
  EXPECT_FALSE(rx.has_changed());
  auto waiting = loop.start(rx.changed());
  loop.settle();
  EXPECT_FALSE(waiting->done);
  tx.send(true);
  loop.settle();
  ASSERT_TRUE(waiting->done);
  EXPECT_TRUE(*waiting->value);
  EXPECT_TRUE(rx.value());
  EXPECT_FALSE(rx.has_changed());
}

TEST(Watch, WaitEndsWhenTheSenderIsDropped) {
  Loop loop;
  auto [tx, rx] = runtime::watch_channel(0);
  // A copied receiver waits on its own account: two waits are parked, and the sender's end has to
  // wake both.
  auto copy = rx;
  auto first = loop.start(rx.changed());
  auto second = loop.start(copy.changed());
  loop.settle();
  EXPECT_FALSE(first->done || second->done);
  { auto gone = std::move(tx); }
  loop.settle();
  ASSERT_TRUE(first->done && second->done);
  // The sender's end is an ordinary answer of false, not an exception.
  EXPECT_FALSE(*first->value);
  EXPECT_FALSE(*second->value);
  EXPECT_FALSE(rx.sender_alive());
}

TEST(Watch, AValueSentBeforeTheSenderWentIsStillSeen) {
  Loop loop;
  auto [tx, rx] = runtime::watch_channel(std::string("idle"));
  tx.send("stop");
  { auto gone = std::move(tx); }
  auto first = loop.start(rx.changed());
  loop.settle();
  // An unseen value goes before the sender's end: the first wait answers true for "stop", and the
  // second, with nothing new left, answers false.
  EXPECT_TRUE(*first->value);
  EXPECT_EQ(rx.value(), "stop");
  auto second = loop.start(rx.changed());
  loop.settle();
  EXPECT_FALSE(*second->value);
}

TEST(Watch, OnlyTheLatestOfSeveralValuesIsSeenAndSubscribersStartCurrent) {
  auto [tx, rx] = runtime::watch_channel(1);
  tx.send(2);
  tx.send(3);
  // The new subscriber starts with 3 as already seen, while `rx` still has a change to notice.
  auto late = tx.subscribe();
  EXPECT_TRUE(rx.has_changed());
  EXPECT_FALSE(late.has_changed());
  // The 2 is skipped: a receiver reads the latest value, not a queue of them.
  EXPECT_EQ(rx.value_and_mark_seen(), 3);
  EXPECT_FALSE(rx.has_changed());
}

TEST(Watch, ACancelledWaitMarksNothingSeen) {
  Loop loop;
  auto [tx, rx] = runtime::watch_channel(0);
  auto waiting = loop.start(rx.changed());
  loop.settle();
  asio::post(loop.context, [&] {
    tx.send(1);
    waiting->cancel.emit(asio::cancellation_type::terminal);
  });
  loop.settle();
  EXPECT_TRUE(waiting->aborted());
  // The change must still be reported. Had the aborted wait marked it seen, the receiver would
  // miss the 1.
  EXPECT_TRUE(rx.has_changed());
}

TEST(Watch, RacesAgainstAnotherWaitWithTheOrOperator) {
  using namespace asio::experimental::awaitable_operators;
  Loop loop;
  auto [stop_tx, stop_rx] = runtime::watch_channel(false);
  auto [work_tx, work_rx] = runtime::oneshot<int>();
  auto raced = loop.start(
      [](runtime::WatchReceiver<bool>& stop, runtime::OneShotReceiver<int>& work) -> asio::awaitable<int> {
        // The operator cancels the loser, waits for it to end too, and answers a variant whose
        // index tells the winner: 0 for the stop, 1 for the work.
        auto first = co_await (stop.changed() || work.receive());
        co_return static_cast<int>(first.index());
      }(stop_rx, work_rx));
  loop.settle();
  stop_tx.send(true);
  loop.settle();
  ASSERT_TRUE(raced->done);
  EXPECT_EQ(*raced->value, 0);
  // The losing receive was cancelled and took nothing: the value sent now is still there.
  EXPECT_TRUE(work_tx.send(5));
  EXPECT_EQ(work_rx.try_receive(), 5);
}

TEST(OneShot, DeliversTheValueToAWaitingReceiver) {
  Loop loop;
  auto [tx, rx] = runtime::oneshot<std::string>();
  auto waiting = loop.start(rx.receive());
  loop.settle();
  EXPECT_FALSE(tx.is_closed());
  EXPECT_TRUE(tx.send("ack"));
  loop.settle();
  EXPECT_EQ(*waiting->value, "ack");
  // The slot serves one value. Once that is taken it reads Closed, not Empty, which means that a
  // value may still come.
  EXPECT_EQ(rx.try_receive(), std::unexpected(runtime::OneShotError::Closed));
}

TEST(OneShot, SenderDroppedWithoutSendingClosesTheSlot) {
  Loop loop;
  auto [tx, rx] = runtime::oneshot<int>();
  EXPECT_EQ(rx.try_receive(), std::unexpected(runtime::OneShotError::Empty));
  auto waiting = loop.start(rx.receive());
  loop.settle();
  { auto gone = std::move(tx); }
  loop.settle();
  // The receiver gets the close as an error value in its result; nothing is thrown into the task.
  EXPECT_EQ(*waiting->value, std::unexpected(runtime::OneShotError::Closed));
}

TEST(OneShot, SenderSeesThatTheReceiverIsGone) {
  auto [tx, rx] = runtime::oneshot<int>();
  { auto gone = std::move(rx); }
  EXPECT_TRUE(tx.is_closed());
  EXPECT_FALSE(tx.send(1));
}

// receive_until: one wait, woken by the value, the sender's end or the clock's alarm at the
// deadline; the alarm never outlives the wait.
TEST(OneShot, ReceiveUntilEndsWithTheFirstOfValueSendersEndAndDeadline) {
  enum class Event { value, drop, deadline_less_1ns, deadline, value_before_the_wait };
  const struct {
    Event event;
    std::optional<std::expected<int, runtime::OneShotError>> ends;  // none: still waiting
  } kCases[] = {
      {Event::value, 5},
      {Event::drop, std::unexpected(runtime::OneShotError::Closed)},
      {Event::deadline_less_1ns, std::nullopt},
      {Event::deadline, std::unexpected(runtime::OneShotError::TimedOut)},
      {Event::value_before_the_wait, 5},
  };
  for (const auto& c : kCases) {
    // All cases share one body, so failure messages carry the case's number, counted from 0: 3 is
    // the deadline reached exactly.
    const int n = static_cast<int>(c.event);
    Loop loop;
    runtime::ManualTimerClock clock;
    // The deadline is counted on the manual clock, so no case spends four real seconds.
    const auto deadline = clock.now() + 4s;
    auto [tx, rx] = runtime::oneshot<int>();
    if (c.event == Event::value_before_the_wait) tx.send(5);
    auto waiting = loop.start(rx.receive_until(clock, deadline));
    loop.settle();
    // A parked wait holds one alarm. A value that is already there ends the call without leaving
    // one.
    EXPECT_EQ(clock.sleepers(), c.event == Event::value_before_the_wait ? 0u : 1u) << n;
    if (c.event == Event::value) tx.send(5);
    if (c.event == Event::drop) {
      auto gone = std::move(tx);
    }
    // These two cases pin the limit: one nanosecond short leaves the task waiting, and the time
    // equal to the deadline ends it.
    if (c.event == Event::deadline_less_1ns) clock.set(deadline - 1ns);
    if (c.event == Event::deadline) clock.set(deadline);
    loop.settle();
    // For the case one nanosecond short, `ends` is empty, so this demands that the task is not
    // done and the checks below are skipped.
    ASSERT_EQ(waiting->done, c.ends.has_value()) << n;
    if (c.ends) {
      EXPECT_EQ(*waiting->value, *c.ends) << n;
      EXPECT_EQ(clock.sleepers(), 0u) << n;  // the alarm went with the wait
    }
  }
}

TEST(OneShot, ACancelledReceiveUntilTakesNothingAndLeavesNoAlarm) {
  Loop loop;
  runtime::ManualTimerClock clock;
  auto [tx, rx] = runtime::oneshot<int>();
  auto waiting = loop.start(rx.receive_until(clock, clock.now() + 4s));
  loop.settle();
  ASSERT_EQ(clock.sleepers(), 1u);
  asio::post(loop.context, [&] {
    tx.send(9);  // woken, but cancelled before it runs again
    waiting->cancel.emit(asio::cancellation_type::terminal);
  });
  loop.settle();
  EXPECT_TRUE(waiting->aborted());
  EXPECT_EQ(clock.sleepers(), 0u);
  // The wake-up did not consume the 9, so a cancelled wait can be followed by another receive
  // without loss.
  EXPECT_EQ(rx.try_receive(), 9);
}

TEST(UnboundedQueue, KeepsOrderFromADedicatedThreadAndEndsWhenSendersAreGone) {
  Loop loop;
  auto [tx, rx] = runtime::unbounded_queue<int>();
  auto drained = loop.start([](runtime::QueueReceiver<int>& q) -> asio::awaitable<std::vector<int>> {
    std::vector<int> got;
    while (auto v = co_await q.pop()) got.push_back(*v);
    co_return got;
  }(rx));
  loop.settle();
  // The sender moves into the thread's closure, so no usable sender stays behind in the test. One
  // left here would keep the queue open and the draining task waiting.
  std::jthread producer([sender = std::move(tx)] mutable {
    for (int i = 0; i < 20000; ++i) ASSERT_TRUE(sender.push(i));
  });
  producer.join();
  // The loop has not run since the receiver parked, so all 20000 values are queued by now and are
  // drained in one go.
  loop.context.run();
  ASSERT_TRUE(drained->done);
  ASSERT_EQ(drained->value->size(), 20000u);
  // Comparing each position with its index checks order, loss and duplicates together. ASSERT
  // stops at the first mismatch instead of reporting thousands.
  for (int i = 0; i < 20000; ++i) ASSERT_EQ((*drained->value)[static_cast<std::size_t>(i)], i);
}

TEST(UnboundedQueue, PushAfterTheReceiverIsGoneIsRefused) {
  auto [tx, rx] = runtime::unbounded_queue<std::string>();
  EXPECT_TRUE(tx.push("a"));
  EXPECT_EQ(rx.try_pop(), "a");
  // None from try_pop() means only that nothing is queued now; the sender is still there.
  EXPECT_EQ(rx.try_pop(), std::nullopt);
  { auto gone = std::move(rx); }
  EXPECT_FALSE(tx.push("b"));
}

TEST(BoundedQueue, ASenderWaitsForRoomAndIsReleasedWhenTheReceiverGoes) {
  Loop loop;
  auto [tx, rx] = runtime::bounded_queue<int>(2);
  auto send = [](runtime::BoundedSender<int>& q, int v) -> asio::awaitable<bool> {
    co_return co_await q.send(v);
  };
  auto first = loop.start(send(tx, 1));
  auto second = loop.start(send(tx, 2));
  auto third = loop.start(send(tx, 3));
  loop.settle();
  EXPECT_TRUE(first->done && second->done);
  EXPECT_FALSE(third->done);  // full: waits for room
  // Taking the 1 makes room for the waiting 3. The queue then holds 2 and 3 and is full again,
  // which is why the fourth send has to wait.
  EXPECT_EQ(rx.try_pop(), 1);
  loop.settle();
  ASSERT_TRUE(third->done);
  EXPECT_TRUE(*third->value);
  auto fourth = loop.start(send(tx, 4));
  loop.settle();
  EXPECT_FALSE(fourth->done);
  { auto gone = std::move(rx); }  // the waiting sender is told, and nothing is queued
  loop.settle();
  ASSERT_TRUE(fourth->done);
  EXPECT_FALSE(*fourth->value);
}

TEST(BoundedQueue, ReceiverTakesWhatIsLeftThenNone) {
  Loop loop;
  auto [tx, rx] = runtime::bounded_queue<int>(4);
  int v = 7;
  EXPECT_TRUE(tx.try_send(v));
  { auto gone = std::move(tx); }
  auto drained = loop.start([](runtime::BoundedReceiver<int>& q) -> asio::awaitable<std::vector<int>> {
    std::vector<int> got;
    while (auto value = co_await q.pop()) got.push_back(*value);
    co_return got;
  }(rx));
  loop.settle();
  ASSERT_TRUE(drained->done);
  // The 7 outlives its sender. The pop after it gives none, which ends the draining loop.
  EXPECT_EQ(*drained->value, std::vector<int>{7});
}

TEST(BoundedQueue, ReadyHookRingsForEveryValueQueuedAndForTheLastSenderOnly) {
  Loop loop;
  auto [tx, rx] = runtime::bounded_queue<int>(2);
  // The hook shares ownership of the counter, so a ring finds it alive however long the hook is
  // kept.
  auto rings = std::make_shared<int>(0);
  rx.set_ready_hook([rings] { ++*rings; });
  int v = 1;
  EXPECT_TRUE(tx.try_send(v));
  EXPECT_EQ(*rings, 1);
  // The awaited send must ring like try_send(). One of the two places is free, so it finishes
  // without waiting for a pop.
  auto sent = loop.start(
      [](runtime::BoundedSender<int>& q) -> asio::awaitable<bool> { co_return co_await q.send(2); }(tx));
  loop.settle();
  ASSERT_TRUE(sent->done);
  EXPECT_EQ(*rings, 2);
  v = 3;
  EXPECT_FALSE(tx.try_send(v));  // full: nothing queued, no ring
  EXPECT_EQ(rx.try_pop(), 1);    // taking rings nothing
  EXPECT_EQ(*rings, 2);
  auto copy = tx;
  { auto gone = std::move(copy); }  // a sender is left
  EXPECT_EQ(*rings, 2);
  { auto gone = std::move(tx); }  // the last one
  // Two values queued and the last sender's end make three rings; the refused send, the pop and
  // the dropped copy added none. The last ring tells a consumer that relies on the hook to look
  // again and find the senders gone.
  EXPECT_EQ(*rings, 3);
  EXPECT_TRUE(rx.senders_gone());
}

}  // namespace
