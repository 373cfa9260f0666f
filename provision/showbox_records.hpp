// The records of a show box's HTTP API and of the show-box commands: what GET /api/showbox and
// POST /api/showbox/cmd answer, the set list the box holds and takes with PUT /api/showbox/setlist,
// the command body, the command arguments (`cmd` of showbox_cmd, `setlist` of
// showbox_setlist_put) and the status view the three show-box commands answer; and the
// conversions between them.
//
// Replies are read from their JSON value (object by key, array by position; unknown keys ignored;
// a key given twice in the text counts with its later value, as the reply is a parsed value).
// Bodies are written as JSON values (members in ascending key order); views as compact JSON text
// in declared order. Plain values; pure; any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/app_error.hpp"
#include "records/record.hpp"

namespace provision {

// ---- What the box answers and takes --------------------------------------------------------------

// One cue: a segment of a show already on the props. `show_id` reads as a number or as text
// (decimal, or "0x" hexadecimal) and is written as a number.
struct Cue {
  std::uint32_t show_id = 0;
  std::uint32_t start_ms = 0;
  std::uint32_t duration_ms = 0;  // 0: to the end of the show
  bool loop = false;              // repeats until the next command
  std::uint32_t gap_ms = 0;       // dark gap after the cue
  std::string name;
  friend bool operator==(const Cue&, const Cue&) = default;
};
records::Record describe_record(records::Tag<Cue>);

// The box's set list; "struct SetList" in read errors.
struct ShowBoxSetList {
  bool auto_advance = false;  // the next cue starts by itself after its gap
  std::uint32_t lead_ms = 0;  // lead-in before a started cue plays
  std::vector<Cue> entries;
  friend bool operator==(const ShowBoxSetList&, const ShowBoxSetList&) = default;
};
records::Record describe_record(records::Tag<ShowBoxSetList>);

// One prop as the box hears it. `show_id` is a plain number here.
struct ShowBoxProp {
  std::string mac;
  std::string name;
  std::string render_mode;  // "show" while it plays
  std::uint32_t state = 0;
  std::uint32_t flags = 0;
  bool following = false;
  std::uint32_t show_id = 0;
  std::int64_t show_time_ms = 0;
  std::uint32_t sync_err_us = 0;  // 65535: no reading
  std::int32_t battery_pct = 0;   // outside 0..100: no reading
  std::int32_t battery_mv = 0;    // 0 or less: no reading
  std::int64_t age_ms = 0;
  bool online = false;
  friend bool operator==(const ShowBoxProp&, const ShowBoxProp&) = default;
};
records::Record describe_record(records::Tag<ShowBoxProp>);

// The box's ESP-NOW radio; null in its place is a read error.
struct EspNowStats {
  bool up = false;
  std::uint8_t channel = 0;
  std::uint16_t group = 0;
  std::uint64_t rx = 0;
  std::uint64_t tx = 0;
  std::uint64_t tx_fail = 0;
  std::uint64_t dropped = 0;
  friend bool operator==(const EspNowStats&, const EspNowStats&) = default;
};
records::Record describe_record(records::Tag<EspNowStats>);

// The reply to GET /api/showbox; every key optional.
struct ShowBoxStatus {
  std::string role;
  std::string phase;  // "stopped", "playing", "paused", "gap", "ended", "recovering", as the box says
  std::int32_t index = 0;
  std::uint32_t count = 0;
  std::optional<std::string> cue;
  std::int64_t show_time_us = 0;
  std::int64_t cue_remaining_ms = 0;  // negative: nothing to count down
  bool recovering = false;
  std::uint32_t recovery_samples = 0;
  std::string controller_id;
  std::string session_id;
  std::uint64_t epoch = 0;
  bool blackout = false;
  std::uint32_t master = 0;  // 65535 = full
  std::uint64_t beacons = 0;
  std::optional<ShowBoxSetList> setlist;
  std::vector<ShowBoxProp> props;
  std::uint32_t props_online = 0;
  std::uint32_t props_following = 0;
  std::uint32_t worst_sync_err_us = 0;
  EspNowStats espnow;
  friend bool operator==(const ShowBoxStatus&, const ShowBoxStatus&) = default;
};
records::Record describe_record(records::Tag<ShowBoxStatus>);

// The reply to POST /api/showbox/cmd; read for its shape only.
struct ShowBoxCmdResult {
  bool ok = false;
  std::string message;
  friend bool operator==(const ShowBoxCmdResult&, const ShowBoxCmdResult&) = default;
};
records::Record describe_record(records::Tag<ShowBoxCmdResult>);

// The body of POST /api/showbox/cmd: the kind in `cmd`, at most one more key.
namespace box_cmd {
struct Go {
  friend bool operator==(const Go&, const Go&) = default;
};
struct Start {
  std::uint32_t index = 0;
  friend bool operator==(const Start&, const Start&) = default;
};
struct Stop {
  friend bool operator==(const Stop&, const Stop&) = default;
};
struct Next {
  friend bool operator==(const Next&, const Next&) = default;
};
struct Prev {
  friend bool operator==(const Prev&, const Prev&) = default;
};
struct Pause {
  friend bool operator==(const Pause&, const Pause&) = default;
};
struct Resume {
  friend bool operator==(const Resume&, const Resume&) = default;
};
struct Blackout {
  bool on = true;
  friend bool operator==(const Blackout&, const Blackout&) = default;
};
struct Master {
  std::uint32_t value = 65535;  // 0..65535
  friend bool operator==(const Master&, const Master&) = default;
};
records::Record describe_record(records::Tag<Go>);
records::Record describe_record(records::Tag<Start>);
records::Record describe_record(records::Tag<Stop>);
records::Record describe_record(records::Tag<Next>);
records::Record describe_record(records::Tag<Prev>);
records::Record describe_record(records::Tag<Pause>);
records::Record describe_record(records::Tag<Resume>);
records::Record describe_record(records::Tag<Blackout>);
records::Record describe_record(records::Tag<Master>);
using Any = std::variant<Go, Start, Stop, Next, Prev, Pause, Resume, Blackout, Master>;
// Found by argument-dependent lookup through the alternatives' namespace.
records::Union describe_union(records::Tag<Any>);
}  // namespace box_cmd

using ShowBoxCmd = box_cmd::Any;

// ---- What the front end sends and sees -----------------------------------------------------------

// The `cmd` argument of showbox_cmd. In object form the last three may be left out; the array
// form needs all four.
struct ShowBoxCmdArgs {
  std::string cmd;
  std::optional<std::uint32_t> index;
  std::optional<bool> on;
  std::optional<std::uint32_t> value;
  friend bool operator==(const ShowBoxCmdArgs&, const ShowBoxCmdArgs&) = default;
};
records::Record describe_record(records::Tag<ShowBoxCmdArgs>);

// One cue as the front end edits it; every key required. `show_id` is hexadecimal text (written
// as exactly 8 lowercase digits).
struct CueView {
  std::string show_id;
  std::uint32_t start_ms = 0;
  std::uint32_t duration_ms = 0;
  bool loop = false;
  std::uint32_t gap_ms = 0;
  std::string name;
  friend bool operator==(const CueView&, const CueView&) = default;
};
records::Record describe_record(records::Tag<CueView>);

// The set list as the front end edits it (the `setlist` argument of showbox_setlist_put and the
// `setlist` of the status view); every key required.
struct SetListView {
  bool auto_advance = false;
  std::uint32_t lead_ms = 0;
  std::vector<CueView> entries;
  friend bool operator==(const SetListView&, const SetListView&) = default;
};
records::Record describe_record(records::Tag<SetListView>);

struct ShowBoxPropView {
  std::string mac;
  std::string name;
  std::string render_mode;
  bool following = false;
  bool online = false;
  std::string show_id;  // 8 lowercase hexadecimal digits
  std::int64_t show_time_ms = 0;
  std::optional<std::uint32_t> sync_err_us;  // none: no reading
  std::optional<std::int32_t> battery_pct;   // 0..100
  std::optional<std::int32_t> battery_mv;    // above 0
  std::int64_t age_ms = 0;
  friend bool operator==(const ShowBoxPropView&, const ShowBoxPropView&) = default;
};
records::Record describe_record(records::Tag<ShowBoxPropView>);

// The answer of showbox_status, showbox_cmd and showbox_setlist_put.
struct ShowBoxStatusView {
  std::string address;  // "192.168.4.1:80", "[fe80::1]:80"
  std::string phase;
  std::int32_t index = 0;
  std::uint32_t count = 0;
  std::optional<std::string> cue;
  std::int64_t show_time_ms = 0;
  std::int64_t cue_remaining_ms = 0;
  bool recovering = false;
  bool blackout = false;
  std::uint32_t master = 0;
  SetListView setlist;
  std::vector<ShowBoxPropView> props;
  std::uint32_t props_online = 0;
  std::uint32_t props_following = 0;
  std::uint32_t worst_sync_err_us = 0;
  bool espnow_up = false;
  std::uint8_t channel = 0;
  std::uint16_t group = 0;
  friend bool operator==(const ShowBoxStatusView&, const ShowBoxStatusView&) = default;
};
records::Record describe_record(records::Tag<ShowBoxStatusView>);

// ---- Readers and writers -------------------------------------------------------------------------

// The reply readers: the record, or the reader's text ("invalid type: null, expected struct
// EspNowStats", ...).
std::expected<ShowBoxStatus, std::string> deserialize_show_box_status_value(const nlohmann::json& value);
std::expected<ShowBoxCmdResult, std::string> deserialize_show_box_cmd_result_value(
    const nlohmann::json& value);

// The bodies as JSON text: members in ascending key order, `show_id` as a number.
std::string serialize_show_box_set_list_value(const ShowBoxSetList& setlist);
std::string serialize_show_box_cmd_value(const ShowBoxCmd& cmd);

std::expected<ShowBoxCmdArgs, records::ReadError> showbox_cmd_args_from_value(const nlohmann::json& value);
std::expected<SetListView, records::ReadError> setlist_view_from_value(const nlohmann::json& value);

std::string show_box_status_to_json(const ShowBoxStatusView& view);

// ---- Conversions ---------------------------------------------------------------------------------

inline constexpr std::string_view kUnknownShowBoxCommandText = "unknown show box command ";
inline constexpr std::string_view kInvalidShowIdText = "invalid show id ";
inline constexpr std::uint32_t kShowBoxLeadLimitMs = 60000;
inline constexpr std::size_t kShowBoxEntryLimit = 32;
inline constexpr std::size_t kShowBoxCueNameBytes = 32;
inline constexpr std::uint32_t kShowBoxFullMaster = 65535;

// The view of a status read from the box at `address` (its socket address text).
ShowBoxStatusView showbox_status_view(std::string address, const ShowBoxStatus& status);
std::vector<CueView> cue_views_from_cues(const std::vector<Cue>& cues);
std::vector<ShowBoxPropView> prop_views_from_props(const std::vector<ShowBoxProp>& props);

// The name matched exactly against the nine commands: "start" with `index` (0 when none),
// "blackout" with `on` (true when none), "master" with `value` (65535 when none or larger).
// AppError other kUnknownShowBoxCommandText + the name otherwise.
std::expected<ShowBoxCmd, core::AppError> showbox_cmd_from_args(const ShowBoxCmdArgs& args);

// A show id typed as hexadecimal: trimmed, one "0x"/"0X" dropped, an optional "+", then hex
// digits whose value fits in 32 bits (leading zeros allowed).
std::optional<std::uint32_t> parse_cue_view_show_id(std::string_view text);

// The first rule of the box the list breaks, as its text: "lead_ms must be <= 60000", "at most 32
// entries", "cue N: a looping cue needs a duration", "cue N: name longer than 32 bytes".
std::expected<void, std::string> validate_showbox_setlist(const ShowBoxSetList& setlist);

// The edited list in the box's form, checked by validate_showbox_setlist. AppError other with
// kInvalidShowIdText + the showId as received, or the rule's text.
std::expected<ShowBoxSetList, core::AppError> setlist_view_to_showbox(const SetListView& view);

}  // namespace provision
