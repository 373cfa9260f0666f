/*
 * Carries out the host side of remote control: settings, pairing window and paired remotes. A
 * settings change runs in a fixed order: normalise the name, save, pass the name to the client,
 * apply the live values to the host, and only then stop or restart the server. The view is built
 * last in each command, so it shows the state after the change.
 */
#include "commands/remote_commands.hpp"

#include "base/utf8.hpp"
#include "gig/gig_state.hpp"
#include "remote/remote_client.hpp"
#include "remote/remote_server.hpp"

namespace commands {

std::string normalise_remote_host_name(std::string_view name) {
  std::string out(base::trimmed_prefix(name, remote::kMaxRemoteNameBytes));
  // The check follows the trimming, so a name of spaces alone also gets the default.
  if (out.empty()) out = std::string(gig::kDefaultRemoteName);
  return out;
}

}  // namespace commands

namespace commands::glue {

namespace {

remote::RemoteHost& remote_host_of(core::Core& core) {
  return *gig::gig_state(core).remote_host.get();
}

RemoteHostView host_view(core::Core& core) {
  return RemoteHostView{gig::gig_settings_snapshot(gig::gig_state(core)).remote,
                        remote_host_of(core).remote_host_status()};
}

}  // namespace

RemoteHostView remote_host_get(core::Core& core, const NoArgs&) {
  return host_view(core);
}

boost::asio::awaitable<std::expected<RemoteHostView, core::AppError>> remote_host_set(
    std::shared_ptr<core::Core> core, const RemoteHostSetArgs& args) {
  gig::RemoteHostSettings next = args.settings;
  next.name = normalise_remote_host_name(next.name);
  gig::GigState& gig = gig::gig_state(*core);
  gig::RemoteHostSettings previous;
  // The old settings are captured inside the same change that replaces them, so the comparison
  // below is with exactly what this call overwrote.
  auto changed = gig::change_gig_settings(gig, [&](gig::GigSettings& s) {
    previous = s.remote;
    s.remote = next;
  });
  // A failed change ends here, before the client, the host or the server has been touched.
  if (!changed) co_return std::unexpected(std::move(changed.error()));
  // The same name is this instance's name when it is a remote of another primary; a link that is
  // up keeps the name it said hello with until it connects again.
  if (const auto* client = gig.remote_client.try_get(); client != nullptr && *client)
    (*client)->set_remote_client_name(next.name);
  remote::RemoteHost& host = remote_host_of(*core);
  // Name and default permissions are applied whether or not the server is to run, so a change of
  // permissions alone needs no restart.
  host.apply_remote_host_settings(next.name, next.default_permissions);
  // The server restarts only when it was off before or its port or name changed. Moving from port
  // 8000 to 8001 drops the running server and starts another; saving identical settings leaves it
  // running.
  if (!next.enabled) {
    host.stop_remote_server();
  } else if (!previous.enabled || previous.port != next.port || previous.name != next.name) {
    host.stop_remote_server();
    auto started = co_await remote::start_remote_server(core);
    // The settings are already saved at this point, so a failed start is reported while the new
    // values stay in place.
    if (!started) co_return std::unexpected(core::AppError::other(started.error()));
  }
  co_return host_view(*core);
}

std::expected<RemoteHostView, core::AppError> remote_pairing_open(core::Core& core, const NoArgs&) {
  remote::RemoteHost& host = remote_host_of(core);
  // Pairing needs a server that is really running, not just enabled in the settings; without a
  // port the window is not opened.
  if (!host.running_port())
    return std::unexpected(core::AppError::other(std::string(kTurnOnRemoteFirstText)));
  (void)host.open_pairing();
  return host_view(core);
}

RemoteHostView remote_pairing_close(core::Core& core, const NoArgs&) {
  remote_host_of(core).close_pairing();
  return host_view(core);
}

std::expected<RemoteHostView, core::AppError> remote_client_permissions(core::Core& core,
                                                                        const RemotePermissionsArgs& args) {
  auto set = remote_host_of(core).set_remote_client_permissions(args.id, args.permissions);
  if (!set) return std::unexpected(std::move(set.error()));
  return host_view(core);
}

RemoteHostView remote_client_forget(core::Core& core, const IdArgs& args) {
  (void)remote_host_of(core).forget_remote_client(args.id);
  // The result of forgetting is dropped, so the caller learns the outcome from the view alone.
  return host_view(core);
}

}  // namespace commands::glue
