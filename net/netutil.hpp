// The show network's socket helpers and what surrounds a taken port, plus the network library's
// small helpers.
//
// Sockets. Every UDP socket of the program is opened by open_udp_socket(): not inherited by child
// processes (close-on-exec), broadcast allowed, 1 MiB send and receive buffers requested (a burst
// of beacon copies or of HELLOs from many props must not be dropped by the kernel; a refused size
// leaves the system's default), bound. On Linux an unconnected UDP socket never reports ICMP
// port-unreachable messages as receive errors, so one prop that went away cannot turn the next
// receive on a shared socket into an error; nothing needs switching off.
//
// The controller port. bind_controller_port() opens the controller's socket for exclusive use:
// it never sets SO_REUSEADDR or SO_REUSEPORT, and Linux then lets no other socket bind the port
// on an overlapping address while this one holds it, whatever options the other sets (and it
// cannot take a port another socket holds). A taken port is an AddressInUse error, which the
// controller start turns into NetError::PortInUse with the explanation of explain_port_owner().
//
// Broadcasts on Linux. A UDP socket bound to one unicast address (10.77.1.1:45455) receives only
// datagrams sent to that address: the props' broadcast HELLOs (to 10.77.1.255 or
// 255.255.255.255) never reach it. So when the controller is asked to bind one local IPv4
// address, bind_controller_port() binds the wildcard address 0.0.0.0 with the same port instead
// and restricts the socket to the interface that carries the asked address (SO_BINDTODEVICE): the
// socket then receives that interface's unicast and broadcast datagrams and nothing from other
// interfaces, and it sends through that interface. Its local address reads 0.0.0.0 and the port.
// When the restriction is refused (a kernel that wants CAP_NET_RAW for it) the socket binds the
// asked address itself and works for unicast only. The wildcard address, a port of 0 and IPv6
// addresses are bound as given. Other listeners that must hear broadcasts do the same: bind
// 0.0.0.0, never one unicast address.
//
// Port owners. udp_port_owner() stands in for the system's table of UDP listeners with their
// process ids: it reads /proc/net/udp and /proc/net/udp6 (the sockets of the caller's network
// namespace), finds the socket inode on the port, and the process that has that inode open under
// /proc/PID/fd; the name is the file name of /proc/PID/exe. Processes of other users are visible
// only to root, so for an unprivileged caller another user's socket has no owner.
//
// Thread safety: every function here is stateless and may run on any thread or task. They block
// briefly (system calls, reads of /proc); UdpSocket objects are used by one thread at a time.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "net/address.hpp"
#include "net/keystore.hpp"  // KeyBackend

namespace net {

// ---------------------------------------------------------------------------------------------
// Sockets

// Owns one UDP socket descriptor (blocking); closes it when destroyed. Move-only. To hand it to
// Asio: `asio::ip::udp::socket s(executor); s.assign(protocol, socket.release());`.
class UdpSocket {
 public:
  UdpSocket() = default;
  explicit UdpSocket(int fd) : fd_(fd) {}
  ~UdpSocket();
  UdpSocket(UdpSocket&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UdpSocket& operator=(UdpSocket&& other) noexcept;
  UdpSocket(const UdpSocket&) = delete;
  UdpSocket& operator=(const UdpSocket&) = delete;

  bool is_open() const { return fd_ >= 0; }
  int native_handle() const { return fd_; }
  // Gives up ownership: the caller closes the descriptor.
  int release() { return std::exchange(fd_, -1); }

  std::expected<SocketAddress, std::error_code> local_address() const;
  // Sends one datagram; answers the bytes sent.
  std::expected<std::size_t, std::error_code> send_to(std::span<const std::uint8_t> datagram,
                                                      const SocketAddress& to) const;
  struct Received {
    std::size_t size;  // bytes written into the buffer (a longer datagram is cut)
    SocketAddress from;
  };
  // Waits for one datagram (up to the receive time-out, then the error is resource_unavailable_try_again).
  std::expected<Received, std::error_code> receive_from(std::span<std::uint8_t> buffer) const;
  // 0 waits for ever.
  std::expected<void, std::error_code> set_receive_timeout(std::chrono::milliseconds timeout) const;

 private:
  int fd_ = -1;
};

// Socket options requested on every socket opened here.
inline constexpr int kSocketBufferBytes = 1 << 20;

// Opens and binds a UDP socket of the address's family (see the contract above). With `reuse`,
// SO_REUSEADDR is set first, so that other sockets that also ask for reuse may bind the same port.
// Any failure closes the socket and answers the operating system's error.
std::expected<UdpSocket, std::error_code> open_udp_socket(const SocketAddress& address, bool reuse);

struct BindError {
  enum class Kind : std::uint8_t {
    AddressInUse,  // the port is taken (EADDRINUSE) or refused (EACCES); `error` says which
    Other,
  };
  Kind kind = Kind::Other;
  std::error_code error;
  friend bool operator==(const BindError&, const BindError&) = default;
};

// The controller's socket, for exclusive use (see the contract above). Port 0 is open_udp_socket
// without reuse on a port the system chooses. The socket is closed in every failure case.
std::expected<UdpSocket, BindError> bind_controller_port(const SocketAddress& address);

// ---------------------------------------------------------------------------------------------
// Who holds a port, and the texts shown for a taken port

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

// "UDP port {port} is already in use by {owner}. Close it and start the live connection again —
// until then devices cannot be discovered." {owner} names the program when known, with a label
// after its name (another Lumaforge instance, the old Propconductor / Cuewright, lf-sim, another
// program).
std::string explain_port_owner(std::uint16_t port, const std::optional<PortOwner>& owner);

// The text for a port that is refused although no program holds it (a reserved port range).
std::string explain_reserved_port(std::uint16_t port);

// A taken controller port, kept by the core after the controller moved to a fallback port.
struct PortConflict {
  std::uint16_t port = 0;          // the configured port that was taken
  std::string message;             // the explanation built at the start
  std::optional<std::string> owner_name;
  std::optional<std::uint32_t> owner_pid;
  std::uint16_t fallback_port = 0;  // the port the controller bound instead
  friend bool operator==(const PortConflict&, const PortConflict&) = default;
};

// The state of the current show network's key, as the key commands and the network status show
// it (never the key itself).
struct NetworkKeyStatus {
  std::string network;                   // the show network's name
  bool key_set = false;                  // a network key is held
  std::optional<std::string> fingerprint;  // of the held key; none without key
  std::optional<KeyBackend> backend;     // where the held key is kept; none without key
  KeyBackend preferred_backend = KeyBackend::os_keychain;  // always the OS credential store
  std::optional<std::string> warning;    // set when the key is kept in the plain file
  friend bool operator==(const NetworkKeyStatus&, const NetworkKeyStatus&) = default;
};

// The program's network status (answered by the network status command and sent as lf://net).
struct PortStatus {
  std::uint16_t local_port = 0;              // the running controller's port
  std::optional<PortConflict> port_conflict;  // the conflict met at the last controller start
  NetworkKeyStatus key;
  friend bool operator==(const PortStatus&, const PortStatus&) = default;
};

// ---------------------------------------------------------------------------------------------
// Local interfaces

struct InterfaceAddr {
  std::string name;  // the interface's name as the system reports it
  Ipv4Address address;
  Ipv4Address netmask;
  Ipv4Address broadcast;  // the one the system reports, else address | ~netmask
  bool loopback = false;  // the address's first octet is 127
  friend bool operator==(const InterfaceAddr&, const InterfaceAddr&) = default;
};

// The local IPv4 addresses without 0.0.0.0 and link-local 169.254.0.0/16: non-loopback first,
// then by address; one entry per address (the first in that order). Empty when the interfaces
// cannot be listed.
std::vector<InterfaceAddr> local_ipv4_addresses();

// The broadcast address of every local address that is not loopback and not a single host
// (netmask 255.255.255.255), plus 255.255.255.255; ascending, without repeats. Never empty.
std::vector<Ipv4Address> local_broadcast_addresses();

// The two pure steps behind the functions above, for any list of addresses.
std::vector<InterfaceAddr> select_ipv4_addresses(std::vector<InterfaceAddr> addresses);
std::vector<Ipv4Address> broadcast_addresses_of(std::span<const InterfaceAddr> addresses);

// ---------------------------------------------------------------------------------------------
// Small helpers

enum class RadioMode : std::uint8_t { Wifi, Espnow, Showbox };

// "wifi", "espnow", "showbox".
std::string_view radio_mode_text(RadioMode mode);

// A prop's radio mode from its /api/info reply: the text at "radio" → "mode", exactly one of the
// three texts above (case matters); none for anything else.
std::optional<RadioMode> radio_mode_of_info(const nlohmann::json& info);

// The firmware image for a prop of the old firmware line: the entry under `fw_type` itself, else
// the entry of the longest key that is a prefix of `fw_type` directly followed by "_" in it
// ("poi_v2" serves "poi_v2_rgb"; "poi_v" does not); none otherwise. `Map` is any map from text
// keys to image entries (std::map<std::string, T> and the like).
template <class Map>
std::optional<typename Map::mapped_type> legacy_image_by_fw_type(const Map& images, std::string_view fw_type) {
  if (images.empty()) return std::nullopt;
  if (auto it = images.find(std::string(fw_type)); it != images.end()) return it->second;
  // A key followed by "_" in fw_type ends just before an underscore; the rightmost is the longest.
  for (std::size_t end = fw_type.rfind('_'); end != std::string_view::npos;
       end = end == 0 ? std::string_view::npos : fw_type.rfind('_', end - 1)) {
    if (auto it = images.find(std::string(fw_type.substr(0, end))); it != images.end()) return it->second;
  }
  return std::nullopt;
}

}  // namespace net
