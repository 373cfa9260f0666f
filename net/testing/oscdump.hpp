// liblo's oscdump as a test's outside OSC receiver, each message it gets one line of a file. It
// listens on a port the system picks for it, read back from its own socket: a port picked by the
// test and closed again before oscdump binds it may meanwhile go to any other test of the run.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "base/file.hpp"
#include "base/testing/eventually.hpp"
#include "net/port_owner.hpp"

namespace net::testing {

class OscDump {
 public:
  static constexpr const char* kPath = "/usr/bin/oscdump";
  static bool present() { return ::access(kPath, X_OK) == 0; }

  // `oscdump -L 0`, its standard output written to `out`. Returns once it listens (port() is
  // then its port) or has exited (port() is 0), or after the hang guard.
  explicit OscDump(std::filesystem::path out,
                   std::chrono::steady_clock::duration guard = base::testing::kEventuallyGuard)
      : out_(std::move(out)) {
    const pid_t parent = ::getpid();
    pid_ = ::fork();
    if (pid_ == 0) {
      // Gone with the test, should it end without the destructor.
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);
      if (::getppid() != parent) ::_exit(1);
      const int fd = ::open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (fd < 0) ::_exit(2);
      ::dup2(fd, 1);
      // Its only socket is then its own: the test's sockets stay with the test.
      ::close_range(3, ~0U, 0);
      ::execl(kPath, "oscdump", "-L", "0", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    if (pid_ < 0) return;
    base::testing::eventually([&] { return (port_ = bound_port()) != 0 || exited(); }, guard);
  }
  OscDump(const OscDump&) = delete;
  OscDump& operator=(const OscDump&) = delete;
  ~OscDump() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }

  std::uint16_t port() const { return port_; }
  std::string text() const { return base::read_file(out_).value_or(""); }
  // Each message as oscdump prints it after its time tag: the address, the type tags, the values.
  std::vector<std::string> messages() const {
    std::vector<std::string> out;
    std::istringstream in(text());
    for (std::string line; std::getline(in, line);) {
      while (!line.empty() && line.back() == '\r') line.pop_back();
      if (const auto at = line.find(" /"); at != std::string::npos) out.push_back(line.substr(at + 1));
    }
    return out;
  }

 private:
  bool exited() {
    if (::waitpid(pid_, nullptr, WNOHANG) != pid_) return false;
    pid_ = -1;
    return true;
  }
  // The port of the UDP socket oscdump has open, or 0 while it has none (or is not oscdump yet:
  // until the exec the child holds the test's sockets).
  std::uint16_t bound_port() const {
    std::set<std::uint64_t> inodes;
    std::error_code ec;
    const std::filesystem::path proc = "/proc/" + std::to_string(pid_);
    if (std::filesystem::read_symlink(proc / "exe", ec) != kPath) return 0;
    const std::filesystem::path fds = proc / "fd";
    for (const auto& entry : std::filesystem::directory_iterator(fds, ec)) {
      const std::string target = std::filesystem::read_symlink(entry.path(), ec).string();
      if (!ec && target.starts_with("socket:[")) inodes.insert(std::stoull(target.substr(8)));
    }
    // oscdump shares the test's network namespace, whose tables the calling thread reads.
    for (const char* table : {"/proc/thread-self/net/udp", "/proc/thread-self/net/udp6"}) {
      for (const ProcUdpSocket& row : parse_proc_net_udp(base::read_file(table).value_or(""))) {
        if (inodes.contains(row.inode)) return row.local_port;
      }
    }
    return 0;
  }

  std::filesystem::path out_;
  pid_t pid_ = -1;
  std::uint16_t port_ = 0;
};

}  // namespace net::testing
