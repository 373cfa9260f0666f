#include "runtime/runtime.hpp"

#include "runtime/named_thread.hpp"
#include "runtime/panic.hpp"
#include "runtime/park.hpp"

#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include <algorithm>
#include <exception>
#include <optional>
#include <thread>
#include <vector>

namespace asio = boost::asio;

namespace runtime {

namespace detail {

// Shared by the handle(s), the task's completion handler and (weakly) the runtime.
class TaskState : public Parking {
 public:
  // Guarded by `mutex`.
  asio::any_io_executor strand;  // empty once the task ended or the runtime stopped
  bool done = false;
  bool abort_requested = false;
  TaskOutcome outcome = TaskOutcome::Completed;
  std::string failure;

  // Emitted only on the task's strand (co_spawn emits straight into the task, no dispatch).
  asio::cancellation_signal signal;

  void finish(std::exception_ptr error) {
    Wakeups wake;
    std::string failed;
    {
      std::lock_guard lock(mutex);
      if (done) return;
      done = true;
      if (!error) {
        outcome = TaskOutcome::Completed;
      } else if (abort_requested) {
        outcome = TaskOutcome::Aborted;
      } else {
        outcome = TaskOutcome::Failed;
        try {
          std::rethrow_exception(error);
        } catch (const std::exception& e) {
          failure = e.what();
        } catch (...) {
          failure = "unknown exception";
        }
        failed = failure;
      }
      strand = asio::any_io_executor();
      wake = take_parked();
    }
    // An exception nobody caught is a panic; reported with no lock held (the panic action may
    // wait a little for its work).
    if (outcome == TaskOutcome::Failed && error) report_task_panic(PanicSource::task, failed);
  }

  // For a runtime that stops (or has stopped) with the task not ended.
  Wakeups mark_dropped() {
    std::lock_guard lock(mutex);
    strand = asio::any_io_executor();
    if (done) return {};
    done = true;
    outcome = TaskOutcome::Aborted;
    return take_parked();
  }
};

// The completion of a spawned task. It exposes the task's cancellation slot directly (not through
// bind_cancellation_slot) so that co_spawn keeps no executor in the slot: the state may outlive
// the runtime's io_context, and so must everything it holds.
struct TaskCompletion {
  std::shared_ptr<TaskState> state;

  using cancellation_slot_type = asio::cancellation_slot;
  cancellation_slot_type get_cancellation_slot() const noexcept { return state->signal.slot(); }

  void operator()(std::exception_ptr error) const { state->finish(error); }
};

}  // namespace detail

void TaskHandle::abort() const {
  if (!state_) return;
  std::lock_guard lock(state_->mutex);
  if (state_->done || !state_->strand) return;
  state_->abort_requested = true;
  // Posted under the lock: Runtime::stop clears the strand under the same lock before the
  // io_context goes away, so the strand is alive here.
  asio::post(state_->strand, [state = state_] { state->signal.emit(asio::cancellation_type::terminal); });
}

bool TaskHandle::finished() const {
  if (!state_) return true;
  std::lock_guard lock(state_->mutex);
  return state_->done;
}

asio::awaitable<TaskOutcome> TaskHandle::join() const {
  if (!state_) co_return TaskOutcome::Completed;
  auto state = state_;
  co_await state->park_unless([&state] { return state->done; });
  std::lock_guard lock(state->mutex);
  co_return state->outcome;
}

std::string TaskHandle::failure() const {
  if (!state_) return {};
  std::lock_guard lock(state_->mutex);
  return state_->failure;
}

namespace {
thread_local const void* current_runtime = nullptr;
}

struct Runtime::Impl {
  std::unique_ptr<asio::io_context> context;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
  mutable std::mutex mutex;  // guards what follows; never held while running handlers
  // Filled once by the constructor, taken (to be joined) when stop() begins.
  std::vector<std::jthread> threads;
  bool stopped = false;
  std::vector<std::weak_ptr<detail::TaskState>> tasks;
  std::size_t prune_at = 64;

  void worker() {
    current_runtime = this;
    for (;;) {
      try {
        context->run();
        return;
      } catch (const std::exception& e) {
        // A plain handler (not a task: co_spawn catches those) threw; keep serving the rest.
        report_task_panic(PanicSource::handler, e.what());
      } catch (...) {
        report_task_panic(PanicSource::handler, {});
      }
    }
  }
};

std::size_t Runtime::default_thread_count() {
  return std::clamp<std::size_t>(std::thread::hardware_concurrency(), 2, 4);
}

Runtime::Runtime(std::size_t threads) : impl_(std::make_unique<Impl>()) {
  threads = std::max<std::size_t>(threads, 1);
  impl_->context = std::make_unique<asio::io_context>(static_cast<int>(threads));
  impl_->work.emplace(impl_->context->get_executor());
  impl_->threads.reserve(threads);
  for (std::size_t i = 0; i < threads; ++i) {
    impl_->threads.push_back(
        start_named_thread("lf-runtime", [impl = impl_.get()](std::stop_token) { impl->worker(); }));
  }
}

Runtime::~Runtime() {
  stop();
}

asio::any_io_executor Runtime::executor() const {
  std::lock_guard lock(impl_->mutex);
  if (impl_->stopped) return {};
  return impl_->context->get_executor();
}

bool Runtime::start_on_context(std::move_only_function<void(const asio::any_io_executor&)> start) {
  std::lock_guard lock(impl_->mutex);
  if (impl_->stopped) return false;
  // A strand of its own, as for a spawned task: what the task starts on its executor (the
  // branches of an awaitable operator, a parallel group) never runs beside it on another worker.
  start(asio::make_strand(impl_->context->get_executor()));
  return true;
}

namespace {

// A task that first hops through its strand's queue. co_spawn starts a task by dispatch, which runs
// its first step at once when spawn() is called on one of the runtime's own threads, and spawn()
// holds the runtime's lock then: task code that reached the runtime (its executor, another spawn)
// would wait on itself. After the hop the task runs only once spawn() has returned.
asio::awaitable<void> started_after_spawn(asio::awaitable<void> task) {
  auto executor = co_await asio::this_coro::executor;
  co_await asio::post(executor, asio::use_awaitable);
  co_await std::move(task);
}

}  // namespace

TaskHandle Runtime::spawn(asio::awaitable<void> task) {
  auto state = std::make_shared<detail::TaskState>();
  // Held across co_spawn (which runs no task code here: the task starts with a hop through its
  // strand) so that stop() cannot destroy the context in between.
  std::lock_guard lock(impl_->mutex);
  if (impl_->stopped) {
    state->mark_dropped();
    return TaskHandle(std::move(state));
  }
  if (impl_->tasks.size() >= impl_->prune_at) {
    std::erase_if(impl_->tasks, [](const auto& weak) { return weak.expired(); });
    impl_->prune_at = std::max<std::size_t>(64, impl_->tasks.size() * 2);
  }
  impl_->tasks.push_back(state);
  asio::any_io_executor strand = asio::make_strand(impl_->context->get_executor());
  {
    std::lock_guard state_lock(state->mutex);
    state->strand = strand;
  }
  asio::co_spawn(strand, started_after_spawn(std::move(task)), detail::TaskCompletion{state});
  return TaskHandle(std::move(state));
}

void Runtime::stop() {
  std::vector<std::weak_ptr<detail::TaskState>> tasks;
  std::vector<std::jthread> threads;
  {
    std::lock_guard lock(impl_->mutex);
    if (impl_->stopped) return;
    impl_->stopped = true;
    tasks.swap(impl_->tasks);
    threads.swap(impl_->threads);
  }
  impl_->work.reset();
  impl_->context->stop();
  for (auto& thread : threads) thread.join();
  for (auto& weak : tasks) {
    if (auto state = weak.lock()) state->mark_dropped();
  }
  // Destroying the context destroys every task still waiting in it (queued, on a timer, parked
  // on a primitive).
  impl_->context.reset();
}

bool Runtime::stopped() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->stopped;
}

std::size_t Runtime::thread_count() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->threads.size();
}

bool Runtime::on_worker_thread() const {
  return current_runtime == impl_.get();
}

}  // namespace runtime
