// Show control's two exit steps on a Core: at the orderly exit, stop_show_control (stage
// show_control: the timecode output, the DMX output with its safe drain, the OSC tasks); and, as a
// safe step for safety_dmx_safe_now and the panic hook, the DMX emergency transmission (the safe
// frame three times at once, the safe latch set). Registered by the gig start-up once show control
// exists; the ids let it remove them again.
//
// Threads: any; the safe step may run on the panic hook's "dmx-safe" thread.
#pragma once

#include <memory>

#include "core/exit_steps.hpp"

namespace live {
struct ShowCtlRuntime;
}

namespace core {

struct ShowControlSteps {
  ExitStepId shutdown = 0;
  ExitStepId safe = 0;
};

// The steps hold the runtime weakly: once it is gone they do nothing.
ShowControlSteps add_show_control_steps(ExitSteps& steps,
                                        const std::shared_ptr<live::ShowCtlRuntime>& runtime);

}  // namespace core
