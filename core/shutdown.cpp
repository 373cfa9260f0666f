#include "core/shutdown.hpp"

#include "controller/controller.hpp"
#include "core/background_loop.hpp"
#include "core/core.hpp"
#include "core/exit_steps.hpp"
#include "core/legacy_control.hpp"
#include "core/network_restart.hpp"

namespace core {

void shutdown_core(Core& core) {
  // 0. A network restart still running ends first, so its controller and loop are the ones
  //    stopped below, and none starts after.
  close_network_restarts(core);

  // 1. The background loop.
  (void)stop_core_background_loop(core);

  // 2.-7. What the other parts registered for the exit.
  core.exit_steps->run_shutdown_steps();

  // The legacy bridge's server and tick are tasks on the runtime, which stops after this; the
  // bridge reports on the controller's channel, so it goes before the controller.
  stop_legacy_bridge_for_exit(core);

  // 8. and 9. The transport, then the controller's release and shutdown.
  const controller::ControllerHandle c = core.controller_handle();
  if (!c) return;
  if (!core.keep_running.load()) controller::controller_stop(*c);
  if (core.shutdown_controller) {
    core.shutdown_controller(*c);
  } else {
    controller::controller_shutdown_release(*c);
  }
}

}  // namespace core
