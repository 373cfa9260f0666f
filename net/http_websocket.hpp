// A connection that an HttpServer route took over as a WebSocket (HttpServerReply::websocket).
// The server has answered the handshake when the route's function gets it, with Beast's own
// time-outs set: the handshake and the idle time-out both the server's idle time-out, with
// keep-alive pings (a peer that answers no ping for that long is closed; the stream's operation
// then ends with beast::error::timeout). The function may change them.
//
// Threads and lifetime: used from the connection's task only, valid until the function returns.
// stop() of the server closes the connection; the stream's operations then end with an error.
// This header includes Beast's WebSocket; include it only where a route uses one.
#pragma once

#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "net/address.hpp"

namespace net {

class HttpWebSocket {
 public:
  using Stream = boost::beast::websocket::stream<boost::beast::tcp_stream&>;

  HttpWebSocket(boost::beast::tcp_stream& stream, SocketAddress peer) : stream_(stream), peer_(peer) {}
  HttpWebSocket(const HttpWebSocket&) = delete;
  HttpWebSocket& operator=(const HttpWebSocket&) = delete;

  Stream& stream() { return stream_; }
  const SocketAddress& peer() const { return peer_; }
  // Closes the connection at once (no closing handshake): every pending operation ends.
  void close() {
    boost::beast::error_code ignored;
    boost::beast::get_lowest_layer(stream_).socket().close(ignored);
  }

 private:
  Stream stream_;
  SocketAddress peer_;
};

}  // namespace net
