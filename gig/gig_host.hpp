// What show control reaches the core through (GigHostHandle, declared in gig_state.hpp): the
// transport snapshot, the executor of show-control commands with its cue logic and the armed cue,
// the interface address, the status feedback and the state snapshot. The cue decisions are pure
// and declared here so they are tested as tables; the handle carries them out on the Core.
//
// Locks are taken one at a time, never nested: the controller read lock (to clone the handle), the
// armed-cue mutex, the session lock, the run mutex. Set-list steps run as jobs of their own and
// execute never waits for them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "live/osc_command.hpp"

namespace core {
class Core;
}

namespace gig {

// One cue of the open show: a marker, in stored order.
struct CueRow {
  std::string id;  // empty when the marker has none
  std::string label;
  double ms = 0;
  friend bool operator==(const CueRow&, const CueRow&) = default;
};

struct GigSnapshot {
  std::vector<CueRow> cues;  // empty without an open show
  std::string show_name;     // empty without an open show
  std::uint64_t setlist_index = 0;
  std::optional<std::vector<std::string>> setlist_items;  // the running set list's display names
  double master = 0;
  double duration_ms = 0;
  bool loop_active = false;
  std::uint32_t loop_start_ms = 0;
  std::uint32_t loop_end_ms = 0;
};

// A cue position armed while stopped: the decimal show id it was armed for and the position.
struct ArmedCue {
  std::string show_id;
  double ms = 0;
  friend bool operator==(const ArmedCue&, const ArmedCue&) = default;
};

// The position a cue command selects from `reference_ms`: cue_next the first cue more than 1 ms
// ahead; cue_prev the last cue more than 1000 ms behind, else 0; cue by name (label, trimmed and
// case-blind; then id; then "N" or "+N" from 1 to the count) or by 1-based index. None when
// nothing matches or the command is no cue command.
std::optional<double> resolve_cue_position(const std::vector<CueRow>& cues, const live::OscCommand& command,
                                           double reference_ms);

// The first item whose name equals `name`, both trimmed and lower-cased.
std::optional<std::size_t> find_setlist_item_by_name(const std::vector<std::string>& names,
                                                     std::string_view name);

class GigState;
// Takes the armed cue out of its slot: (matched, position), matched when it was armed for the
// show id `current_show_id`; (false, 0) without one.
std::pair<bool, double> take_armed_cue(GigState& gig, std::string_view current_show_id);

}  // namespace gig
