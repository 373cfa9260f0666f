// The Core: the one application object of the back end. Every command receives it, every
// long-lived task of the application reaches it, and every event to the front end leaves through
// its event sink. bootstrap_core (core/bootstrap.hpp) builds it once per process and shares it
// (std::shared_ptr); the shell keeps one reference, the background tasks weak ones.
//
// Fields marked "plain" are written once before the Core is shared and only read afterwards.
// Every other field has its own lock, held only to copy, compare or update and never across an
// await; no two of them are ever held together. Operations that talk to the controller take
// `controller_mutex` shared, copy the handle and release the lock before the call.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>

#include "audio/player.hpp"
#include "base/clock.hpp"
#include "ble/central.hpp"
#include "controller/controller.hpp"
#include "controller/controller_config.hpp"
#include "controller/credential_store.hpp"
#include "controller/identity.hpp"
#include "controller/keystore.hpp"
#include "controller/port_conflict.hpp"
#include "core/event_sink.hpp"
#include "core/firmware_manifest.hpp"
#include "core/gig_part.hpp"
#include "core/settings.hpp"
#include "core/status_tables.hpp"
#include "fleet/legacy_bridge.hpp"
#include "fleet/netkey.hpp"
#include "library/show_library.hpp"
#include "live/jam_runtime.hpp"
#include "net/address.hpp"
#include "net/net_error.hpp"
#include "runtime/async_mutex.hpp"
#include "runtime/clock.hpp"
#include "runtime/runtime.hpp"

namespace sim {
struct VdevStore;
}

namespace core {

struct VdevSlot;
struct ChaseState;

inline constexpr const char* kAppName = "Lumaforge Stagehand";

// Copied into the gig part when it starts.
struct GigOptions {
  std::chrono::milliseconds monitor_period{100};
  std::optional<std::uint16_t> remote_port;
  std::optional<std::uint16_t> chase_port;
  net::Ipv4Address service_bind_ip = net::Ipv4Address::any();
  bool remote_mdns = true;
};

// An output named, the default output, or an emulated one without trying a device.
using AudioOutputChoice = decltype(audio::PlayerConfig{}.output_device);

struct ShowSession;
struct JamRuntime;
struct HealthReport;
struct RunningLegacyBridge;
struct SessionView;

// What the timecode chase of show control last reported, as the health report reads it.
struct ChaseStatus {
  bool active = false;     // chase runs
  bool last_lost = false;  // its last follower event was "lost"
};
class ExitSteps;

// The start record; the Core's `options`, unchanged after the start.
struct CoreOptions {
  std::filesystem::path data_dir;
  std::string app_name = kAppName;  // also the credential-store service of the network key
  std::optional<std::filesystem::path> firmware_manifest;
  // Used instead of the configuration derived from the settings (upload concurrency still comes
  // from the settings).
  std::optional<controller::ControllerConfig> controller_override;
  std::chrono::milliseconds tick{250};  // period of the core background loop
  GigOptions gig_options;
  // Where show audio plays instead of the settings' choice (tests: an emulated output).
  std::optional<AudioOutputChoice> audio_output_override;
  // The audio platform the show players use; empty: the program's own. Must outlive the Core.
  audio::PlayerEnv audio_env;
  // The legacy-firmware bridge's ports and tick (tests move them); the bind address comes from
  // the settings' interface.
  fleet::LegacyConfig legacy_config;
  // The limit of every request to an old-firmware prop (connect to the whole answer).
  std::chrono::milliseconds legacy_ota_timeout{10000};
  // The Bluetooth LE central every Bluetooth command goes through; the program gives BlueZ on the
  // system bus. Null (the default, so that no test reaches a real adapter): there is none, and
  // every such command finds no adapter.
  std::shared_ptr<ble::Central> ble_central;
  // What the Bluetooth commands time their scans, searches and waits on; null: the system clock.
  // Must outlive the Core's Bluetooth commands.
  runtime::TimerClock* ble_clock = nullptr;
  // What the show-box search bounds its probes on; null: the system clock. Must outlive the
  // Core's show-box commands.
  runtime::TimerClock* showbox_clock = nullptr;
};

CoreOptions default_core_options(std::filesystem::path data_dir);

// The platform layer's hook. Thread-safe; shared.
class ShowModeHook {
 public:
  virtual ~ShowModeHook() = default;
  virtual void set_show_mode(bool on, std::string_view title, std::string_view detail) = 0;
  // The host's battery percentage and whether it charges, or none (the desktop answers none).
  virtual std::optional<std::pair<std::uint8_t, bool>> host_battery() = 0;
};

// A ShowModeHook that does nothing and knows no battery, for a Core without a platform plugin
// (tests, tools); the program's comes from the companion plugin.
class NoShowModeHook final : public ShowModeHook {
 public:
  void set_show_mode(bool, std::string_view, std::string_view) override {}
  std::optional<std::pair<std::uint8_t, bool>> host_battery() override { return std::nullopt; }
};

class Core {
 public:
  Core(CoreOptions opts, std::shared_ptr<EventSink> sink, std::shared_ptr<ShowModeHook> hook);
  Core(const Core&) = delete;
  Core& operator=(const Core&) = delete;
  ~Core();

  // ---- plain ----
  const CoreOptions options;
  const std::filesystem::path settings_path;  // data_dir / "settings.json"
  const std::shared_ptr<EventSink> events;
  const std::shared_ptr<ShowModeHook> platform;
  // What the parts of the program registered for the exit and the stage's safe state; never null.
  const std::shared_ptr<ExitSteps> exit_steps;
  std::unique_ptr<library::ShowLibrary> library;
  std::optional<LoadedFirmware> firmware;
  std::shared_ptr<controller::CredentialStore> credentials;  // what key_store keeps keys in
  std::unique_ptr<controller::KeyStore> key_store;
  controller::ControllerIdentityHandle identity;  // none: re-attach after a restart unavailable
  // The gig part, set by the shell's set-up before the Core is shared (null until then).
  std::shared_ptr<GigPart> gig;

  // ---- locked ----
  mutable std::mutex settings_mutex;
  Settings settings;
  // Held by apply_settings for a whole call, so that the file and `settings` always hold the same
  // call's record; taken before any other lock of the Core.
  runtime::AsyncMutex settings_apply_mutex;
  // The settings last applied in full (every running part follows them), which the next call
  // compares against; none: `settings` (nothing has failed since the start). Under
  // settings_apply_mutex.
  std::optional<Settings> applied_settings;

  mutable std::shared_mutex controller_mutex;
  controller::ControllerHandle controller;
  // Stops a controller this Core started (its tasks, thread and socket); run on the controller
  // when the Core goes. Plain; empty for a controller that needs no stopping.
  std::function<void(controller::Controller&)> shutdown_controller;
  // Starts a controller for this Core (a network restart's); plain. Empty: no restart possible.
  std::function<std::expected<controller::ControllerHandle, net::NetError>(
      const controller::ControllerConfig&)>
      start_controller;
  // Held for the whole of a network restart, so that two never interleave; taken before any
  // other lock of the Core.
  std::mutex restart_mutex;
  bool restarts_closed = false;  // guarded by restart_mutex: set by the exit, never cleared
  // Why the show network is down: no controller could be started (network_down reads it).
  mutable std::mutex network_down_mutex;
  std::optional<std::string> network_down_reason;

  mutable std::mutex port_status_mutex;
  std::optional<controller::PortConflict> port_status;  // the conflict met at the start

  fleet::NetworkKeyRecord net_key;  // under its own lock

  // The open show (null: none); replaced whole. Taken before any controller lock, never after.
  mutable std::mutex session_mutex;
  std::shared_ptr<ShowSession> session;

  mutable std::mutex uploads_mutex;
  UploadTable uploads;
  mutable std::mutex profiles_mutex;
  ProfileTable profiles;

  // The legacy-bridge slot: the running legacy-firmware bridge, or null (core/legacy_control.hpp).
  // An asynchronous lock held by every user of the slot for the whole of its work, across the
  // bridge's start and an upgrade's request; stopped before the controller when the Core goes.
  runtime::AsyncMutex legacy_slot;
  std::unique_ptr<RunningLegacyBridge> legacy;  // under legacy_slot

  // The Bluetooth adapter, empty until the first command that finds one, then kept for the life of
  // the Core. An asynchronous lock: held across the central's adapter listing, so that callers
  // at the same time share the first one's adapter; never held during a scan or connection.
  runtime::AsyncMutex ble_adapter_mutex;
  std::shared_ptr<ble::Adapter> ble_adapter;  // under ble_adapter_mutex

  // The running background loop; a newer loop aborts the one it replaces. It holds the Core
  // weakly and ends at its next wake-up once the Core is gone.
  mutable std::mutex loop_task_mutex;
  runtime::TaskHandle loop_task;
  // Where the background loop runs and what it ticks on (plain; set by bootstrap_core). Null
  // runtime: no loop is spawned. The runtime and the clock must outlive the loop's tasks.
  runtime::Runtime* loop_runtime = nullptr;
  runtime::TimerClock* loop_clock = nullptr;

  // ---- the virtual prop (core/vdev.hpp) ----
  // Where its identity is kept: vdev.json in the data folder (plain; nothing is read at the start).
  const std::unique_ptr<sim::VdevStore> vdev_store;
  // Held by vdev_start and vdev_stop for their whole run.
  runtime::AsyncMutex vdev_lock;
  // The running prop and how it is started; never null.
  const std::unique_ptr<VdevSlot> vdev_slot;

  // ---- health and re-attach (core/health.hpp, core/ownership_ops.hpp) ----
  // The last health report pushed and when (taken in this order when held together).
  mutable std::mutex last_health_mutex;
  std::shared_ptr<const HealthReport> last_health;
  mutable std::mutex last_health_at_mutex;
  std::optional<base::MonoInstant> last_health_at;
  // The re-attach offer shown to the front end (null: none), and the session id of the last offer
  // the user dismissed (empty: none), which is not offered again.
  mutable std::mutex reattach_offer_mutex;
  std::shared_ptr<const SessionView> reattach_offer;
  std::string reattach_dismissed;
  // Mapped props not heard from, by MAC text: the instant from which each counts as unreachable.
  mutable std::mutex unreachable_mutex;
  std::map<std::string, base::MonoInstant> unreachable_since;
  mutable std::mutex chase_mutex;
  ChaseStatus chase;
  // The timecode chase (core/timecode_chase.hpp); never null.
  const std::unique_ptr<ChaseState> chase_state;

  // ---- jam mode (core/jam_ops.hpp) ----
  // Held through a whole jam start, so that two starts never overlap; taken before every other
  // lock the start takes (the session, jam and controller locks inside it).
  std::mutex jam_start_mutex;
  // The running jam mode (null: off). Held only to read, store or take the runtime; the engine's
  // locks may be taken under it, the session lock never.
  mutable std::mutex jam_mutex;
  std::unique_ptr<JamRuntime> jam;
  // How jam mode makes its tick and status threads (empty: plain threads; tests make them fail)
  // and what the tick waits on (null: the system's). Plain.
  live::JamThreadStarter jam_thread_starter;
  std::shared_ptr<live::JamTickWaiter> jam_tick_waiter;

  // ---- atomic flags, swapped back by the status pass that reports them ----
  std::atomic<bool> uploads_changed{false};
  std::atomic<bool> refresh_now{true};  // the first pass does a full refresh
  std::atomic<bool> session_changed{false};
  std::atomic<bool> show_mode_active{false};
  std::atomic<bool> keep_running{false};
  std::atomic<bool> profiles_changed{false};

  // A copy of the controller handle taken under the read lock.
  controller::ControllerHandle controller_handle() const;
  std::optional<controller::PortConflict> port_conflict() const;
};

// A copy of the current settings.
Settings snapshot_settings(const Core& core);

// log_to_ui through the Core's event sink.
void log_to_ui(Core& core, std::string_view level, std::string_view message);

}  // namespace core
