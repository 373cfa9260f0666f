// The controller port, bound for exclusive use. bind_controller_port() never sets SO_REUSEADDR or
// SO_REUSEPORT, and Linux then lets no other socket bind the port on an overlapping address while
// this one holds it, whatever options the other sets (and it cannot take a port another socket
// holds). A taken port is an AddressInUse error, which the controller start turns into
// NetError::PortInUse with the explanation of the port's owner.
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
// Thread safety: stateless; any thread or task; blocks briefly (system calls).
#pragma once

#include <cstdint>
#include <expected>
#include <system_error>

#include "net/address.hpp"
#include "net/udp_socket.hpp"

namespace net {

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

}  // namespace net
