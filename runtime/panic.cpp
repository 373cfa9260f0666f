#include "runtime/panic.hpp"

#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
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

// The calling thread's alternate signal stack, when this code made it: one guard page below the
// usable part, so that a handler that overruns it faults instead of writing into other memory.
class SignalStack {
 public:
  SignalStack() noexcept {
    stack_t current{};
    if (::sigaltstack(nullptr, &current) != 0 || (current.ss_flags & SS_DISABLE) == 0) return;
    const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    const long minimum = ::sysconf(_SC_MINSIGSTKSZ);
    // Room for the action, the previous handler (a sanitizer's report among them) and the
    // kernel's signal frame.
    std::size_t size =
        std::max<std::size_t>(kStackBytes, minimum > 0 ? 4 * static_cast<std::size_t>(minimum) : 0);
    size = (size + page - 1) / page * page;
    void* memory =
        ::mmap(nullptr, size + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (memory == MAP_FAILED) return;
    (void)::mprotect(memory, page, PROT_NONE);
    stack_t ours{};
    ours.ss_sp = static_cast<char*>(memory) + page;
    ours.ss_size = size;
    if (::sigaltstack(&ours, nullptr) != 0) {
      ::munmap(memory, size + page);
      return;
    }
    memory_ = memory;
    length_ = size + page;
    usable_ = ours.ss_sp;
  }
  ~SignalStack() {
    if (memory_ == nullptr) return;
    stack_t current{};
    // Given back only while it is still this thread's stack and not in use.
    if (::sigaltstack(nullptr, &current) != 0 || current.ss_sp != usable_ ||
        (current.ss_flags & SS_ONSTACK) != 0)
      return;
    stack_t off{};
    off.ss_flags = SS_DISABLE;
    if (::sigaltstack(&off, nullptr) == 0) ::munmap(memory_, length_);
  }
  SignalStack(const SignalStack&) = delete;
  SignalStack& operator=(const SignalStack&) = delete;

 private:
  static constexpr std::size_t kStackBytes = 64 * 1024;
  void* memory_ = nullptr;
  void* usable_ = nullptr;
  std::size_t length_ = 0;
};

std::string_view signal_name(int sig) noexcept {
  switch (sig) {
    case SIGSEGV:
      return "SIGSEGV";
    case SIGBUS:
      return "SIGBUS";
    case SIGFPE:
      return "SIGFPE";
    case SIGILL:
      return "SIGILL";
    case SIGABRT:
      return "SIGABRT";
    default:
      return "unknown";
  }
}

// "fatal signal SIGSEGV on thread lf-runtime", without allocating.
void report_fatal_signal(int sig) noexcept {
  char name[17] = {};
  if (::prctl(PR_GET_NAME, name, 0, 0, 0) != 0) name[0] = '\0';
  write_panic_report("fatal signal ");
  write_panic_report(signal_name(sig));
  write_panic_report(" on thread ");
  write_panic_report(name[0] != '\0' ? std::string_view(name) : std::string_view("unnamed"));
  write_panic_report("\n");
}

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
    report_fatal_signal(sig);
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
    ensure_signal_stack();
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

void ensure_signal_stack() noexcept {
  static thread_local SignalStack stack;
  (void)stack;
}

PanicSafeThread::PanicSafeThread() {
  ++t_safe_depth;
}

PanicSafeThread::~PanicSafeThread() {
  --t_safe_depth;
}

}  // namespace runtime
