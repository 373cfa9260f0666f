// A private network with its own mDNS responder, for tests that publish or browse: a forked child
// with fresh network and mount namespaces, /run on a tmpfs, a veth pair (10.213.0.1 on lfm0 and
// 10.213.0.2 on lfm1) and, when asked, its own system bus and Avahi daemon, stopped again at the
// end. The child's report is "key=value" lines (values of repeated keys are joined). A child that
// has not ended after kPrivateMdnsGuard is stuck: the report is then an error that names every
// process of its network, the child's threads among them, with where each waits, and those
// processes are killed.
#pragma once

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/testing/eventually.hpp"
#include "net/testing/netns.hpp"

namespace net::testing {

inline std::string read_text_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// One `avahi-browse` of `service_type`: the lines of the adverts it lists ("+"), or with `resolve`
// of those it resolves ("="), each followed by "|".
inline std::string avahi_browse_lines(const std::string& service_type, bool resolve) {
  std::istringstream lines(sh_output(std::string(resolve ? "avahi-browse -rpt " : "avahi-browse -pt ") +
                                     service_type + " 2>/dev/null"));
  const std::string_view kind = resolve ? "=;" : "+;";
  std::string found;
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with(kind)) found += line + "|";
  }
  return found;
}

// The adverts of `service_type` that one browse lists, not resolved. A withdrawal is watched this
// way: `avahi-browse -r` never ends when an advert it is still resolving is withdrawn meanwhile, as
// it drops that resolver without counting it done.
inline std::string avahi_listed(const std::string& service_type) {
  return avahi_browse_lines(service_type, false);
}

// The adverts of `service_type` that one browse resolves, with their addresses and TXT records.
inline std::string avahi_resolved(const std::string& service_type) {
  return avahi_browse_lines(service_type, true);
}

// Every run here takes seconds; ten times the longest seen under load and ThreadSanitizer.
inline constexpr std::chrono::seconds kPrivateMdnsGuard{120};

inline std::string first_line(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

// The processes whose network namespace is `net_ns` (a /proc/<pid>/ns/net link's text), each
// thread with its name, state, wait channel and kernel stack; `pids` gets the processes.
inline std::string describe_namespace_processes(const std::string& net_ns, std::vector<pid_t>& pids) {
  namespace fs = std::filesystem;
  std::ostringstream out;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    if (fs::read_symlink(entry.path() / "ns" / "net", ec).string() != net_ns || ec) continue;
    pids.push_back(static_cast<pid_t>(std::stol(name)));
    std::string command = read_text_file(entry.path() / "cmdline");
    for (char& c : command) c = c == '\0' ? ' ' : c;
    out << "\n  process " << name << ": " << command;
    for (const auto& task : fs::directory_iterator(entry.path() / "task", ec)) {
      const std::string stat = first_line(task.path() / "stat");
      const auto state = stat.rfind(") ");
      out << "\n    thread " << task.path().filename().string() << " " << first_line(task.path() / "comm")
          << " state " << (state == std::string::npos ? "?" : stat.substr(state + 2, 1)) << " waiting in "
          << first_line(task.path() / "wchan");
      std::istringstream stack(read_text_file(task.path() / "stack"));
      for (std::string frame; std::getline(stack, frame);) out << "\n      " << frame;
    }
  }
  return out.str();
}

inline std::map<std::string, std::string> in_private_mdns_network(bool with_daemon,
                                                                  const std::function<std::string()>& body) {
  const std::string report = "/tmp/lf-mdns-report-" + std::to_string(::getpid());
  const pid_t child = ::fork();
  if (child == 0) {
    std::string out;
    if (::unshare(CLONE_NEWNET | CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", "/run", "tmpfs", 0, nullptr) != 0) {
      out = "error=namespace\n";
    } else {
      const char* setup[] = {
          "ip link set lo up",
          "ip link add lfm0 type veth peer name lfm1",
          "ip addr add 10.213.0.1/24 dev lfm0",
          "ip addr add 10.213.0.2/24 dev lfm1",
          "ip link set lfm0 up multicast on",
          "ip link set lfm1 up multicast on",
          "mkdir -p /run/dbus /run/avahi-daemon",
      };
      for (const char* c : setup) {
        if (!sh(c)) out += std::string("error=") + c + "\n";
      }
      if (with_daemon && out.empty()) {
        std::ofstream("/run/lf-bus.conf")
            << R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig><type>system</type><listen>unix:path=/run/dbus/system_bus_socket</listen>
<auth>EXTERNAL</auth><includedir>/usr/share/dbus-1/system.d</includedir><includedir>/etc/dbus-1/system.d</includedir>
<policy context="default"><allow user="*"/><allow own="*"/><allow send_type="method_call"/><allow send_destination="*"/><allow receive_type="*"/></policy>
</busconfig>)";
        std::ofstream("/run/lf-avahi.conf")
            << "[server]\nuse-ipv4=yes\nuse-ipv6=no\nallow-interfaces=lfm0,lfm1\n"
               "enable-dbus=yes\n[publish]\npublish-workstation=no\n";
        // The pid goes out on a descriptor of its own: sh() sends standard output to /dev/null.
        if (!sh("dbus-daemon --config-file=/run/lf-bus.conf --fork --print-pid=3 3>/run/lf-bus.pid"))
          out += "error=dbus\n";
        if (!sh("avahi-daemon --no-drop-root --no-chroot -f /run/lf-avahi.conf -D >/run/avahi.log 2>&1"))
          out += "error=avahi\n";
        // Wait until the daemon answers on the bus.
        (void)base::testing::eventually([] { return sh("avahi-browse -at -p >/dev/null 2>&1"); },
                                        base::testing::kEventuallyGuard, std::chrono::milliseconds(100));
      }
      if (out.empty()) out = body();
      if (with_daemon) {
        (void)sh("avahi-daemon -k >/dev/null 2>&1");
        (void)sh("kill $(cat /run/lf-bus.pid) 2>/dev/null");
      }
    }
    std::ofstream(report) << out;
    ::_exit(0);
  }
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + kPrivateMdnsGuard;
  pid_t ended = 0;
  while ((ended = ::waitpid(child, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  if (ended == 0) {
    std::error_code ec;
    const std::string net_ns =
        std::filesystem::read_symlink("/proc/" + std::to_string(child) + "/ns/net", ec).string();
    std::vector<pid_t> stuck;
    // A child still in this thread's network (the one it was forked in) has not got as far as its own.
    const std::string processes =
        net_ns.empty() || net_ns == std::filesystem::read_symlink("/proc/thread-self/ns/net", ec).string()
            ? std::string(" (the child had no network of its own)")
            : describe_namespace_processes(net_ns, stuck);
    for (const pid_t pid : stuck) ::kill(pid, SIGKILL);
    ::kill(child, SIGKILL);
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    std::remove(report.c_str());
    return {{"error", "the private network's run had not ended after " +
                          std::to_string(kPrivateMdnsGuard.count()) + " s; its processes:" + processes}};
  }
  std::map<std::string, std::string> map;
  std::istringstream in(read_text_file(report));
  std::remove(report.c_str());
  for (std::string line; std::getline(in, line);) {
    if (auto eq = line.find('='); eq != std::string::npos) map[line.substr(0, eq)] += line.substr(eq + 1);
  }
  return map;
}

}  // namespace net::testing
