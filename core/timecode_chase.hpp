// Timecode chase: the core runs an Art-Net timecode follower on the chase port and, while a show
// session is open and the transport was stopped when the chase came on, runs the transport on a
// chase clock built on it (the follower's position minus latency and timecode offset). Follower
// events start playback when timecode arrives, seek on jumps and apply the chosen reaction when
// timecode is lost. Its status is the `lf://chase` event.
//
// Timecode is taken from any sender (no source filter); the follower binds to the core's service
// bind address (the wildcard by default: desks broadcast ArtTimeCode, and a socket bound to a
// unicast address receives no broadcasts), on the core's fixed chase port when it has one, else
// the settings' chasePort. It listens only while `chase` is on, or is `bundle` and the open show's
// manifest asks for chase "artnet" (exactly).
//
// The gig settings live above the core: start_timecode_chase takes them from its caller and keeps
// a copy for chaseOnLoss and timecodeOffsetMs.
//
// Locks: each group of ChaseState has its own mutex; none is held while another is taken, except
// that install_chase_clock reads the follower under the follower slot's lock and
// start_timecode_chase rewrites follower settings under it (taking the follower's own lock
// inside). The session lock is held only to test for a session; transport operations run with no
// chase lock held.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "core/core.hpp"
#include "core/exit_steps.hpp"
#include "core/offset_clock.hpp"
#include "library/show_loading.hpp"
#include "live/showctl_settings.hpp"
#include "live/timecode_follow.hpp"
#include "records/record.hpp"
#include "runtime/runtime.hpp"

namespace core {

// How many of the latest frames the chase's follower takes its offset over (their smallest).
inline constexpr std::uint64_t kChaseWindowLength = 16;

inline constexpr std::string_view kChaseEvent = "lf://chase";

// The running follower, the task that forwards its events and the port it was started for.
struct ChaseSlot {
  live::TimecodeFollower follower;
  runtime::TaskHandle forward;
  std::uint16_t port = 0;
};

// The chase's state, a field of the Core; every group behind its own mutex.
struct ChaseState {
  ChaseState() = default;
  ChaseState(const ChaseState&) = delete;
  ChaseState& operator=(const ChaseState&) = delete;
  // Stops the follower and aborts the forwarding task.
  ~ChaseState();

  std::mutex follower_mutex;
  std::optional<ChaseSlot> follower;
  std::mutex error_mutex;
  std::optional<std::string> error;  // the last start failure
  std::mutex last_event_mutex;
  std::optional<live::FollowerEvent> last_event;
  std::mutex clock_mutex;
  std::shared_ptr<OffsetClock> chase_clock;  // the installed chase clock, over a FollowerClock
  std::atomic<bool> clock_installed{false};
  std::mutex settings_mutex;
  live::ShowCtlSettings settings;  // the caller's last copy
  std::mutex step_mutex;
  std::optional<ExitStepId> shutdown_step;
};

// The `lf://chase` payload.
struct ChaseStatusView {
  bool active = false;
  bool clock_installed = false;
  std::optional<live::FollowerStatus> status;
  std::optional<std::string> error;
  std::optional<live::FollowerEvent> last_event;
  bool timecode_lost = false;
  friend bool operator==(const ChaseStatusView&, const ChaseStatusView&) = default;
};
records::Record describe_record(records::Tag<ChaseStatusView>);

// Makes the follower match `settings` and the open show (stopping, rewriting or starting it),
// installs or removes the chase clock when the transport is stopped, and emits `lf://chase`.
// A port that cannot be opened is logged (warn) and kept as the status's error: "cannot receive
// Art-Net timecode on UDP <port>: <error>". The follower runs on the core's loop runtime and clock.
void start_timecode_chase(const std::shared_ptr<Core>& core, const live::ShowCtlSettings& settings);

// Reacts to one follower event (start, seek, pause or stop the show; see the header) and emits
// `lf://chase`.
void handle_timecode_chase_event(Core& core, const live::FollowerEvent& event);

// The clock the transport of a session of `show` runs on: the chase clock while a follower runs
// (offset −(latency + timecode offset) µs), else the audio player's clock at `base_offset_us`.
proto::ShowClockHandle install_chase_clock(Core& core, proto::ShowClockHandle audio_clock,
                                           std::int64_t base_offset_us, const library::LoadedShow& show);

ChaseStatusView chase_status_snapshot(Core& core);
void emit_chase_status(Core& core);

// Passes each event of the follower to handle_timecode_chase_event while the core lives; lagging
// events are skipped; ends when the channel closes or the core is gone.
boost::asio::awaitable<void> forward_chase_events(std::weak_ptr<Core> core,
                                                  runtime::BroadcastReceiver<live::FollowerEvent> events);

}  // namespace core
