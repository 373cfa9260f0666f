// The waiting mechanism under every primitive of the runtime (channels, watches, one-shot slots,
// queues, manual clocks, task handles): a mutex with the tasks parked on the state it guards.
//
// A primitive keeps its state in a class derived from Parking, held by std::shared_ptr. A task
// that finds nothing to take parks with park_unless(); whoever changes the state calls
// take_parked() under the mutex and lets the returned Wakeups go after unlocking, which resumes
// every parked task on its own executor; each then looks at the state again. Any thread may change
// the state and wake tasks, also a thread that is not part of any runtime.
//
// Cancellation: a parked task whose cancellation slot fires (an aborted task, the losing branch of
// a `||`) resumes with operation_aborted, thrown as boost::system::system_error. A park that was
// already woken when the cancellation came also throws, so a cancelled wait never goes on to take
// a value: the primitives are cancel-safe.
//
// Shutdown: a task parked here keeps the state alive and the state keeps the task. When the
// io_context the task runs on is destroyed, the tasks of that context still parked are destroyed
// without being resumed (their frames unwind), so neither leaks nor outlives its context. A
// wake-up already taken by another thread (between take_parked() and its post) is in flight: the
// context's destruction waits until it has been posted, so no wake-up ever reaches a destroyed
// context.
//
// Fairness: a receive that finds a value ready returns without suspending, and Asio runs such an
// await inline, so a consumer that never runs dry would never give its worker back (starving the
// worker's other tasks, and keeping Runtime::stop() waiting for ever). Each receiving end counts
// its receives in a row that did not suspend (ReadyStreak) and yields to the scheduler at a
// bounded interval.
//
// Hand-over: a change that hands work to the task it wakes and then waits itself (a request put
// in a queue, a reply sent back) may ask for Handoff::this_worker. The woken task then runs on the
// waking thread once the step running there ends, instead of on whichever worker is free: no idle
// worker is woken for it, which on a busy machine costs more than the work handed over. A task
// whose last step is still ending on another worker at that moment is run there, but never before
// the waking step has ended. It applies only on a worker of the woken task's own runtime; from any
// other thread the wake is as usual.
//
// Handoff::at_once goes one step further for a waker that has nothing left to do before the woken
// task's turn (a reader answering the command that waits for the reply): on a worker of the woken
// task's runtime whose strand is free, the woken task's step runs inside the wake, before the
// waking call returns, with no trip through the scheduler's queue. A task of the strand the waker
// runs on (another branch of the same task) also runs inside the wake. When the woken task's strand
// is busy on another worker, the step runs there once that worker leaves it; from a thread outside
// the runtime the wake is as usual. The waker must hold no lock that the woken task may take, and
// must expect what the woken task does next (more wakes, a write, its end) to happen inside the
// call.
//
// Internal to the runtime module; the public primitives are the interface.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/system/error_code.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace runtime {

// Where a woken task resumes (see Hand-over above).
enum class Handoff : std::uint8_t {
  any_worker,   // on whichever worker of its runtime takes it first; an idle one is woken for it
  this_worker,  // on the waking worker after its running step; elsewhere as any_worker
  at_once,      // inside the wake when the woken task's strand is free on this worker (see above)
};

}  // namespace runtime

namespace runtime::detail {

class ParkService;

// The completion of one parked task, posted to the task's executor when it is run.
class ParkedTask {
 public:
  using Resume = std::move_only_function<void(boost::system::error_code)>;
  ParkedTask(Resume handler, boost::asio::any_io_executor executor);
  ParkedTask(ParkedTask&& other) noexcept;
  ParkedTask& operator=(ParkedTask&& other) noexcept;
  ParkedTask(const ParkedTask&) = delete;
  ParkedTask& operator=(const ParkedTask&) = delete;
  ~ParkedTask();

  // Queues the resumption with `ec` as `how` says; the object is empty afterwards.
  void resume(boost::system::error_code ec, Handoff how = Handoff::any_worker);

 private:
  friend class Parking;
  // Counts this task as a wake-up in flight of `service` until it is resumed or destroyed.
  void set_in_flight(ParkService* service);
  void release();

  Resume handler_;
  boost::asio::any_io_executor work_;  // tracks outstanding work until resumed
  ParkService* in_flight_ = nullptr;
};

// Tasks taken from a Parking; resumes them all when destroyed (after the caller unlocked).
class Wakeups {
 public:
  Wakeups() = default;
  Wakeups(std::vector<ParkedTask> tasks, Handoff how) : tasks_(std::move(tasks)), how_(how) {}
  Wakeups(Wakeups&&) noexcept = default;
  Wakeups& operator=(Wakeups&& other) noexcept;
  Wakeups(const Wakeups&) = delete;
  Wakeups& operator=(const Wakeups&) = delete;
  ~Wakeups() { resume_all(); }

  void resume_all();

 private:
  std::vector<ParkedTask> tasks_;
  Handoff how_ = Handoff::any_worker;
};

// Receives in a row that found their value ready, for one receiving end (see Fairness above).
class ReadyStreak {
 public:
  static constexpr std::uint32_t kLimit = 64;

  // Called at the start of each receive: true once kLimit receives in a row did not suspend; the
  // caller then yields (yield_to_scheduler) before looking at its state.
  bool yield_due() {
    if (run_ < kLimit) {
      ++run_;
      return false;
    }
    run_ = 0;
    return true;
  }
  // The receive parked (went through the scheduler).
  void suspended() { run_ = 0; }

 private:
  std::uint32_t run_ = 0;
};

// Lets the calling task go behind every handler queued on its executor. Throws
// boost::system::system_error(operation_aborted) when the task is cancelled.
boost::asio::awaitable<void> yield_to_scheduler();

class Parking : public std::enable_shared_from_this<Parking> {
 public:
  Parking() = default;
  virtual ~Parking();
  Parking(const Parking&) = delete;
  Parking& operator=(const Parking&) = delete;

  // Guards the derived state and the parked tasks. Held only for short, non-blocking work.
  std::mutex mutex;

  // Parks the calling task until the next take_parked(), unless `ready` (called with `mutex`
  // held) is already true; then it resumes at once. The caller re-checks its state afterwards.
  // Throws boost::system::system_error(operation_aborted) when the task is cancelled.
  boost::asio::awaitable<void> park_unless(std::function<bool()> ready);

  // Takes every parked task, to be resumed as `how` says. Call with `mutex` held; destroy the
  // result after unlocking.
  [[nodiscard]] Wakeups take_parked(Handoff how = Handoff::any_worker);

  // Number of tasks parked now. Call with `mutex` held.
  std::size_t parked_count() const { return parked_.size(); }

 private:
  friend class ParkService;
  struct Entry {
    std::uint64_t id;
    ParkService* service;
    ParkedTask task;
  };

  void start_park(ParkedTask::Resume handler, boost::asio::cancellation_slot slot,
                  const boost::asio::any_io_executor& executor, ParkService& service,
                  const std::function<bool()>& ready);
  void cancel(std::uint64_t id);
  // Removes the entries of `service`; called by it at shutdown.
  std::vector<Entry> take_entries_of(const ParkService* service);

  std::vector<Entry> parked_;
  std::atomic<std::uint64_t> next_id_{1};
};

// One end (sender or receiver) of a primitive: it holds the shared state and gives up its hold in
// Derived::drop(), which the derived destructor calls and a move assignment calls first. A
// moved-from end is empty (drop() must accept that) and must not be used otherwise.
template <class Derived, class State>
class End {
 protected:
  End() = default;
  explicit End(std::shared_ptr<State> state) : state_(std::move(state)) {}
  End(End&&) noexcept = default;
  End& operator=(End&& other) noexcept {
    if (this != &other) {
      static_cast<Derived*>(this)->drop();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  End(const End&) = default;
  End& operator=(const End&) = default;
  ~End() = default;

  std::shared_ptr<State> state_;
};

}  // namespace runtime::detail
