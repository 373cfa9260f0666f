// Blocking work handed off by tasks: reading and checking a whole file, a library call that waits.
// A task must never block a runtime worker; run_blocking runs the work on a small pool of named
// threads ("lf-blocking") beside the runtime and resumes the task with its result.
//
// Ownership: each io_context has one pool, made at its first use and stopped when the context is
// destroyed (Runtime::stop), so it is joined at the runtime's stop: work running then finishes
// (its stop token is requested, so work that looks at it ends at its next step), work still queued
// is dropped without running, and its task (destroyed with the context) never resumes. Blocking
// work must therefore never wait for a task of the same runtime.
//
// Thread safety: BlockingPool's members may be called from any thread, except that stop() (and
// the destructor) must not run on one of the pool's own threads.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/this_coro.hpp>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "runtime/oneshot.hpp"

namespace runtime {

class BlockingPool {
 public:
  // Starts `threads` (at least 1) threads named `name`.
  BlockingPool(std::string name, std::size_t threads);
  ~BlockingPool();  // stop()
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  // Queues `work`, which runs once on one of the threads with `stop`'s token; the pool requests
  // `stop` when it stops while the work runs. False (the work dropped at once) once stopped.
  bool submit(std::move_only_function<void(std::stop_token)> work, std::stop_source stop = {});

  // Takes no more work, drops the queued work, requests the stop of the running work and joins
  // the threads. Idempotent.
  void stop();

  // Work queued and not yet started (for tests).
  std::size_t queued() const;

 private:
  struct Item {
    std::move_only_function<void(std::stop_token)> work;
    std::stop_source stop;
  };
  void serve(std::stop_token token);

  mutable std::mutex mutex_;  // leaf; guards what follows, never held while work runs
  std::condition_variable_any wake_;
  std::deque<Item> queue_;
  bool stopped_ = false;
  std::vector<std::jthread> threads_;
};

// The pool of the execution context that `executor` belongs to (made at the first call).
BlockingPool& blocking_pool_of(const boost::asio::any_io_executor& executor);

namespace detail {

template <class T>
struct BlockingResult {
  std::optional<T> value;
  std::exception_ptr error;
};

// Requests the stop when the task leaves the scope, also when it unwinds because it was aborted.
struct StopWhenLeft {
  std::stop_source& source;
  ~StopWhenLeft() { source.request_stop(); }
};

}  // namespace detail

// Runs `work(stop_token)` on the calling task's pool and answers its result; an exception it
// throws is rethrown here. None when the pool had stopped or dropped the work. The token is
// requested when the task is aborted meanwhile (the work's result is then dropped) or the pool
// stops. Hand it a named object (`co_await run_blocking(std::move(job))`): g++ 12 destroys a
// lambda temporary written inside the co_await expression twice.
template <class F>
requires std::is_invocable_v<F&, std::stop_token>
    boost::asio::awaitable<std::optional<std::invoke_result_t<F&, std::stop_token>>> run_blocking(F work) {
  using T = std::invoke_result_t<F&, std::stop_token>;
  auto [sender, receiver] = oneshot<detail::BlockingResult<T>>();
  std::stop_source stop;
  const detail::StopWhenLeft stop_when_left{stop};
  const boost::asio::any_io_executor executor = co_await boost::asio::this_coro::executor;
  BlockingPool& pool = blocking_pool_of(executor);
  const bool queued = pool.submit(
      [work = std::move(work), sender = std::move(sender)](std::stop_token token) mutable {
        detail::BlockingResult<T> result;
        try {
          result.value.emplace(work(std::move(token)));
        } catch (...) {
          result.error = std::current_exception();
        }
        sender.send(std::move(result));
      },
      stop);
  if (!queued) co_return std::nullopt;
  auto got = co_await receiver.receive();
  if (!got) co_return std::nullopt;
  if (got->error) std::rethrow_exception(got->error);
  co_return std::move(got->value);
}

}  // namespace runtime
