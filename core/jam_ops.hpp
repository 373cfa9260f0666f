// Jam mode in the core: the jam slot that holds the one running jam mode, starting it over the
// open show and ending it (the props handed back to the show, stopped, with the master and the
// blackout they had), the operations the jam commands pass to the running engine, and the status
// thread "lf-jam-status" that sends the engine's state as lf://jam about fifteen times a second.
//
// Locks: Core::jam_start_mutex is held through a whole start and taken before any other lock of
// it, so two starts (the page's and a set list's) never overlap. Core::jam_mutex is held only to
// read, store or take the runtime; the engine's locks are taken under it (jam_get, jam_status),
// never the session lock, and no controller operation runs while it is held. The status thread
// takes only the engine's lock and the event sink, never a lock of the Core. Any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>

#include "core/app_error.hpp"
#include "core/core.hpp"
#include "core/event_sink.hpp"
#include "live/jam_bank.hpp"
#include "live/jam_records.hpp"
#include "live/jam_runtime.hpp"

namespace core {

inline constexpr std::string_view kJamEvent = "lf://jam";
inline constexpr std::string_view kJamNotRunning = "jam mode is not running";
inline constexpr std::string_view kJamLinkRefused =
    "Ableton Link sync is available in the Atelier desktop app";
// The pause of the status thread between two rounds.
inline constexpr std::chrono::milliseconds kJamStatusPeriod{66};

// The status thread's stop flag: set once by jam_end; setting it also wakes the thread's pause.
class JamStopFlag {
 public:
  void set();
  bool is_set() const;
  // Waits `d` or until the flag is set; true when it is set.
  bool wait_for(std::chrono::milliseconds d);

 private:
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  bool set_ = false;
};

// The content of the jam slot while jam mode runs.
struct JamRuntime {
  live::JamBank bank;
  std::shared_ptr<live::JamEngineHandle> engine;
  std::shared_ptr<JamStopFlag> stop;
  std::optional<std::jthread> status_thread;  // none: it could not be started
  std::uint16_t saved_master = 65535;
  bool saved_blackout = false;

  JamRuntime() = default;
  JamRuntime(const JamRuntime&) = delete;
  JamRuntime& operator=(const JamRuntime&) = delete;
  // Sets the stop flag and waits for the status thread (the engine stops with its last handle).
  ~JamRuntime();
};

// The status thread's body: until `stop` is set, one snapshot of the engine as lf://jam (null
// when it cannot be written), then a pause of kJamStatusPeriod that the flag cuts short.
void jam_status_thread(const std::shared_ptr<JamStopFlag>& stop, const std::shared_ptr<EventSink>& sink,
                       const std::shared_ptr<live::JamEngineHandle>& engine);

// A guarded command's hold on the running jam mode: the engine and a copy of the bank.
struct JamRunning {
  std::shared_ptr<live::JamEngineHandle> engine;
  live::JamBank bank;
};

// A bank builder's error as the core's error: invalid_show with the detail, or other.
AppError jam_bank_app_error(const live::JamBankError& error);

// The bank of the open show (no_show without one), built under the session lock.
std::expected<live::JamBank, AppError> jam_bank(Core& core);
// Starts jam mode over the open show; while it runs already, its status (nothing else happens).
std::expected<live::JamStatus, AppError> jam_start(Core& core);
// Ends jam mode: the props go back to the open show, loaded and stopped, with the master and the
// blackout read at the start. Nothing happens (no event) while jam mode is off. Never fails.
std::expected<void, AppError> jam_end(Core& core);
std::optional<live::JamStatus> jam_get(Core& core);
std::optional<live::JamState> jam_status(Core& core);
bool is_jam_running(Core& core);
std::expected<JamRunning, AppError> require_jam_running(Core& core);

// The answer of a launch or stop that takes effect at `instant` (controller time).
live::JamLaunchResult jam_launch_result(Core& core, std::int64_t instant);
// `quantize` none: the bank's.
std::expected<live::JamLaunchResult, AppError> jam_launch(Core& core, const std::optional<std::string>& lane,
                                                          const std::string& scene,
                                                          const std::optional<std::string>& quantize);
std::expected<live::JamLaunchResult, AppError> jam_stop(Core& core, const std::optional<std::string>& lane,
                                                        const std::optional<std::string>& quantize);
std::expected<void, AppError> jam_cancel(Core& core, const std::optional<std::string>& lane);
std::expected<void, AppError> jam_rejoin(Core& core, const std::string& lane);
// "invalid tempo" for a tempo not finite or not above 0, before the running check.
std::expected<void, AppError> jam_tempo(Core& core, double bpm);
// Link is refused; internal and midi_clock are handed to the engine.
std::expected<void, AppError> jam_tempo_source(Core& core, live::TempoSource source);
// The real-time messages (clock, start, continue, stop, by their first byte) handed to the engine,
// all at one instant read once; 0 while jam mode is off. Timestamps are not read.
std::uint64_t jam_midi(Core& core, std::span<const live::MidiIn> messages);

}  // namespace core
