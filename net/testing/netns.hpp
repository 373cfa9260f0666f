// Test fixtures for tests that open sockets or change interfaces: they run in a forked child that
// has moved into a network namespace of its own (gone when the child ends), and report back over a
// pipe. A test that sends broadcasts links two such namespaces with veth pairs and sends only there.
// Used by one test thread at a time.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <sstream>
#include <string>

namespace net::testing {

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
  // The next line, or "" when the other side is gone.
  std::string receive() const {
    std::string line;
    char c;
    while (::read(fds_[0], &c, 1) == 1 && c != '\n') line.push_back(c);
    return line;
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

inline pid_t fork_into_fresh_netns() {
  const pid_t pid = ::fork();
  if (pid == 0 && (::unshare(CLONE_NEWNET) != 0 || !sh("ip link set lo up"))) ::_exit(3);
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
  ::fcntl(out.read_fd(), F_SETFL, O_NONBLOCK);
  for (std::string line = out.receive(); !line.empty(); line = out.receive()) {
    auto eq = line.find('=');
    run.report[line.substr(0, eq)] = eq == std::string::npos ? "" : line.substr(eq + 1);
  }
  EXPECT_EQ(run.report.count("error"), 0u) << run.report["error"];
  return run;
}

}  // namespace net::testing
