// Protected mode on props: installing the show network's key on props and removing it again
// (PUT /api/config with a bearer token when the prop is already keyed, one retry with the network
// key on a refusal), keeping the controller's per-prop key entries in step with what each prop
// now holds, and checking which key a prop holds (its /api/info report, then one tagged probe
// command over UDP).
//
// Everything here is a coroutine on the shared runtime. The per-prop steps of one command run at
// once inside the command's task and their results come back in the order of the request. The
// controller's key-table lock is taken only briefly by the controller calls (never across a
// request); the send keys are reloaded after it is released. The HTTP client is the one shared
// by every prop request (propapi/device_http.hpp); the controller handle and the key context must
// outlive the call.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "controller/controller.hpp"
#include "fleet/netkey.hpp"
#include "fleet/security_records.hpp"
#include "net/http_client.hpp"
#include "net/net_error.hpp"
#include "proto/auth.hpp"
#include "proto/mac.hpp"

namespace fleet {

inline constexpr std::chrono::milliseconds kSetKeyTimeout{10000};
// Attempts of the key probe, whatever the controller's configured count.
inline constexpr std::uint32_t kKeyProbeAttempts = 4;
inline constexpr std::string_view kNoNetworkKeyText =
    "no network key is set: set or generate the show network's key before protecting props";
inline constexpr std::string_view kNoDevicesSelectedText = "no devices selected";
inline constexpr std::string_view kUnknownDeviceDetail = "unknown device";
inline constexpr std::string_view kNoKeyReportText = "firmware does not report security.net_key_set";
inline constexpr std::string_view kUntaggedAnswerText = "device answered without a valid tag";

using DeviceOpResult = std::expected<void, net::NetError>;
using MacOpResult = std::pair<proto::MacAddress, DeviceOpResult>;

// What the protection commands work on. The controller is the one whose key table `keys` reaches.
struct ProtectContext {
  NetKeyContext& keys;
  controller::ControllerHandle controller;
  net::HttpClient client;
};

// Sets (`new_key`) or clears (none) the key of the prop at `address` with PUT /api/config, body
// {"net_key": <64 hex digits or null>}. With `auth_key` the request carries a bearer token for
// that key (a nonce first; `mac` is the MAC the device table holds for the prop, see
// device_auth_header); a failure to make the token ends the call before the PUT. A reply outside
// 200..299 is NetError::Device, a transport failure or the 10 s limit NetError::Http.
boost::asio::awaitable<DeviceOpResult> set_device_net_key(net::HttpClient client, net::SocketAddress address,
                                                          proto::MacAddress mac,
                                                          std::optional<proto::NetKey> auth_key,
                                                          std::optional<proto::NetKey> new_key);

// One prop: authorised with the key the controller uses for it now; a 401 to a request made
// without a key is retried once with the network key. On success the prop's per-device entry is
// removed when it now follows the network key (or there is none and it holds none) and set to
// the new key (or "no key") otherwise; on failure the table is left as it was. A MAC not in the
// device table is NetError::UnknownDevice and nothing is sent.
boost::asio::awaitable<MacOpResult> protect_or_unprotect_device(controller::ControllerHandle c,
                                                                net::HttpClient client, proto::MacAddress mac,
                                                                std::optional<proto::NetKey> new_key);

// The step above for every MAC at once; results in list order.
boost::asio::awaitable<std::vector<MacOpResult>> join_device_security_ops(
    controller::ControllerHandle c, net::HttpClient client, std::vector<proto::MacAddress> macs,
    std::optional<proto::NetKey> new_key);

// A per-prop result as shown: a 401 reads "the device has another key (<error text>)".
DeviceKeyResult device_key_result(const MacOpResult& result);

// Which key one prop holds. Never fails: every failure ends in `status` unknown or mismatch with
// its text in `detail`.
boost::asio::awaitable<DeviceKeyStatus> read_device_key_status(controller::ControllerHandle c,
                                                               net::HttpClient client, proto::MacAddress mac);

// Every text parsed as a MAC; the first that is not one is the unknown_device error.
std::expected<std::vector<proto::MacAddress>, KeyCommandError> parse_mac_list(
    const std::vector<std::string>& texts);

// ---- Commands ----------------------------------------------------------------------------------

// Installs the network key on every listed prop. Refused without a network key (nothing is
// sent); a bad MAC text fails before any prop is contacted. Per-prop failures are reported in
// their rows. Afterwards the refresh-now flag is set and the per-device entries are saved.
boost::asio::awaitable<std::expected<std::vector<DeviceKeyResult>, KeyCommandError>> net_protect_devices(
    ProtectContext ctx, std::vector<std::string> macs);

// Clears the key on every listed prop; with `forget_key`, when all succeeded and a network key is
// set, the network key is cleared too (apply_network_key; its failure fails the command).
// Otherwise the entries are saved and the status emitted. Ends with the info line
// "protection removed from <ok>/<n> props[, network key forgotten]".
boost::asio::awaitable<std::expected<KeyRemovalResult, KeyCommandError>> net_remove_protection(
    ProtectContext ctx, std::vector<std::string> macs, bool forget_key);

// The key status of every listed prop, or (none) of every online prop in the device table's
// order; a bad MAC text fails the command.
boost::asio::awaitable<std::expected<std::vector<DeviceKeyStatus>, KeyCommandError>> net_key_statuses(
    controller::ControllerHandle c, net::HttpClient client, std::optional<std::vector<std::string>> macs);

}  // namespace fleet
