// The atomic writer under faults: a failure injected at every system call, a writing process
// killed at every step and at arbitrary moments, secret files' mode from creation, and two writers
// of one path. The target always holds the old or the new bytes, whole.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "base/file.hpp"
#include "records/atomic_file.hpp"
#include "records/testing/kill_during_writes.hpp"

namespace records {
namespace {

namespace fs = std::filesystem;

// A fresh folder per test, removed afterwards.
class AtomicFile : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = fs::temp_directory_path() / ("records-atomic-" + std::to_string(::getpid()) + "-" + info->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path dir_;
};

std::string read_file(const fs::path& p) {
  return base::read_file(p).value_or("");
}

// Names in `dir` other than `keep`: left-over temporary files.
std::vector<std::string> strays(const fs::path& dir, const std::string& keep) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) {
    if (e.path().filename() != keep) out.push_back(e.path().filename().string());
  }
  return out;
}

// A content that shows when it is cut short or mixed with another: `size` copies of `fill`
// between a header naming both.
std::string content(char fill, std::size_t size) {
  return "{\"fill\":\"" + std::string(1, fill) + "\",\"size\":" + std::to_string(size) + ",\"data\":\"" +
         std::string(size, fill) + "\"}";
}

// Writes at most 4 KiB per call, so that large contents take many write calls (many kill points),
// and counts the calls; `on_call` runs before (or after) call number `at`.
class SteppingOps : public FileOps {
 public:
  enum class Action { none, fail, kill_before, kill_after };
  SteppingOps(int at, Action action) : at_(at), action_(action) {}

  int calls() const { return calls_; }

  int open(const char* path, int flags, mode_t mode) override {
    return step([&] { return FileOps::open(path, flags, mode); });
  }
  ssize_t write(int fd, const void* data, std::size_t size) override {
    return step([&] { return FileOps::write(fd, data, std::min<std::size_t>(size, 4096)); });
  }
  int fsync(int fd) override {
    return step([&] { return FileOps::fsync(fd); });
  }
  int close(int fd) override {
    return step([&] { return FileOps::close(fd); });
  }
  int rename(const char* from, const char* to) override {
    return step([&] { return FileOps::rename(from, to); });
  }

 private:
  template <class F>
  auto step(F call) -> decltype(call()) {
    const bool here = ++calls_ == at_;
    if (here && action_ == Action::fail) {
      errno = EIO;
      return -1;
    }
    if (here && action_ == Action::kill_before) ::raise(SIGKILL);
    auto r = call();
    if (here && action_ == Action::kill_after) ::raise(SIGKILL);
    return r;
  }

  int at_;
  Action action_;
  int calls_ = 0;
};

TEST_F(AtomicFile, WritesExactBytesAndLeavesNothingElse) {
  const fs::path target = dir_ / "gig.json";
  const std::string bytes = content('a', 100);
  ASSERT_TRUE(write_json_atomic(target, bytes).has_value());
  EXPECT_EQ(read_file(target), bytes);
  ASSERT_TRUE(write_json_atomic(target, std::string("{}")).has_value());
  EXPECT_EQ(read_file(target), "{}");
  EXPECT_TRUE(strays(dir_, "gig.json").empty());
}

TEST_F(AtomicFile, CreatesMissingFolders) {
  const fs::path target = dir_ / "data" / "nested" / "gig.json";
  ASSERT_TRUE(write_json_atomic(target, std::string("[]")).has_value());
  EXPECT_EQ(read_file(target), "[]");
}

TEST_F(AtomicFile, FolderThatCannotBeCreated) {
  std::ofstream(dir_ / "plain") << "x";
  const fs::path target = dir_ / "plain" / "sub" / "gig.json";
  auto written = write_json_atomic(target, std::string("{}"));
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().step, WriteError::Step::create_folder);
  EXPECT_EQ(written.error().path, dir_ / "plain" / "sub");
  EXPECT_EQ(written.error().message(), (dir_ / "plain" / "sub").string() + ": " + written.error().os_text());
}

TEST_F(AtomicFile, FailureAtEveryCallKeepsOldOrNewWhole) {
  const fs::path target = dir_ / "settings.json";
  const std::string old_bytes = content('o', 10000);
  const std::string new_bytes = content('n', 10000);
  SteppingOps counting(0, SteppingOps::Action::none);
  ASSERT_TRUE(write_json_atomic(target, new_bytes, {.ops = &counting}).has_value());
  const int calls = counting.calls();  // open, 3 writes, fsync, close, rename, open, fsync, close
  ASSERT_EQ(calls, 10);

  for (int at = 1; at <= calls; ++at) {
    ASSERT_TRUE(write_json_atomic(target, old_bytes).has_value());
    SteppingOps failing(at, SteppingOps::Action::fail);
    auto written = write_json_atomic(target, new_bytes, {.ops = &failing});
    const std::string now = read_file(target);
    EXPECT_TRUE(now == old_bytes || now == new_bytes) << "failure at call " << at;
    EXPECT_TRUE(strays(dir_, "settings.json").empty()) << "failure at call " << at;
    if (at <= 7) {  // up to the rename: the error names the step, and the old bytes stay
      ASSERT_FALSE(written.has_value()) << at;
      EXPECT_EQ(now, old_bytes) << at;
      EXPECT_EQ(written.error().os_text(), std::strerror(EIO));
      const bool rename = at == 7;
      EXPECT_EQ(written.error().step, rename ? WriteError::Step::replace : WriteError::Step::write_temporary);
    } else {  // flushing the folder after the rename: the new bytes are in place
      EXPECT_EQ(now, new_bytes) << at;
      EXPECT_EQ(written.has_value(), at == calls) << at;  // closing the folder cannot fail the write
    }
  }
}

TEST_F(AtomicFile, FailedRenameReportsTheTarget) {
  const fs::path target = dir_ / "netkeys.json";
  SteppingOps failing(5, SteppingOps::Action::fail);  // open, write, fsync, close, rename
  auto written = write_json_atomically(target, std::string("{}"), {.ops = &failing});
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error(), target.string() + ": " + std::strerror(EIO));
  EXPECT_FALSE(fs::exists(target));
  EXPECT_TRUE(strays(dir_, "").empty());
}

// Runs `body` in a child process and returns its wait status.
template <class F>
int in_child(F body) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    body();
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return status;
}

TEST_F(AtomicFile, KilledAtEveryStepLeavesOldOrNewWhole) {
  const fs::path target = dir_ / "index.json";
  const std::string old_bytes = content('o', 20000);
  const std::string new_bytes = content('n', 20000);
  SteppingOps counting(0, SteppingOps::Action::none);
  ASSERT_TRUE(write_json_atomic(target, new_bytes, {.ops = &counting}).has_value());
  const int calls = counting.calls();

  int saw_old = 0, saw_new = 0;
  for (const auto action : {SteppingOps::Action::kill_before, SteppingOps::Action::kill_after}) {
    for (int at = 1; at <= calls; ++at) {
      ASSERT_TRUE(write_json_atomic(target, old_bytes).has_value());
      const int status = in_child([&] {
        SteppingOps killing(at, action);
        (void)write_json_atomic(target, new_bytes, {.ops = &killing});
      });
      ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "call " << at;
      const std::string now = read_file(target);
      ASSERT_TRUE(now == old_bytes || now == new_bytes) << "killed at call " << at;
      (now == old_bytes ? saw_old : saw_new)++;
      for (const auto& name : strays(dir_, "index.json")) fs::remove(dir_ / name);  // a crash may leave one
    }
  }
  EXPECT_GT(saw_old, 0);
  EXPECT_GT(saw_new, 0);
}

TEST_F(AtomicFile, KilledAtArbitraryMomentsLeavesAWholeFile) {
  const fs::path target = dir_ / "setlists.json";
  const std::string a = content('a', 300000);
  const std::string b = content('b', 300000);
  ASSERT_TRUE(write_json_atomic(target, a).has_value());
  for (int round = 0; round < 12; ++round) {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(ready[0]);
      for (int i = 0;; ++i) {
        (void)write_json_atomic(target, i % 2 ? a : b);
        const char done = 'w';
        if (::write(ready[1], &done, 1) != 1) ::_exit(1);
      }
    }
    ::close(ready[1]);
    // Let the child finish a few writes, then kill it wherever it is in the next one.
    char done = 0;
    for (int k = 0; k <= round % 3; ++k) ASSERT_EQ(::read(ready[0], &done, 1), 1);
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(ready[0]);
    const std::string now = read_file(target);
    ASSERT_TRUE(now == a || now == b) << "round " << round << ": " << now.size() << " bytes";
  }
}

TEST_F(AtomicFile, SecretFilesAreOwnerOnlyFromCreation) {
  const mode_t old_mask = ::umask(0);
  // Checks the temporary file's mode before the first byte goes in.
  class ModeSpy : public FileOps {
   public:
    ssize_t write(int fd, const void* data, std::size_t size) override {
      struct stat st {};
      ::fstat(fd, &st);
      modes.push_back(st.st_mode & 0777);
      return FileOps::write(fd, data, size);
    }
    std::vector<mode_t> modes;
  } spy;
  const fs::path secret = dir_ / "netkeys.json";
  const fs::path plain = dir_ / "gig.json";
  std::ofstream(secret) << "{}";
  fs::permissions(secret, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
  const auto wrote_secret =
      write_json_atomic(secret, std::string("{\"key\":\"...\"}"), {.mode = kSecretFileMode, .ops = &spy});
  const auto wrote_plain = write_json_atomic(plain, std::string("{}"));
  ::umask(old_mask);
  ASSERT_TRUE(wrote_secret.has_value());
  ASSERT_TRUE(wrote_plain.has_value());
  ASSERT_FALSE(spy.modes.empty());
  EXPECT_EQ(spy.modes.front(), 0600u);
  struct stat st {};
  ASSERT_EQ(::stat(secret.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(plain.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0666u);
}

TEST_F(AtomicFile, TwoWritersOfOnePathNeverMixBytes) {
  const fs::path target = dir_ / "remote-clients.json";
  const std::string a = content('a', 200000);
  const std::string b = content('b', 200000);
  ASSERT_TRUE(write_json_atomic(target, a).has_value());
  std::vector<pid_t> writers;
  for (const std::string* bytes : {&a, &b}) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      for (int i = 0; i < 40; ++i) {
        if (!write_json_atomic(target, *bytes)) ::_exit(2);
      }
      ::_exit(0);
    }
    writers.push_back(pid);
  }
  // A writer in this process too, on threads, against the two processes.
  std::atomic<bool> thread_ok{true};
  std::thread third([&] {
    for (int i = 0; i < 40; ++i)
      thread_ok = thread_ok && write_json_atomic(target, i % 2 ? a : b).has_value();
  });
  int reads = 0;
  for (pid_t pid : writers) {
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
      const std::string now = read_file(target);
      ASSERT_TRUE(now == a || now == b) << now.size() << " bytes";
      ++reads;
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  third.join();
  EXPECT_TRUE(thread_ok);
  const std::string last = read_file(target);
  EXPECT_TRUE(last == a || last == b);
  EXPECT_TRUE(strays(dir_, "remote-clients.json").empty());
  EXPECT_GT(reads, 0);
}

// The numbered key a content of kill-loop round `n` carries: "key-" and 12 digits.
std::string numbered_key(std::uint64_t n) {
  char text[32];
  std::snprintf(text, sizeof text, "key-%012llu", static_cast<unsigned long long>(n));
  return text;
}

// Every numbered key in `text`.
std::vector<std::uint64_t> keys_in(const std::string& text) {
  std::vector<std::uint64_t> keys;
  for (std::size_t at = text.find("key-"); at != std::string::npos; at = text.find("key-", at + 4)) {
    if (at + 16 <= text.size()) keys.push_back(std::stoull(text.substr(at + 4, 12)));
  }
  return keys;
}

// A child rewrites the target with ever newer keys (large contents, so a kill lands mid-write
// most of the time) and is killed 200 times. Leftovers never pile up: after each kill the target
// has at most one, and no file in the folder holds a key older than the target's.
TEST_F(AtomicFile, KillLoopLeavesAtMostOneTemporaryAndNoReplacedKey) {
  const fs::path target = dir_ / "netkeys.json";
  const std::string padding(200000, ' ');
  ASSERT_TRUE(write_json_atomic(target, "{\"k\":\"" + numbered_key(0) + "\"}", {.mode = kSecretFileMode}));
  std::size_t most_leftovers = 0;
  for (std::uint64_t round = 1; round <= 200; ++round) {
    // Odd rounds kill inside a write, just after its first bytes went out; even rounds just after
    // one or two whole writes, wherever the next one is by then.
    ASSERT_TRUE(testing::kill_during_writes(
        [&](std::uint64_t i, const auto& mark) {
          class MarkingOps : public FileOps {
           public:
            explicit MarkingOps(const std::function<void()>& on_first) : on_first_(on_first) {}
            ssize_t write(int fd, const void* data, std::size_t size) override {
              const ssize_t n = FileOps::write(fd, data, std::min<std::size_t>(size, 4096));
              if (std::exchange(first_, false)) on_first_();
              return n;
            }

           private:
            const std::function<void()>& on_first_;
            bool first_ = true;
          };
          const std::function<void()> on_first = mark;
          const std::function<void()> nothing = [] {};
          MarkingOps ops(round % 2 == 1 ? on_first : nothing);
          const std::string text =
              "{\"k\":\"" + numbered_key(round * 1'000'000 + i) + "\",\"pad\":\"" + padding + "\"}";
          (void)write_json_atomic(target, text, {.mode = kSecretFileMode, .ops = &ops});
          if (round % 2 == 0) mark();
        },
        round % 2 == 1 ? 1 : 1 + round % 4 / 2));

    const std::vector<std::uint64_t> current = keys_in(read_file(target));
    ASSERT_EQ(current.size(), 1u) << "round " << round;
    const auto left = strays(dir_, "netkeys.json");
    most_leftovers = std::max(most_leftovers, left.size());
    ASSERT_LE(left.size(), 1u) << "round " << round;
    for (const auto& name : left) {
      for (const std::uint64_t key : keys_in(read_file(dir_ / name))) {
        ASSERT_GE(key, current.front()) << name << " keeps a replaced key in round " << round;
      }
    }
  }
  EXPECT_EQ(most_leftovers, 1u);  // the kills did land mid-write
  // The owner's load removes the last one.
  remove_leftover_temporaries(target);
  EXPECT_TRUE(strays(dir_, "netkeys.json").empty());
}

// Clean-ups (a load, or another writer of the same target) while a write is stopped inside its
// temporary file never take that file away: the write completes with its bytes. Leftovers of
// other files, and files that only look alike, are left alone.
TEST_F(AtomicFile, CleanUpNeverRemovesAWriteInFlight) {
  const fs::path target = dir_ / "gig.json";
  class StallingOps : public FileOps {
   public:
    ssize_t write(int fd, const void* data, std::size_t size) override {
      if (!stalled_.exchange(true)) {
        reached.set_value();
        resume.get_future().wait();
      }
      return FileOps::write(fd, data, size);
    }
    std::promise<void> reached;
    std::promise<void> resume;

   private:
    std::atomic<bool> stalled_{false};
  } stalling;
  std::ofstream(dir_ / "other.json.0123456789abcdef.tmp") << "{}";
  std::ofstream(dir_ / "gig.json.notahexnumber123.tmp") << "{}";
  std::ofstream(dir_ / "gig.json.0123456789abcdef.tmp") << "{}";  // a dead writer's

  const std::string bytes = content('s', 50000);
  auto reached = stalling.reached.get_future();
  std::thread writer([&] { EXPECT_TRUE(write_json_atomic(target, bytes, {.ops = &stalling}).has_value()); });
  reached.wait();
  // Only the writer's own temporary file is left of this target's.
  EXPECT_EQ(remove_leftover_temporaries(target), 0u);
  ASSERT_TRUE(write_json_atomic(target, std::string("{}")).has_value());  // a second writer cleans up too
  std::size_t in_flight = 0;
  for (const auto& name : strays(dir_, "gig.json")) {
    in_flight +=
        name.starts_with("gig.json.") && name.ends_with(".tmp") && name.find("nota") == std::string::npos;
  }
  EXPECT_EQ(in_flight, 1u);
  stalling.resume.set_value();
  writer.join();
  EXPECT_EQ(read_file(target), bytes);
  auto left = strays(dir_, "gig.json");
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left,
            (std::vector<std::string>{"gig.json.notahexnumber123.tmp", "other.json.0123456789abcdef.tmp"}));
}

// A folder's owner clears the dead writers' leftovers of every file in it, and only those: a
// temporary file someone holds locked, and names that are no temporary file of ours, stay.
TEST_F(AtomicFile, FolderCleanUpRemovesOnlyUnheldTemporaries) {
  for (const char* name :
       {"a.lfshow.0123456789abcdef.tmp", "m.json.fedcba9876543210.tmp", "held.json.00000000000000aa.tmp",
        "x.json.0123456789ABCDEF.tmp", ".0123456789abcdef.tmp", "keep.json"}) {
    std::ofstream(dir_ / name) << "{}";
  }
  const int held = ::open((dir_ / "held.json.00000000000000aa.tmp").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  EXPECT_EQ(remove_leftover_temporaries_in(dir_), 2u);
  ::close(held);
  auto left = strays(dir_, "");
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{".0123456789abcdef.tmp", "held.json.00000000000000aa.tmp",
                                            "keep.json", "x.json.0123456789ABCDEF.tmp"}));
}

}  // namespace
}  // namespace records
