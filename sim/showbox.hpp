// The show-box role of a simulated prop: a prop build that holds a set list of cues and plays it
// by itself, as a box does for the props that follow it over ESP-NOW. Only the box's own side is
// simulated: its set list, its player on the prop's clock, the recovering flag a restarted box
// raises while it takes its old show clock back, and the table of props it hears (both set by a
// test). Nothing is sent over a radio.
//
// SimShowBoxPlayer is pure: every call is given the present time in ms on one monotonic line.
// The box state lives in SimDevice::showbox under `showbox_mutex`, a leaf lock. Any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace sim {

inline constexpr std::string_view kBoxSetListEmptyText = "set list empty";
inline constexpr std::string_view kBoxBadIndexText = "bad index";
inline constexpr std::string_view kBoxNotPlayingText = "not playing";
inline constexpr std::string_view kBoxEndOfSetListText = "end of set list";
inline constexpr std::string_view kBoxRecoveringText = "recovering the show clock";
inline constexpr std::uint32_t kBoxLeadLimitMs = 60000;
inline constexpr std::size_t kBoxEntryLimit = 32;
inline constexpr std::size_t kBoxCueNameBytes = 32;

struct SimBoxCue {
  std::uint32_t show_id = 0;
  std::uint32_t start_ms = 0;
  std::uint32_t duration_ms = 0;  // 0: to the end of the show (the player never ends it)
  bool loop = false;
  std::uint32_t gap_ms = 0;
  std::string name;
  friend bool operator==(const SimBoxCue&, const SimBoxCue&) = default;
};

struct SimBoxSetList {
  bool auto_advance = false;
  std::uint32_t lead_ms = 0;
  std::vector<SimBoxCue> entries;
  friend bool operator==(const SimBoxSetList&, const SimBoxSetList&) = default;
};

// A set list from a PUT body: an object with optional `auto_advance`, `lead_ms`, `entries`; each
// entry an object with optional keys, `show_id` a number or decimal / "0x" text. None for any
// other shape or type.
std::optional<SimBoxSetList> parse_sim_box_setlist(const nlohmann::json& body);
// The box's rules: the text of the first broken ("lead_ms must be <= 60000", "at most 32 entries",
// "cue N: a looping cue needs a duration", "cue N: name longer than 32 bytes"), else none.
std::optional<std::string> sim_box_setlist_refusal(const SimBoxSetList& list);
// {"auto_advance","entries":[{"duration_ms","gap_ms","loop","name","show_id","start_ms"}],"lead_ms"}.
nlohmann::json sim_box_setlist_json(const SimBoxSetList& list);

enum class SimBoxPhase : std::uint8_t { stopped, playing, paused, gap, ended };
std::string_view sim_box_phase_text(SimBoxPhase phase);

class SimShowBoxPlayer {
 public:
  // Ends a finished cue (gap or ended) and, with auto-advance, starts the next at its gap's end.
  void tick(const SimBoxSetList& list, std::int64_t now_ms);

  // A command after a tick; none when carried out, else the refusal text. `cmd` is the body's
  // object (`cmd`, and `index`, `on` or `value`); an unknown command is "unknown command <name>".
  std::optional<std::string> command(const SimBoxSetList& list, const nlohmann::json& cmd,
                                     std::int64_t now_ms);

  // A new list keeps the phase; the index returns to 0 when it falls outside.
  void set_list(const SimBoxSetList& list);

  std::int64_t show_time_ms(const SimBoxSetList& list, std::int64_t now_ms) const;
  // -1 unless a non-looping cue with a duration plays.
  std::int64_t remaining_ms(const SimBoxSetList& list, std::int64_t now_ms) const;

  SimBoxPhase phase() const { return phase_; }
  std::uint32_t index() const { return index_; }
  bool blackout() const { return blackout_; }
  std::uint32_t master() const { return master_; }

 private:
  std::optional<std::string> start(const SimBoxSetList& list, std::uint32_t index, std::int64_t at_ms);
  std::optional<std::string> next(const SimBoxSetList& list, std::int64_t now_ms);

  SimBoxPhase phase_ = SimBoxPhase::stopped;
  std::uint32_t index_ = 0;
  bool blackout_ = false;
  std::uint32_t master_ = 65535;
  std::int64_t anchor_ms_ = 0;
  std::int64_t pause_ms_ = 0;
  std::int64_t gap_end_ms_ = 0;
};

// A prop the box hears, as its status lists it (keys of the box's prop record).
struct SimHeardProp {
  std::string mac;
  std::string name;
  std::string render_mode = "show";
  bool following = true;
  std::uint32_t show_id = 0;
  std::int64_t show_time_ms = 0;
  std::uint32_t sync_err_us = 0;
  std::int32_t battery_pct = 0;
  std::int32_t battery_mv = 0;
  std::int64_t age_ms = 0;
  bool online = true;
};

// What a show box keeps.
struct SimShowBox {
  std::optional<SimBoxSetList> setlist;  // none until one is stored
  SimShowBoxPlayer player;
  bool recovering = false;
  std::vector<SimHeardProp> heard;
  std::uint64_t commands = 0;
};

// GET /api/showbox's document at `now_ms`, after a tick; `channel` and `group` are the radio's.
nlohmann::json sim_showbox_status_json(SimShowBox& box, std::int64_t now_ms, std::uint8_t channel,
                                       std::uint16_t group);

}  // namespace sim
