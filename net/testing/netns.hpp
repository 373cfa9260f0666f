// Test fixtures for tests that open sockets or change interfaces: they run in a forked child that
// has moved into a network namespace of its own (gone when the child ends), and report back over a
// pipe. A test that sends broadcasts links two such namespaces with veth pairs and sends only there.
// Used by one test thread at a time.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>

namespace net::testing {

// ---- a thread in its own network namespace

// Runs `body` on a thread that first moves into a fresh network namespace with loopback up (the
// threads it starts, a runtime's workers among them, start there too), and waits for it. For a
// test that binds a fixed port or captures on loopback, which other tests of a parallel run share.
inline void run_on_own_netns_thread(const std::function<void()>& body) {
  std::thread([&body] {
    ASSERT_EQ(::unshare(CLONE_NEWNET), 0) << "unshare(CLONE_NEWNET) needs CAP_SYS_ADMIN";
    ASSERT_EQ(std::system("ip link set lo up"), 0);
    body();
  }).join();
}

// ---- child processes in their own network namespace

// One line written and read whole over a pipe between parent and child.
class Pipe {
 public:
  Pipe() {
    if (::pipe2(fds_, O_CLOEXEC) != 0) fds_[0] = fds_[1] = -1;
  }
  ~Pipe() {
    for (int fd : fds_) {
      if (fd >= 0) ::close(fd);
    }
  }
  void send(const std::string& line) const {
    std::string data = line + "\n";
    for (std::size_t at = 0; at < data.size();) {
      ssize_t n = ::write(fds_[1], data.data() + at, data.size() - at);
      if (n <= 0) return;
      at += static_cast<std::size_t>(n);
    }
  }
  // The next line, or "" when nothing more comes within the guard (both processes hold both ends,
  // so a peer that died is seen only that way). The guard bounds hangs; it times no outcome.
  std::string receive(int guard_ms = 120'000) const {
    std::string line;
    for (;;) {
      pollfd ready{fds_[0], POLLIN, 0};
      const int n = ::poll(&ready, 1, guard_ms);
      if (n < 0 && errno == EINTR) continue;
      char c;
      if (n <= 0 || ::read(fds_[0], &c, 1) != 1 || c == '\n') return line;
      line.push_back(c);
    }
  }
  int read_fd() const { return fds_[0]; }

 private:
  int fds_[2];
};

inline bool sh(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

inline std::string sh_output(const std::string& command) {
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, p) != nullptr) out += buffer;
    ::pclose(p);
  }
  return out;
}

// Forks a child that enters a fresh network namespace (loopback up) and runs `body` there. The
// parent gets the child's pid and the lines it reported ("key=value", read with report()).
struct ChildRun {
  pid_t pid = -1;
  std::map<std::string, std::string> report;
};

// Returns in the parent once the child is in its namespace, so the parent may move links into it
// by pid at once. The child is killed when the thread that forked it ends, so no child of a failed
// test lingers holding the test's output open.
inline pid_t fork_into_fresh_netns() {
  int entered[2];
  if (::pipe2(entered, O_CLOEXEC) != 0) return -1;
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(entered[0]);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent || ::unshare(CLONE_NEWNET) != 0 || !sh("ip link set lo up")) ::_exit(3);
    const char done = '!';
    (void)::write(entered[1], &done, 1);
    ::close(entered[1]);
    return 0;
  }
  ::close(entered[1]);
  char done = 0;
  while (pid > 0 && ::read(entered[0], &done, 1) < 0 && errno == EINTR) {
  }
  ::close(entered[0]);
  return pid;
}

inline ChildRun run_in_fresh_netns(const std::function<std::string()>& body) {
  Pipe out;
  ChildRun run;
  run.pid = fork_into_fresh_netns();
  if (run.pid == 0) {
    std::string text;
    try {
      text = body();
    } catch (const std::exception& e) {
      text = std::string("error=") + e.what() + "\n";
    }
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) out.send(line);
    ::_exit(0);
  }
  int status = 0;
  // The child's end is still open here, so read until it is gone by waiting for the child first.
  // Reports are small (well below a pipe's capacity).
  ::waitpid(run.pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
  for (std::string line = out.receive(0); !line.empty(); line = out.receive(0)) {
    auto eq = line.find('=');
    run.report[line.substr(0, eq)] = eq == std::string::npos ? "" : line.substr(eq + 1);
  }
  EXPECT_EQ(run.report.count("error"), 0u) << run.report["error"];
  return run;
}

}  // namespace net::testing
