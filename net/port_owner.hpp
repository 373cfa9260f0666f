// Who holds a UDP port. udp_port_owner() stands in for the system's table of UDP listeners with
// their process ids: it reads the udp and udp6 tables of /proc/thread-self/net (the sockets of the
// calling thread's network namespace; /proc/net where the kernel has no thread-self), finds the
// socket inode on the port, and the process that has that inode open under /proc/PID/fd; the name
// is the file name of /proc/PID/exe. Processes of other users are visible only to root, so for an
// unprivileged caller another user's socket has no owner.
//
// Thread safety: stateless; any thread or task; blocks briefly (reads of /proc).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace net {

struct PortOwner {
  std::uint32_t pid = 0;
  std::string name;  // file name of the program's executable, or "unknown"
  friend bool operator==(const PortOwner&, const PortOwner&) = default;
};

// The process holding a UDP socket on `port` (any local address, IPv4 table first, then IPv6;
// among several processes sharing the socket the lowest pid). Never fails: every problem gives
// none, or the name "unknown" when the process was found but its executable cannot be read (it
// may have exited meanwhile).
std::optional<PortOwner> udp_port_owner(std::uint16_t port);
// The same over another /proc tree (tests give a fake one).
std::optional<PortOwner> udp_port_owner_in(const std::filesystem::path& proc_root, std::uint16_t port);

// One row of /proc/net/udp or /proc/net/udp6.
struct ProcUdpSocket {
  std::uint16_t local_port = 0;
  std::uint64_t inode = 0;
  friend bool operator==(const ProcUdpSocket&, const ProcUdpSocket&) = default;
};
// The rows of such a table in table order; the heading line and lines that do not read are
// skipped.
std::vector<ProcUdpSocket> parse_proc_net_udp(std::string_view table);

}  // namespace net
