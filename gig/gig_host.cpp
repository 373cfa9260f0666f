#include "gig/gig_host.hpp"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <string>
#include <type_traits>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/ascii.hpp"
#include "base/utf8.hpp"
#include "core/session.hpp"
#include "core/transport_ops.hpp"
#include "gig/gig_state.hpp"
#include "gig/setlist_runner.hpp"
#include "gig/spawn_job.hpp"
#include "live/dmx_output.hpp"

namespace gig {

namespace {

using boost::asio::awaitable;

std::string folded(std::string_view text) {
  return base::ascii_lower(base::trim_unicode_whitespace(text));
}

// "N" or "+N" (digits only, not a lone sign) as a number; none otherwise.
std::optional<std::uint64_t> cue_number(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || text.size() > 18) return std::nullopt;
  std::uint64_t n = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return n;
}

std::optional<double> nth_cue(const std::vector<CueRow>& cues, std::uint64_t number) {
  if (number < 1 || number > cues.size()) return std::nullopt;
  return cues[number - 1].ms;
}

std::optional<double> named_cue(const std::vector<CueRow>& cues, std::string_view name) {
  const std::string wanted = folded(name);
  for (const CueRow& cue : cues)
    if (folded(cue.label) == wanted) return cue.ms;
  const std::string_view trimmed = base::trim_unicode_whitespace(name);
  for (const CueRow& cue : cues)
    if (!cue.id.empty() && cue.id == trimmed) return cue.ms;
  if (const auto n = cue_number(wanted)) return nth_cue(cues, *n);
  return std::nullopt;
}

}  // namespace

std::optional<double> resolve_cue_position(const std::vector<CueRow>& cues, const live::OscCommand& command,
                                           double reference_ms) {
  if (std::holds_alternative<live::osc::CueNext>(command)) {
    const auto next = std::ranges::find_if(cues, [&](const CueRow& c) { return c.ms > reference_ms + 1; });
    if (next == cues.end()) return std::nullopt;
    return next->ms;
  }
  if (std::holds_alternative<live::osc::CuePrev>(command)) {
    std::optional<double> found;
    for (const CueRow& c : cues)
      if (c.ms < reference_ms - 1000) found = c.ms;
    return found.value_or(0.0);
  }
  if (const auto* cue = std::get_if<live::osc::Cue>(&command)) {
    if (cue->name) return named_cue(cues, *cue->name);
    if (cue->index) return nth_cue(cues, *cue->index);
  }
  return std::nullopt;
}

std::optional<std::size_t> find_setlist_item_by_name(const std::vector<std::string>& names,
                                                     std::string_view name) {
  const std::string wanted = folded(name);
  for (std::size_t i = 0; i < names.size(); ++i)
    if (folded(names[i]) == wanted) return i;
  return std::nullopt;
}

std::pair<bool, double> take_armed_cue(GigState& gig, std::string_view current_show_id) {
  std::optional<ArmedCue> armed;
  {
    std::lock_guard lock(gig.armed_cue_mutex);
    armed = std::exchange(gig.armed_cue, std::nullopt);
  }
  if (!armed) return {false, 0.0};
  return {armed->show_id == current_show_id, armed->ms};
}

namespace {

bool run_exists(GigState& gig) {
  std::lock_guard lock(gig.run_mutex);
  return gig.run.has_value();
}

void warn(core::Core& core, std::string text) {
  core::log_to_ui(core, "warn", text);
}

// GO from show control: without a run and without an open show it fails with no_show.
awaitable<void> go_job(std::shared_ptr<core::Core> core) {
  if (!run_exists(gig_state(*core)) && !open_session(*core)) {
    warn(*core, "Go: " + core::fmt_app_error(core::AppError::no_show()));
    co_return;
  }
  auto went = co_await setlist_go(core);
  if (!went) warn(*core, "Go: " + core::fmt_app_error(went.error()));
}

// Next or previous item; with `go`, GO afterwards.
awaitable<void> step_job(std::shared_ptr<core::Core> core, bool next, bool go) {
  const std::string command = next ? "Next" : "Prev";
  if (!go && !run_exists(gig_state(*core))) {
    warn(*core, command + ": " + std::string(kNoRunText));
    co_return;
  }
  std::expected<SetListRun, core::AppError> stepped = std::unexpected(core::AppError::other(""));
  if (next) {
    stepped = co_await setlist_next(core);
  } else {
    stepped = co_await setlist_prev(core);
  }
  if (!stepped) {
    const std::string text = core::fmt_app_error(stepped.error());
    warn(*core, go ? "osc: " + command + " failed: " + text : text);
    co_return;
  }
  if (!go) co_return;
  auto went = co_await setlist_go(core);
  if (!went) warn(*core, "osc: GO after " + command + " failed: " + core::fmt_app_error(went.error()));
}

// Jumps to item `index`; with `go`, GO afterwards.
awaitable<void> jump_job(std::shared_ptr<core::Core> core, std::size_t index, bool go) {
  auto jumped = co_await setlist_goto_index(core, index);
  if (!jumped) {
    warn(*core, "osc: set list jump failed: " + core::fmt_app_error(jumped.error()));
    co_return;
  }
  if (!go) co_return;
  auto went = co_await setlist_go(core);
  if (!went) warn(*core, "osc: set list GO failed: " + core::fmt_app_error(went.error()));
}

bool play_from(core::Core& core, std::optional<double> from_ms) {
  return core::core_transport_play(core, from_ms, 0).has_value();
}

bool show_open(core::Core& core) {
  std::lock_guard lock(core.session_mutex);
  return core.session != nullptr;
}

bool execute_cue(core::Core& core, GigHostHandle& host, const live::OscCommand& command,
                 const controller::TransportSnapshot& s) {
  GigState& gig = gig_state(core);
  const std::string show_id = std::to_string(s.show_id);
  double reference = 0;
  {
    std::lock_guard lock(gig.armed_cue_mutex);
    if (gig.armed_cue && gig.armed_cue->show_id == show_id) reference = gig.armed_cue->ms;
  }
  const bool playing = s.state == proto::TransportState::play;
  const bool paused = s.state == proto::TransportState::pause;
  if (playing || paused) reference = core::transport_view(core).show_time_ms;
  const GigSnapshot snap = host.snapshot();
  std::optional<double> target;
  if (show_open(core)) target = resolve_cue_position(snap.cues, command, reference);

  std::optional<bool> play;
  std::visit(
      [&](const auto& c) {
        if constexpr (requires { c.play; }) play = c.play;
      },
      command);
  if (!target) {
    const auto* cue = std::get_if<live::osc::Cue>(&command);
    if (cue == nullptr || !cue->name || !snap.setlist_items) return false;
    const auto index = find_setlist_item_by_name(*snap.setlist_items, *cue->name);
    if (!index) return false;
    spawn_gig_job(core, jump_job(host.core(), *index, play == true));
    return true;
  }
  auto arm = [&] {
    std::lock_guard lock(gig.armed_cue_mutex);
    gig.armed_cue = ArmedCue{show_id, *target};
  };
  auto clear_and_play = [&] {
    {
      std::lock_guard lock(gig.armed_cue_mutex);
      gig.armed_cue.reset();
    }
    return play_from(core, *target);
  };
  if (!play) {
    if (playing || paused)
      (void)core::core_transport_seek(core, *target);
    else
      arm();
    return true;
  }
  if (*play) {
    if (playing) {
      (void)core::core_transport_seek(core, *target);
      return true;
    }
    return clear_and_play();
  }
  if (playing) {
    (void)core::core_transport_pause(core);
    (void)core::core_transport_seek(core, *target);
  } else if (paused) {
    (void)core::core_transport_seek(core, *target);
  } else {
    arm();
  }
  return true;
}

controller::TransportSnapshot transport_of(core::Core& core) {
  return transport_now(core);
}

}  // namespace

live::TransportSnapshot GigHostHandle::transport_snapshot() {
  const auto core = core_.lock();
  if (!core) return {};
  const controller::TransportSnapshot s = transport_of(*core);
  live::TransportSnapshot out;
  out.position_us = s.position_us;
  out.blackout = s.blackout;
  out.state = s.state == proto::TransportState::play    ? live::TransportState::playing
              : s.state == proto::TransportState::pause ? live::TransportState::paused
                                                        : live::TransportState::stopped;
  return out;
}

bool GigHostHandle::execute(const live::OscCommand& command) {
  const auto core = core_.lock();
  if (!core) return false;
  GigState& gig = gig_state(*core);
  const controller::TransportSnapshot s = transport_of(*core);
  const std::string show_id = std::to_string(s.show_id);
  return std::visit(
      [&](const auto& c) -> bool {
        using C = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<C, live::osc::Play>) {
          const auto [matched, ms] = take_armed_cue(gig, show_id);
          if (c.from_ms) return play_from(*core, c.from_ms);
          if (s.state != proto::TransportState::stop) return play_from(*core, std::nullopt);
          return play_from(*core, matched ? std::optional<double>(ms) : std::nullopt);
        } else if constexpr (std::is_same_v<C, live::osc::Go>) {
          const auto [matched, ms] = take_armed_cue(gig, show_id);
          if (s.state == proto::TransportState::stop && matched && !run_exists(gig))
            return play_from(*core, ms);
          spawn_gig_job(*core, go_job(core));
          return true;
        } else if constexpr (std::is_same_v<C, live::osc::Pause>) {
          (void)core::core_transport_pause(*core);
          return true;
        } else if constexpr (std::is_same_v<C, live::osc::Stop>) {
          {
            std::lock_guard lock(gig.armed_cue_mutex);
            gig.armed_cue.reset();
          }
          (void)core::core_transport_stop(*core);
          if (const auto* rt = gig.show_control.try_get(); rt != nullptr && *rt) live::latch_dmx_safe(**rt);
          return true;
        } else if constexpr (std::is_same_v<C, live::osc::Seek>) {
          (void)core::core_transport_seek(*core, c.ms);
          return true;
        } else if constexpr (std::is_same_v<C, live::osc::Blackout>) {
          (void)core::core_transport_blackout(*core, c.on);
          return true;
        } else if constexpr (std::is_same_v<C, live::osc::Master>) {
          (void)core::core_transport_brightness(*core, c.level);
          return true;
        } else if constexpr (std::is_same_v<C, live::osc::Loop>) {
          const bool both = c.start_ms && c.end_ms;
          return core::core_transport_loop(*core, both ? c.start_ms : std::nullopt,
                                           both ? c.end_ms : std::nullopt)
              .has_value();
        } else if constexpr (std::is_same_v<C, live::osc::Cue> || std::is_same_v<C, live::osc::CueNext> ||
                             std::is_same_v<C, live::osc::CuePrev>) {
          return execute_cue(*core, *this, command, s);
        } else if constexpr (std::is_same_v<C, live::osc::Next> || std::is_same_v<C, live::osc::Prev>) {
          spawn_gig_job(*core, step_job(core, std::is_same_v<C, live::osc::Next>, c.play == true));
          return true;
        } else {
          return true;  // state, subscribe, unsubscribe, ping: show control answers them itself
        }
      },
      command);
}

net::Ipv4Address GigHostHandle::interface_addr() {
  const auto core = core_.lock();
  if (!core) return {};
  const std::optional<std::string> ip = core::snapshot_settings(*core).interface_ip;
  if (!ip || ip->size() > 15) return {};
  return net::Ipv4Address::parse(*ip).value_or(net::Ipv4Address{});
}

std::vector<live::OscMessage> GigHostHandle::setlist_feedback() {
  const auto core = core_.lock();
  if (!core) return {};
  std::string name;
  {
    std::lock_guard lock(core->session_mutex);
    if (core->session) name = core->session->entry.name;
  }
  std::vector<live::OscMessage> out = {{"/lf/status/show", {std::move(name)}}};
  GigState& gig = gig_state(*core);
  std::lock_guard lock(gig.run_mutex);
  if (gig.run)
    out.push_back({"/lf/status/setlist",
                   {static_cast<std::int32_t>(gig.run->index + 1),
                    static_cast<std::int32_t>(gig.run->set.items.size())}});
  return out;
}

GigSnapshot GigHostHandle::snapshot() {
  const auto core = core_.lock();
  if (!core) return {};
  const controller::PlaybackState t = core::transport_view(*core);
  GigSnapshot out;
  {
    std::lock_guard lock(core->session_mutex);
    if (core->session) {
      out.show_name = core->session->entry.name;
      for (const library::Marker& m : core->session->show->meta.markers)
        out.cues.push_back({m.id.value_or(""), m.label, static_cast<double>(m.tMs)});
    }
  }
  if (const auto run = setlist_run_view(*core)) {
    out.setlist_index = run->index;
    std::vector<std::string> names;
    for (const SetItemView& item : run->items) names.push_back(item.name);
    out.setlist_items = std::move(names);
  }
  out.master = t.brightness;
  out.duration_ms = t.duration_ms;
  out.loop_active = t.loop_start_ms && t.loop_end_ms;
  out.loop_start_ms = t.loop_start_ms.value_or(0);
  out.loop_end_ms = t.loop_end_ms.value_or(0);
  return out;
}

live::GigStateSnapshot GigHostHandle::state_snapshot() {
  const GigSnapshot snap = snapshot();
  live::GigStateSnapshot out;
  if (!core_.lock()) return out;
  out.master = snap.master;
  if (snap.loop_active) out.loop = live::LoopRegion{snap.loop_start_ms, snap.loop_end_ms};
  out.show_name = snap.show_name;
  out.show_duration_ms = snap.duration_ms;
  for (const CueRow& cue : snap.cues) out.info.markers.push_back({cue.label, cue.ms});
  if (snap.setlist_items)
    out.info.setList =
        library::RunningSetList{static_cast<std::size_t>(snap.setlist_index), *snap.setlist_items};
  return out;
}

void GigHostHandle::emit(std::string_view event, const nlohmann::json& payload) {
  const auto core = core_.lock();
  if (core) core->events->emit(event, payload);
}

}  // namespace gig
