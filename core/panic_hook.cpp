#include "core/panic_hook.hpp"

#include <pthread.h>
#include <semaphore.h>

#include <atomic>
#include <cerrno>
#include <ctime>
#include <mutex>
#include <thread>

#include "core/core.hpp"
#include "core/exit_steps.hpp"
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
  Standby* next_used = nullptr;
};

std::atomic<Standby*> g_ready{nullptr};  // the thread the next panic wakes
std::atomic<Standby*> g_used{nullptr};   // served ones, kept reachable
std::atomic<runtime::PanicAction> g_previous_action{nullptr};

void start_standby() noexcept;

void serve(Standby* s) {
  const runtime::PanicSafeThread safe;
  while (::sem_wait(&s->wake) != 0 && errno == EINTR) {
  }
  // The successor first, so that a panic elsewhere while this one works finds a thread.
  start_standby();
  std::shared_ptr<Core> core = std::move(s->core);
  if (core) safety_dmx_safe_now(*core);
  ::sem_post(&s->done);
  core.reset();
  s->next_used = g_used.load();
  while (!g_used.compare_exchange_weak(s->next_used, s)) {
  }
}

void start_standby() noexcept {
  auto* s = new (std::nothrow) Standby;
  if (s == nullptr) return;
  if (::sem_init(&s->wake, 0, 0) != 0 || ::sem_init(&s->done, 0, 0) != 0) {
    delete s;
    return;
  }
  try {
    std::thread thread([s] {
      (void)::pthread_setname_np(::pthread_self(), "dmx-safe");
      runtime::ensure_signal_stack();
      serve(s);
    });
    thread.detach();
  } catch (...) {
    ::sem_destroy(&s->wake);
    ::sem_destroy(&s->done);
    delete s;
    return;
  }
  // A thread left over from an earlier start (install_panic_hook after a test's own start) is
  // kept parked and reachable.
  if (Standby* old = g_ready.exchange(s)) {
    old->next_used = g_used.load();
    while (!g_used.compare_exchange_weak(old->next_used, old)) {
    }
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
  const long wait_ns = static_cast<long>(std::chrono::nanoseconds(kEmergencyWait).count());
  deadline.tv_sec += wait_ns / kNanos;
  deadline.tv_nsec += wait_ns % kNanos;
  if (deadline.tv_nsec >= kNanos) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= kNanos;
  }
  while (::sem_clockwait(&s->done, CLOCK_MONOTONIC, &deadline) != 0 && errno == EINTR) {
  }
}

void safety_dmx_safe_now(Core& core) {
  core.exit_steps->run_safe_steps();
}

}  // namespace core
