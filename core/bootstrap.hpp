// bootstrap_core: builds the one Core of the process from the data folder. Creates the folder,
// reads and sanitises the settings, opens the show library, reads the firmware manifest and the
// controller identity, starts the device controller (once more on a free port when the first
// start fails), loads the show network's key and the per-prop keys, starts the core background
// loop and sends the start-up warnings through the event sink once the Core exists.
//
// Called once per process by the shell's set-up step, which waits for it; it blocks on the disk,
// the credential store and the controller start, so it must not run on a runtime thread. On a
// fatal failure nothing has been started and no event has been sent.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "controller/controller.hpp"
#include "controller/credential_store.hpp"
#include "controller/identity.hpp"
#include "controller/keystore.hpp"
#include "core/app_error.hpp"
#include "core/controller_start.hpp"
#include "core/core.hpp"
#include "net/net_error.hpp"

namespace runtime {
class Runtime;
class TimerClock;
}  // namespace runtime

namespace core {

// How the controller is started and stopped. An empty `start`: the program's own start
// (controller/start.hpp) on the runtime given in CoreEnv, and its shutdown.
struct ControllerStarter {
  std::function<std::expected<controller::ControllerHandle, net::NetError>(
      const controller::ControllerConfig&)>
      start;
  std::function<void(controller::Controller&)> shutdown;
};

// What bootstrap_core takes besides its start record; the defaults are the program's.
struct CoreEnv {
  // Where the controller's tasks and the background loop run; must outlive the Core. Null (a
  // test's own controller start): no background loop.
  runtime::Runtime* runtime = nullptr;
  // What the background loop ticks on; null: the system clock. Must outlive the Core.
  runtime::TimerClock* loop_clock = nullptr;
  ControllerStarter controller;
  // The OS credential store for the network keys; null: the Secret Service.
  std::shared_ptr<controller::CredentialStore> credentials;
  // Clocks, random numbers and file calls of the identity (its warn lines always go to the log).
  controller::IdentityEnv identity_env;
};

std::expected<std::shared_ptr<Core>, AppError> bootstrap_core(CoreOptions options,
                                                              std::shared_ptr<EventSink> events,
                                                              std::shared_ptr<ShowModeHook> platform,
                                                              CoreEnv env = {});

// Replaces the controller's per-prop keys by those stored for `network`, then rebuilds its send
// keys. The number of entries loaded, or the key store's error text (the controller then holds
// none).
std::expected<std::size_t, std::string> load_device_keys(controller::KeyStore& store,
                                                         std::string_view network,
                                                         controller::Controller& controller);

// Starts the legacy-firmware bridge (set_legacy_bridge, core/legacy_control.hpp) on `runtime` and
// waits for it. A failure is the warning "legacy bridge: <text>" through log_to_ui, and the Core's
// applied settings then count the bridge as off, so that the next settings change asking for it
// starts it. Blocks: not on a runtime worker.
void start_legacy_bridge(const std::shared_ptr<Core>& core, runtime::Runtime* runtime);

}  // namespace core
