// The core background loop: one task per device controller that turns the controller's events
// into core state and front-end events, and runs a status pass on every tick (every fourth tick,
// once a second at the default 250 ms, asks that pass for a full refresh).
//
// The loop holds the Core only weakly: it never keeps the program alive and ends at its next
// wake-up once the Core is gone, or when the controller's channel closes. A newer spawn (after a
// controller restart) aborts the loop it replaces, so exactly one loop runs, bound to the
// current controller. The event handler and the status pass run on the loop's task only; the
// tables they update have their own mutexes, taken for the update alone.
#pragma once

#include <functional>
#include <memory>

#include "controller/controller_event.hpp"
#include "core/core.hpp"
#include "runtime/clock.hpp"
#include "runtime/runtime.hpp"

namespace core {

inline constexpr std::string_view kUploadsEvent = "lf://uploads";
inline constexpr std::string_view kProfilesEvent = "lf://profiles";
inline constexpr std::string_view kSessionEvent = "lf://session";
inline constexpr std::string_view kDevicesEvent = "lf://devices";
inline constexpr std::string_view kOwnershipEvent = "lf://ownership";
inline constexpr std::string_view kLegacyEvent = "lf://legacy";

// One status pass of the loop.
using StatusPass = std::function<void(Core&)>;

// Applies one controller event to the Core.
void handle_controller_event(Core& core, const controller::ControllerEvent& event);

// Sends what the flags mark as changed: on a full refresh the device list (and the session while a
// show is open), then the upload and profile tables and the session when marked, and the
// transport while a show plays or is paused; then the health report when it changed or is due
// again, and the re-attach offer when it changed.
void poll_core_status(Core& core);

// How many ticks of `period` make one full refresh: 1000 ms / period, at least 1 (1 for periods
// above a second).
std::uint64_t refresh_every_ticks(std::chrono::milliseconds period);

// Subscribes to the current controller's events, spawns the loop on `rt` (ticks of the Core's
// `options.tick` on `clock`, which must outlive the loop), stores its handle in Core::loop_task
// and aborts the loop it replaces. Without a controller nothing is spawned.
void spawn_core_background_loop(const std::shared_ptr<Core>& core, runtime::Runtime& rt,
                                runtime::TimerClock& clock = runtime::system_timer_clock(),
                                StatusPass pass = poll_core_status);

// The same on the runtime and clock the Core was started with (Core::loop_runtime and
// Core::loop_clock, the system clock when that is null); nothing without a runtime. Called at the
// end of the start-up and, once the new controller is in place, after every controller restart.
void spawn_core_background_loop(const std::shared_ptr<Core>& core);

// Aborts the running loop (the Core then has none) and answers its handle, so that a caller that
// must know it has ended can join it. Nothing running: an empty handle.
runtime::TaskHandle stop_core_background_loop(Core& core);

}  // namespace core
