// The primary's remote-control server on the wire: a TCP listener for WebSocket connections,
// announced on mDNS as "_lumaforge-ctl._tcp", and one task per connection that upgrades it, runs
// the pairing or authentication handshake and then serves the remote: its tagged commands checked
// against its permissions, carried out through the RemoteHostLink and acknowledged one by one, and
// the primary's state pushed every 250 ms and whenever it changes.
//
// Limits: the upgrade and the handshake get 10 s each (on the injected clock, so tests run them on
// a manual one); a message or frame above 64 KiB ends the connection as a protocol error before it
// is parsed. The request path and headers are not examined, and the server listens on every
// interface: every connection has to pair with a code or prove a stored secret before it can do
// anything.
//
// Endings: a forgotten remote, or a cmd from an id that is no longer paired, gets error "revoked";
// a bad seq or tag "bad_proof"; a malformed message "protocol". Stopping the server (turned off,
// renamed, moved to another port, the program's exit) ends every connection with close code 1001
// and no error message, so that remotes reconnect to the restarted server.
//
// Threads: the tasks run on the given runtime; everything of one connection is sequential on its
// task's strand. start/stop may be called from any thread.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "net/address.hpp"
#include "remote/keys.hpp"
#include "remote/messages.hpp"
#include "remote/remote_host.hpp"
#include "runtime/clock.hpp"
#include "runtime/runtime.hpp"

namespace core {
class Core;
}

namespace remote {

inline constexpr std::size_t kMaxRemoteMessageBytes = 64 * 1024;
inline constexpr std::chrono::seconds kRemoteUpgradeLimit{10};
inline constexpr std::chrono::seconds kRemoteHandshakeLimit{10};
inline constexpr std::chrono::milliseconds kRemotePushPeriod{250};
// How long a closing handshake may wait for the remote's answer before the socket is dropped.
inline constexpr std::chrono::seconds kRemoteCloseLimit{5};
// How long the accept loop waits after an accept error.
inline constexpr std::chrono::milliseconds kRemoteAcceptRetry{50};
inline constexpr std::size_t kMaxRemoteNameBytes = 40;

using RemoteWebSocket = boost::beast::websocket::stream<boost::asio::ip::tcp::socket>;

// What a server runs on and where it listens.
struct RemoteServerOptions {
  runtime::Runtime* runtime = nullptr;   // required
  runtime::TimerClock* clock = nullptr;  // null: the system's
  net::Ipv4Address bind_ip = net::Ipv4Address::any();
  std::uint16_t port = 0;  // 0: one the system chooses
  bool announce = true;    // register the mDNS advert
};

// Binds (or keeps a server already running on the port, when `port` is 0 or that port), stores
// the server in the host and answers the bound port. A bind failure is recorded in the host's
// status and answered as "cannot open remote-control port <port>: <system text>".
std::expected<std::uint16_t, std::string> start_remote_server(const std::shared_ptr<RemoteHost>& host,
                                                              const RemoteServerOptions& options);

// The program's start: the gig settings' remote section, the gig part's bind address and
// announce flag, the Core's runtime; the host is the gig part's.
boost::asio::awaitable<std::expected<std::uint16_t, std::string>> start_remote_server(
    std::shared_ptr<core::Core> core);

// One connection's handshake outcome.
struct HandshakeOutcome {
  std::string client_id;
  std::string name;  // trimmed, at most 40 bytes, cut on a character boundary
  Key32 session_key{};
};

// The remote's name as stored: trimmed of white space and cut to 40 bytes on a character boundary.
std::string remote_display_name(std::string_view name);

// The next message of the remote: ping and pong frames are skipped; a text frame is read as a
// ClientMsg; binary, close, a message above 64 KiB, a read error or the end give none.
boost::asio::awaitable<std::optional<ClientMsg>> read_client_msg(RemoteWebSocket& ws);
// One compact JSON text frame; the write's error when it fails.
boost::asio::awaitable<boost::system::error_code> write_server_msg(RemoteWebSocket& ws, const ServerMsg& msg);

// The pairing or authentication of one connection, up to the welcome; a refusal is the error
// message to send.
boost::asio::awaitable<std::expected<HandshakeOutcome, Error>> remote_server_handshake(
    RemoteWebSocket& ws, const std::shared_ptr<RemoteHost>& host);

}  // namespace remote
