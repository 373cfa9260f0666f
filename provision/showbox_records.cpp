/*
 * Maps the show box's JSON and the front end's JSON to plain structs and converts between the two
 * sides. The describe_record tables drive the reading and writing: box records use snake_case
 * keys, view records camelCase ones. A status reply is read into ShowBoxStatus and reshaped into
 * ShowBoxStatusView, where "no reading" numbers become empty optionals and show ids become hex
 * text. In the other direction, command arguments and an edited set list are converted and checked
 * to give the structs that the body writers serialise. The functions share no mutable state.
 */
#include "provision/showbox_records.hpp"

#include <algorithm>
#include <charconv>

#include <nlohmann/json.hpp>

#include "base/hex.hpp"
#include "base/utf8.hpp"
#include "bundle/show_id.hpp"
#include "provision/reply_record.hpp"

namespace provision {

// Table order matters: an array form is read by position, so moving a row changes which member a
// value lands in. LenientShowId sits on show_id alone and accepts the text forms as well as a
// number.
records::Record describe_record(records::Tag<Cue>) {
  using R = Cue;
  static constexpr records::Field kFields[] = {
      records::field<&R::show_id, bundle::LenientShowId>("show_id"),
      records::field<&R::start_ms>("start_ms"),
      records::field<&R::duration_ms>("duration_ms"),
      records::field<&R::loop>("loop"),
      records::field<&R::gap_ms>("gap_ms"),
      records::field<&R::name>("name"),
  };
  return {"Cue", kFields};
}

records::Record describe_record(records::Tag<ShowBoxSetList>) {
  using R = ShowBoxSetList;
  static constexpr records::Field kFields[] = {
      records::field<&R::auto_advance>("auto_advance"),
      records::field<&R::lead_ms>("lead_ms"),
      records::field<&R::entries>("entries"),
  };
  return {"SetList", kFields};
}

// state and flags are read, but prop_views_from_props does not carry them to the front end.
records::Record describe_record(records::Tag<ShowBoxProp>) {
  using R = ShowBoxProp;
  static constexpr records::Field kFields[] = {
      records::field<&R::mac>("mac"),
      records::field<&R::name>("name"),
      records::field<&R::render_mode>("render_mode"),
      records::field<&R::state>("state"),
      records::field<&R::flags>("flags"),
      records::field<&R::following>("following"),
      records::field<&R::show_id>("show_id"),
      records::field<&R::show_time_ms>("show_time_ms"),
      records::field<&R::sync_err_us>("sync_err_us"),
      records::field<&R::battery_pct>("battery_pct"),
      records::field<&R::battery_mv>("battery_mv"),
      records::field<&R::age_ms>("age_ms"),
      records::field<&R::online>("online"),
  };
  return {"ShowBoxProp", kFields};
}

records::Record describe_record(records::Tag<EspNowStats>) {
  using R = EspNowStats;
  static constexpr records::Field kFields[] = {
      records::field<&R::up>("up"),           records::field<&R::channel>("channel"),
      records::field<&R::group>("group"),     records::field<&R::rx>("rx"),
      records::field<&R::tx>("tx"),           records::field<&R::tx_fail>("tx_fail"),
      records::field<&R::dropped>("dropped"),
  };
  return {"EspNowStats", kFields};
}

// role, recovery_samples, controller_id, session_id, epoch and beacons are read with the reply but
// have no place in ShowBoxStatusView.
records::Record describe_record(records::Tag<ShowBoxStatus>) {
  using R = ShowBoxStatus;
  static constexpr records::Field kFields[] = {
      records::field<&R::role>("role"),
      records::field<&R::phase>("phase"),
      records::field<&R::index>("index"),
      records::field<&R::count>("count"),
      records::field<&R::cue>("cue"),
      records::field<&R::show_time_us>("show_time_us"),
      records::field<&R::cue_remaining_ms>("cue_remaining_ms"),
      records::field<&R::recovering>("recovering"),
      records::field<&R::recovery_samples>("recovery_samples"),
      records::field<&R::controller_id>("controller_id"),
      records::field<&R::session_id>("session_id"),
      records::field<&R::epoch>("epoch"),
      records::field<&R::blackout>("blackout"),
      records::field<&R::master>("master"),
      records::field<&R::beacons>("beacons"),
      records::field<&R::setlist>("setlist"),
      records::field<&R::props>("props"),
      records::field<&R::props_online>("props_online"),
      records::field<&R::props_following>("props_following"),
      records::field<&R::worst_sync_err_us>("worst_sync_err_us"),
      records::field<&R::espnow>("espnow"),
  };
  return {"ShowBoxStatus", kFields};
}

records::Record describe_record(records::Tag<ShowBoxCmdResult>) {
  using R = ShowBoxCmdResult;
  static constexpr records::Field kFields[] = {
      records::field<&R::ok>("ok"),
      records::field<&R::message>("message"),
  };
  return {"ShowBoxCmdResult", kFields};
}

namespace box_cmd {
// An empty field table means that the body holds just the kind, as {"cmd":"go"}; the other
// commands without arguments work alike.
records::Record describe_record(records::Tag<Go>) {
  return {"variant ShowBoxCmd::Go", {}};
}
records::Record describe_record(records::Tag<Start>) {
  static constexpr records::Field kFields[] = {records::field<&Start::index>("index")};
  return {"variant ShowBoxCmd::Start", kFields};
}
records::Record describe_record(records::Tag<Stop>) {
  return {"variant ShowBoxCmd::Stop", {}};
}
records::Record describe_record(records::Tag<Next>) {
  return {"variant ShowBoxCmd::Next", {}};
}
records::Record describe_record(records::Tag<Prev>) {
  return {"variant ShowBoxCmd::Prev", {}};
}
records::Record describe_record(records::Tag<Pause>) {
  return {"variant ShowBoxCmd::Pause", {}};
}
records::Record describe_record(records::Tag<Resume>) {
  return {"variant ShowBoxCmd::Resume", {}};
}
records::Record describe_record(records::Tag<Blackout>) {
  static constexpr records::Field kFields[] = {records::field<&Blackout::on>("on")};
  return {"variant ShowBoxCmd::Blackout", kFields};
}
records::Record describe_record(records::Tag<Master>) {
  static constexpr records::Field kFields[] = {records::field<&Master::value>("value")};
  return {"variant ShowBoxCmd::Master", kFields};
}

// The tag strings are written under the key "cmd" and are the same words that
// showbox_cmd_from_args tests. A new command therefore needs a variant alternative, a row here and
// a branch there.
records::Union describe_union(records::Tag<Any>) {
  using C = Any;
  static constexpr records::Alternative kKinds[] = {
      records::alternative<C, box_cmd::Go>("go"),
      records::alternative<C, box_cmd::Start>("start"),
      records::alternative<C, box_cmd::Stop>("stop"),
      records::alternative<C, box_cmd::Next>("next"),
      records::alternative<C, box_cmd::Prev>("prev"),
      records::alternative<C, box_cmd::Pause>("pause"),
      records::alternative<C, box_cmd::Resume>("resume"),
      records::alternative<C, box_cmd::Blackout>("blackout"),
      records::alternative<C, box_cmd::Master>("master"),
  };
  return {"ShowBoxCmd", "cmd", kKinds};
}
}  // namespace box_cmd

// omittable leaves the optional empty when the key is missing, and showbox_cmd_from_args then
// fills in the default of the command.
records::Record describe_record(records::Tag<ShowBoxCmdArgs>) {
  using R = ShowBoxCmdArgs;
  static constexpr records::Field kFields[] = {
      records::required<&R::cmd>("cmd"),
      records::omittable<&R::index>("index"),
      records::omittable<&R::on>("on"),
      records::omittable<&R::value>("value"),
  };
  return {"ShowBoxCmdArgs", kFields};
}

// required makes an edited cue with a missing key fail to read instead of going on with a default.
// showId is plain text here; setlist_view_to_showbox parses it later.
records::Record describe_record(records::Tag<CueView>) {
  using R = CueView;
  static constexpr records::Field kFields[] = {
      records::required<&R::show_id>("showId"),         records::required<&R::start_ms>("startMs"),
      records::required<&R::duration_ms>("durationMs"), records::required<&R::loop>("loop"),
      records::required<&R::gap_ms>("gapMs"),           records::required<&R::name>("name"),
  };
  return {"CueView", kFields};
}

records::Record describe_record(records::Tag<SetListView>) {
  using R = SetListView;
  static constexpr records::Field kFields[] = {
      records::required<&R::auto_advance>("autoAdvance"),
      records::required<&R::lead_ms>("leadMs"),
      records::required<&R::entries>("entries"),
  };
  return {"SetListView", kFields};
}

// The row order is the key order of the JSON the front end receives, so online comes before showId
// here although it is last in ShowBoxProp.
records::Record describe_record(records::Tag<ShowBoxPropView>) {
  using R = ShowBoxPropView;
  static constexpr records::Field kFields[] = {
      records::field<&R::mac>("mac"),
      records::field<&R::name>("name"),
      records::field<&R::render_mode>("renderMode"),
      records::field<&R::following>("following"),
      records::field<&R::online>("online"),
      records::field<&R::show_id>("showId"),
      records::field<&R::show_time_ms>("showTimeMs"),
      records::field<&R::sync_err_us>("syncErrUs"),
      records::field<&R::battery_pct>("batteryPct"),
      records::field<&R::battery_mv>("batteryMv"),
      records::field<&R::age_ms>("ageMs"),
  };
  return {"ShowBoxPropView", kFields};
}

// address comes from the caller, not from the box's reply; espnowUp, channel and group are lifted
// out of the nested espnow record.
records::Record describe_record(records::Tag<ShowBoxStatusView>) {
  using R = ShowBoxStatusView;
  static constexpr records::Field kFields[] = {
      records::field<&R::address>("address"),
      records::field<&R::phase>("phase"),
      records::field<&R::index>("index"),
      records::field<&R::count>("count"),
      records::field<&R::cue>("cue"),
      records::field<&R::show_time_ms>("showTimeMs"),
      records::field<&R::cue_remaining_ms>("cueRemainingMs"),
      records::field<&R::recovering>("recovering"),
      records::field<&R::blackout>("blackout"),
      records::field<&R::master>("master"),
      records::field<&R::setlist>("setlist"),
      records::field<&R::props>("props"),
      records::field<&R::props_online>("propsOnline"),
      records::field<&R::props_following>("propsFollowing"),
      records::field<&R::worst_sync_err_us>("worstSyncErrUs"),
      records::field<&R::espnow_up>("espnowUp"),
      records::field<&R::channel>("channel"),
      records::field<&R::group>("group"),
  };
  return {"ShowBoxStatusView", kFields};
}

namespace {

// Stands for "no reading"; passed on as a number it would look like an error of about 65.5 ms.
constexpr std::uint32_t kNoSyncReading = 65535;
constexpr std::int32_t kFullBatteryPct = 100;

}  // namespace

std::expected<ShowBoxStatus, std::string> deserialize_show_box_status_value(const nlohmann::json& value) {
  return read_reply_record<ShowBoxStatus>(value);
}

std::expected<ShowBoxCmdResult, std::string> deserialize_show_box_cmd_result_value(
    const nlohmann::json& value) {
  return read_reply_record<ShowBoxCmdResult>(value);
}

// Going through a JSON value sorts the keys, so the body has auto_advance, then entries, then
// lead_ms, whatever the table order.
std::string serialize_show_box_set_list_value(const ShowBoxSetList& setlist) {
  return records::dump_compact(records::to_value(setlist));
}

std::string serialize_show_box_cmd_value(const ShowBoxCmd& cmd) {
  return records::dump_compact(records::to_value(cmd));
}

std::expected<ShowBoxCmdArgs, records::ReadError> showbox_cmd_args_from_value(const nlohmann::json& value) {
  return records::read_value<ShowBoxCmdArgs>(value);
}

// Checks the shape only; show ids and the box's limits are tested in setlist_view_to_showbox.
std::expected<SetListView, records::ReadError> setlist_view_from_value(const nlohmann::json& value) {
  return records::read_value<SetListView>(value);
}

std::string show_box_status_to_json(const ShowBoxStatusView& view) {
  return records::to_compact(view);
}

// hex8 pads to eight digits, so 0x1A becomes "0000001a"; parse_cue_view_show_id turns that back
// into 26, so a list taken from a status can be edited and sent back.
std::vector<CueView> cue_views_from_cues(const std::vector<Cue>& cues) {
  std::vector<CueView> views;
  views.reserve(cues.size());
  // The initialisers are positional: swapping start_ms and duration_ms would still compile and mix
  // them up.
  for (const Cue& c : cues)
    views.push_back({base::hex8(c.show_id), c.start_ms, c.duration_ms, c.loop, c.gap_ms, c.name});
  return views;
}

std::vector<ShowBoxPropView> prop_views_from_props(const std::vector<ShowBoxProp>& props) {
  std::vector<ShowBoxPropView> views;
  views.reserve(props.size());
  for (const ShowBoxProp& p : props) {
    ShowBoxPropView v;
    v.mac = p.mac;
    v.name = p.name;
    v.render_mode = p.render_mode;
    v.following = p.following;
    v.online = p.online;
    v.show_id = base::hex8(p.show_id);
    v.show_time_ms = p.show_time_ms;
    // An optional not assigned here stays empty, which is how the front end learns that a prop has
    // no reading.
    if (p.sync_err_us != kNoSyncReading) v.sync_err_us = p.sync_err_us;
    // Both ends count as readings: 0 and 100 are kept, -1 and 101 leave the optional empty.
    if (p.battery_pct >= 0 && p.battery_pct <= kFullBatteryPct) v.battery_pct = p.battery_pct;
    if (p.battery_mv > 0) v.battery_mv = p.battery_mv;
    v.age_ms = p.age_ms;
    views.push_back(std::move(v));
  }
  return views;
}

ShowBoxStatusView showbox_status_view(std::string address, const ShowBoxStatus& status) {
  ShowBoxStatusView view;
  view.address = std::move(address);
  view.phase = status.phase;
  view.index = status.index;
  view.count = status.count;
  view.cue = status.cue;
  // Integer division drops the rest: 1999 us gives 1 ms, and -1500 us gives -1 ms, not -2.
  view.show_time_ms = status.show_time_us / 1000;  // toward zero
  view.cue_remaining_ms = status.cue_remaining_ms;
  view.recovering = status.recovering;
  view.blackout = status.blackout;
  view.master = status.master;
  // Without a set list the view keeps its defaults (no auto advance, lead 0, no entries), so the
  // front end sees the same as for an empty list with these settings.
  if (status.setlist) {
    view.setlist.auto_advance = status.setlist->auto_advance;
    view.setlist.lead_ms = status.setlist->lead_ms;
    view.setlist.entries = cue_views_from_cues(status.setlist->entries);
  }
  view.props = prop_views_from_props(status.props);
  view.props_online = status.props_online;
  view.props_following = status.props_following;
  view.worst_sync_err_us = status.worst_sync_err_us;
  view.espnow_up = status.espnow.up;
  view.channel = status.espnow.channel;
  view.group = status.espnow.group;
  return view;
}

// Picks the command from its name and takes just the argument that command uses; an index sent
// with "stop" is dropped. Matching is case-sensitive, so "Go" ends in the error.
std::expected<ShowBoxCmd, core::AppError> showbox_cmd_from_args(const ShowBoxCmdArgs& args) {
  const std::string_view name = args.cmd;
  if (name == "go") return box_cmd::Go{};
  if (name == "start") return box_cmd::Start{args.index.value_or(0)};
  if (name == "stop") return box_cmd::Stop{};
  if (name == "next") return box_cmd::Next{};
  if (name == "prev") return box_cmd::Prev{};
  if (name == "pause") return box_cmd::Pause{};
  if (name == "resume") return box_cmd::Resume{};
  if (name == "blackout") return box_cmd::Blackout{args.on.value_or(true)};
  // The limit is applied after the default: none gives 65535, 70000 is cut to 65535 and 0 stays 0.
  if (name == "master")
    return box_cmd::Master{std::min(args.value.value_or(kShowBoxFullMaster), kShowBoxFullMaster)};
  return std::unexpected(core::AppError::other(std::string(kUnknownShowBoxCommandText) + args.cmd));
}

// " 0x1A " is trimmed to "0x1A", loses its prefix and reads as 26. "0x" alone, "100000000" (over
// 32 bits) and "-1" give none.
std::optional<std::uint32_t> parse_cue_view_show_id(std::string_view text) {
  text = base::trim_unicode_whitespace(text);
  // std::from_chars takes neither "0x" nor "+", so both are removed by hand. The order is fixed:
  // "0x+1a" reads as 26, while "+0x1a" stops at the x and is refused.
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text.remove_prefix(2);
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
  // from_chars stops at the first character it cannot use without reporting an error once it has
  // read a digit, so "12zz" is caught by the end check alone.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Stops at the first broken rule: lead-in, then entry count, then the cues in order. The limits
// themselves are allowed: 60000 ms and 32 entries pass.
std::expected<void, std::string> validate_showbox_setlist(const ShowBoxSetList& setlist) {
  if (setlist.lead_ms > kShowBoxLeadLimitMs)
    return std::unexpected("lead_ms must be <= " + std::to_string(kShowBoxLeadLimitMs));
  if (setlist.entries.size() > kShowBoxEntryLimit)
    return std::unexpected("at most " + std::to_string(kShowBoxEntryLimit) + " entries");
  for (std::size_t i = 0; i < setlist.entries.size(); ++i) {
    const Cue& cue = setlist.entries[i];
    const std::string number = std::to_string(i + 1);
    // Zero means "to the end of the show", so a cue may have it only when it does not loop.
    if (cue.loop && cue.duration_ms == 0)
      return std::unexpected("cue " + number + ": a looping cue needs a duration");
    // size() counts bytes, not letters: 17 two-byte UTF-8 letters make 34 bytes and are refused.
    if (cue.name.size() > kShowBoxCueNameBytes)
      return std::unexpected("cue " + number + ": name longer than " + std::to_string(kShowBoxCueNameBytes) +
                             " bytes");
  }
  return {};
}

// Conversion comes first and validation last, so a bad show id is reported ahead of a lead-in that
// is too long. Either failure returns the error alone, never a partly filled list.
std::expected<ShowBoxSetList, core::AppError> setlist_view_to_showbox(const SetListView& view) {
  ShowBoxSetList setlist;
  setlist.auto_advance = view.auto_advance;
  setlist.lead_ms = view.lead_ms;
  setlist.entries.reserve(view.entries.size());
  for (const CueView& entry : view.entries) {
    const auto show_id = parse_cue_view_show_id(entry.show_id);
    if (!show_id)
      return std::unexpected(core::AppError::other(std::string(kInvalidShowIdText) + entry.show_id));
    setlist.entries.push_back(
        {*show_id, entry.start_ms, entry.duration_ms, entry.loop, entry.gap_ms, entry.name});
  }
  if (auto valid = validate_showbox_setlist(setlist); !valid)
    return std::unexpected(core::AppError::other(std::move(valid.error())));
  return setlist;
}

}  // namespace provision
