#include "core/core.hpp"

#include "core/exit_steps.hpp"
#include "core/jam_ops.hpp"
#include "core/legacy_control.hpp"
#include "core/timecode_chase.hpp"
#include "core/vdev.hpp"
#include "sim/vdev.hpp"

namespace core {

CoreOptions default_core_options(std::filesystem::path data_dir) {
  CoreOptions options;
  options.data_dir = std::move(data_dir);
  return options;
}

Core::Core(CoreOptions opts, std::shared_ptr<EventSink> sink, std::shared_ptr<ShowModeHook> hook)
    : options(std::move(opts)),
      settings_path(options.data_dir / kSettingsFileName),
      events(std::move(sink)),
      platform(std::move(hook)),
      exit_steps(std::make_shared<ExitSteps>()),
      vdev_store(std::make_unique<sim::VdevStore>(sim::new_vdev_store(options.data_dir))),
      vdev_slot(std::make_unique<VdevSlot>()),
      chase_state(std::make_unique<ChaseState>()) {}

Core::~Core() {
  // A jam mode still running stops its threads while everything they use is still here.
  std::unique_ptr<JamRuntime> running_jam;
  {
    std::lock_guard jam_lock(jam_mutex);
    running_jam = std::move(jam);
  }
  running_jam.reset();
  // The bridge reports on the controller's channel: it goes first. Nobody holds the slot now:
  // every holder keeps the Core alive.
  legacy.reset();
  // The controller's tasks hold clones of the handle, not the Core; stop them before the fields
  // they may still report into go away.
  std::unique_lock lock(controller_mutex);
  auto running = std::move(controller);
  lock.unlock();
  if (running && shutdown_controller) shutdown_controller(*running);
}

controller::ControllerHandle Core::controller_handle() const {
  std::shared_lock lock(controller_mutex);
  return controller;
}

std::optional<controller::PortConflict> Core::port_conflict() const {
  std::lock_guard lock(port_status_mutex);
  return port_status;
}

Settings snapshot_settings(const Core& core) {
  std::lock_guard lock(core.settings_mutex);
  return core.settings;
}

void log_to_ui(Core& core, std::string_view level, std::string_view message) {
  log_to_ui(*core.events, level, message);
}

}  // namespace core
