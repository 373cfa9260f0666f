// The remote's link to a primary: the address it dials, the handshake that opens one
// authenticated connection (pairing with a six-digit code or authenticating with the stored
// secret), the first connection made for the front end (remote_connect_flow) and the long-running
// link task (remote_client_task) that carries commands with sequence numbers and tags, matches
// their acknowledgements, takes in state pushes, notices silence and reconnects by itself until
// it is refused for good.
//
// Every wait is on the RemoteClient's TimerClock: 5 s for each step of a handshake, a 1 s tick,
// 3 s without an accepted state push, 8 s for a pending command, pauses of 0.5 s doubling to 5 s
// between attempts. The link task is one task on the client's runtime; all its session state is
// its own. It reaches the status only through the RemoteClient's operations, with its generation.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "remote/keys.hpp"
#include "remote/remote_client.hpp"

namespace remote {

struct RemoteWs;

inline constexpr std::chrono::seconds kHandshakeStepTimeout{5};
inline constexpr std::chrono::seconds kLinkTick{1};
inline constexpr std::chrono::seconds kLinkSilence{3};
inline constexpr std::chrono::seconds kPendingLifetime{8};
inline constexpr std::chrono::milliseconds kFirstPause{500};
inline constexpr std::chrono::seconds kLongestPause{5};

// "ws://<host>:<port>/lf-remote" for the host trimmed of Unicode white space; a host holding a
// colon that does not begin with "[" is bracketed (an IPv6 literal).
std::string remote_ws_url(std::string_view host, std::uint16_t port);

// A pairing code as the user typed it: none or blank gives no code (authenticate with the stored
// secret); otherwise the trimmed text, which must be six ASCII digits; unexpected when it is not.
std::expected<std::optional<std::string>, std::string> check_pairing_code(
    std::optional<std::string_view> code);

// One established session.
struct LinkSession {
  LinkSession();
  LinkSession(LinkSession&&) noexcept;
  LinkSession& operator=(LinkSession&&) noexcept;
  ~LinkSession();

  std::unique_ptr<RemoteWs> conn;
  Key32 session_key{};
  gig::RemotePermissions permissions;
  std::string primary_id;
  std::string primary_name;
};

struct HandshakeFailure {
  std::string text;
  std::optional<std::string> code;
  friend bool operator==(const HandshakeFailure&, const HandshakeFailure&) = default;
};

// Opens and authenticates one connection; records the primary after it has proved itself.
boost::asio::awaitable<std::expected<LinkSession, HandshakeFailure>> remote_client_handshake(
    std::string host, std::uint16_t port, std::optional<std::string> code,
    std::shared_ptr<RemoteClient> client);

// The first connection: stops the current link, checks the code, runs the handshake and starts
// the link task. The status copy taken right after the task was started, or the failure text.
boost::asio::awaitable<std::expected<RemoteClientStatus, std::string>> remote_connect_flow(
    std::string host, std::uint16_t port, std::optional<std::string> code,
    std::shared_ptr<RemoteClient> client);

// The link task of generation `generation`; ends when refused for good or aborted.
boost::asio::awaitable<void> remote_client_task(LinkSession first, RemoteTarget target,
                                                std::shared_ptr<RemoteClient> client, LinkReceiver requests,
                                                std::uint64_t generation);

}  // namespace remote
