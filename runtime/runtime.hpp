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
// does not run). Executors taken from the runtime must not be used after stop(). After stop()
// every operation reports the aborted state: spawn() answers a handle of an Aborted task,
// block_on() throws operation_aborted, executor() is empty and thread_count() is 0.
//
// Thread safety: every member of Runtime and TaskHandle may be called from any thread, except
// that the Runtime must not be stopped or destroyed from one of its own workers.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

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

  // The io_context's executor (not a strand). Valid until stop(); empty once stopped.
  boost::asio::any_io_executor executor() const;

  // Starts `task` on a strand of its own. After stop() the task is not started and the handle
  // reports Aborted.
  TaskHandle spawn(boost::asio::awaitable<void> task);

  // Idempotent; the runtime cannot be started again.
  void stop();
  bool stopped() const;

  // The workers; 0 once stop() has begun.
  std::size_t thread_count() const;

  // True on one of this runtime's worker threads.
  bool on_worker_thread() const;

 private:
  template <class T>
  friend T block_on(Runtime& rt, boost::asio::awaitable<T> task);

  // Calls `start` with a new strand of the io_context, unless the runtime has stopped (then
  // false); stop() cannot destroy the context while `start` runs, which must only queue work.
  bool start_on_context(std::move_only_function<void(const boost::asio::any_io_executor&)> start);

  struct Impl;
  std::unique_ptr<Impl> impl_;
};

namespace detail {

// How a block_on() task ended, handed from the runtime to the blocked thread under a mutex. The
// outcome stays in here until the blocked thread takes it, so an exception crosses threads only
// through this lock.
template <class T>
struct BlockedOn {
  std::mutex mutex;
  std::condition_variable ended;
  bool done = false;  // the task returned or threw, or was destroyed (the runtime stopped)
  std::exception_ptr error;
  std::conditional_t<std::is_void_v<T>, bool, std::optional<T>> value{};  // (void: true once returned)
};

// The completion handler of a block_on() task. Destroyed without being called (the runtime
// stopped while the task waited), it ends the wait with no outcome.
template <class T>
class BlockedOnHandler {
 public:
  explicit BlockedOnHandler(std::shared_ptr<BlockedOn<T>> state) : state_(std::move(state)) {}
  BlockedOnHandler(BlockedOnHandler&&) noexcept = default;
  BlockedOnHandler& operator=(BlockedOnHandler&&) = delete;
  ~BlockedOnHandler() {
    if (state_) end([](BlockedOn<T>&) {});
  }

  void operator()(std::exception_ptr error) requires std::is_void_v<T> {
    end([&error](BlockedOn<T>& s) {
      s.error = std::move(error);
      s.value = !s.error;
    });
  }
  template <class U = T>
  void operator()(std::exception_ptr error, U value) requires(!std::is_void_v<T>) {
    end([&error, &value](BlockedOn<T>& s) {
      s.error = std::move(error);
      if (!s.error) s.value.emplace(std::move(value));
    });
  }

 private:
  template <class F>
  void end(F&& record) {
    auto state = std::move(state_);
    std::lock_guard lock(state->mutex);
    record(*state);
    state->done = true;
    state->ended.notify_all();
  }

  std::shared_ptr<BlockedOn<T>> state_;
};

}  // namespace detail

// Runs `task` on the runtime, on a strand of its own as a spawned task, and blocks the calling
// thread until it ends; its result is returned and its exception rethrown here. When the
// runtime has stopped, or stops before the task ended (the task is destroyed where it waits),
// throws boost::system::system_error(operation_aborted).
// For start-up, shutdown and tests: never call it from a worker of `rt` (it would wait on itself).
template <class T>
T block_on(Runtime& rt, boost::asio::awaitable<T> task) {
  auto state = std::make_shared<detail::BlockedOn<T>>();
  const bool started = rt.start_on_context([&task, &state](const boost::asio::any_io_executor& executor) {
    boost::asio::co_spawn(executor, std::move(task), detail::BlockedOnHandler<T>(state));
  });
  if (!started) throw boost::system::system_error(boost::asio::error::operation_aborted);
  std::unique_lock lock(state->mutex);
  state->ended.wait(lock, [&state] { return state->done; });
  if (std::exception_ptr error = std::exchange(state->error, nullptr)) {
    lock.unlock();
    std::rethrow_exception(error);
  }
  if (!state->value) throw boost::system::system_error(boost::asio::error::operation_aborted);
  if constexpr (!std::is_void_v<T>) return std::move(*state->value);
}

}  // namespace runtime
