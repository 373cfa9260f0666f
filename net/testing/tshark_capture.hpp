// tshark as a test's outside observer of the wire: a capture on one interface of the test's own
// network namespace, started and stopped by the test. The constructor returns once tshark reports
// that it captures (or after a hang guard), so what the test sends next is in the capture.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "base/testing/eventually.hpp"

namespace net::testing {

// The bytes of a hex field as tshark prints it. A UDP payload is read as udp.payload, which every
// datagram has: data.data is empty for one that a dissector claims, by its port or by a heuristic
// on its bytes.
inline std::vector<std::uint8_t> tshark_hex_bytes(const std::string& hex) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

class TsharkCapture {
 public:
  // Whether tshark is installed; a test without it fails on CI and is skipped elsewhere.
  static bool present() { return ::access("/usr/bin/tshark", X_OK) == 0; }
  static bool required() {
    const char* ci = std::getenv("CI");
    return ci != nullptr && std::string(ci) == "true";
  }

  // `tshark -n -i <interface> <args...>`, its standard output written to `out` (none: discarded).
  TsharkCapture(const std::string& interface, const std::vector<std::string>& args,
                const std::filesystem::path& out = {},
                std::chrono::steady_clock::duration guard = std::chrono::seconds(60)) {
    int err[2];
    if (::pipe2(err, O_CLOEXEC) != 0) return;
    std::vector<std::string> words{"tshark", "-n", "-i", interface};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(err[1], 2);
      const int fd = out.empty() ? ::open("/dev/null", O_WRONLY)
                                 : ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (fd < 0) ::_exit(2);
      ::dup2(fd, 1);
      ::execv("/usr/bin/tshark", argv.data());
      ::_exit(127);
    }
    ::close(err[1]);
    // dumpcap reports "Capturing on '<interface>'" once the interface is open.
    const auto until = std::chrono::steady_clock::now() + guard;
    while (messages_.find("Capturing on") == std::string::npos && std::chrono::steady_clock::now() < until) {
      pollfd p{err[0], POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      char buffer[256];
      const ssize_t n = ::read(err[0], buffer, sizeof buffer);
      if (n <= 0) break;
      messages_.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(err[0]);
    capturing_ = messages_.find("Capturing on") != std::string::npos;
  }
  TsharkCapture(const TsharkCapture&) = delete;
  TsharkCapture& operator=(const TsharkCapture&) = delete;
  ~TsharkCapture() { stop(); }

  bool capturing() const { return capturing_; }
  // What tshark wrote to its standard error up to then.
  const std::string& messages() const { return messages_; }

  // Ends the capture (tshark writes out what it holds on SIGINT) and waits for it.
  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGINT);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  // Waits (hang guard `guard`) for a capture with an end condition (-a) to end by itself; true
  // when it did and succeeded.
  bool wait_ended(std::chrono::steady_clock::duration guard) {
    if (pid_ <= 0) return false;
    int status = 0;
    const bool done =
        base::testing::eventually([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; }, guard);
    if (!done) return false;
    pid_ = -1;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

 private:
  pid_t pid_ = -1;
  bool capturing_ = false;
  std::string messages_;
};

}  // namespace net::testing
