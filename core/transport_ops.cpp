/*
 * Carries out the transport commands on the device controller. Each command fetches the controller
 * handle, converts its arguments to the controller's units and returns a freshly read playback
 * state. Play reports an error when its preconditions fail, whereas the other commands skip the
 * controller call if there is no controller. Play and stop also switch the platform's show mode,
 * tracked by one atomic flag so that repeated calls notify the platform once.
 */
#include "core/transport_ops.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/event_payload.hpp"
#include "core/network_restart.hpp"
#include "core/saturate.hpp"
#include "core/session.hpp"
#include "records/record.hpp"

namespace core {
namespace {

using controller::PlaybackState;

std::chrono::nanoseconds as_delay(std::chrono::milliseconds lead) {
  // Whole seconds plus the rest in nanoseconds, as the controller takes it.
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(lead);
  return secs + std::chrono::duration_cast<std::chrono::nanoseconds>(lead - secs);
}

bool session_open(Core& core) {
  std::lock_guard lock(core.session_mutex);
  return core.session != nullptr;
}

}  // namespace

// No countdown still leaves 400 ms of lead. Otherwise the seconds are capped at 10: 3 gives 3000
// ms and 25 gives 10,000 ms.
std::chrono::milliseconds play_lead_time(std::uint32_t countdown_s) {
  if (countdown_s == 0) return std::chrono::milliseconds(400);
  return std::chrono::milliseconds(std::int64_t{std::min<std::uint32_t>(countdown_s, 10)} * 1000);
}

// NaN and negative input count as the start of the show; 1234.5 ms becomes 1,234,500 µs. A plain
// cast of a double too large for the integer type would be undefined, hence saturating_cast.
std::int64_t position_ms_to_us(double ms) {
  if (std::isnan(ms) || ms < 0) return 0;
  return saturating_cast<std::int64_t>(ms * 1000.0);
}

std::uint16_t brightness_to_master(double value) {
  // Tested first because clamp passes NaN through. Otherwise 0.5 scales to 32767.5 and rounds to
  // 32768, and 1.7 is clamped to 65535.
  if (std::isnan(value)) return 0;
  const double scaled = std::round(std::clamp(value, 0.0, 1.0) * 65535.0);
  return saturating_cast<std::uint16_t>(scaled);
}

// Without a controller the result is a default PlaybackState, not an error.
PlaybackState transport_view(Core& core) {
  const controller::ControllerHandle c = core.controller_handle();
  if (!c) return PlaybackState{};
  return controller::playback_state_of(controller::controller_transport_snapshot(*c));
}

void emit_transport_event(Core& core) {
  core.events->emit(kTransportEvent, json_or_null(transport_view(core)));
}

// Paused and live count as running too; stop is the one state that does not.
bool is_show_running(Core& core) {
  const controller::ControllerHandle c = core.controller_handle();
  return c && controller::controller_transport_snapshot(*c).state != proto::TransportState::stop;
}

void enter_show_mode(Core& core) {
  // The exchange lets just the first caller through until stop clears the flag, even when two
  // calls race.
  if (core.show_mode_active.exchange(true)) return;
  std::string title;
  std::size_t assigned = 0;
  {
    // Title and count are copied out so that the platform is called without the session lock. With
    // no session they stay empty and 0.
    std::lock_guard lock(core.session_mutex);
    if (core.session) {
      title = core.session->entry.name;
      assigned = static_cast<std::size_t>(std::ranges::count_if(
          core.session->assignments, [](const SlotAssignment& a) { return a.mac.has_value(); }));
    }
  }
  if (core.platform) core.platform->set_show_mode(true, title, fmt::format("{}", assigned));
}

std::expected<PlaybackState, AppError> core_transport_play(Core& core, std::optional<double> from_ms,
                                                           std::optional<std::uint32_t> countdown_s) {
  if (!session_open(core)) return std::unexpected(AppError::no_show());
  if (auto up = require_network(core); !up) return std::unexpected(up.error());
  // The jam is ended before the snapshot below, so the switch works on the state that holds
  // afterwards.
  if (auto ended = jam_end(core); !ended) return std::unexpected(ended.error());
  const controller::ControllerHandle c = core.controller_handle();
  if (!c) return std::unexpected(AppError::other("the device controller is not running"));
  const controller::TransportSnapshot snap = controller::controller_transport_snapshot(*c);
  // A countdown given by the caller wins, even 0; the setting fills in when none is given.
  const std::uint32_t countdown = countdown_s ? *countdown_s : snapshot_settings(core).countdown_s;
  const std::chrono::nanoseconds delay = as_delay(play_lead_time(countdown));
  enter_show_mode(core);
  switch (snap.state) {
    case proto::TransportState::play:
      // Play during playback without a position changes nothing, so a repeated press does not
      // restart the show.
      if (from_ms) controller::controller_play(*c, position_ms_to_us(*from_ms), delay);
      break;
    case proto::TransportState::pause:
      if (from_ms)
        controller::controller_play(*c, position_ms_to_us(*from_ms), delay);
      else
        controller::controller_resume(*c, delay);
      break;
    case proto::TransportState::stop:
    case proto::TransportState::live:
      // Nothing to resume from here, so a missing position means the beginning.
      controller::controller_play(*c, from_ms ? position_ms_to_us(*from_ms) : 0, delay);
      break;
  }
  return transport_view(core);
}

PlaybackState core_transport_pause(Core& core) {
  (void)jam_end(core);
  if (const auto c = core.controller_handle()) controller::controller_pause(*c);
  return transport_view(core);
}

PlaybackState core_transport_seek(Core& core, double ms) {
  if (const auto c = core.controller_handle()) controller::controller_seek(*c, position_ms_to_us(ms));
  return transport_view(core);
}

PlaybackState core_transport_stop(Core& core) {
  (void)jam_end(core);
  if (const auto c = core.controller_handle()) controller::controller_stop(*c);
  // The exchange comes first, so the flag is cleared even without a platform, and the platform is
  // told only if show mode was on.
  if (core.show_mode_active.exchange(false) && core.platform) core.platform->set_show_mode(false, "", "");
  return transport_view(core);
}

PlaybackState core_transport_brightness(Core& core, double value) {
  if (const auto c = core.controller_handle())
    controller::controller_set_master(*c, brightness_to_master(value));
  return transport_view(core);
}

PlaybackState core_transport_blackout(Core& core, bool on) {
  if (const auto c = core.controller_handle()) controller::controller_set_blackout(*c, on);
  return transport_view(core);
}

std::expected<PlaybackState, AppError> core_transport_loop(Core& core, std::optional<std::uint32_t> start_ms,
                                                           std::optional<std::uint32_t> end_ms) {
  // Stays empty unless both ends are given, and the empty region is passed on to the controller.
  std::optional<controller::LoopRegion> region;
  if (start_ms && end_ms) {
    // Equal ends are refused as well, for example 5000 to 5000. Returning here leaves the
    // controller's current loop untouched.
    if (*end_ms <= *start_ms) return std::unexpected(AppError::other("loop end must be after loop start"));
    region = controller::LoopRegion{*start_ms, *end_ms};
  }
  if (const auto c = core.controller_handle()) controller::controller_set_loop(*c, region);
  return transport_view(core);
}

}  // namespace core
