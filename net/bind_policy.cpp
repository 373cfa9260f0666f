/*
 * Opens a UDP socket bound to the given address. Port 0 takes the short path through
 * open_udp_socket; a fixed port is prepared step by step, with options first and bind last. Each
 * failure returns a BindError that keeps the system's code.
 */
#include "net/bind_policy.hpp"

#include <sys/socket.h>

#include "net/interfaces.hpp"

namespace net {

std::expected<UdpSocket, BindError> bind_controller_port(const SocketAddress& address) {
  auto other = [](std::error_code ec) { return std::unexpected(BindError{BindError::Kind::Other, ec}); };
  if (address.port == 0) {
    auto socket = open_udp_socket(address, false);
    if (!socket) return other(socket.error());
    return std::move(*socket);
  }
  auto socket = new_udp_socket(address);
  if (!socket) return other(socket.error());
  if (auto ok = allow_broadcast_and_size_buffers(*socket); !ok) return other(ok.error());

  SocketAddress bind_address = address;
  const auto* v4 = std::get_if<Ipv4Address>(&address.ip);
  if (v4 != nullptr && *v4 != Ipv4Address::any()) {
    // One local address asked: the wildcard, restricted to that address's interface, so that the
    // interface's broadcasts arrive too. Without the restriction, the address itself.
    if (auto device = interface_carrying(*v4)) {
      if (::setsockopt(socket->native_handle(), SOL_SOCKET, SO_BINDTODEVICE, device->c_str(),
                       static_cast<socklen_t>(device->size())) == 0) {
        // Switched to the wildcard only once the restriction has succeeded; if it fails, the bind
        // below uses the address asked for.
        bind_address = SocketAddress::v4(Ipv4Address::any(), address.port);
      }
    }
  }
  if (auto ok = bind_to(*socket, bind_address); !ok) {
    // A refused permission is reported as AddressInUse too; the code inside still tells the two
    // apart.
    const bool in_use = ok.error() == std::errc::address_in_use || ok.error() == std::errc::permission_denied;
    return std::unexpected(
        BindError{in_use ? BindError::Kind::AddressInUse : BindError::Kind::Other, ok.error()});
  }
  return std::move(*socket);
}

}  // namespace net
