// Giving a new prop its Wi-Fi network and name over Bluetooth LE (Improv), and making a prop show
// itself. Each call connects, holds the connection, the session and the notification stream for
// its own duration only and disconnects before it returns; nothing is kept in the Core.
//
// Every failure is an AppError of kind bluetooth; a returned result always has `ok` true and
// `error` null. The Wi-Fi password is written to the prop as the protocol carries it (in the clear
// on the RPC command characteristic); it is never logged, kept after the call or put into a text.
// Every wait is on the Core's Bluetooth clock.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "core/app_error.hpp"
#include "records/record.hpp"

namespace core {
class Core;
}

namespace provision {

inline constexpr std::chrono::seconds kImprovProvisionTimeout{45};
inline constexpr std::chrono::seconds kImprovDeviceInfoWait{3};
inline constexpr std::chrono::seconds kImprovNameWait{5};
inline constexpr std::chrono::seconds kImprovAddressWait{2};

inline constexpr const char* kNotAuthorizedText =
    "not authorized: press the button on the prop and try again";
inline constexpr const char* kNoWifiText = "timeout: the prop did not report a Wi-Fi connection";

// The `args` argument of ble_provision. The array form may end after `password`.
struct ProvisionArgs {
  std::string id;
  std::string ssid;
  std::string password;
  std::string name;  // trimmed of Unicode white space before use; empty: no name is sent
};
inline records::Record describe_record(records::Tag<ProvisionArgs>) {
  using R = ProvisionArgs;
  static constexpr records::Field kFields[] = {
      records::required<&R::id>("id"),
      records::required<&R::ssid>("ssid"),
      records::required<&R::password>("password"),
      records::field<&R::name>("name"),
  };
  return {"ProvisionArgs", kFields};
}

// The answer of ble_provision.
struct ProvisionResult {
  bool ok = true;
  std::optional<std::string> url;  // the first string of the prop's Wi-Fi settings result
  std::optional<std::string> error;
  std::vector<std::string> device_info;  // the prop's device information, as sent
  friend bool operator==(const ProvisionResult&, const ProvisionResult&) = default;
};
inline records::Record describe_record(records::Tag<ProvisionResult>) {
  using R = ProvisionResult;
  static constexpr records::Field kFields[] = {
      records::field<&R::ok>("ok"),
      records::field<&R::url>("url"),
      records::field<&R::error>("error"),
      records::field<&R::device_info>("deviceInfo"),
  };
  return {"ProvisionResult", kFields};
}

// Writes the identify command to the prop `id` and disconnects, whatever the write gave.
boost::asio::awaitable<std::expected<void, core::AppError>> identify_improv_device(core::Core& core,
                                                                                   std::string id);

// Gives the prop `args.id` the Wi-Fi settings (and the name, when one is left after trimming) and
// waits, at most `timeout` from the opening of the notification stream, until it reports that it
// joined. The packets are built before any Bluetooth activity.
boost::asio::awaitable<std::expected<ProvisionResult, core::AppError>> provision_improv_device(
    core::Core& core, ProvisionArgs args, std::chrono::milliseconds timeout);

}  // namespace provision
