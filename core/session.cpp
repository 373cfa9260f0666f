/*
 * Builds, installs and describes the open show's session, and links it to the controller. Opening
 * runs in a fixed order: build_session makes a complete session without touching the installed
 * one, the controller gets its clock and show, install_session swaps the session in and clears
 * what belonged to the earlier show, and core_session_get reads the summary back for the caller
 * and the event. These steps share core.session, which is read and replaced under session_mutex
 * and also holds the slot assignments and the checks. The classes at the end offer the library
 * such operations through its own interfaces.
 */
#include "core/session.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "bundle/show_bundle.hpp"
#include "core/background_loop.hpp"
#include "core/event_payload.hpp"
#include "core/offset_clock.hpp"
#include "core/ownership_ops.hpp"
#include "core/saturate.hpp"
#include "core/timecode_chase.hpp"
#include "core/transport_ops.hpp"
#include "library/show_host.hpp"
#include "records/record.hpp"

namespace core {
namespace {

std::map<std::string, controller::DeviceRecord> devices_by_mac(Core& core) {
  std::map<std::string, controller::DeviceRecord> out;
  if (const auto c = core.controller_handle()) {
    for (auto& d : controller::controller_devices_snapshot(*c)) out.emplace(d.mac_text, std::move(d));
  }
  return out;
}

}  // namespace

std::uint32_t session_show_id(const library::LoadedShow& show) {
  return bundle::bundle_show_id(show.bundle);
}

std::uint64_t session_duration_ms(const library::LoadedShow& show) {
  std::uint64_t ms = show.bundle.manifest.durationMs;
  if (ms == 0) ms = library::max_blob_duration(show.bundle);
  // The controller takes the duration as 32 bits, so the cast in load_session_into_controller
  // loses nothing; the cap is 4294967295 ms, about 49.7 days. A manifest duration of 0 has been
  // replaced by the longest blob's before this.
  return std::min<std::uint64_t>(ms, std::numeric_limits<std::uint32_t>::max());
}

// Latency moves the other way from the show's own audio offset: 100 ms offset, 30 ms latency and
// 20 ms adjustment give 100 - 50 = 50 ms, that is 50000 us. The two 32-bit values are added as 64
// bits, so neither the sum nor its negation can overflow.
std::int64_t session_offset_us(const library::LoadedShow& show, std::int32_t latency_offset_ms,
                               std::int32_t latency_adjust_ms) {
  const std::int64_t ms =
      saturating_add(show.meta.audioOffsetMs, -(std::int64_t{latency_offset_ms} + latency_adjust_ms));
  return saturating_mul(ms, 1000);
}

// Decibels become a linear factor, limited before and after the volume: 20 dB gives 10, cut to 4,
// and volume 0.25 makes it 1.0. A gain_db that is NaN counts as 0 dB, and a volume that is not
// finite gives 1.0.
float session_gain(double gain_db, float volume) {
  double linear = std::pow(10.0, gain_db / 20.0);
  if (std::isnan(linear)) linear = 1.0;
  linear = std::clamp(linear, 0.0, 4.0);
  const double gain = linear * static_cast<double>(volume);
  if (!std::isfinite(gain)) return 1.0F;
  return static_cast<float>(std::clamp(gain, 0.0, 2.0));
}

// Reports no failure to the caller: a silent player of the show's length takes the place of audio
// that is absent, switched off or cannot be opened, so the show still has a clock. Only the last
// case carries an error text.
SessionClock build_session_clock(Core& core, const library::LoadedShow& show, const Settings& settings) {
  const std::int64_t duration_us = saturating_mul(static_cast<std::int64_t>(session_duration_ms(show)), 1000);
  const auto silent = [&](std::optional<std::string> error) {
    return SessionClock{audio::AudioPlayer::silent(duration_us), std::move(error)};
  };
  if (!show.bundle.audio || !settings.play_audio) return silent(std::nullopt);

  audio::PlayerConfig config;  // its defaults are the players' options
  if (core.options.audio_output_override) {
    config.output_device = *core.options.audio_output_override;
  } else if (settings.audio_output && !settings.audio_output->empty()) {
    config.output_device = *settings.audio_output;
  } else {
    config.output_device = audio::PlayerConfig::DefaultDevice{};
  }
  auto opened = audio::open_show_audio(*show.bundle.audio, bundle::bundle_audio_extension(show.bundle),
                                       config, core.options.audio_env);
  if (!opened) {
    const std::string text = opened.error().text();
    log_to_ui(core, "error", fmt::format("audio cannot be played ({}); running silent", text));
    return silent(text);
  }
  std::shared_ptr<audio::AudioPlayer> player = std::move(*opened);
  if (const auto shared = player->shared())
    shared->gain.store(session_gain(show.meta.audioGainDb, settings.volume));
  return SessionClock{std::move(player), std::nullopt};
}

// Leaves core.session alone, so a failure here keeps the open session as it was. The slot
// assignments are not filled in; install_session has them resolved.
std::expected<ShowSession, AppError> build_session(Core& core, std::string_view library_id,
                                                   std::int32_t latency_adjust_ms) {
  if (!core.library) return std::unexpected(AppError::other("the show library is not open"));
  auto opened = core.library->load_library_show(library_id);
  if (!opened) return std::unexpected(AppError::from_library(opened.error()));
  const Settings settings = snapshot_settings(core);
  ShowSession session;
  session.entry = std::move(opened->entry);
  auto show = std::make_shared<library::LoadedShow>(std::move(opened->show));
  session.audio = std::make_shared<SessionClock>(build_session_clock(core, *show, settings));
  session.mappings = core.library->load_show_mapping(library_id);
  session.offset_us = session_offset_us(*show, settings.latency_offset_ms, latency_adjust_ms);
  session.latency_adjust_ms = latency_adjust_ms;
  session.show = std::move(show);
  return session;
}

void install_session(Core& core, std::shared_ptr<ShowSession> session) {
  std::shared_ptr<ShowSession> old;
  {
    std::lock_guard lock(core.session_mutex);
    // The old session is only taken out here; if it were overwritten directly, its audio could be
    // torn down while session_mutex is held.
    old = std::exchange(core.session, std::move(session));
  }
  {
    std::lock_guard lock(core.uploads_mutex);
    core.uploads.clear();
    core.uploads_changed = true;
  }
  {
    std::lock_guard lock(core.profiles_mutex);
    core.profiles.clear();
    core.profiles_changed = true;
  }
  resolve_slot_assignments(core);
  // The old session (and its audio) goes now, before gig mode looks at the new one.
  old.reset();
  if (core.gig) core.gig->gig_refresh_after_show_change();
}

void load_session_into_controller(Core& core, const SessionClock& clock, std::int64_t offset_us,
                                  const library::LoadedShow& show) {
  const auto c = core.controller_handle();
  if (!c) return;
  controller::controller_set_clock(*c, install_chase_clock(core, clock.player, offset_us, show));
  controller::controller_load_show(*c, session_show_id(show),
                                   static_cast<std::uint32_t>(session_duration_ms(show)));
}

// Both checks for a running show come first, and the new show is loaded before anything is
// replaced, so an id that cannot be loaded leaves the earlier session and the controller's show in
// place.
std::expected<library::ShowSummary, AppError> open_show_session(Core& core, std::string_view library_id,
                                                                std::int32_t latency_adjust_ms) {
  if (is_show_running(core)) return std::unexpected(AppError::other("stop the running show first"));
  if (const auto running = detect_running_show(core)) return std::unexpected(running->error());
  auto built = build_session(core, library_id, latency_adjust_ms);
  if (!built) return std::unexpected(built.error());
  auto session = std::make_shared<ShowSession>(std::move(*built));
  // Must come before install_session, which takes the pointer: after the move `session` is null
  // and can no longer be read.
  load_session_into_controller(core, *session->audio, session->offset_us, *session->show);
  if (const auto c = core.controller_handle())
    controller::controller_set_session_label(*c, std::string(library_id));
  install_session(core, std::move(session));
  emit_transport_event(core);
  std::optional<library::ShowSummary> summary = core_session_get(core);
  // The event goes out even when the session was closed in the meantime, with null as its payload;
  // the caller then gets no_show.
  core.events->emit(kSessionEvent, summary ? json_or_null(*summary) : nlohmann::json(nullptr));
  if (!summary) return std::unexpected(AppError::no_show());  // closed meanwhile
  return std::move(*summary);
}

// Rebuilds only what depends on the settings and keeps the show, mappings, assignments and checks.
// The session object stays the same, so a preflight under way can still store its results.
// session_mutex is held throughout, which keeps `s` valid while the audio opens.
void reapply_session(Core& core) {
  const Settings settings = snapshot_settings(core);
  {
    std::lock_guard lock(core.session_mutex);
    if (!core.session) return;
    ShowSession& s = *core.session;
    s.audio = std::make_shared<SessionClock>(build_session_clock(core, *s.show, settings));
    s.offset_us = session_offset_us(*s.show, settings.latency_offset_ms, s.latency_adjust_ms);
    load_session_into_controller(core, *s.audio, s.offset_us, *s.show);
  }
  core.session_changed = true;
}

std::vector<DeviceCandidate> device_candidates(const std::vector<controller::DeviceRecord>& records) {
  std::vector<DeviceCandidate> out;
  out.reserve(records.size());
  for (const controller::DeviceRecord& r : records) {
    DeviceCandidate d;
    d.mac = r.mac_text;
    d.online = r.online;
    if (r.hello) {
      d.name = r.hello->name;
      d.profile_id = r.hello->profile_id;
      d.pixel_count = r.hello->pixel_count;
    } else {
      if (r.txt_name) d.name = *r.txt_name;
      if (r.txt_profile) d.profile_id = *r.txt_profile;
      d.pixel_count = r.txt_pixels.value_or(0);
    }
    out.push_back(std::move(d));
  }
  return out;
}

bool resolve_slot_assignments(Core& core) {
  bool changed = false;
  std::vector<proto::MacAddress> mapped;
  std::vector<DeviceCandidate> devices;
  if (const auto c = core.controller_handle())
    devices = device_candidates(controller::controller_devices_snapshot(*c));
  {
    std::lock_guard lock(core.session_mutex);
    if (core.session) {
      const ShowSession& s = *core.session;
      std::vector<SlotAssignment> next = assign_slots(
          collect_mapping_rows(s.show->bundle.devices, s.show->profiles), devices, s.mappings, s.assignments);
      changed = next != core.session->assignments;
      if (changed) core.session->assignments = std::move(next);
      // Reads the stored assignments and not `next`, which has been moved from when they changed.
      // A MAC text that does not parse is left out of the list.
      for (const SlotAssignment& a : core.session->assignments)
        if (a.mac)
          if (auto mac = proto::parse_mac(*a.mac)) mapped.push_back(*mac);
    }
  }
  // The controller keeps these props in its device table whatever else the network sends.
  if (const auto c = core.controller_handle()) controller::controller_set_mapped_devices(*c, mapped);
  return changed;
}

std::optional<library::ShowSummary> core_session_get(Core& core) {
  const auto devices = devices_by_mac(core);
  std::lock_guard lock(core.session_mutex);
  if (!core.session) return std::nullopt;
  const ShowSession& s = *core.session;
  library::ShowSummary out;
  out.entry = s.entry;
  out.showId = session_show_id(*s.show);
  out.name = s.entry.name;
  out.durationMs = session_duration_ms(*s.show);
  out.meta = s.show->meta;
  library::ShowAudio& a = out.audio;
  a.hasAudio = s.show->bundle.audio.has_value();
  a.silent = s.audio->silent();
  if (!a.silent) {
    a.device = s.audio->player->device_name();
    a.sampleRate = s.audio->player->output_rate();
    a.channels = s.audio->player->output_channels();
    if (const auto shared = s.audio->player->shared())
      a.outputLatencyMs = static_cast<double>(shared->smoothed_latency_us.load()) / 1000.0;
  }
  a.offsetMs = static_cast<double>(s.offset_us) / 1000.0;
  a.error = s.audio->error ? s.audio->error : audio::player_shared_text(*s.audio->player);

  out.slots = library::summary_slot_rows(*s.show);
  for (library::SlotRow& row : out.slots) {
    const auto as = std::ranges::find(s.assignments, row.slot, &SlotAssignment::slot);
    if (as != s.assignments.end()) {
      row.mac = as->mac;
      row.reason = as->reason;
      if (as->mac) {
        const auto dev = devices.find(*as->mac);
        // A prop counts as loaded only if its hello names both this show and this slot's build;
        // TXT values alone are not enough.
        row.loaded = dev != devices.end() && dev->second.hello && dev->second.hello->show_id == out.showId &&
                     dev->second.hello->show_build_id == row.buildId;
        // A check made for the slot's earlier prop says nothing about this one.
        if (const auto v = s.verify.find(row.slot); v != s.verify.end() && v->second.mac == *as->mac)
          row.verify = v->second;
      }
    }
  }
  return out;
}

// The show is left running only when that is asked for and one is running; otherwise a stop is
// issued. The result of the stop is dropped, so the exit goes on and logs whatever it was.
void exit_core(Core& core, bool keep) {
  if (keep && is_show_running(core)) {
    core.keep_running = true;
    log_to_ui(core, "warn", "exit: the show keeps running on the props (reopen the Stagehand to re-attach)");
    return;
  }
  core.keep_running = false;
  (void)core_transport_stop(core);
  log_to_ui(core, "info", "exit: show stopped");
}

namespace {

// Holds the handle taken when it was made, so it keeps addressing that controller. With a null
// handle the calls do nothing.
class CoreShowController final : public library::ShowController {
 public:
  explicit CoreShowController(controller::ControllerHandle c) : c_(std::move(c)) {}
  void controller_stop() override {
    if (c_) controller::controller_stop(*c_);
  }
  void controller_set_clock(proto::ShowClockHandle clock) override {
    if (c_) controller::controller_set_clock(*c_, std::move(clock));
  }
  void controller_load_show(std::uint32_t show_id, std::uint32_t duration_ms) override {
    if (c_) controller::controller_load_show(*c_, show_id, duration_ms);
  }
  void controller_release() override {
    if (c_) controller::controller_release(*c_);
  }

 private:
  controller::ControllerHandle c_;
};

class CoreShowHost final : public library::ShowHost {
 public:
  explicit CoreShowHost(Core& core) : core_(core) {}

  // The visitor runs under session_mutex with a pointer to a local, so it must neither keep the
  // pointer nor call back into something that takes this lock, such as drop_session.
  void with_open_show(const std::function<void(const library::OpenShow*)>& visit) override {
    std::lock_guard lock(core_.session_mutex);
    if (!core_.session) {
      visit(nullptr);
      return;
    }
    const library::OpenShow open{core_.session->entry.id, core_.session->show.get()};
    visit(&open);
  }
  void drop_session() override {
    // Declared before the guard so that it is destroyed after it: if this was the last owner, the
    // session's audio goes once the lock is released.
    std::shared_ptr<ShowSession> old;
    std::lock_guard lock(core_.session_mutex);
    old = std::move(core_.session);
  }
  std::expected<void, library::LibraryError> jam_end() override {
    // The qualification picks the free function; a plain jam_end would call this method again.
    if (auto ended = core::jam_end(core_); !ended)
      return std::unexpected(
          library::LibraryError{library::LibraryError::Code::passed_on, ended.error().text, ended.error()});
    return {};
  }
  std::shared_ptr<library::ShowController> clone_controller_handle() override {
    return std::make_shared<CoreShowController>(core_.controller_handle());
  }
  // The exchange clears the flag and tells its earlier value in one step, so of two concurrent
  // callers only one gets true.
  bool clear_show_mode_active() override { return core_.show_mode_active.exchange(false); }
  void show_mode_ended() override {
    if (core_.platform) core_.platform->set_show_mode(false, "", "");
  }
  void gig_refresh_after_show_change() override {
    if (core_.gig) core_.gig->gig_refresh_after_show_change();
  }
  void emit_event(std::string_view name, const nlohmann::json& payload) override {
    core_.events->emit(name, payload);
  }
  void emit_transport_event() override { core::emit_transport_event(core_); }

 private:
  Core& core_;
};

}  // namespace

std::unique_ptr<library::ShowHost> make_core_show_host(Core& core) {
  return std::make_unique<CoreShowHost>(core);
}

}  // namespace core
