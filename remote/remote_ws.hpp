// The remote's WebSocket connection to a primary and the two message operations on it. Private
// to remote/ (and its tests and benchmark): it brings in Beast's WebSocket.
//
// A RemoteWs is used by one task at a time, apart from one read and one write that may be in
// flight together (Beast's rule). Dropping it closes the socket without a close frame.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "remote/messages.hpp"

namespace remote {

struct RemoteWs {
  explicit RemoteWs(boost::beast::tcp_stream stream) : ws(std::move(stream)) {}
  boost::beast::websocket::stream<boost::beast::tcp_stream> ws;
};

// Resolves the URL's host, connects to its addresses in turn until one accepts, then opens the
// WebSocket for the URL's host and path. Plain "ws" only; Beast's default settings apart from the
// protocol's 64 KiB cap on a message read; no time limit of its own (callers bound it). The error
// is the client's description.
boost::asio::awaitable<std::expected<std::unique_ptr<RemoteWs>, std::string>> connect_remote_ws(
    std::string url);

// Writes the message and sends it as one text frame; the error is the connection's description.
boost::asio::awaitable<std::expected<void, std::string>> send_client_msg(RemoteWs& conn, ClientMsg msg);

// The next message: ping and pong frames are skipped; a text frame gives its message, or none
// when it does not read; a binary or close frame, a read error or the end gives none.
boost::asio::awaitable<std::optional<ServerMsg>> read_server_msg(RemoteWs& conn);

}  // namespace remote
