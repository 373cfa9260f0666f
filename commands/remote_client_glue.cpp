/*
 * Connects the remote-client commands to the one RemoteClient that belongs to the Core. The sync
 * commands call it directly and answer at once. The tasks first take their own shared pointer to
 * the client and copies of their arguments, then build the operation and wait for it, so nothing
 * they use depends on the caller's record after the first suspension.
 */
#include "commands/remote_client_glue.hpp"

#include <string>
#include <utility>

#include "controller/mdns_discovery.hpp"
#include "core/core.hpp"
#include "gig/gig_state.hpp"
#include "remote/remote_gig.hpp"

namespace commands::glue {

using boost::asio::awaitable;

remote::RemoteClientStatus remote_get(core::Core& core, const NoArgs&) {
  return remote::remote_client_of(core)->remote_client_status();
}

remote::RemoteClientStatus remote_disconnect(core::Core& core, const NoArgs&) {
  const auto& client = remote::remote_client_of(core);
  client->stop_remote_link();
  // The status is read after the stop, so the answer describes the client once the link was told
  // to end.
  return client->remote_client_status();
}

bool remote_forget(core::Core& core, const IdArgs& args) {
  return remote::remote_forget_body(*remote::remote_client_of(core), args.id);
}

std::vector<remote::PairedPrimaryView> remote_primaries(core::Core& core, const NoArgs&) {
  return remote::remote_client_of(core)->list_paired_primaries();
}

awaitable<std::expected<remote::RemoteClientStatus, core::AppError>> remote_connect(
    std::shared_ptr<core::Core> core, const remote::RemoteConnectArgs& args) {
  // This is a counted copy, which keeps the client alive for as long as the connect attempt runs.
  std::shared_ptr<remote::RemoteClient> client = remote::remote_client_of(*core);
  // The name sent along is the one in the host settings, taken as a snapshot; a rename during the
  // attempt does not change this copy.
  std::string name = gig::gig_settings_snapshot(gig::gig_state(*core)).remote.name;
  remote::RemoteConnectArgs copy = args;
  auto connecting = remote::remote_connect_body(std::move(client), std::move(name), std::move(copy));
  auto status = co_await std::move(connecting);
  co_return status;
}

awaitable<std::expected<std::nullptr_t, core::AppError>> remote_command(std::shared_ptr<core::Core> core,
                                                                        const RemoteCommandArgs& args) {
  std::shared_ptr<remote::RemoteClient> client = remote::remote_client_of(*core);
  remote::RemoteCommand command = args.command;
  auto sending = remote::remote_command_body(std::move(client), std::move(command));
  auto answer = co_await std::move(sending);
  // Only the error is passed on; any success becomes a plain null for the caller.
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  co_return nullptr;
}

awaitable<std::expected<std::vector<remote::RemoteHostRow>, core::AppError>> remote_discover(
    std::shared_ptr<core::Core> core, const TimeoutArgs& args) {
  std::shared_ptr<remote::RemoteClient> client = remote::remote_client_of(*core);
  const bool announce = gig::gig_state(*core).options.remote_mdns;
  // The body receives the network search as a function of the wait time, so it is the body that
  // calls it and sets the wait.
  remote::ControllerBrowse browse = [](std::chrono::milliseconds wait) {
    return controller::discover_controllers(wait);
  };
  // No timeout given stays none here; no default is filled in at this level.
  const std::optional<std::uint32_t> timeout = args.timeout_ms;
  auto finding = remote::remote_discover_body(std::move(client), timeout, announce, std::move(browse));
  std::vector<remote::RemoteHostRow> rows = co_await std::move(finding);
  // Discovery has no error path of its own here: finding nobody is a success with an empty list.
  co_return rows;
}

}  // namespace commands::glue
