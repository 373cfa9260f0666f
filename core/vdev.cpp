/*
 * Starts one simulated prop from its stored identity, parks it in the Core's slot beside a status
 * thread, and takes it out again to stop it. Readers copy the device pointer out under the slot's
 * mutex and work on that copy afterwards. Status goes out both as return values and as events,
 * sent by the start, the stop and the loop. start_vdev_locked looks at the slot and fills it in
 * separate steps, so its caller must keep other starts away in between.
 */
#include "core/vdev.hpp"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <utility>

#include "core/core.hpp"
#include "core/event_sink.hpp"
#include "core/exit_steps.hpp"
#include "records/record.hpp"
#include "runtime/blocking.hpp"
#include "runtime/named_thread.hpp"
#include "sim/http_server.hpp"
#include "sim/render.hpp"

namespace core {

namespace {

using HostBattery = std::optional<std::pair<std::uint8_t, bool>>;

// The host's battery as fixed values of the prop's battery model, or, without one, the
// simulated drain again (the stored values stay as they were).
void apply_host_battery(sim::SimDevice& device, const HostBattery& battery) {
  std::lock_guard lock(device.state_mutex);
  sim::SimBattery& b = device.state.battery;
  if (!battery) {
    // Neither of the two values a host battery sets below (1 charging, 0 not), so the prop's own
    // model takes over.
    b.charging = 2;
    return;
  }
  const std::uint8_t percent = std::min<std::uint8_t>(battery->first, 100);
  b.percentage = percent;
  // A straight line from 3300 mV at 0 % to 4200 mV at 100 %; 50 % gives 3750. The cap above keeps
  // the voltage within that range.
  b.millivolts = static_cast<std::uint16_t>(3300 + 9 * percent);
  b.charging = battery->second ? 1 : 0;
}

HostBattery read_host_battery(ShowModeHook* platform) {
  return platform ? platform->host_battery() : std::nullopt;
}

std::optional<std::uint8_t> battery_percent(const HostBattery& battery) {
  if (!battery) return std::nullopt;
  return std::min<std::uint8_t>(battery->first, 100);
}

struct VdevHandle {
  std::shared_ptr<sim::SimDevice> device;
  base::MonoInstant started_at{};
};

// The shared pointer keeps the device alive for the caller even when stop_vdev empties the slot
// right after the lock is released.
std::optional<VdevHandle> running_vdev(Core& core) {
  std::lock_guard lock(core.vdev_slot->mutex);
  if (!core.vdev_slot->running) return std::nullopt;
  return VdevHandle{core.vdev_slot->running->prop.device(), core.vdev_slot->running->started_at};
}

std::expected<std::jthread, std::string> start_vdev_status_thread(const VdevSlot& slot,
                                                                  std::function<void(std::stop_token)> body) {
  if (slot.thread) return slot.thread(kVdevStatusThread, std::move(body));
  // An exception from starting the thread becomes an error text, so the caller can carry on with a
  // prop that already runs.
  try {
    return runtime::start_named_thread(kVdevStatusThread, std::move(body));
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

}  // namespace

VdevStarter default_vdev_starter(runtime::Runtime& runtime) {
  return [rt = &runtime](sim::SimDeviceConfig config) {
    sim::SimStartOptions options;
    options.runtime = rt;
    options.http = sim::sim_http_starter();
    return sim::start_sim_device(std::move(config), std::move(options));
  };
}

void register_vdev_shutdown(const std::shared_ptr<Core>& core) {
  // A shared pointer in the step would keep the Core alive for as long as the step is registered.
  std::weak_ptr<Core> weak = core;
  core->exit_steps->add_shutdown_step(ShutdownStage::virtual_prop, "virtual prop", [weak] {
    if (auto held = weak.lock()) stop_vdev(*held);
  });
}

std::expected<sim::VdevStatus, AppError> start_vdev_locked(
    Core& core, const std::optional<sim::VdevStartOptions>& options) {
  sim::VdevIdentity identity = sim::load_or_create_vdev_identity(*core.vdev_store);
  if (options && options->name) {
    // A name with nothing left after cleaning is ignored here and the stored one stays, whereas
    // core_vdev_rename answers an error.
    if (auto name = sim::clean_vdev_name(*options->name)) identity.name = std::move(*name);
  }
  if (options && options->pixels) {
    if (*options->pixels < sim::kVdevMinPixels || *options->pixels > sim::kVdevMaxPixels)
      return std::unexpected(AppError::other(std::string(kVdevPixelsText)));
    identity.pixels = *options->pixels;
  }
  // Saved before anything starts: a failed start still keeps the new name and pixel count, while a
  // count out of range has returned above with neither stored.
  sim::save_vdev_identity(*core.vdev_store, identity);

  // A prop that already runs takes over only the name; a new pixel count waits in the store for
  // the next start.
  if (auto running = running_vdev(core)) {
    sim::set_sim_device_name(*running->device, identity.name);
    auto status = core_vdev_get(core);
    // The exit step calls stop_vdev without vdev_lock, so the slot can be emptied between the two
    // looks at it.
    if (!status) return std::unexpected(AppError::other(std::string(kVdevStoppedText)));
    return std::move(*status);
  }

  VdevSlot& slot = *core.vdev_slot;
  if (!slot.start)
    return std::unexpected(AppError::other("cannot start the light stick: no runtime to run it on"));
  auto started = slot.start(sim::build_vdev_config(identity));
  if (!started) return std::unexpected(AppError::other("cannot start the light stick: " + started.error()));

  RunningVdev running;
  running.prop = std::move(*started);
  const std::shared_ptr<sim::SimDevice> device = running.prop.device();
  if (auto battery = read_host_battery(core.platform.get())) apply_host_battery(*device, battery);
  running.started_at = device->now();
  // The thread may run before the slot is filled, which is fine because the loop works only from
  // these captured values and never looks at the slot.
  auto thread = start_vdev_status_thread(
      slot, [device, events = core.events, platform = core.platform, started_at = running.started_at,
             period = slot.status_period, battery_period = slot.battery_period](std::stop_token stop) {
        run_vdev_status_loop(device, events, platform, started_at, period, battery_period, std::move(stop));
      });
  if (thread) {
    running.status_thread = std::move(*thread);
  } else {
    log_to_ui(core, "warn", "light stick status: " + thread.error());
  }
  {
    std::lock_guard lock(slot.mutex);
    slot.running = std::move(running);
  }
  log_to_ui(core, "info", "light stick \u201c" + identity.name + "\u201d is on the network");

  auto status = core_vdev_get(core);
  if (!status) return std::unexpected(AppError::other(std::string(kVdevStoppedText)));
  // Sent here as well as by the loop's first pass, so a start without a status thread is announced
  // too.
  core.events->emit(kVdevEvent, records::to_value(*status));
  return std::move(*status);
}

boost::asio::awaitable<std::expected<sim::VdevStatus, AppError>> vdev_start(
    std::shared_ptr<Core> core, std::optional<sim::VdevStartOptions> options) {
  runtime::AsyncMutex::Guard guard = co_await core->vdev_lock.lock();
  auto job = [core, options = std::move(options)](std::stop_token) {
    return start_vdev_locked(*core, options);
  };
  auto done = co_await runtime::run_blocking(std::move(job));
  // The outer result says whether the job delivered a value; the inner one is the start's own
  // success or error.
  if (!done) co_return std::unexpected(AppError::other(std::string(kVdevStoppedText)));
  co_return std::move(*done);
}

boost::asio::awaitable<void> vdev_stop(std::shared_ptr<Core> core) {
  runtime::AsyncMutex::Guard guard = co_await core->vdev_lock.lock();
  auto job = [core](std::stop_token) {
    stop_vdev(*core);
    return true;
  };
  auto done = co_await runtime::run_blocking(std::move(job));
  (void)done;
}

void stop_vdev(Core& core) {
  std::optional<RunningVdev> running;
  {
    std::lock_guard lock(core.vdev_slot->mutex);
    // Emptying the slot first makes a second stop return early, and keeps readers from blocking on
    // the mutex during the joins below.
    running.swap(core.vdev_slot->running);
  }
  if (!running) return;
  if (running->status_thread.joinable()) running->status_thread.request_stop();
  // Both are asked to stop before either is waited for, so they wind down side by side.
  running->prop.request_shutdown();
  if (running->status_thread.joinable()) running->status_thread.join();
  running->prop.shutdown();
  running.reset();
  // The status thread is joined by now, so its loop cannot send a status of this prop after the
  // null.
  core.events->emit(kVdevEvent, nullptr);
  log_to_ui(core, "info", "light stick left the network");
}

std::optional<sim::VdevStatus> core_vdev_get(Core& core) {
  auto running = running_vdev(core);
  if (!running) return std::nullopt;
  sim::VdevStatus status = sim::build_vdev_status(*running->device, running->started_at);
  status.battery_pct = battery_percent(read_host_battery(core.platform.get()));
  return status;
}

std::expected<std::optional<sim::VdevStatus>, AppError> core_vdev_rename(Core& core, std::string_view name) {
  auto cleaned = sim::clean_vdev_name(name);
  if (!cleaned) return std::unexpected(AppError::other(std::string(kVdevEmptyNameText)));
  sim::VdevIdentity identity = sim::load_or_create_vdev_identity(*core.vdev_store);
  identity.name = *cleaned;
  sim::save_vdev_identity(*core.vdev_store, identity);
  // While stopped, the name is only stored, and the answer is a success holding no status.
  if (auto running = running_vdev(core)) sim::set_sim_device_name(*running->device, *cleaned);
  return core_vdev_get(core);
}

std::optional<std::vector<std::uint8_t>> core_vdev_frame(Core& core, double ahead_ms) {
  auto running = running_vdev(core);
  if (!running) return std::nullopt;
  // Finiteness is tested first because clamp passes NaN through and converting that to an integer
  // is undefined. 12.5 gives 12500 µs, 900 is cut to 250 ms, and infinity counts as 0, not 250.
  const double ms = std::isfinite(ahead_ms) ? std::clamp(ahead_ms, 0.0, 250.0) : 0.0;
  const auto ahead = std::chrono::microseconds(static_cast<std::int64_t>(ms * 1000.0));
  const sim::SimFrame frame = sim::render_sim_frame(*running->device, running->device->now() + ahead, true);
  return sim::encode_vdev_frame(frame);
}

std::optional<nlohmann::json> VdevStatusChanges::next(const sim::VdevStatus& status) {
  nlohmann::json value = records::to_value(status);
  nlohmann::json compared = value;
  // These two move on with time and would make every pass look like a change. They are removed
  // only from the compared copy; the payload returned keeps them.
  compared.erase("uptimeS");
  compared.erase("showTimeMs");
  if (last_ && *last_ == compared) return std::nullopt;
  last_ = std::move(compared);
  return value;
}

void run_vdev_status_loop(std::shared_ptr<sim::SimDevice> device, std::shared_ptr<EventSink> events,
                          std::shared_ptr<ShowModeHook> platform, base::MonoInstant started_at,
                          std::chrono::milliseconds period, std::chrono::seconds battery_period,
                          std::stop_token stop) {
  HostBattery battery = read_host_battery(platform.get());
  base::MonoInstant battery_at = device->now();
  VdevStatusChanges changes;
  std::mutex wait_mutex;
  std::condition_variable_any wake;
  while (!stop.stop_requested()) {
    // With the default periods, about one pass in 120 reads the host again. If the host stops
    // reporting a battery, the prop returns to its simulated drain.
    if (device->now() - battery_at >= battery_period) {
      battery = read_host_battery(platform.get());
      battery_at = device->now();
      apply_host_battery(*device, battery);
    }
    sim::VdevStatus status = sim::build_vdev_status(*device, started_at);
    status.battery_pct = battery_percent(battery);
    if (auto payload = changes.next(status)) events->emit(kVdevEvent, *payload);
    std::unique_lock lock(wait_mutex);
    // The predicate is never true, so the wait ends only when the period is over or a stop is
    // requested; the mutex guards no data.
    wake.wait_for(lock, stop, period, [] { return false; });
  }
}

}  // namespace core
