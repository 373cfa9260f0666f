// The glue of the remote side of remote control: this instance as the remote of a primary. The
// link's status, the paired primaries, dropping the link and forgetting a primary are sync (the
// UI thread, short locks only); connecting, sending a command and discovering primaries are
// tasks. Each calls one operation of remote/ on the gig part's RemoteClient.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <expected>
#include <memory>
#include <vector>

#include "commands/command_args.hpp"
#include "commands/glue.hpp"
#include "core/app_error.hpp"
#include "records/record.hpp"
#include "remote/messages.hpp"
#include "remote/paired_primaries.hpp"
#include "remote/remote_client.hpp"
#include "remote/remote_client_commands.hpp"

namespace core {
class Core;
}

namespace commands {

struct RemoteCommandArgs {
  remote::RemoteCommand command;
};
inline records::Record describe_record(records::Tag<RemoteCommandArgs>) {
  static constexpr records::Field kFields[] = {records::required<&RemoteCommandArgs::command>("command")};
  return {"RemoteCommandArgs", kFields};
}

}  // namespace commands

namespace remote {
inline records::Record describe_record(records::Tag<RemoteConnectArgs>) {
  using R = RemoteConnectArgs;
  static constexpr records::Field kFields[] = {
      records::field<&R::host>("host"),
      records::field<&R::port>("port"),
      records::field<&R::code>("code"),
      records::field<&R::id>("id"),
  };
  return {"RemoteConnectArgs", kFields};
}
}  // namespace remote

namespace commands::glue {

remote::RemoteClientStatus remote_get(core::Core& core, const NoArgs&);
remote::RemoteClientStatus remote_disconnect(core::Core& core, const NoArgs&);
bool remote_forget(core::Core& core, const IdArgs& args);
std::vector<remote::PairedPrimaryView> remote_primaries(core::Core& core, const NoArgs&);

boost::asio::awaitable<std::expected<remote::RemoteClientStatus, core::AppError>> remote_connect(
    std::shared_ptr<core::Core> core, const remote::RemoteConnectArgs& args);
boost::asio::awaitable<std::expected<std::nullptr_t, core::AppError>> remote_command(
    std::shared_ptr<core::Core> core, const RemoteCommandArgs& args);
boost::asio::awaitable<std::expected<std::vector<remote::RemoteHostRow>, core::AppError>> remote_discover(
    std::shared_ptr<core::Core> core, const TimeoutArgs& args);

}  // namespace commands::glue
