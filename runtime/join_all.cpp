#include "runtime/join_all.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <exception>
#include <utility>

namespace runtime {

namespace asio = boost::asio;

namespace {

// What the lanes of one for_each_bounded share; touched only on the lanes' strand.
struct BoundedItems {
  std::size_t count = 0;
  std::size_t next = 0;
  std::move_only_function<asio::awaitable<void>(std::size_t)> run;
  std::exception_ptr failure;  // the first exception an item threw
};

// Takes the next index while there is one and nothing has failed.
asio::awaitable<void> bounded_lane(BoundedItems* items) {
  while (!items->failure && items->next < items->count) {
    const std::size_t i = items->next++;
    try {
      co_await items->run(i);
    } catch (...) {
      if (!items->failure) items->failure = std::current_exception();
    }
  }
}

// Runs on the tasks' strand. The group is started and completed there: its launch still reads the
// group after starting the last task, and a completion run by another worker meanwhile would resume
// the awaiting coroutine, which frees the group. On the strand that completion waits until the launch
// has returned.
asio::awaitable<void> join_on_strand(std::vector<asio::awaitable<void>> tasks) {
  const asio::any_io_executor strand = co_await asio::this_coro::executor;
  using Op = decltype(asio::co_spawn(strand, std::declval<asio::awaitable<void>>(), asio::deferred));
  std::vector<Op> ops;
  ops.reserve(tasks.size());
  for (auto& task : tasks) ops.push_back(asio::co_spawn(strand, std::move(task), asio::deferred));
  auto [order, errors] = co_await asio::experimental::make_parallel_group(std::move(ops))
                             .async_wait(asio::experimental::wait_for_all(), asio::use_awaitable);
  (void)order;
  for (const auto& error : errors) {
    if (error) std::rethrow_exception(error);
  }
}

}  // namespace

asio::awaitable<void> join_all(std::vector<asio::awaitable<void>> tasks) {
  if (tasks.empty()) co_return;
  // The one rule: a strand over whatever the caller runs on (a strand or the bare pool).
  const asio::any_io_executor strand = asio::make_strand(co_await asio::this_coro::executor);
  co_await asio::co_spawn(strand, join_on_strand(std::move(tasks)), asio::use_awaitable);
}

asio::awaitable<void> for_each_bounded(std::size_t count, std::size_t bound,
                                       std::move_only_function<asio::awaitable<void>(std::size_t)> run) {
  if (count == 0) co_return;
  BoundedItems items;
  items.count = count;
  items.run = std::move(run);
  std::vector<asio::awaitable<void>> lanes;
  const std::size_t n = std::min(std::max<std::size_t>(bound, 1), count);
  lanes.reserve(n);
  for (std::size_t i = 0; i < n; ++i) lanes.push_back(bounded_lane(&items));
  co_await join_all(std::move(lanes));
  if (items.failure) std::rethrow_exception(items.failure);
}

}  // namespace runtime
