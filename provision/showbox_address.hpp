// The address of a show box as the user types it, and the address and key a show-box request
// uses. A show box is reached by an address the user gives, not by the device table, so the MAC
// its token is bound to is the one the box names; that claim is believed only while the device
// table does not hold that MAC online at another address (otherwise the box would be handed the
// token of another prop).
//
// Coroutines on the shared runtime, run inside the calling command's task. A host name is looked
// up through Asio's asynchronous resolver, never by a blocking call on the task. The Core's
// controller handle is copied under its read lock; no lock is held across a request.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "controller/controller.hpp"
#include "core/app_error.hpp"
#include "core/core.hpp"
#include "net/address.hpp"
#include "net/net_error.hpp"
#include "propapi/device_http.hpp"
#include "proto/auth.hpp"

namespace provision {

inline constexpr std::string_view kEnterAddressText = "enter the show box address";
inline constexpr std::string_view kCannotResolveText = "cannot resolve ";

// The text trimmed, every leading "http://" and every trailing "/" removed; then an IPv4 or
// bracketed IPv6 address with a port, a bare address with port 80, or a host name (":80" added
// when it has no ":") resolved to its first IPv4 address. AppError other kEnterAddressText for
// nothing left, kCannotResolveText + the name (as typed, without an added port) when the name
// does not resolve to an IPv4 address.
boost::asio::awaitable<std::expected<net::SocketAddress, core::AppError>> parse_show_box_address(
    std::string_view text);

// Where a show-box request goes and how it is authorised.
struct ShowBoxEndpoint {
  net::SocketAddress address;
  std::optional<proto::NetKey> key;
  // The MAC the box named in its /api/info reply, or, when it named none, the check its claim in
  // the token step must pass.
  propapi::TokenPeer peer;
};

// The refusal for a peer at `address` that claims `mac` while the device table holds `mac` online
// at another IP address: NetError::Protocol naming both addresses. None otherwise.
std::optional<net::NetError> showbox_claim_refusal(const controller::Controller& controller,
                                                   const net::SocketAddress& address,
                                                   const proto::MacAddress& mac);

// The address parsed; with `with_key` false no key and no request. With `with_key` true the box's
// GET /api/info chooses the key: a MAC it names gets key_for_device of that MAC (after
// showbox_claim_refusal, whose refusal fails the probe as a network AppError), no answer or no MAC
// the network key (or none). A failed /api/info is no error.
boost::asio::awaitable<std::expected<ShowBoxEndpoint, core::AppError>> probe_showbox_info(
    core::Core& core, std::string_view address_text, bool with_key);

}  // namespace provision
