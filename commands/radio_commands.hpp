// The glue of the radio commands: device_radio_get and device_radio_set read their arguments,
// run the provisioning module's operation on the Core and answer its view or its error.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <string>

#include "commands/call.hpp"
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

boost::asio::awaitable<void> device_radio_get(core::Core& core, Call& call);
boost::asio::awaitable<void> device_radio_set(core::Core& core, Call& call);

}  // namespace glue

}  // namespace commands
