#include "runtime/panic.hpp"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <exception>
#include <mutex>
#include <utility>

namespace runtime {

namespace {

std::atomic<PanicAction> g_action{nullptr};

// Set while this thread runs the action, and once this thread has taken the fatal path (so the
// SIGABRT that ends a terminate does not run the action a second time).
thread_local bool t_in_action = false;
thread_local bool t_fatal = false;
thread_local int t_safe_depth = 0;

constexpr std::array<int, 5> kFatalSignals{SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

// Written once by install_fatal_handlers before any handler can run; read only afterwards.
std::terminate_handler g_previous_terminate = nullptr;
std::array<struct sigaction, NSIG> g_previous_signal{};

// The text of the exception being handled, without allocating; empty for none or a non-standard
// one.
std::string_view current_exception_text() noexcept {
  if (!std::current_exception()) return {};
  try {
    throw;
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return {};
  }
}

[[noreturn]] void on_terminate() noexcept {
  const std::string_view what = current_exception_text();
  if (!t_fatal) {
    t_fatal = true;
    run_panic_action(PanicInfo{PanicSource::terminate, 0, what});
  }
  if (g_previous_terminate != nullptr) g_previous_terminate();
  std::abort();
}

void on_fatal_signal(int sig, siginfo_t* info, void* context) {
  const int saved_errno = errno;
  if (!t_fatal) {
    t_fatal = true;
    run_panic_action(PanicInfo{PanicSource::signal, sig, {}});
  }
  // Hand the signal to what was there before. A default (or ignored: a fatal signal cannot be
  // ignored usefully) disposition is restored and the signal raised again; it is blocked in here,
  // so it arrives as this handler returns, and a hardware fault simply repeats.
  struct sigaction previous = g_previous_signal[static_cast<std::size_t>(sig)];
  if ((previous.sa_flags & SA_SIGINFO) != 0) {
    ::sigaction(sig, &previous, nullptr);
    if (previous.sa_sigaction != nullptr) previous.sa_sigaction(sig, info, context);
  } else if (previous.sa_handler == SIG_DFL || previous.sa_handler == SIG_IGN) {
    previous.sa_handler = SIG_DFL;
    ::sigaction(sig, &previous, nullptr);
    ::raise(sig);
  } else {
    ::sigaction(sig, &previous, nullptr);
    previous.sa_handler(sig);
  }
  errno = saved_errno;
}

}  // namespace

PanicAction set_panic_action(PanicAction action) {
  return g_action.exchange(action);
}

void install_fatal_handlers() {
  static std::once_flag once;
  std::call_once(once, [] {
    for (const int sig : kFatalSignals) {
      struct sigaction ours {};
      ours.sa_sigaction = on_fatal_signal;
      ours.sa_flags = SA_SIGINFO | SA_ONSTACK;
      ::sigemptyset(&ours.sa_mask);
      ::sigaction(sig, &ours, &g_previous_signal[static_cast<std::size_t>(sig)]);
    }
    g_previous_terminate = std::set_terminate(on_terminate);
  });
}

void run_panic_action(const PanicInfo& info) noexcept {
  if (t_in_action || t_safe_depth > 0) return;
  const PanicAction action = g_action.load();
  if (action == nullptr) return;
  t_in_action = true;
  action(info);
  t_in_action = false;
}

void report_task_panic(PanicSource source, std::string_view what) noexcept {
  run_panic_action(PanicInfo{source, 0, what});
  write_panic_report(source == PanicSource::task ? "task failed: " : "runtime handler failed: ");
  write_panic_report(what.empty() ? std::string_view("unknown exception") : what);
  write_panic_report("\n");
}

void write_panic_report(std::string_view text) noexcept {
  while (!text.empty()) {
    const ssize_t n = ::write(STDERR_FILENO, text.data(), text.size());
    if (n <= 0) {
      if (n < 0 && errno == EINTR) continue;
      return;
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

PanicSafeThread::PanicSafeThread() {
  ++t_safe_depth;
}

PanicSafeThread::~PanicSafeThread() {
  --t_safe_depth;
}

std::jthread start_named_thread(std::string name, std::function<void(std::stop_token)> body) {
  return std::jthread([name = std::move(name), body = std::move(body)](std::stop_token stop) {
    if (!name.empty()) (void)::pthread_setname_np(::pthread_self(), name.substr(0, 15).c_str());
    try {
      body(std::move(stop));
    } catch (...) {
      // Unwound here, then handed to the terminate handler with the exception still current.
      std::terminate();
    }
  });
}

}  // namespace runtime
