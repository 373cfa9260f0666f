#include "core/panic_hook.hpp"

#include <semaphore.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <ctime>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "core/core.hpp"
#include "core/exit_steps.hpp"
#include "runtime/named_thread.hpp"
#include "runtime/panic.hpp"

namespace core {

namespace {

// The process-wide reference to the Core. Constant-initialised, so it exists before any panic can
// look at it; `g_core_registered` tells whether it was ever filled.
std::mutex g_core_mutex;
std::weak_ptr<Core> g_core;
std::atomic<bool> g_core_registered{false};

// One parked "dmx-safe" thread and what it is handed. Never freed: a panicking thread that gave up
// waiting may still be returning from its wait on `done` when the thread posts it.
struct Standby {
  sem_t wake{};
  sem_t done{};
  std::shared_ptr<Core> core;  // written by the panicking thread before `wake` is posted
  // Set, before `wake` is posted, by whoever took this standby out of `g_ready` to end it
  // unused (a newer standby replaced it, or the process exits).
  std::atomic<bool> quit{false};
  Standby* next_used = nullptr;
};

std::atomic<Standby*> g_ready{nullptr};  // the thread the next panic wakes
std::atomic<Standby*> g_used{nullptr};   // served ones, kept reachable
std::atomic<runtime::PanicAction> g_previous_action{nullptr};
std::atomic<std::int64_t> g_emergency_wait_ns{std::chrono::nanoseconds(kEmergencyWait).count()};

// Takes `s` (already out of `g_ready`) off duty: its thread wakes and ends without serving.
void retire_standby(Standby* s) noexcept {
  s->quit.store(true);
  ::sem_post(&s->wake);
}

// The owner of every "dmx-safe" thread: at process exit it retires the ready one and joins them
// all (a thread serving a panic then finishes that first). A process forked from this one has
// none of these threads: its copy is left alone.
class StandbyThreads {
 public:
  ~StandbyThreads() {
    std::vector<std::jthread>* threads = nullptr;
    {
      std::lock_guard lock(mutex_);
      closing_ = true;
      // In a forked process the threads are not there to join: the list stays reachable as it is.
      if (::getpid() != owner_pid_) return;
      threads = std::exchange(threads_, nullptr);
    }
    if (threads == nullptr) return;
    if (Standby* s = g_ready.exchange(nullptr)) retire_standby(s);
    delete threads;  // joins
  }

  // Starts the thread of `s` and makes it the ready one, unless the process is exiting. Answers
  // whether it did; a standby it replaced is retired.
  bool start(Standby* s, std::move_only_function<void(std::stop_token)> body) {
    std::lock_guard lock(mutex_);
    if (owner_pid_ == 0) owner_pid_ = ::getpid();
    if (closing_ || ::getpid() != owner_pid_) return false;
    if (threads_ == nullptr) threads_ = new std::vector<std::jthread>;
    threads_->push_back(runtime::start_named_thread("dmx-safe", std::move(body)));
    // A thread left over from an earlier start (install_panic_hook after a test's own start) ends.
    if (Standby* old = g_ready.exchange(s)) retire_standby(old);
    return true;
  }

 private:
  std::mutex mutex_;                              // leaf
  std::vector<std::jthread>* threads_ = nullptr;  // made at the first start
  bool closing_ = false;
  pid_t owner_pid_ = 0;
};

StandbyThreads g_standby_threads;

void start_standby() noexcept;

// Served or retired, a standby stays reachable (see Standby).
void keep_used(Standby* s) {
  s->next_used = g_used.load();
  while (!g_used.compare_exchange_weak(s->next_used, s)) {
  }
}

void serve(Standby* s) {
  const runtime::PanicSafeThread safe;
  while (::sem_wait(&s->wake) != 0 && errno == EINTR) {
  }
  if (!s->quit.load()) {
    // The successor first, so that a panic elsewhere while this one works finds a thread.
    start_standby();
    std::shared_ptr<Core> core = std::move(s->core);
    if (core) safety_dmx_safe_now(*core);
    ::sem_post(&s->done);
  }
  keep_used(s);
}

void start_standby() noexcept {
  auto* s = new (std::nothrow) Standby;
  if (s == nullptr) return;
  if (::sem_init(&s->wake, 0, 0) != 0 || ::sem_init(&s->done, 0, 0) != 0) {
    delete s;
    return;
  }
  bool started = false;
  try {
    started = g_standby_threads.start(s, [s](std::stop_token) { serve(s); });
  } catch (...) {
  }
  if (!started) {
    ::sem_destroy(&s->wake);
    ::sem_destroy(&s->done);
    delete s;
  }
}

void on_panic(const runtime::PanicInfo& info) noexcept {
  emergency_dmx_safe();
  if (const runtime::PanicAction previous = g_previous_action.load()) previous(info);
}

}  // namespace

void register_global_core(const std::shared_ptr<Core>& core) {
  std::weak_ptr<Core> dropped;  // released after the lock
  {
    std::lock_guard lock(g_core_mutex);
    dropped = std::exchange(g_core, core);
  }
  g_core_registered.store(true);
}

void install_panic_hook() {
  static std::once_flag once;
  std::call_once(once, [] {
    start_standby();
    g_previous_action.store(runtime::set_panic_action(on_panic));
    runtime::install_fatal_handlers();
  });
}

void emergency_dmx_safe() noexcept {
  if (!g_core_registered.load()) return;
  std::shared_ptr<Core> core;
  {
    std::unique_lock lock(g_core_mutex, std::try_to_lock);
    if (!lock.owns_lock()) return;
    core = g_core.lock();
  }
  if (!core) return;
  Standby* s = g_ready.exchange(nullptr);
  if (s == nullptr) return;
  s->core = std::move(core);
  ::sem_post(&s->wake);
  timespec deadline{};
  ::clock_gettime(CLOCK_MONOTONIC, &deadline);
  constexpr long kNanos = 1'000'000'000L;
  const long wait_ns = static_cast<long>(g_emergency_wait_ns.load());
  deadline.tv_sec += wait_ns / kNanos;
  deadline.tv_nsec += wait_ns % kNanos;
  if (deadline.tv_nsec >= kNanos) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= kNanos;
  }
  while (::sem_clockwait(&s->done, CLOCK_MONOTONIC, &deadline) != 0 && errno == EINTR) {
  }
}

void set_emergency_wait(std::chrono::milliseconds wait) noexcept {
  g_emergency_wait_ns.store(std::chrono::nanoseconds(wait).count());
}

void safety_dmx_safe_now(Core& core) {
  core.exit_steps->run_safe_steps();
}

}  // namespace core
