#include "core/bootstrap.hpp"

#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "controller/start.hpp"
#include "core/background_loop.hpp"
#include "core/controller_start.hpp"
#include "core/device_ops.hpp"
#include "core/legacy_control.hpp"
#include "core/logging.hpp"
#include "core/panic_hook.hpp"
#include "core/settings.hpp"
#include "core/vdev.hpp"
#include "library/show_library.hpp"
#include "runtime/runtime.hpp"

namespace core {

namespace {

constexpr std::string_view kLibraryLogTarget = "lf_library";

std::expected<controller::ControllerHandle, net::NetError> start_with(
    const CoreEnv& env, const controller::ControllerConfig& config) {
  if (env.controller.start) return env.controller.start(config);
  if (env.runtime == nullptr)
    return std::unexpected(net::NetError::Protocol{"no runtime to start the controller on"});
  controller::StartOptions start_options;
  start_options.mdns_warn = warn_log();
  return controller::start_controller(*env.runtime, config, std::move(start_options));
}

// Sets the controller's network key and rebuilds its send keys.
void give_network_key(controller::Controller& c, const std::optional<proto::NetKey>& key) {
  controller::controller_set_network_key(c, key);
  controller::controller_reload_keys(c);
}

}  // namespace

void start_legacy_bridge(const std::shared_ptr<Core>& core, runtime::Runtime* runtime) {
  if (runtime == nullptr) {
    log_to_ui(*core, "warn", "legacy bridge: no runtime to run on");
  } else if (auto started = runtime::block_on(*runtime, set_legacy_bridge(core, true)); !started) {
    log_to_ui(*core, "warn", "legacy bridge: " + fmt_app_error(started.error()));
  } else {
    return;
  }
  // Not running: a later settings change that asks for the bridge starts it.
  core->applied_settings = snapshot_settings(*core);
  core->applied_settings->legacy_bridge = false;
}

std::expected<std::size_t, std::string> load_device_keys(controller::KeyStore& store,
                                                         std::string_view network,
                                                         controller::Controller& c) {
  for (const auto& [mac, key] : controller::list_device_key_entries(c)) {
    (void)key;
    controller::controller_clear_device_key(c, mac);
  }
  auto entries = controller::keystore_load_device_keys(store, network);
  if (entries) {
    for (const auto& entry : *entries) controller::controller_set_device_key(c, entry.mac, entry.key);
  }
  controller::controller_reload_keys(c);
  if (!entries) return std::unexpected(std::move(entries.error()));
  return entries->size();
}

std::expected<std::shared_ptr<Core>, AppError> bootstrap_core(CoreOptions options,
                                                              std::shared_ptr<EventSink> events,
                                                              std::shared_ptr<ShowModeHook> platform,
                                                              CoreEnv env) {
  // Lines for the user, sent once the Core exists (a failed start sends none).
  std::vector<std::string> warnings;

  // 1. The data folder.
  std::error_code made;
  std::filesystem::create_directories(options.data_dir, made);
  if (made) return std::unexpected(AppError::io(made));

  // 2. Settings: what can be read, held to its ranges; not written back.
  const auto settings_path = options.data_dir / kSettingsFileName;
  LoadedSettings loaded = load_settings(settings_path);
  const Settings settings = sanitize_settings(std::move(loaded.settings));
  for (auto& w : loaded.warnings) warnings.push_back(std::move(w));

  // 3. The show library.
  library::LibraryOptions library_options;
  library_options.warn = [](std::string_view message) {
    log_line(kLibraryLogTarget, LogLevel::warn, message);
  };
  auto library = library::ShowLibrary::open_library(options.data_dir, std::move(library_options));
  if (!library) return std::unexpected(AppError::from_library(library.error()));

  // 4. The firmware manifest: none without a path or a file.
  std::optional<LoadedFirmware> firmware;
  if (auto manifest = load_firmware_manifest(options.firmware_manifest)) {
    firmware = std::move(*manifest);
  } else {
    warnings.push_back("firmware manifest: " + fmt_app_error(manifest.error()));
  }

  // 5. The controller identity; without one, re-attach after a restart is unavailable.
  controller::IdentityEnv identity_env = env.identity_env;
  identity_env.warn = warn_log();
  controller::ControllerIdentityHandle identity;
  if (auto id = controller::load_controller_identity(options.data_dir / controller::kIdentityFileName,
                                                     std::move(identity_env))) {
    identity = std::move(*id);
  } else {
    log_line(kCoreLogTarget, LogLevel::warn,
             "controller identity: " + id.error().message() + " (re-attach after a restart is unavailable)");
  }

  // 6. The controller, once more on a free port when the first start fails.
  const auto config = controller_config_from_settings(options, settings, identity);
  auto started = start_with_port_fallback(
      [&env](const controller::ControllerConfig& next) { return start_with(env, next); }, config);
  if (!started) return std::unexpected(AppError::network(std::move(started.error())));
  if (started->warning) warnings.push_back(std::move(*started->warning));
  std::optional<controller::PortConflict> port_status = std::move(started->port_status);
  controller::ControllerHandle controller = std::move(started->controller);

  auto core = std::make_shared<Core>(std::move(options), std::move(events), std::move(platform));
  // From here on the Core owns the controller: its destruction stops it, also if a step below
  // throws.
  core->controller = controller;
  core->shutdown_controller = env.controller.start ? env.controller.shutdown : [](controller::Controller& c) {
    controller::shutdown_controller(c);
  };
  core->start_controller = [env](const controller::ControllerConfig& next) { return start_with(env, next); };
  if (auto note = controller::controller_bind_fallback(*controller)) warnings.push_back(std::move(*note));
  core->library = std::move(*library);
  core->firmware = std::move(firmware);
  core->identity = std::move(identity);
  core->settings = settings;
  core->port_status = std::move(port_status);

  // 7. The show network's key.
  core->credentials =
      env.credentials ? env.credentials
                      : std::shared_ptr<controller::CredentialStore>(controller::make_secret_service_store());
  core->key_store = std::make_unique<controller::KeyStore>(core->options.app_name, core->options.data_dir,
                                                           *core->credentials, warn_log());
  auto net_key = controller::keystore_load_net_key(
      *core->key_store, controller::network_key_account(settings.show_network), settings.show_network);
  std::optional<std::string> net_key_error;
  if (net_key) {
    give_network_key(*controller, *net_key ? std::optional((*net_key)->key) : std::nullopt);
    core->net_key.set(*net_key);
  } else {
    net_key_error = std::move(net_key.error());
    give_network_key(*controller, std::nullopt);
    core->net_key.set(std::nullopt);
  }

  // 8. The per-prop keys.
  if (auto keys = load_device_keys(*core->key_store, settings.show_network, *controller); !keys) {
    log_line(kCoreLogTarget, LogLevel::warn, "per-device keys: " + keys.error());
  }

  // 11. The background loop, bound to this controller.
  core->loop_runtime = env.runtime;
  if (env.runtime) core->vdev_slot->start = default_vdev_starter(*env.runtime);
  register_vdev_shutdown(core);
  core->loop_clock = env.loop_clock;
  spawn_core_background_loop(core);

  // 12. The start-up warnings, now that there is a Core to report through.
  for (const auto& w : warnings) log_to_ui(*core, "warn", w);
  if (net_key_error) log_to_ui(*core, "warn", "network key: " + *net_key_error);

  // 13. The legacy-firmware bridge, when the settings ask for it.
  if (settings.legacy_bridge) start_legacy_bridge(core, env.runtime);

  // The panic hook's weak reference.
  register_global_core(core);
  return core;
}

}  // namespace core
