// Fan-out inside one task: join_all runs a set of coroutines at once and waits until every one has
// ended; for_each_bounded runs one coroutine per item with at most N of them at once.
//
// Strands: the coroutines always run on a strand made over the caller's executor. On a caller
// that runs on a strand (every task spawned on the runtime, block_on's task) that strand runs its
// handlers inside the caller's, so they never run beside the caller's other work either; on a
// caller on the bare thread pool it is the one strand they share. Either way they never run on two
// threads at once and need no lock between them or with the suspended caller.
//
// Cancelling the caller cancels every coroutine still running (and for_each_bounded starts no
// further item). When coroutines end with an exception, join_all rethrows the first in list order
// and for_each_bounded the first thrown, once all of them have ended.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <functional>
#include <iterator>
#include <ranges>
#include <utility>
#include <vector>

namespace runtime {

boost::asio::awaitable<void> join_all(std::vector<boost::asio::awaitable<void>> tasks);

// Runs `run(0)` ... `run(count - 1)` at most `bound` (0 counts as 1) at a time: a freed place goes
// at once to the next index in order. After an item has thrown no further item is started.
// `run` is kept alive until every item has ended.
boost::asio::awaitable<void> for_each_bounded(
    std::size_t count, std::size_t bound,
    std::move_only_function<boost::asio::awaitable<void>(std::size_t)> run);

// The same over the elements of `items` (which must outlive the call): `fn(element&)` each.
template <std::ranges::random_access_range Range, class Fn>
requires std::ranges::sized_range<Range> boost::asio::awaitable<void> for_each_bounded(Range& items,
                                                                                       std::size_t bound,
                                                                                       Fn fn) {
  return for_each_bounded(
      std::ranges::size(items), bound, [&items, fn = std::move(fn)](std::size_t i) mutable {
        return fn(std::ranges::begin(items)[static_cast<std::ranges::range_difference_t<Range>>(i)]);
      });
}

}  // namespace runtime
