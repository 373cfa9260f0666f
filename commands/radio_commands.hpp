// The glue of the radio commands: device_radio_get and device_radio_set run the provisioning
// module's operation on the Core with their argument record and give its view or its error.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <expected>
#include <memory>
#include <string>

#include "commands/call.hpp"
#include "commands/command_args.hpp"
#include "core/app_error.hpp"
#include "core/core.hpp"
#include "provision/radio_records.hpp"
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

namespace glue {

boost::asio::awaitable<std::expected<provision::RadioStatusView, core::AppError>> device_radio_get(
    std::shared_ptr<core::Core> core, const MacArgs& args);
boost::asio::awaitable<std::expected<provision::RadioPutView, core::AppError>> device_radio_set(
    std::shared_ptr<core::Core> core, const RadioSetArgs& args);

}  // namespace glue

}  // namespace commands
