// The virtual prop: the computer joining a show as one more prop. One simulated prop (sim/) with
// the identity kept in vdev.json, started by vdev_start inside the program on the shared runtime,
// announcing itself like a board and answering on its own UDP and HTTP ports, with a status thread
// "lf-vdev-status" that pushes lf://vdev when the status changes.
//
// The Core holds the identity store (`vdev_store`), the lock that keeps vdev_start and vdev_stop
// apart (`vdev_lock`, an asynchronous mutex held across the whole start or stop) and the slot of
// the running prop (`vdev_slot`). The slot's mutex is held only to read, take or store the record,
// never while a lock of the prop is taken. vdev_get, vdev_rename and vdev_frame take neither
// vdev_lock nor a lock of the prop besides its own short ones.
//
// Threads: vdev_start and vdev_stop are tasks on the runtime; they hand the blocking part (the
// identity file, binding the prop, joining its threads) to the blocking pool. stop_vdev blocks
// (joins the status thread and waits for the prop's tasks): any thread but a runtime worker's. The
// others may run on any thread. The status thread holds the prop, the event sink and the platform
// hook, never the Core.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/clock.hpp"
#include "core/app_error.hpp"
#include "sim/tasks.hpp"
#include "sim/vdev.hpp"

namespace runtime {
class Runtime;
}

namespace core {

class Core;
class EventSink;
class ShowModeHook;

inline constexpr const char* kVdevEvent = "lf://vdev";
inline constexpr const char* kVdevStatusThread = "lf-vdev-status";
inline constexpr std::string_view kVdevStoppedText = "the light stick stopped";
inline constexpr std::string_view kVdevEmptyNameText = "the name must not be empty";
inline constexpr std::string_view kVdevPixelsText = "pixel count must be 8\u2013288";

// Starts the prop from its configuration; the error text when it cannot.
using VdevStarter = std::function<std::expected<sim::SimRunningDevice, std::string>(sim::SimDeviceConfig)>;
// Starts the status thread running `body`; the error text when it cannot (the prop then runs
// without status pushes).
using VdevThreadStarter = std::function<std::expected<std::jthread, std::string>(
    std::string name, std::function<void(std::stop_token)>)>;

// The program's starter: start_sim_device on `runtime` (which must outlive every prop it starts)
// with the prop's HTTP service and its mDNS advertisement.
VdevStarter default_vdev_starter(runtime::Runtime& runtime);

// The running prop. Its status thread is joined before the prop is shut down.
struct RunningVdev {
  sim::SimRunningDevice prop;
  base::MonoInstant started_at{};  // on the prop's clock
  std::jthread status_thread;      // may be empty; its stop source is the loop's stop flag
};

struct VdevSlot {
  // ---- plain: set before the Core is shared ----
  VdevStarter start;         // empty: every start fails
  VdevThreadStarter thread;  // empty: a named thread
  std::chrono::milliseconds status_period{250};
  std::chrono::seconds battery_period{30};  // on the prop's clock

  // ---- under `mutex` ----
  std::mutex mutex;
  std::optional<RunningVdev> running;
};

// Registers stop_vdev as the virtual-prop step of the Core's exit. The step holds the Core weakly.
void register_vdev_shutdown(const std::shared_ptr<Core>& core);

// vdev_start: the status of the prop started (or, when it runs already, renamed), or "pixel
// count must be 8–288", "cannot start the light stick: <text>", "the light stick stopped".
boost::asio::awaitable<std::expected<sim::VdevStatus, AppError>> vdev_start(
    std::shared_ptr<Core> core, std::optional<sim::VdevStartOptions> options);
// The same, blocking, without vdev_lock (the task holds it around this).
std::expected<sim::VdevStatus, AppError> start_vdev_locked(
    Core& core, const std::optional<sim::VdevStartOptions>& options);

// vdev_stop: stop_vdev under vdev_lock. Stopping a stopped prop does nothing.
boost::asio::awaitable<void> vdev_stop(std::shared_ptr<Core> core);

// Takes the running prop out of the slot, stops its status thread and the prop, waits for both,
// then sends lf://vdev null and the log line "light stick left the network". Nothing when none
// runs. Blocks; not on a runtime worker.
void stop_vdev(Core& core);

// The status now with the host's battery, or none while stopped.
std::optional<sim::VdevStatus> core_vdev_get(Core& core);
// Stores the cleaned name in vdev.json, renames the running prop and answers core_vdev_get;
// "the name must not be empty" when nothing is left of it.
std::expected<std::optional<sim::VdevStatus>, AppError> core_vdev_rename(Core& core, std::string_view name);
// One frame rendered for now + ahead (0..250 ms; a value that is not finite counts 0) without
// touching the render loop's frame, in the frame feed's form; none while stopped.
std::optional<std::vector<std::uint8_t>> core_vdev_frame(Core& core, double ahead_ms);

// What the status loop sends: the first status always, then only a status that differs from the
// last one sent in more than uptimeS and showTimeMs.
class VdevStatusChanges {
 public:
  // The payload to send for `status`, or none.
  std::optional<nlohmann::json> next(const sim::VdevStatus& status);

 private:
  std::optional<nlohmann::json> last_;  // without uptimeS and showTimeMs
};

// The status thread's body: every period the status (with the battery last read, read again every
// battery period of the prop's clock and written into the prop's battery model), sent as lf://vdev
// when it changed; ends as soon as `stop` is requested.
void run_vdev_status_loop(std::shared_ptr<sim::SimDevice> device, std::shared_ptr<EventSink> events,
                          std::shared_ptr<ShowModeHook> platform, base::MonoInstant started_at,
                          std::chrono::milliseconds period, std::chrono::seconds battery_period,
                          std::stop_token stop);

}  // namespace core
