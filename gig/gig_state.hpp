// GigState: the gig part of the program, one per process. load_gig_settings builds it from the
// application data folder (controller id, gig.json, the set-list store) right after the Core is
// built; gig_start then ties it to the Core, whose commands reach it through gig_state().
//
// Locks, in nesting order (take the left one first; none is held across a wait):
//   settings_write_mutex -> settings_mutex
// The three writers of gig.json go through change_gig_settings, which holds settings_write_mutex
// across the snapshot, the change of one section, the write and the swap, so a section changed by
// one writer is never lost to another writing at the same moment; settings_mutex is held only to
// copy or replace the record, never across the file write. The set-list store has its own mutex
// (a leaf). Readers take a snapshot.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/clock.hpp"
#include "core/app_error.hpp"
#include "core/core.hpp"
#include "core/gig_part.hpp"
#include "core/preflight.hpp"
#include "gig/gig_host.hpp"
#include "gig/gig_settings.hpp"
#include "gig/set_once.hpp"
#include "gig/setlist_run.hpp"
#include "gig/setlist_store.hpp"
#include "gig/showctl_ops.hpp"
#include "live/showctl_host.hpp"
#include "live/showctl_runtime.hpp"
#include "records/atomic_file.hpp"
#include "runtime/async_mutex.hpp"
#include "runtime/clock.hpp"
#include "runtime/runtime.hpp"
#include "runtime/watch.hpp"

namespace remote {
class RemoteHost;
class RemoteClient;  // remote/remote_client.hpp: remote control sits above gig mode
}  // namespace remote

namespace gig {

class GigState;

// Creates the remote-control client of the gig part, fills its slot and registers its exit step
// (the shell hands the program's; empty: no client, as in tests that need none).
using RemoteClientStart = std::function<void(GigState&, const std::shared_ptr<core::Core>&)>;

// The Core held weakly: what show control and remote control reach the core through. Every
// operation on it has a defined result once the Core is gone (gig/gig_host.hpp).
class GigHostHandle final : public live::GigHost {
 public:
  explicit GigHostHandle(std::weak_ptr<core::Core> core) : core_(std::move(core)) {}
  // The Core while it lives; null once it is gone.
  std::shared_ptr<core::Core> core() const { return core_.lock(); }

  live::TransportSnapshot transport_snapshot() override;
  bool execute(const live::OscCommand& command) override;
  net::Ipv4Address interface_addr() override;
  std::vector<live::OscMessage> setlist_feedback() override;
  live::GigStateSnapshot state_snapshot() override;
  void emit(std::string_view event, const nlohmann::json& payload) override;
  // The snapshot behind state_snapshot (empty once the Core is gone).
  GigSnapshot snapshot();

 private:
  std::weak_ptr<core::Core> core_;
};

class GigState;

// Where remote control plugs in (it sits above the gig part): making its host from the gig handle
// at start-up, and starting its server when the settings enable it. Empty: no remote control.
struct RemoteHooks {
  std::function<void(const std::shared_ptr<core::Core>&, GigState&)> create_host;
  std::function<void(const std::shared_ptr<core::Core>&)> start_server;
};

// What the gig part's file calls and timestamps go through (tests); null: the real ones. Must
// outlive the state.
struct GigEnv {
  records::FileOps* file_ops = nullptr;
  const base::WallClock* wall_clock = nullptr;
  // What the run's instants (countdowns, the last publish) and the monitor's ticks use.
  runtime::TimerClock* timer_clock = nullptr;
  // What the preparations give props their profiles with; null: the program's.
  std::shared_ptr<core::ProfilePusher> profile_pusher;
  // The timecode output and the timecode chase (gig/showctl_ops.hpp); empty: none plugged in.
  ChaseHooks chase;
  RemoteHooks remote;
  RemoteClientStart start_remote_client;
};

class GigState final : public core::GigPart {
 public:
  // What load_gig_settings found (tests may build one directly).
  GigState(std::filesystem::path data_dir, std::string controller_id, const core::GigOptions& options,
           GigSettings settings, std::vector<SetList> lists, GigEnv env,
           std::vector<std::string> warnings = {});

  // ---- plain ----
  const std::filesystem::path data_dir;
  const std::string controller_id;
  const core::GigOptions options;  // monitor period, bind address, remote port override, mDNS flag
  const GigEnv env;
  // What the load found wrong with the files (sent through log_to_ui by gig_start).
  const std::vector<std::string> load_warnings;
  SetListStore setlists;

  // ---- locked ----
  mutable std::mutex settings_write_mutex;  // before settings_mutex
  mutable std::mutex settings_mutex;
  GigSettings settings;

  // ---- the running set list ----
  // The run lock: held only to read or change the run, never across a wait or an event.
  mutable std::mutex run_mutex;
  std::optional<RunState> run;       // none: no set list runs
  std::uint64_t run_generation = 0;  // the last run's generation (under run_mutex)
  mutable std::mutex last_emit_mutex;
  std::optional<base::MonoInstant> last_emit;  // the last lf://setrun
  // One item preparation (or preflight) at a time, first come first served.
  runtime::AsyncMutex setlist_prepare_lock;
  std::atomic<std::uint32_t> last_epoch{0};  // the transport epoch the monitor last saw
  mutable std::mutex monitor_mutex;
  runtime::TaskHandle monitor_task;  // the run monitor gig_start spawned (none without a runtime)

  // The clock of the run (env's, else the system's).
  runtime::TimerClock& clock() const;
  // Wakes every waiter of the state-change signal at once.
  void signal_state_change();
  runtime::WatchReceiver<std::uint64_t> subscribe_state_change() const { return state_changed_.subscribe(); }

  // The cue armed while stopped (gig/gig_host.hpp); its own mutex, a leaf.
  mutable std::mutex armed_cue_mutex;
  std::optional<ArmedCue> armed_cue;

  // ---- set once by gig_start ----
  SetOnce<std::weak_ptr<core::Core>> core;
  SetOnce<std::shared_ptr<GigHostHandle>> host;
  SetOnce<std::shared_ptr<live::ShowCtlRuntime>> show_control;
  // The remote-control host; filled by the remote part's wiring (GigEnv::remote).
  SetOnce<std::shared_ptr<remote::RemoteHost>> remote_host;
  SetOnce<std::shared_ptr<remote::RemoteClient>> remote_client;

  void gig_refresh_after_show_change() override;

 private:
  runtime::WatchSender<std::uint64_t> state_changed_;
  std::atomic<std::uint64_t> state_changes_{0};
};

// Reads the controller id (made and written when missing or invalid), gig.json (the defaults when
// it is missing or does not read; a file that exists but does not read is kept aside as
// gig.json.bad with a warning) and the set lists. Never fails. Blocking (the disk).
std::shared_ptr<GigState> load_gig_settings(const std::filesystem::path& data_dir,
                                            const core::GigOptions& options, GigEnv env = {});

// Ties the state to the Core: the weak Core, then the gig host handle, show control and the
// remote-control client (env.start_remote_client); sends the load warnings
// through log_to_ui, stores the state as the Core's gig part and, when the Core has a task
// runtime, spawns the set-list run monitor there (aborted by the exit's set-list monitor step). Call once,
// before the Core is handed to the commands. Later calls change nothing.
void gig_start(const std::shared_ptr<GigState>& state, const std::shared_ptr<core::Core>& core);

// The Core's gig part; ends the program with "gig_start not called" when it has none.
GigState& gig_state(core::Core& core);

// A copy of the settings, under settings_mutex.
GigSettings gig_settings_snapshot(const GigState& state);

// The one way gig.json is changed: copies the settings, lets `change` alter its section, writes
// the whole file and only then replaces the record in memory. Returns the settings now in force,
// or the write's `io` error with memory and file unchanged. Serialised with every other writer.
std::expected<GigSettings, core::AppError> change_gig_settings(
    GigState& state, const std::function<void(GigSettings&)>& change);

// setlist_safety_set: stores `hold_on_failed_prepare` and returns the section now in force.
std::expected<SetlistSafety, core::AppError> setlist_safety_set_body(GigState& state,
                                                                     bool hold_on_failed_prepare);

// Sends lf://setlists with every stored set list (null if they cannot be written as a value).
void emit_setlists(core::Core& core);

}  // namespace gig
