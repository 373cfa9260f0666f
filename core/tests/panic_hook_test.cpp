// The panic path with a Core registered: every fatal case runs in a child process (a death test
// that re-runs this binary), whose registered safe step appends one line to a marker file. The
// parent checks how the child ended, what the previous handler reported and how often the step
// ran.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/core.hpp"
#include "core/exit_steps.hpp"
#include "core/panic_hook.hpp"
#include "core/tests/core_fixture.hpp"
#include "runtime/named_thread.hpp"
#include "runtime/panic.hpp"
#include "runtime/runtime.hpp"

namespace core {
namespace {

// The marker folder goes with the process that made it, not with the children that inherit it.
struct MarkerDirOwner {
  std::string path;
  pid_t pid = 0;
  ~MarkerDirOwner() {
    std::error_code ec;
    if (!path.empty() && ::getpid() == pid) std::filesystem::remove_all(path, ec);
  }
};

// One marker folder per run of the parent: set by the parent, inherited by the children it
// re-runs (which keep it).
std::string marker_dir() {
  constexpr const char* kVar = "STAGEHAND_PANIC_MARKERS";
  if (const char* dir = std::getenv(kVar)) return dir;
  std::string pattern = ::testing::TempDir() + "panic-markers-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) return ::testing::TempDir();
  ::setenv(kVar, pattern.c_str(), 1);
  static const MarkerDirOwner owner{pattern, ::getpid()};
  return pattern;
}

std::string marker_path(const std::string& name) {
  return marker_dir() + "/" + name;
}

// Appends "safe <thread name>\n" with plain system calls, as a DMX step would send.
void append_marker(const std::string& path) {
  char name[16] = {};
  ::pthread_getname_np(::pthread_self(), name, sizeof name);
  const std::string line = std::string("safe ") + name + "\n";
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return;
  (void)!::write(fd, line.data(), line.size());
  ::close(fd);
}

std::vector<std::string> marker_lines(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

bool failed(int status) {
  return !(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// The child's Core: the hook installed, the Core registered, one safe step.
std::shared_ptr<Core> armed_core(std::function<void()> step, bool register_core = true) {
  auto core =
      std::make_shared<Core>(default_core_options(marker_dir()), std::make_shared<testing::RecordingSink>(),
                             std::make_shared<NoShowModeHook>());
  core->exit_steps->add_safe_step("marker", std::move(step));
  set_emergency_wait(std::chrono::seconds(60));
  install_panic_hook();
  if (register_core) register_global_core(core);
  return core;
}

void throw_on_named_thread() {
  auto thread = runtime::start_named_thread(
      "lf-worker", [](std::stop_token) { throw std::runtime_error("boom on a worker thread"); });
  thread.join();
}

void fault() {
  // A write to an unmapped address (not null, so no sanitizer's null check steps in first).
  *reinterpret_cast<volatile int*>(std::uintptr_t{16}) = 1;
}

struct FatalCase {
  const char* name;
  // What the child does after arming; `marker` is its marker file.
  void (*trigger)(const std::string& marker);
  const char* report;  // what the previous handler must have printed (a regular expression)
  std::size_t safe_runs;
};

const FatalCase kFatalCases[] = {
    {"exception_on_thread",
     [](const std::string& marker) {
       auto core = armed_core([marker] { append_marker(marker); });
       throw_on_named_thread();
     },
     "boom on a worker thread", 1},
    {"sigsegv",
     [](const std::string& marker) {
       auto core = armed_core([marker] { append_marker(marker); });
       fault();
     },
     "SEGV|Segmentation", 1},
    {"terminate_without_exception",
     [](const std::string& marker) {
       auto core = armed_core([marker] { append_marker(marker); });
       std::terminate();
     },
     "terminate called without an active exception", 1},
    // The step itself faults on the "dmx-safe" thread: it ran once and the fault ends the process
    // through the previous handler, without a second round of the hook.
    {"fault_inside_the_safe_step",
     [](const std::string& marker) {
       auto core = armed_core([marker] {
         append_marker(marker);
         fault();
       });
       throw_on_named_thread();
     },
     "SEGV|Segmentation", 1},
    // The step throws: reported, the panicking thread carries on to the previous handler.
    {"throw_inside_the_safe_step",
     [](const std::string& marker) {
       auto core = armed_core([marker] {
         append_marker(marker);
         throw std::runtime_error("the step broke");
       });
       throw_on_named_thread();
     },
     "exit step marker failed: the step broke", 1},
    // Nothing registered yet, or the Core already gone: only the previous handler runs.
    {"before_registration",
     [](const std::string& marker) {
       auto core = armed_core([marker] { append_marker(marker); }, false);
       throw_on_named_thread();
     },
     "boom on a worker thread", 0},
    {"after_the_core_is_gone",
     [](const std::string& marker) {
       auto core = armed_core([marker] { append_marker(marker); });
       core.reset();
       throw_on_named_thread();
     },
     "boom on a worker thread", 0},
};

TEST(PanicHookDeathTest, FatalFailuresRunTheSafeStepOnceThenThePreviousHandler) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const FatalCase& c : kFatalCases) {
    SCOPED_TRACE(c.name);
    const std::string marker = marker_path(c.name);
    std::remove(marker.c_str());
    EXPECT_EXIT(c.trigger(marker), failed, c.report);
    // (EXPECT, not ASSERT: a re-run child passes through the earlier cases' checks on its way.)
    const auto lines = marker_lines(marker);
    EXPECT_EQ(lines.size(), c.safe_runs);
    // The step runs on the hook's own thread, never on the one that failed.
    for (const auto& line : lines) EXPECT_EQ(line, "safe dmx-safe");
  }
}

// Runs until the thread's stack is gone; every frame stays live (its value is used after the
// call), so the calls cannot be folded into a loop.
std::size_t overflow_stack(std::size_t depth) {
  volatile char frame[1024];
  frame[0] = static_cast<char>(depth);
  if (depth == std::numeric_limits<std::size_t>::max()) return 0;
  return overflow_stack(depth + 1) + static_cast<std::size_t>(frame[0]);
}

// Adds `options` to a sanitizer's option variable for the children this process starts, and puts
// the variable back after.
class ScopedSanitizerOptions {
 public:
  ScopedSanitizerOptions(const char* name, const std::string& options) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, (old_ ? *old_ + ":" + options : options).c_str(), 1);
  }
  ~ScopedSanitizerOptions() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  ScopedSanitizerOptions(const ScopedSanitizerOptions&) = delete;
  ScopedSanitizerOptions& operator=(const ScopedSanitizerOptions&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

struct OverflowCase {
  const char* name;
  void (*overflow)();
  const char* thread;  // the name in the fault's line
};

const OverflowCase kOverflowCases[] = {
    {"main_thread", [] { (void)overflow_stack(0); }, "[a-z_]+"},
    {"runtime_worker",
     [] {
       runtime::Runtime rt(1);
       auto task = rt.spawn([]() -> boost::asio::awaitable<void> {
         (void)overflow_stack(0);
         co_return;
       }());
       (void)runtime::block_on(rt, task.join());
     },
     "lf-runtime"},
    {"named_thread",
     [] {
       auto thread = runtime::start_named_thread("lf-deep", [](std::stop_token) { (void)overflow_stack(0); });
       thread.join();
     },
     "lf-deep"},
};

// A thread that runs out of stack faults on its guard page with no stack left for a handler: the
// handlers run on the thread's alternate signal stack, so the safe step still runs once, the
// fault's line is written and the process ends with SIGSEGV from the default disposition.
TEST(PanicHookDeathTest, StackOverflowOnAnyThreadRunsTheStepOnceAndEndsWithSigsegv) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // In a sanitizer build, its own fault handler and signal stacks stay out of the children, so
  // that what runs there is ours and the default disposition ends them.
  constexpr const char* kOwnHandling = "handle_segv=0:handle_sigbus=0:use_sigaltstack=0";
  const ScopedSanitizerOptions asan("ASAN_OPTIONS", std::string(kOwnHandling) + ":detect_leaks=0");
  const ScopedSanitizerOptions tsan("TSAN_OPTIONS", kOwnHandling);
  for (const OverflowCase& c : kOverflowCases) {
    SCOPED_TRACE(c.name);
    const std::string marker = marker_path(std::string("overflow_") + c.name);
    std::remove(marker.c_str());
    // The fault's line, once, naming the thread that overflowed.
    const std::regex line(std::string("fatal signal SIGSEGV on thread ") + c.thread + "\n");
    const auto written_once = ::testing::Truly([line](const std::string& err) {
      const auto first = err.find("fatal signal ");
      return first != std::string::npos && err.find("fatal signal ", first + 1) == std::string::npos &&
             std::regex_search(err, line);
    });
    EXPECT_EXIT(
        {
          auto core = armed_core([marker] { append_marker(marker); });
          c.overflow();
        },
        ::testing::KilledBySignal(SIGSEGV), written_once);
    EXPECT_EQ(marker_lines(marker), std::vector<std::string>{"safe dmx-safe"});
  }
}

// A task that throws is a panic too, but not a fatal one: the step runs once, the failure is
// reported and the task ends Failed while the program goes on.
TEST(PanicHookDeathTest, ExceptionLeavingATaskRunsTheStepOnceAndTheTaskFails) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string marker = marker_path("task");
  std::remove(marker.c_str());
  EXPECT_EXIT(
      {
        auto core = armed_core([marker] { append_marker(marker); });
        runtime::Runtime rt(1);
        auto task = rt.spawn([]() -> boost::asio::awaitable<void> {
          throw std::runtime_error("boom in a task");
          co_return;
        }());
        const auto outcome = runtime::block_on(rt, task.join());
        std::exit(outcome == runtime::TaskOutcome::Failed && task.failure() == "boom in a task" ? 7 : 1);
      },
      ::testing::ExitedWithCode(7), "task failed: boom in a task");
  EXPECT_EQ(marker_lines(marker), std::vector<std::string>{"safe dmx-safe"});
}

// A second panic while the first one's step still runs gets a "dmx-safe" thread of its own.
TEST(PanicHookTest, SecondPanicWhileTheFirstStepRunsGetsItsOwnThread) {
  std::mutex mutex;
  std::condition_variable changed;
  int entered = 0;
  bool release = false;
  std::vector<std::string> threads;

  auto core =
      std::make_shared<Core>(default_core_options(marker_dir()), std::make_shared<testing::RecordingSink>(),
                             std::make_shared<NoShowModeHook>());
  core->exit_steps->add_safe_step("blocking", [&] {
    char name[16] = {};
    ::pthread_getname_np(::pthread_self(), name, sizeof name);
    std::unique_lock lock(mutex);
    const bool first = entered == 0;
    ++entered;
    threads.push_back(name);
    changed.notify_all();
    if (first) changed.wait(lock, [&] { return release; });
  });
  install_panic_hook();
  register_global_core(core);

  std::jthread first([] { runtime::report_task_panic(runtime::PanicSource::task, "first"); });
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(20), [&] { return entered == 1; }));
  }
  runtime::report_task_panic(runtime::PanicSource::task, "second");
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(20), [&] { return entered == 2; }));
    release = true;
    changed.notify_all();
  }
  first.join();
  EXPECT_EQ(threads, (std::vector<std::string>{"dmx-safe", "dmx-safe"}));
  register_global_core(nullptr);
}

TEST(SafetyDmxSafeNowTest, RunsEveryRegisteredSafeStepEachTime) {
  testing::CoreRig rig;
  EXPECT_NO_FATAL_FAILURE(safety_dmx_safe_now(*rig.core));  // nothing registered: nothing sent
  std::vector<std::string> sent;
  rig.core->exit_steps->add_safe_step("artnet", [&] { sent.push_back("artnet"); });
  const ExitStepId sacn = rig.core->exit_steps->add_safe_step("sacn", [&] { sent.push_back("sacn"); });
  safety_dmx_safe_now(*rig.core);
  rig.core->exit_steps->remove(sacn);
  safety_dmx_safe_now(*rig.core);
  EXPECT_EQ(sent, (std::vector<std::string>{"artnet", "sacn", "artnet"}));
}

}  // namespace
}  // namespace core
