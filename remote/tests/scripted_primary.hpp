// The scripted primary (remote/tests/scripted_primary.py) as a child process of a test: started
// with its options, its port read from its first line, every later line kept for the test to look
// at. The child is killed when the object goes (and when the test process dies).
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/testing/build_paths.hpp"
#include "base/testing/eventually.hpp"

namespace remote::testing {

class ScriptedPrimary {
 public:
  explicit ScriptedPrimary(std::vector<std::string> options) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    std::vector<std::string> argv_text = {
        "/usr/bin/python3", std::string(STAGEHAND_SOURCE_DIR) + "/remote/tests/scripted_primary.py"};
    argv_text.insert(argv_text.end(), options.begin(), options.end());
    pid_ = ::fork();
    if (pid_ == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      ::dup2(out[1], 1);
      std::vector<char*> argv;
      for (std::string& a : argv_text) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(out[1]);
    reader_ = std::thread([this, fd = out[0]] { read_lines(fd); });
  }
  ScriptedPrimary(const ScriptedPrimary&) = delete;
  ScriptedPrimary& operator=(const ScriptedPrimary&) = delete;
  ~ScriptedPrimary() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (reader_.joinable()) reader_.join();
  }

  // The port it listens on; 0 when it did not start.
  std::uint16_t port() {
    std::uint16_t port = 0;
    (void)base::testing::eventually([&] {
      std::lock_guard lock(mutex_);
      for (const std::string& l : lines_) {
        if (l.starts_with("port=")) port = static_cast<std::uint16_t>(std::stoi(l.substr(5)));
      }
      return port != 0 || ended_;
    });
    return port;
  }

  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  // Lines that begin with `prefix`.
  std::vector<std::string> lines_with(const std::string& prefix) const {
    std::vector<std::string> out;
    for (std::string& l : lines()) {
      if (l.starts_with(prefix)) out.push_back(std::move(l));
    }
    return out;
  }
  std::size_t connections() const { return lines_with("conn=").size(); }
  // Waits until at least `n` lines begin with `prefix`.
  bool wait_lines(const std::string& prefix, std::size_t n) const {
    return base::testing::eventually([&] { return lines_with(prefix).size() >= n; });
  }

 private:
  void read_lines(int fd) {
    std::string pending;
    char buf[512];
    for (;;) {
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n <= 0) break;
      pending.append(buf, static_cast<std::size_t>(n));
      for (std::size_t at; (at = pending.find('\n')) != std::string::npos;) {
        std::lock_guard lock(mutex_);
        lines_.push_back(pending.substr(0, at));
        pending.erase(0, at + 1);
      }
    }
    ::close(fd);
    std::lock_guard lock(mutex_);
    ended_ = true;
  }

  pid_t pid_ = -1;
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
  bool ended_ = false;
  std::thread reader_;
};

}  // namespace remote::testing
