// The glue of the radio and Bluetooth provisioning commands: device_radio_get, device_radio_set,
// ble_identify and ble_provision run the provisioning module's operation on the Core with their
// argument record and give its view or its error.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "commands/call.hpp"
#include "commands/command_args.hpp"
#include "core/app_error.hpp"
#include "core/core.hpp"
#include "core/device_ops.hpp"
#include "provision/improv_provision.hpp"
#include "provision/radio_records.hpp"
#include "provision/showbox_records.hpp"
#include "records/record.hpp"

namespace commands {

struct RadioSetArgs {
  std::string mac;
  provision::RadioChange change;
  bool reboot = false;
};
inline records::Record describe_record(records::Tag<RadioSetArgs>) {
  using R = RadioSetArgs;
  static constexpr records::Field kFields[] = {records::required<&R::mac>("mac"),
                                               records::required<&R::change>("change"),
                                               records::required<&R::reboot>("reboot")};
  return {"RadioSetArgs", kFields};
}

struct BleProvisionArgs {
  provision::ProvisionArgs args;
};
inline records::Record describe_record(records::Tag<BleProvisionArgs>) {
  static constexpr records::Field kFields[] = {records::required<&BleProvisionArgs::args>("args")};
  return {"BleProvisionArgs", kFields};
}

struct ShowboxFindArgs {
  std::optional<std::string> address;  // none, null or blank: the automatic search
};
inline records::Record describe_record(records::Tag<ShowboxFindArgs>) {
  static constexpr records::Field kFields[] = {records::field<&ShowboxFindArgs::address>("address")};
  return {"ShowboxFindArgs", kFields};
}

struct ShowboxAddressArgs {
  std::string address;
};
inline records::Record describe_record(records::Tag<ShowboxAddressArgs>) {
  static constexpr records::Field kFields[] = {records::required<&ShowboxAddressArgs::address>("address")};
  return {"ShowboxAddressArgs", kFields};
}

struct ShowboxCmdCallArgs {
  std::string address;
  provision::ShowBoxCmdArgs cmd;
};
inline records::Record describe_record(records::Tag<ShowboxCmdCallArgs>) {
  using R = ShowboxCmdCallArgs;
  static constexpr records::Field kFields[] = {records::required<&R::address>("address"),
                                               records::required<&R::cmd>("cmd")};
  return {"ShowboxCmdCallArgs", kFields};
}

struct ShowboxSetlistArgs {
  std::string address;
  provision::SetListView setlist;
};
inline records::Record describe_record(records::Tag<ShowboxSetlistArgs>) {
  using R = ShowboxSetlistArgs;
  static constexpr records::Field kFields[] = {records::required<&R::address>("address"),
                                               records::required<&R::setlist>("setlist")};
  return {"ShowboxSetlistArgs", kFields};
}

namespace glue {

boost::asio::awaitable<std::expected<provision::RadioStatusView, core::AppError>> device_radio_get(
    std::shared_ptr<core::Core> core, const MacArgs& args);
boost::asio::awaitable<std::expected<provision::RadioPutView, core::AppError>> device_radio_set(
    std::shared_ptr<core::Core> core, const RadioSetArgs& args);

// Makes the Improv prop `id` show itself; resolves null.
boost::asio::awaitable<std::expected<void, core::AppError>> ble_identify(std::shared_ptr<core::Core> core,
                                                                         const IdArgs& args);
// Gives the Improv prop its Wi-Fi settings and name, waiting at most 45 s for it to join.
boost::asio::awaitable<std::expected<provision::ProvisionResult, core::AppError>> ble_provision(
    std::shared_ptr<core::Core> core, const BleProvisionArgs& args);

// The show-box commands: the search, the status, a transport command and a set-list upload.
boost::asio::awaitable<std::expected<std::vector<core::ShowboxRow>, core::AppError>> showbox_find(
    std::shared_ptr<core::Core> core, const ShowboxFindArgs& args);
boost::asio::awaitable<std::expected<provision::ShowBoxStatusView, core::AppError>> showbox_status(
    std::shared_ptr<core::Core> core, const ShowboxAddressArgs& args);
boost::asio::awaitable<std::expected<provision::ShowBoxStatusView, core::AppError>> showbox_cmd(
    std::shared_ptr<core::Core> core, const ShowboxCmdCallArgs& args);
boost::asio::awaitable<std::expected<provision::ShowBoxStatusView, core::AppError>> showbox_setlist_put(
    std::shared_ptr<core::Core> core, const ShowboxSetlistArgs& args);

}  // namespace glue

}  // namespace commands
