// The show-control runtime: the one record every stage output hangs on (OSC server, DMX output,
// timecode out), created once at start-up and shared by reference between the core, the commands
// and every show-control task; and its status, the `lf://showctl` event.
//
// Locks: apart from `host`, `bind_address` and the two flags, each slot has a mutex of its own,
// held only to copy, compare, take or store. The one nesting is the status builder's: OSC running
// slot, then timecode-out slot, DMX output slot, DMX error slot, OSC configuration slot, then
// (one at a time, innermost) a subscriber list and the OSC error slot; the DMX configuration and
// the timecode-out settings are copied before, each alone. So emit_showctl_status must be called
// with no slot lock held; it may be called while `osc_restart` is held, which is the only lock
// held across waits (it serialises OSC restarts).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "live/showctl_dmx_config.hpp"
#include "live/showctl_host.hpp"
#include "live/showctl_settings.hpp"
#include "net/address.hpp"
#include "records/record.hpp"
#include "runtime/async_mutex.hpp"
#include "runtime/clock.hpp"
#include "runtime/runtime.hpp"

namespace live {

// The timecode-out settings (also the `timecode` member of the status).
struct TimecodeOutStatus {
  bool enabled = false;
  std::string target = "255.255.255.255";
  double fps = 25.0;
  std::int64_t start_offset_ms = 0;
  friend bool operator==(const TimecodeOutStatus&, const TimecodeOutStatus&) = default;
};
records::Record describe_record(records::Tag<TimecodeOutStatus>);

// The running outputs; defined by the timecode and DMX outputs.
struct TimecodeOutputRunning;
struct DmxOutputState;

// The OSC subscribers: an ordered list of addresses without repeats, shared by the listener and
// the feedback task; its mutex is held only to copy, add or remove.
struct OscSubscribers {
  // The most addresses the list holds, configured targets included.
  static constexpr std::size_t kMax = 64;
  std::mutex mutex;
  std::vector<net::SocketAddress> list;
};

struct OscRunning {
  runtime::TaskHandle listener;
  runtime::TaskHandle feedback;
  runtime::TaskHandle log;  // reports the handled messages as events
  std::shared_ptr<OscSubscribers> subscribers;
  std::uint16_t port = 0;  // the port the socket is bound to
};

struct ShowCtlRuntime {
  ShowCtlRuntime(std::shared_ptr<GigHost> host_in, net::Ipv4Address bind)
      : host(std::move(host_in)), bind_address(bind) {}

  const std::shared_ptr<GigHost> host;
  const net::Ipv4Address bind_address;  // the OSC socket's local address

  std::mutex timecode_settings_mutex;
  TimecodeOutStatus timecode_settings;
  std::mutex timecode_out_mutex;
  std::shared_ptr<TimecodeOutputRunning> timecode_out;
  std::mutex dmx_config_mutex;
  std::optional<DmxConfig> dmx_config;
  std::mutex dmx_output_mutex;
  std::shared_ptr<DmxOutputState> dmx_output;
  std::mutex dmx_error_mutex;
  std::optional<std::string> dmx_error;
  std::atomic<bool> armed{false};
  std::atomic<bool> safe_latched{false};
  // Whether the last DMX frame was computed while the transport played (the safe latch ends only
  // when the transport plays anew).
  std::atomic<bool> dmx_frame_playing{false};
  std::mutex osc_config_mutex;
  OscConfig osc_config;
  std::mutex osc_running_mutex;
  std::optional<OscRunning> osc_running;
  runtime::AsyncMutex osc_restart;
  std::mutex osc_error_mutex;
  std::optional<std::string> osc_error;
  // The task runtime the OSC tasks run on and the clock they tick and pause on; set at creation.
  runtime::Runtime* tasks = nullptr;
  runtime::TimerClock* clock = nullptr;
};

// A runtime with the initial values: timecode out to 255.255.255.255 at 25 fps, offset 0, off;
// no outputs, no DMX setup, not armed; OSC off on port 9000 without feedback targets.
// `tasks` and `clock` must outlive the runtime's tasks; the clock defaults to the system's.
std::shared_ptr<ShowCtlRuntime> new_show_control(std::shared_ptr<GigHost> host, net::Ipv4Address bind_address,
                                                 runtime::Runtime* tasks = nullptr,
                                                 runtime::TimerClock* clock = nullptr);

// The `lf://showctl` payload.
struct ShowCtlStatus {
  TimecodeOutStatus timecode;
  bool timecode_running = false;
  std::optional<std::string> timecode_now;  // while playing or paused at a supported rate
  bool dmx_available = false;
  bool dmx_running = false;
  bool dmx_armed = false;
  bool dmx_safe_latched = false;
  std::uint64_t dmx_channels = 0;
  std::optional<DmxOutputCfg> dmx_output;
  std::optional<std::string> dmx_error;
  OscConfig osc;
  bool osc_running = false;
  std::optional<std::uint16_t> osc_port;
  std::vector<std::string> osc_subscribers;
  std::optional<std::string> osc_error;
  friend bool operator==(const ShowCtlStatus&, const ShowCtlStatus&) = default;
};
records::Record describe_record(records::Tag<ShowCtlStatus>);

ShowCtlStatus showctl_status_snapshot(ShowCtlRuntime& runtime);
// Builds the status and hands it to the host as `lf://showctl`. No slot lock may be held.
void emit_showctl_status(ShowCtlRuntime& runtime);

}  // namespace live
