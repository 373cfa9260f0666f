// Conversions between our SocketAddress and Asio's TCP endpoints, for the files of this library
// that talk to Asio (the HTTP client and server). Not for other modules: it includes Asio.
#pragma once

#include <boost/asio/ip/tcp.hpp>

#include "net/address.hpp"

namespace net {

boost::asio::ip::tcp::endpoint to_tcp_endpoint(const SocketAddress& address);
SocketAddress from_tcp_endpoint(const boost::asio::ip::tcp::endpoint& endpoint);

}  // namespace net
