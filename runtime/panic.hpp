// The process-wide panic path: what runs when code fails in a way nobody handles. A panic is an
// exception that reaches std::terminate, a fatal signal (SIGSEGV, SIGBUS, SIGFPE, SIGILL,
// SIGABRT), an exception that leaves a runtime task or a plain runtime handler, or one that
// leaves a thread started with start_named_thread (runtime/named_thread.hpp).
//
// For every panic the one panic action (set by the application, see set_panic_action) runs once
// on the panicking thread, and then the handler that was in place before reports the panic as it
// always did: the previous terminate handler (libstdc++'s prints the exception and aborts), the
// previous signal disposition (the default ends the process with the signal; a sanitizer's
// handler prints its report), or, for a task, one line on stderr (the task then ends Failed and
// the program goes on, as before).
//
// The action is not run again on a thread that is already inside it, nor on a thread marked with
// PanicSafeThread (the thread that does the action's work), so a failure inside the action ends in
// the previous handler instead of a loop. The panic path itself never allocates and never waits
// for a lock; the action must keep to the same rules (it may hand work to another thread and wait
// for it a bounded time).
//
// Thread safety: every function may be called from any thread; install_fatal_handlers and
// set_panic_action are idempotent and meant for start-up.
#pragma once

#include <functional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>

namespace runtime {

enum class PanicSource : unsigned char { terminate, signal, task, handler, thread };

struct PanicInfo {
  PanicSource source = PanicSource::terminate;
  int signal = 0;         // PanicSource::signal only
  std::string_view what;  // the exception's text where there is one; may be empty
};

// What the application does on a panic before the previous handler reports it. Must not throw.
using PanicAction = void (*)(const PanicInfo&) noexcept;

// Sets (null: clears) the action; answers the one it replaces.
PanicAction set_panic_action(PanicAction action);

// Installs the terminate handler and the fatal-signal handlers once per process, each keeping the
// handler it replaces, and gives the calling thread its alternate signal stack. Later calls do
// nothing. A fatal signal that takes the action writes one line, "fatal signal <NAME> on thread
// <name>", to stderr before the previous handler runs.
void install_fatal_handlers();

// Gives the calling thread an alternate signal stack, on which the fatal-signal handlers run, so
// that a thread whose own stack overflowed still runs the action and reports. A thread that has
// one already (its own, or a sanitizer's) keeps it. The stack is made here, never on the panic
// path, and freed when the thread ends. Called at the start of every thread the program starts:
// the runtime's workers and start_named_thread's threads do it themselves; a thread made another
// way calls it first thing.
void ensure_signal_stack() noexcept;

// Runs the action for `info` on this thread, unless there is none, this thread is already in it,
// or this thread is marked PanicSafeThread. Used by the handlers above and the trampolines.
void run_panic_action(const PanicInfo& info) noexcept;

// The catch block of the task and handler trampolines: the action, then one line on stderr
// ("task failed: <what>" / "runtime handler failed: <what>").
void report_task_panic(PanicSource source, std::string_view what) noexcept;

// Writes `text` to stderr with plain system calls (no allocation, no lock): for reports made on
// the panic path.
void write_panic_report(std::string_view text) noexcept;

// Marks the current thread, for its lifetime, as one on which panics skip the action.
class PanicSafeThread {
 public:
  PanicSafeThread();
  ~PanicSafeThread();
  PanicSafeThread(const PanicSafeThread&) = delete;
  PanicSafeThread& operator=(const PanicSafeThread&) = delete;
};

}  // namespace runtime
