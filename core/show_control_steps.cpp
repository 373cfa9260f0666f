/*
 * Registers two callbacks that find the show-control runtime again at the moment they run, and
 * returns both ids to the caller.
 */
#include "core/show_control_steps.hpp"

#include "live/dmx_output.hpp"
#include "live/osc_server.hpp"

namespace core {

ShowControlSteps add_show_control_steps(ExitSteps& steps,
                                        const std::shared_ptr<live::ShowCtlRuntime>& runtime) {
  std::weak_ptr<live::ShowCtlRuntime> weak = runtime;
  ShowControlSteps ids;
  ids.shutdown = steps.add_shutdown_step(ShutdownStage::show_control, "show control", [weak] {
    // The locked pointer keeps the runtime alive until the call returns.
    if (auto rt = weak.lock()) live::stop_show_control(*rt);
  });
  ids.safe = steps.add_safe_step("dmx", [weak] {
    if (auto rt = weak.lock()) live::dmx_emergency_safe(*rt);
  });
  return ids;
}

}  // namespace core
