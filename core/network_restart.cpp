#include "core/network_restart.hpp"

#include <mutex>
#include <shared_mutex>
#include <utility>

#include "controller/controller.hpp"
#include "core/background_loop.hpp"
#include "core/bootstrap.hpp"
#include "core/controller_start.hpp"
#include "core/core.hpp"
#include "core/device_ops.hpp"
#include "core/net_keys.hpp"
#include "core/session.hpp"
#include "fleet/netkey.hpp"

namespace core {

namespace {

void set_network_down(Core& core, std::optional<std::string> reason) {
  std::lock_guard lock(core.network_down_mutex);
  core.network_down_reason = std::move(reason);
}

// The configuration the old controller ran with, on the port it had bound (free again now that it
// is shut down), with the Core's identity.
controller::ControllerConfig previous_config(const Core& core, const controller::Controller& old) {
  controller::ControllerConfig config = old.config();
  if (old.local_port() != 0) config.controller_port = old.local_port();
  config.identity = core.identity;
  return config;
}

}  // namespace

std::optional<std::string> network_down(const Core& core) {
  std::lock_guard lock(core.network_down_mutex);
  return core.network_down_reason;
}

std::expected<void, AppError> require_network(const Core& core) {
  if (auto reason = network_down(core)) {
    return std::unexpected(AppError::other("the show network is down (" + *reason +
                                           "); change the network settings or restart the network"));
  }
  return {};
}

void close_network_restarts(Core& core) {
  std::lock_guard restarting(core.restart_mutex);
  core.restarts_closed = true;
}

std::expected<void, AppError> restart_network(const std::shared_ptr<Core>& core_ptr) {
  Core& core = *core_ptr;
  std::lock_guard restarting(core.restart_mutex);
  if (core.restarts_closed) return std::unexpected(AppError::other(kNetworkClosed));

  // 1. Only while the show is stopped.
  const controller::ControllerHandle old = core.controller_handle();
  if (old && controller::controller_transport_snapshot(*old).state != proto::TransportState::stop) {
    return std::unexpected(AppError::other(kStopBeforeNetworkChange));
  }
  if (!core.start_controller) return std::unexpected(AppError::other("this core cannot start a controller"));

  // 2. The old controller ends: session released, tasks stopped, receive thread joined and socket
  //    closed, so the new bind can take the same port.
  if (old) {
    if (core.shutdown_controller) {
      core.shutdown_controller(*old);
    } else {
      controller::controller_shutdown_release(*old);
    }
  }

  // 3. and 4. The one identity handle the Core holds, and the current settings.
  const Settings settings = snapshot_settings(core);
  const controller::ControllerConfig config =
      controller_config_from_settings(core.options, settings, core.identity);

  // 5. The new controller; failing that, the previous configuration once more.
  std::optional<AppError> failure;
  auto started = start_with_port_fallback(core.start_controller, config);
  if (!started) {
    failure = AppError::network(std::move(started.error()));
    if (old) started = start_with_port_fallback(core.start_controller, previous_config(core, *old));
    if (!started) {
      const std::string reason = fmt_app_error(*failure);
      set_network_down(core, reason);
      log_to_ui(core, "error",
                "network restart: " + reason +
                    " \xE2\x80\x94 the previous network settings could not be "
                    "started again either (" +
                    fmt_app_error(AppError::network(started.error())) + "); the show network is down");
      return std::unexpected(std::move(*failure));
    }
    log_to_ui(core, "warn",
              "network restart: " + fmt_app_error(*failure) +
                  " \xE2\x80\x94 running on the previous network settings");
  }
  if (started->warning) log_to_ui(core, "warn", *started->warning);
  const controller::ControllerHandle next = started->controller;

  // 6. The network key, as the Core holds it.
  const auto stored = core.net_key.get();
  controller::controller_set_network_key(*next, stored ? std::optional(stored->key) : std::nullopt);
  controller::controller_reload_keys(*next);

  // 7. The per-prop keys of the show network.
  if (core.key_store) {
    if (auto keys = load_device_keys(*core.key_store, settings.show_network, *next); !keys) {
      log_to_ui(core, "warn", "per-device keys: " + keys.error());
    }
  }

  // 8. The port status of this start.
  {
    std::lock_guard lock(core.port_status_mutex);
    core.port_status = started->port_status;
  }

  // 9. The swap: every new operation reaches the new controller.
  {
    std::unique_lock lock(core.controller_mutex);
    core.controller = next;
  }
  set_network_down(core, std::nullopt);

  // 10. The network status.
  if (core.key_store) {
    CoreNetKeys keys(core);
    fleet::NetKeyContext ctx = keys.context();
    fleet::emit_net_status(ctx);
  }

  // 11. A loop on the new controller's events; it aborts the old one.
  spawn_core_background_loop(core_ptr);

  // 12. and 13. The open show, rebuilt with the current settings, and a full refresh.
  reapply_session(core);
  core.refresh_now = true;

  if (failure) return std::unexpected(std::move(*failure));
  return {};
}

}  // namespace core
