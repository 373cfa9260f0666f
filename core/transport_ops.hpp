// The core's transport operations behind the front end's transport commands: each calls one
// controller operation and answers the transport view read back right after it (the controller's
// transport is the only truth; the core keeps no transport state). Play and stop also switch the
// platform's show mode through the Core's hook, once per run of a show.
//
// Each operation copies the controller handle under the Core's read lock and calls the
// controller after releasing it; the session lock is taken only to test for an open show and to
// read its name. Any thread; none of them waits on the props.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>

#include "controller/status_records.hpp"
#include "core/app_error.hpp"
#include "core/core.hpp"
#include "core/jam_ops.hpp"  // jam_end, which the transport commands call first

namespace core {

inline constexpr std::string_view kTransportEvent = "lf://transport";

// The lead before a play starts: 400 ms for a countdown of 0, else min(countdown, 10) s.
std::chrono::milliseconds play_lead_time(std::uint32_t countdown_s);
// A position in ms as µs: negative and NaN give 0, large values saturate.
std::int64_t position_ms_to_us(double ms);
// Brightness 0..1 as the 16-bit master: clamped, rounded to nearest (halves away from 0); NaN 0.
std::uint16_t brightness_to_master(double value);

controller::PlaybackState transport_view(Core& core);
void emit_transport_event(Core& core);
bool is_show_running(Core& core);
void enter_show_mode(Core& core);

std::expected<controller::PlaybackState, AppError> core_transport_play(
    Core& core, std::optional<double> from_ms, std::optional<std::uint32_t> countdown_s);
controller::PlaybackState core_transport_pause(Core& core);
controller::PlaybackState core_transport_seek(Core& core, double ms);
controller::PlaybackState core_transport_stop(Core& core);
controller::PlaybackState core_transport_brightness(Core& core, double value);
controller::PlaybackState core_transport_blackout(Core& core, bool on);
// Both given: loop there ("loop end must be after loop start" unless end > start); otherwise no loop.
std::expected<controller::PlaybackState, AppError> core_transport_loop(Core& core,
                                                                       std::optional<std::uint32_t> start_ms,
                                                                       std::optional<std::uint32_t> end_ms);

}  // namespace core
