#include "sim/showbox.hpp"

#include <algorithm>
#include <cmath>

#include "base/hex.hpp"
#include "records/json_member.hpp"
#include "sim/http_util.hpp"

namespace sim {

namespace {

// The member read into `out` when present; false for a value of the wrong type or range.
bool box_u32(const nlohmann::json& object, std::string_view key, std::uint32_t& out) {
  const nlohmann::json* v = records::json_member(object, key);
  if (v == nullptr) return true;
  if (!v->is_number_unsigned() || v->get<std::uint64_t>() > 0xFFFF'FFFFu) return false;
  out = static_cast<std::uint32_t>(v->get<std::uint64_t>());
  return true;
}

bool box_bool(const nlohmann::json& object, std::string_view key, bool& out) {
  const nlohmann::json* v = records::json_member(object, key);
  if (v == nullptr) return true;
  if (!v->is_boolean()) return false;
  out = v->get<bool>();
  return true;
}

std::optional<SimBoxCue> parse_box_cue(const nlohmann::json& entry) {
  if (!entry.is_object()) return std::nullopt;
  SimBoxCue cue;
  if (const nlohmann::json* id = records::json_member(entry, "show_id"); id != nullptr) {
    if (id->is_string()) {
      auto parsed = parse_u32_text(id->get_ref<const std::string&>());
      if (!parsed) return std::nullopt;
      cue.show_id = *parsed;
    } else if (!box_u32(entry, "show_id", cue.show_id)) {
      return std::nullopt;
    }
  }
  if (!box_u32(entry, "start_ms", cue.start_ms) || !box_u32(entry, "duration_ms", cue.duration_ms) ||
      !box_bool(entry, "loop", cue.loop) || !box_u32(entry, "gap_ms", cue.gap_ms))
    return std::nullopt;
  if (const nlohmann::json* name = records::json_member(entry, "name"); name != nullptr) {
    if (!name->is_string()) return std::nullopt;
    cue.name = name->get<std::string>();
  }
  return cue;
}

std::int64_t cue_end_ms(const SimBoxCue& cue) {
  return static_cast<std::int64_t>(cue.start_ms) + cue.duration_ms;
}

const SimBoxCue* cue_at(const SimBoxSetList& list, std::uint32_t index) {
  return index < list.entries.size() ? &list.entries[index] : nullptr;
}

}  // namespace

std::optional<SimBoxSetList> parse_sim_box_setlist(const nlohmann::json& body) {
  if (!body.is_object()) return std::nullopt;
  SimBoxSetList list;
  if (!box_bool(body, "auto_advance", list.auto_advance) || !box_u32(body, "lead_ms", list.lead_ms))
    return std::nullopt;
  if (const nlohmann::json* entries = records::json_member(body, "entries"); entries != nullptr) {
    if (!entries->is_array()) return std::nullopt;
    for (const nlohmann::json& entry : *entries) {
      auto cue = parse_box_cue(entry);
      if (!cue) return std::nullopt;
      list.entries.push_back(std::move(*cue));
    }
  }
  return list;
}

std::optional<std::string> sim_box_setlist_refusal(const SimBoxSetList& list) {
  if (list.lead_ms > kBoxLeadLimitMs) return "lead_ms must be <= " + std::to_string(kBoxLeadLimitMs);
  if (list.entries.size() > kBoxEntryLimit) return "at most " + std::to_string(kBoxEntryLimit) + " entries";
  for (std::size_t i = 0; i < list.entries.size(); ++i) {
    const SimBoxCue& cue = list.entries[i];
    if (cue.loop && cue.duration_ms == 0)
      return "cue " + std::to_string(i + 1) + ": a looping cue needs a duration";
    if (cue.name.size() > kBoxCueNameBytes)
      return "cue " + std::to_string(i + 1) + ": name longer than " + std::to_string(kBoxCueNameBytes) +
             " bytes";
  }
  return std::nullopt;
}

nlohmann::json sim_box_setlist_json(const SimBoxSetList& list) {
  nlohmann::json entries = nlohmann::json::array();
  for (const SimBoxCue& c : list.entries) {
    entries.push_back({{"duration_ms", c.duration_ms},
                       {"gap_ms", c.gap_ms},
                       {"loop", c.loop},
                       {"name", c.name},
                       {"show_id", c.show_id},
                       {"start_ms", c.start_ms}});
  }
  return {{"auto_advance", list.auto_advance}, {"entries", std::move(entries)}, {"lead_ms", list.lead_ms}};
}

std::string_view sim_box_phase_text(SimBoxPhase phase) {
  switch (phase) {
    case SimBoxPhase::stopped:
      return "stopped";
    case SimBoxPhase::playing:
      return "playing";
    case SimBoxPhase::paused:
      return "paused";
    case SimBoxPhase::gap:
      return "gap";
    case SimBoxPhase::ended:
      return "ended";
  }
  return "stopped";
}

void SimShowBoxPlayer::tick(const SimBoxSetList& list, std::int64_t now_ms) {
  if (phase_ == SimBoxPhase::playing) {
    const SimBoxCue* cue = cue_at(list, index_);
    if (cue == nullptr || cue->loop || cue->duration_ms == 0) return;
    const std::int64_t end_at = anchor_ms_ + cue_end_ms(*cue);
    if (now_ms < end_at) return;
    pause_ms_ = cue_end_ms(*cue);
    if (index_ + 1 >= list.entries.size()) {
      phase_ = SimBoxPhase::ended;
      return;
    }
    phase_ = SimBoxPhase::gap;
    gap_end_ms_ = end_at + cue->gap_ms;
  }
  if (phase_ == SimBoxPhase::gap && list.auto_advance && now_ms >= gap_end_ms_) {
    (void)start(list, index_ + 1, gap_end_ms_);
    tick(list, now_ms);  // a short cue may have ended again since
  }
}

std::optional<std::string> SimShowBoxPlayer::start(const SimBoxSetList& list, std::uint32_t index,
                                                   std::int64_t at_ms) {
  if (list.entries.empty()) return std::string(kBoxSetListEmptyText);
  const SimBoxCue* cue = cue_at(list, index);
  if (cue == nullptr) return std::string(kBoxBadIndexText);
  index_ = index;
  anchor_ms_ = at_ms + list.lead_ms - static_cast<std::int64_t>(cue->start_ms);
  pause_ms_ = cue->start_ms;
  phase_ = SimBoxPhase::playing;
  return std::nullopt;
}

std::optional<std::string> SimShowBoxPlayer::next(const SimBoxSetList& list, std::int64_t now_ms) {
  if (list.entries.empty()) return std::string(kBoxSetListEmptyText);
  if (index_ + 1 >= list.entries.size()) return std::string(kBoxEndOfSetListText);
  return start(list, index_ + 1, now_ms);
}

std::optional<std::string> SimShowBoxPlayer::command(const SimBoxSetList& list, const nlohmann::json& cmd,
                                                     std::int64_t now_ms) {
  tick(list, now_ms);
  const nlohmann::json* name_value = records::json_member(cmd, "cmd");
  const std::string name =
      name_value != nullptr && name_value->is_string() ? name_value->get<std::string>() : "";
  if (name == "start") {
    std::uint32_t index = 0;
    if (!box_u32(cmd, "index", index)) return std::string(kBoxBadIndexText);
    return start(list, index, now_ms);
  }
  if (name == "stop") {
    phase_ = SimBoxPhase::stopped;
    return std::nullopt;
  }
  if (name == "next") return next(list, now_ms);
  if (name == "prev") return start(list, index_ == 0 ? 0 : index_ - 1, now_ms);
  if (name == "pause") {
    if (phase_ != SimBoxPhase::playing) return std::string(kBoxNotPlayingText);
    pause_ms_ = show_time_ms(list, now_ms);
    phase_ = SimBoxPhase::paused;
    return std::nullopt;
  }
  if (name == "resume") {
    if (phase_ != SimBoxPhase::paused) return std::string(kBoxNotPlayingText);
    anchor_ms_ = now_ms - pause_ms_;
    phase_ = SimBoxPhase::playing;
    return std::nullopt;
  }
  if (name == "go") {
    switch (phase_) {
      case SimBoxPhase::stopped:
        return start(list, index_, now_ms);
      case SimBoxPhase::paused:
        anchor_ms_ = now_ms - pause_ms_;
        phase_ = SimBoxPhase::playing;
        return std::nullopt;
      case SimBoxPhase::gap:
      case SimBoxPhase::ended:
        return next(list, now_ms);
      case SimBoxPhase::playing: {
        const SimBoxCue* cue = cue_at(list, index_);
        if (cue != nullptr && cue->loop) return next(list, now_ms);
        return std::nullopt;
      }
    }
  }
  if (name == "blackout") {
    bool on = true;
    if (!box_bool(cmd, "on", on)) return std::string("bad on");
    blackout_ = on;
    return std::nullopt;
  }
  if (name == "master") {
    const std::optional<double> value = json_number(records::json_member(cmd, "value"));
    if (!value) return std::string("bad value");
    master_ = static_cast<std::uint32_t>(std::clamp(std::round(*value), 0.0, 65535.0));
    return std::nullopt;
  }
  return "unknown command " + name;
}

void SimShowBoxPlayer::set_list(const SimBoxSetList& list) {
  if (index_ >= list.entries.size()) index_ = 0;
}

std::int64_t SimShowBoxPlayer::show_time_ms(const SimBoxSetList& list, std::int64_t now_ms) const {
  if (phase_ != SimBoxPhase::playing) return pause_ms_;
  const std::int64_t elapsed = now_ms - anchor_ms_;
  const SimBoxCue* cue = cue_at(list, index_);
  if (cue != nullptr && cue->loop && cue->duration_ms > 0 && elapsed >= cue_end_ms(*cue))
    return cue->start_ms + (elapsed - cue->start_ms) % cue->duration_ms;
  return elapsed;
}

std::int64_t SimShowBoxPlayer::remaining_ms(const SimBoxSetList& list, std::int64_t now_ms) const {
  const SimBoxCue* cue = cue_at(list, index_);
  if (phase_ != SimBoxPhase::playing || cue == nullptr || cue->loop || cue->duration_ms == 0) return -1;
  return std::max<std::int64_t>(0, cue_end_ms(*cue) - (now_ms - anchor_ms_));
}

nlohmann::json sim_showbox_status_json(SimShowBox& box, std::int64_t now_ms, std::uint8_t channel,
                                       std::uint16_t group) {
  static const SimBoxSetList kNoList;
  const SimBoxSetList& list = box.setlist ? *box.setlist : kNoList;
  box.player.tick(list, now_ms);
  const SimShowBoxPlayer& p = box.player;
  const SimBoxCue* cue = cue_at(list, p.index());

  nlohmann::json props = nlohmann::json::array();
  std::uint32_t online = 0;
  std::uint32_t following = 0;
  std::uint32_t worst = 0;
  for (const SimHeardProp& h : box.heard) {
    props.push_back({{"age_ms", h.age_ms},
                     {"battery_mv", h.battery_mv},
                     {"battery_pct", h.battery_pct},
                     {"flags", 0},
                     {"following", h.following},
                     {"mac", h.mac},
                     {"name", h.name},
                     {"online", h.online},
                     {"render_mode", h.render_mode},
                     {"show_id", h.show_id},
                     {"show_time_ms", h.show_time_ms},
                     {"state", 0},
                     {"sync_err_us", h.sync_err_us}});
    if (h.online) ++online;
    if (h.online && h.following) {
      ++following;
      worst = std::max(worst, h.sync_err_us);
    }
  }
  return {{"beacons", 0},
          {"blackout", p.blackout()},
          {"controller_id", ""},
          {"count", list.entries.size()},
          {"cue", cue != nullptr ? nlohmann::json(cue->name) : nlohmann::json(nullptr)},
          {"cue_remaining_ms", p.remaining_ms(list, now_ms)},
          {"epoch", 0},
          {"espnow",
           {{"channel", channel},
            {"dropped", 0},
            {"group", group},
            {"rx", 0},
            {"tx", 0},
            {"tx_fail", 0},
            {"up", true}}},
          {"index", p.index()},
          {"master", p.master()},
          {"phase", box.recovering ? std::string("recovering") : std::string(sim_box_phase_text(p.phase()))},
          {"props", std::move(props)},
          {"props_following", following},
          {"props_online", online},
          {"recovering", box.recovering},
          {"recovery_samples", 0},
          {"role", "showbox"},
          {"session_id", ""},
          {"setlist", box.setlist ? sim_box_setlist_json(*box.setlist) : nlohmann::json(nullptr)},
          {"show_time_us", p.show_time_ms(list, now_ms) * 1000},
          {"worst_sync_err_us", worst}};
}

}  // namespace sim
