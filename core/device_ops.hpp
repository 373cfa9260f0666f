// The core's small device operations: the device list, forgetting a prop, a prop's HTTP endpoint
// by MAC, the show-box search's row built from a prop's /api/info reply and the key this
// controller would use for that prop; and the controller configuration built from the settings.
//
// Each operation copies the controller handle under the Core's read lock and releases the lock
// before it calls the controller. Any thread; none blocks beyond the controller's short locks.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "controller/controller_config.hpp"
#include "controller/identity.hpp"
#include "controller/status_records.hpp"
#include "core/app_error.hpp"
#include "core/core.hpp"
#include "core/settings.hpp"
#include "net/address.hpp"
#include "proto/auth.hpp"
#include "proto/mac.hpp"
#include "records/record.hpp"

namespace core {

// One row per prop of the controller's device table, in the table snapshot's order (by MAC).
std::vector<controller::DeviceRow> core_devices_list(Core& core);

// Whether a prop was removed; unknown_device with the text for a malformed MAC (nothing changes
// then). Otherwise the next status pass is asked to send the device list, also when nothing was
// removed.
std::expected<bool, AppError> core_device_forget(Core& core, std::string_view mac);

struct DeviceEndpoint {
  proto::MacAddress mac{};
  net::IpAddress ip;
  std::uint16_t http_port = 0;
  friend bool operator==(const DeviceEndpoint&, const DeviceEndpoint&) = default;
};

// unknown_device with the text as given, for a malformed and for an unknown MAC alike.
std::expected<DeviceEndpoint, AppError> resolve_device_endpoint(Core& core, std::string_view mac);

// A prop found by the show-box search.
struct ShowboxRow {
  std::string address;  // the socket address probed with its port: "192.168.4.1:80", "[fe80::1]:80"
  std::string mac;      // the reply's texts; empty when missing or not text
  std::string name;
  std::string fw;
  std::string source;  // "softap", "lan" or "manual", as the caller says
  bool keyed = false;  // the reply's security.net_key_set when a boolean
  bool have_key = false;
  friend bool operator==(const ShowboxRow&, const ShowboxRow&) = default;
};
records::Record describe_record(records::Tag<ShowboxRow>);

// For a reply whose `mac` text is a MAC: the key this controller uses for that prop (its own
// entry, else the network key, else none). For any other reply: the network key, or none.
std::optional<proto::NetKey> key_state_from_info(const controller::Controller& controller,
                                                 const nlohmann::json& info);
std::optional<proto::NetKey> key_state_from_info(Core& core, const nlohmann::json& info);

// The row of a show box that answered /api/info at `address`. The address keeps its port, so that
// a box on any port is reached again from its row.
ShowboxRow showbox_row_from_info(Core& core, const net::SocketAddress& address, const nlohmann::json& info,
                                 std::string_view source);

// The controller configuration for the settings: bind to `interfaceIp` when it is a dotted IPv4
// address, else to all interfaces; the fixed values of a standard controller; broadcast, mDNS and
// upload concurrency from the settings; the identity given. With an override in the options, the
// override with the settings' upload concurrency and, when it has none, the given identity.
controller::ControllerConfig controller_config_from_settings(const CoreOptions& options,
                                                             const Settings& settings,
                                                             controller::ControllerIdentityHandle identity);

}  // namespace core
