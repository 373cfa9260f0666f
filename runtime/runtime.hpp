// The shared task runtime: one io_context run by a small pool of worker threads, started when the
// Runtime is built and stopped once. Every service of the program runs its tasks here.
//
// A task is a C++20 coroutine (boost::asio::awaitable<void>) started with spawn(); each task runs
// on its own strand, so its code never runs on two threads at once, while different tasks run in
// parallel. Aborting a task emits terminal cancellation into it: the wait it is parked in (a
// channel, a timer, a socket operation) ends with operation_aborted, thrown inside the task, and
// every later co_await throws the same, so the task unwinds. A task that is not waiting is
// aborted at its next wait. Nothing is ever killed.
//
// Dropping a TaskHandle does not stop its task (the task is detached).
//
// stop() ends the runtime: the workers finish the handler they are in and exit, and every task
// that has not ended is destroyed where it waits (its frame unwinds; code after its current wait
// does not run). Executors taken from the runtime must not be used after stop().
//
// Thread safety: every member of Runtime and TaskHandle may be called from any thread, except
// that the Runtime must not be stopped or destroyed from one of its own workers.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <cstddef>
#include <memory>
#include <string>

namespace runtime {

namespace detail {
class TaskState;
}

enum class TaskOutcome {
  Completed,  // the coroutine returned
  Aborted,    // it ended after abort() (or was destroyed by Runtime::stop)
  Failed,     // an exception other than the abort's left it; see TaskHandle::failure()
};

class TaskHandle {
 public:
  TaskHandle() = default;  // no task: finished() is true, abort() does nothing

  // Asks the task to stop (see above). No effect once it has ended. Returns at once.
  void abort() const;

  bool finished() const;

  // Waits until the task has ended and answers how.
  boost::asio::awaitable<TaskOutcome> join() const;

  // The exception text of a Failed task; empty otherwise.
  std::string failure() const;

 private:
  friend class Runtime;
  explicit TaskHandle(std::shared_ptr<detail::TaskState> state) : state_(std::move(state)) {}
  std::shared_ptr<detail::TaskState> state_;
};

class Runtime {
 public:
  // Two to four workers, after the machine's cores.
  static std::size_t default_thread_count();

  explicit Runtime(std::size_t threads = default_thread_count());
  ~Runtime();  // stop()
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // The io_context's executor (not a strand). Valid until stop().
  boost::asio::any_io_executor executor() const;

  // Starts `task` on a strand of its own. After stop() the task is not started and the handle
  // reports Aborted.
  TaskHandle spawn(boost::asio::awaitable<void> task);

  // Idempotent; the runtime cannot be started again.
  void stop();
  bool stopped() const;

  std::size_t thread_count() const;

  // True on one of this runtime's worker threads.
  bool on_worker_thread() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Runs `task` on the runtime and blocks the calling thread until it ends; its result is returned
// and its exception rethrown here. For start-up, shutdown and tests: never call it from a worker
// of `rt` (it would wait on itself).
template <class T>
T block_on(Runtime& rt, boost::asio::awaitable<T> task) {
  return boost::asio::co_spawn(rt.executor(), std::move(task), boost::asio::use_future).get();
}

}  // namespace runtime
