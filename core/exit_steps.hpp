// The steps the parts of the program register for the two ways the Core puts the stage into a
// defined state: the orderly exit (shutdown_core runs the shutdown steps, in stage order, between
// aborting the background loop and stopping the controller) and the safe state of the stage
// outputs (safety_dmx_safe_now and the panic hook run the safe steps).
//
// Each part registers its own steps when it is set up (the virtual prop, the set-list run monitor,
// show control, the timecode chase, the remote-control server and client) and removes them when
// it is taken down; nothing is registered in their place.
//
// Ownership: one ExitSteps per Core (Core::exit_steps), shared. A step is kept until it is removed
// or, for a shutdown step, until it has run: shutdown steps run at most once. Steps must not throw;
// one that does is reported on stderr and the next one runs.
//
// Threads: every member may be called from any thread. The steps run with no lock held, so a step
// may register or remove steps. run_safe_steps is also called from the "dmx-safe" thread of the
// panic hook, which may wait for the registry's lock; the panicking thread itself never does.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace core {

// Where a shutdown step runs in the exit, in this order.
enum class ShutdownStage : std::uint8_t {
  virtual_prop,     // stop the virtual prop
  setlist_monitor,  // abort the set-list run monitor task
  show_control,     // stop show control
  timecode_chase,   // stop the timecode chase and abort its task
  remote_server,    // stop the remote-control server
  remote_client,    // stop the remote-control client link
};

using ExitStepId = std::uint64_t;

class ExitSteps {
 public:
  ExitSteps() = default;
  ExitSteps(const ExitSteps&) = delete;
  ExitSteps& operator=(const ExitSteps&) = delete;

  // Steps of one stage run in the order they were added.
  ExitStepId add_shutdown_step(ShutdownStage stage, std::string name, std::function<void()> step);
  // A step that sends the safe state of one output now (for DMX: the safe universe, a few times).
  ExitStepId add_safe_step(std::string name, std::function<void()> step);
  // Removes a step of either kind; an unknown or already run id is ignored.
  void remove(ExitStepId id);

  // Takes every shutdown step out of the registry and runs them in stage order.
  void run_shutdown_steps();
  // Runs every safe step once, in the order added; they stay registered.
  void run_safe_steps();

  // The names of the registered steps, in the order they would run.
  std::vector<std::string> shutdown_step_names() const;
  std::vector<std::string> safe_step_names() const;

 private:
  struct Step {
    ExitStepId id = 0;
    ShutdownStage stage = ShutdownStage::virtual_prop;
    std::string name;
    std::function<void()> run;
  };
  static void run_guarded(const Step& step) noexcept;

  mutable std::mutex mutex_;  // leaf; never held while a step runs
  ExitStepId next_id_ = 1;
  std::vector<Step> shutdown_;  // kept in stage order, then order added
  std::vector<Step> safe_;
};

}  // namespace core
