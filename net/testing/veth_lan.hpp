// A two-sided LAN of network namespaces inside one process, for end-to-end tests and benchmarks
// that run a controller and many props in the same program: the host side (where the controller
// runs) and the props side, joined by one veth pair so that unicast, directed broadcast and ARP
// cross a real link. The props side carries one address per prop on its end of the link.
//
// Network namespaces belong to threads, and a socket stays in the namespace it was made in. So
// VethLan::create moves the calling thread into a fresh host namespace (threads it starts later,
// a runtime's workers among them, start there too), makes the props namespace beside it, and
// in_props() runs a function with the calling thread in the props namespace for as long as it
// takes to open the props' sockets. Make the VethLan before any runtime or socket of the test.
//
// Needs CAP_SYS_ADMIN and CAP_NET_ADMIN (the test command runs as root). Nothing here reaches an
// interface outside the two namespaces it made. Used by one thread at a time; the namespaces end
// when the VethLan and every socket in them are gone.
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <expected>
#include <fstream>
#include <string>
#include <utility>

#include "net/address.hpp"

namespace net::testing {

class VethLan {
 public:
  static constexpr const char* kHostLink = "lan0";
  static constexpr const char* kPropsLink = "lan1";

  // Makes the two namespaces and the link: host side 10.77.0.1/16 (and 10.77.0.2 for a second
  // controller), props side `prop_addresses` addresses from 10.77.1.1 on. The calling thread ends
  // up in the host namespace. The failing step's text on error.
  static std::expected<VethLan, std::string> create(std::size_t prop_addresses) {
    VethLan lan;
    if (::unshare(CLONE_NEWNET) != 0) return std::unexpected("unshare of the host namespace failed");
    no_address_checks();
    // Not close-on-exec: `ip` reaches the namespaces through /proc/self/fd/<n>.
    lan.host_fd_ = ::open("/proc/thread-self/ns/net", O_RDONLY);
    if (::unshare(CLONE_NEWNET) != 0) return std::unexpected("unshare of the props namespace failed");
    no_address_checks();
    lan.props_fd_ = ::open("/proc/thread-self/ns/net", O_RDONLY);
    if (lan.host_fd_ < 0 || lan.props_fd_ < 0) return std::unexpected("cannot open the namespaces");

    // In the props namespace now.
    std::string batch = "link set lo up\n";
    batch += std::string("link add ") + kPropsLink + " type veth peer name " + kHostLink +
             " netns /proc/self/fd/" + std::to_string(lan.host_fd_) + "\n";
    for (std::size_t i = 0; i < prop_addresses; ++i)
      batch += "addr add " + prop_ip(i).to_string() + "/16 dev " + kPropsLink + "\n";
    batch += std::string("link set ") + kPropsLink + " up\n";
    if (!run_ip_batch(batch)) return std::unexpected("setting up the props side failed");

    if (::setns(lan.host_fd_, CLONE_NEWNET) != 0) return std::unexpected("cannot enter the host namespace");
    batch = "link set lo up\n";
    batch += "addr add " + host_ip().to_string() + "/16 dev " + kHostLink + "\n";
    batch += "addr add " + second_host_ip().to_string() + "/16 dev " + kHostLink + "\n";
    batch += std::string("link set ") + kHostLink + " up\n";
    if (!run_ip_batch(batch)) return std::unexpected("setting up the host side failed");
    // The link carries traffic once both ends report carrier.
    for (int i = 0; i < 500; ++i) {
      if (link_is_up()) return lan;
      ::usleep(10'000);
    }
    return std::unexpected("the veth link did not come up");
  }

  VethLan(VethLan&& o) noexcept
      : host_fd_(std::exchange(o.host_fd_, -1)), props_fd_(std::exchange(o.props_fd_, -1)) {}
  VethLan& operator=(VethLan&& o) noexcept {
    std::swap(host_fd_, o.host_fd_);
    std::swap(props_fd_, o.props_fd_);
    return *this;
  }
  ~VethLan() {
    if (host_fd_ >= 0) ::close(host_fd_);
    if (props_fd_ >= 0) ::close(props_fd_);
  }

  static Ipv4Address host_ip() { return {{10, 77, 0, 1}}; }
  static Ipv4Address second_host_ip() { return {{10, 77, 0, 2}}; }
  static Ipv4Address broadcast_ip() { return {{10, 77, 255, 255}}; }
  // Prop i's address: 10.77.1.1 ... 10.77.1.250, then 10.77.2.1 ...
  static Ipv4Address prop_ip(std::size_t i) {
    return {{10, 77, static_cast<std::uint8_t>(1 + i / 250), static_cast<std::uint8_t>(1 + i % 250)}};
  }

  // Runs `f` with the calling thread in the props namespace, then moves it back to the host side.
  template <class F>
  auto in_props(F&& f) const {
    struct Back {
      int fd;
      ~Back() { (void)::setns(fd, CLONE_NEWNET); }
    } back{host_fd_};
    (void)::setns(props_fd_, CLONE_NEWNET);
    return std::forward<F>(f)();
  }

  // A shell command in the props namespace (the host side is the thread's own).
  bool sh_in_props(const std::string& command) const {
    return in_props([&] { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; });
  }

 private:
  VethLan() = default;

  // Links made in the calling thread's namespace from now on (and moved into it) take their IPv6
  // link-local address as valid at once, without the second of duplicate-address detection: an
  // address that turns from tentative to valid a moment after the link is up is a network change,
  // and a browser fails its requests in flight at each one (ERR_NETWORK_CHANGED). A kernel without
  // IPv6 has no such setting, and nothing to wait for.
  static void no_address_checks() {
    for (const char* path :
         {"/proc/sys/net/ipv6/conf/all/accept_dad", "/proc/sys/net/ipv6/conf/default/accept_dad"})
      std::ofstream(path) << "0\n";
  }

  static bool run_ip_batch(const std::string& batch) {
    char path[] = "/tmp/lf-veth-lan-XXXXXX";
    const int fd = ::mkstemp(path);
    if (fd < 0) return false;
    ::close(fd);
    std::ofstream(path) << batch;
    const bool ok = std::system((std::string("ip -batch ") + path + " >/dev/null 2>&1").c_str()) == 0;
    ::unlink(path);
    return ok;
  }

  static bool link_is_up() {
    std::string out;
    if (FILE* p = ::popen((std::string("ip -o link show ") + kHostLink + " 2>/dev/null").c_str(), "r")) {
      char buffer[512];
      while (std::fgets(buffer, sizeof buffer, p) != nullptr) out += buffer;
      ::pclose(p);
    }
    return out.find("LOWER_UP") != std::string::npos && out.find("state UP") != std::string::npos;
  }

  int host_fd_ = -1;
  int props_fd_ = -1;
};

}  // namespace net::testing
