// The show session: the one show that is open in the Core (its library entry, the opened bundle,
// its audio clock, its timing offset and which prop plays each slot), how a show is opened into
// it, loaded into the controller, re-applied after a settings change, summarised for the front
// end, and what an exit does with a running show.
//
// The session lives in Core::session behind Core::session_mutex and is replaced whole. Lock
// order: the session mutex first, then the controller's own locks (load_session_into_controller
// runs with the session mutex held); a device snapshot is taken before the session mutex. None of
// these operations waits on the network. Any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "audio/player.hpp"
#include "core/app_error.hpp"
#include "core/core.hpp"
#include "core/slot_assignment.hpp"
#include "library/show_entry.hpp"
#include "library/show_library.hpp"
#include "library/show_loading.hpp"
#include "library/show_summary.hpp"

namespace core {

// What the show's transport runs on: the audio player of the show's audio, or a silent player
// (a software clock over the show's duration), and why the audio could not be played.
struct SessionClock {
  std::shared_ptr<audio::AudioPlayer> player;  // never null
  std::optional<std::string> error;
  bool silent() const { return player->is_silent(); }
};

struct ShowSession {
  library::ShowEntry entry;
  std::shared_ptr<const library::LoadedShow> show;  // never null
  std::shared_ptr<SessionClock> audio;              // never null
  std::int64_t offset_us = 0;
  std::int32_t latency_adjust_ms = 0;
  library::SlotMapping mappings;
  std::map<std::uint32_t, library::SlotVerify> verify;  // written by the preflight
  std::vector<SlotAssignment> assignments;              // slot order
};

// The show id and duration as the controller is given them: the lowest slot's blob id (or the
// manifest's numeric id without slots); the manifest's duration, or the longest slot's when it
// says 0, at most the largest 32-bit value.
std::uint32_t session_show_id(const library::LoadedShow& show);
std::uint64_t session_duration_ms(const library::LoadedShow& show);

// (audio offset − latencyOffsetMs − the adjustment) × 1000.
std::int64_t session_offset_us(const library::LoadedShow& show, std::int32_t latency_offset_ms,
                               std::int32_t latency_adjust_ms);

// Player volume for a show: 10^(gainDb/20) held to 0..4, times the volume, held to 0..2; a
// non-finite result is 1.
float session_gain(double gain_db, float volume);

// The clock for a session of `show` under `settings`: the show's audio player when it has audio
// and playAudio is on and it opens, else a silent player over the show's duration (with the
// reason, also logged to the UI, when the audio failed).
SessionClock build_session_clock(Core& core, const library::LoadedShow& show, const Settings& settings);

std::expected<ShowSession, AppError> build_session(Core& core, std::string_view library_id,
                                                   std::int32_t latency_adjust_ms);
// Replaces the session, empties the upload and profile tables, resolves the slots.
void install_session(Core& core, std::shared_ptr<ShowSession> session);
// Installs the clock install_chase_clock gives (the chase clock while a follower runs, else the
// offset clock around `clock`) and loads the show (stopped).
void load_session_into_controller(Core& core, const SessionClock& clock, std::int64_t offset_us,
                                  const library::LoadedShow& show);
// Refused while the transport is not stopped ("stop the running show first"); a failed build
// keeps the old session.
std::expected<library::ShowSummary, AppError> open_show_session(Core& core, std::string_view library_id,
                                                                std::int32_t latency_adjust_ms = 0);
// Rebuilds the open session's clock and offset from the current settings; nothing without one.
void reapply_session(Core& core);
// One candidate per record of the device table: the HELLO's name, profile and pixel count, else
// the advert's.
std::vector<DeviceCandidate> device_candidates(const std::vector<controller::DeviceRecord>& records);
// Recomputes which prop plays each slot (assign_slots over the device table); true when that
// changed. False without a session.
bool resolve_slot_assignments(Core& core);
std::optional<library::ShowSummary> core_session_get(Core& core);
// keep: leave a running show running on the props; otherwise (or when stopped) stop it.
void exit_core(Core& core, bool keep);

// The library's session interfaces, bound to one Core (borrowed; must not outlive it).
std::unique_ptr<library::ShowHost> make_core_show_host(Core& core);

}  // namespace core
