// The glue of the remote-control host commands: reading and changing the host's settings (the
// `remote` section of gig.json, which starts, restarts or stops the server), the pairing window
// and the paired remotes' permissions. Every one answers the host's view: its settings and a
// fresh status. remote_host_set is a task (it waits for the server's start); the others are sync.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "commands/command_args.hpp"
#include "core/app_error.hpp"
#include "gig/gig_settings.hpp"
#include "records/record.hpp"
#include "remote/remote_host.hpp"

namespace core {
class Core;
}

namespace commands {

inline constexpr std::string_view kTurnOnRemoteFirstText = "turn on remote control first";

struct RemoteHostView {
  gig::RemoteHostSettings settings;
  remote::RemoteServerStatus status;
};
inline records::Record describe_record(records::Tag<RemoteHostView>) {
  static constexpr records::Field kFields[] = {records::field<&RemoteHostView::settings>("settings"),
                                               records::field<&RemoteHostView::status>("status")};
  return {"RemoteHostView", kFields};
}

struct RemoteHostSetArgs {
  gig::RemoteHostSettings settings;
};
inline records::Record describe_record(records::Tag<RemoteHostSetArgs>) {
  static constexpr records::Field kFields[] = {records::required<&RemoteHostSetArgs::settings>("settings")};
  return {"RemoteHostSetArgs", kFields};
}

struct RemotePermissionsArgs {
  std::string id;
  gig::RemotePermissions permissions;
};
inline records::Record describe_record(records::Tag<RemotePermissionsArgs>) {
  static constexpr records::Field kFields[] = {
      records::required<&RemotePermissionsArgs::id>("id"),
      records::required<&RemotePermissionsArgs::permissions>("permissions")};
  return {"RemotePermissionsArgs", kFields};
}

// The host name as saved and announced: trimmed, cut to 40 bytes on a character boundary, and the
// default name when nothing is left.
std::string normalise_remote_host_name(std::string_view name);

}  // namespace commands

namespace commands::glue {

RemoteHostView remote_host_get(core::Core& core, const NoArgs& args);
boost::asio::awaitable<std::expected<RemoteHostView, core::AppError>> remote_host_set(
    std::shared_ptr<core::Core> core, const RemoteHostSetArgs& args);
std::expected<RemoteHostView, core::AppError> remote_pairing_open(core::Core& core, const NoArgs& args);
RemoteHostView remote_pairing_close(core::Core& core, const NoArgs& args);
std::expected<RemoteHostView, core::AppError> remote_client_permissions(core::Core& core,
                                                                        const RemotePermissionsArgs& args);
RemoteHostView remote_client_forget(core::Core& core, const IdArgs& args);

}  // namespace commands::glue
