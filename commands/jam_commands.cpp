/*
 * Declares how the jam commands' argument records are read and carries the commands to the jam
 * engine. One group passes its arguments to the core:: operations, which find the engine
 * themselves. The other, from tapping a tempo to the blackout, calls the live:: functions through
 * on_running_engine, which looks up the running engine and rejects the command when there is none.
 * All of it runs on the caller's thread and keeps no state of its own.
 */
#include "commands/jam_commands.hpp"

#include <algorithm>
#include <cmath>
#include <type_traits>
#include <utility>

#include "core/jam_ops.hpp"

namespace commands {

records::Record describe_record(records::Tag<JamLaunchArgs>) {
  // The table is static so that it outlives this call, as the returned record is built on it. The
  // scene is required; the lane and quantize may be left out.
  static constexpr records::Field kFields[] = {records::field<&JamLaunchArgs::lane>("lane"),
                                               records::required<&JamLaunchArgs::scene>("scene"),
                                               records::field<&JamLaunchArgs::quantize>("quantize")};
  return {"JamLaunchArgs", kFields};
}
records::Record describe_record(records::Tag<JamStopArgs>) {
  static constexpr records::Field kFields[] = {records::field<&JamStopArgs::lane>("lane"),
                                               records::field<&JamStopArgs::quantize>("quantize")};
  return {"JamStopArgs", kFields};
}
records::Record describe_record(records::Tag<JamLaneArgs>) {
  static constexpr records::Field kFields[] = {records::field<&JamLaneArgs::lane>("lane")};
  return {"JamLaneArgs", kFields};
}
records::Record describe_record(records::Tag<JamRejoinArgs>) {
  // The lane is required here, unlike in the record of jam_cancel, where it may be left out.
  static constexpr records::Field kFields[] = {records::required<&JamRejoinArgs::lane>("lane")};
  return {"JamRejoinArgs", kFields};
}
records::Record describe_record(records::Tag<JamTempoArgs>) {
  static constexpr records::Field kFields[] = {records::required<&JamTempoArgs::bpm>("bpm")};
  return {"JamTempoArgs", kFields};
}
records::Record describe_record(records::Tag<JamTempoSourceArgs>) {
  static constexpr records::Field kFields[] = {records::required<&JamTempoSourceArgs::source>("source")};
  return {"JamTempoSourceArgs", kFields};
}
records::Record describe_record(records::Tag<JamNudgeArgs>) {
  static constexpr records::Field kFields[] = {records::required<&JamNudgeArgs::ms>("ms")};
  return {"JamNudgeArgs", kFields};
}
records::Record describe_record(records::Tag<JamDipArgs>) {
  static constexpr records::Field kFields[] = {records::required<&JamDipArgs::ms>("ms")};
  return {"JamDipArgs", kFields};
}
records::Record describe_record(records::Tag<JamMidiArgs>) {
  static constexpr records::Field kFields[] = {records::required<&JamMidiArgs::messages>("messages")};
  return {"JamMidiArgs", kFields};
}

std::uint32_t jam_dip_bound(std::uint32_t ms) {
  // Limits instead of rejecting: 2500 becomes 2000, 300 stays 300. The value is unsigned, so 0 is
  // the lowest and passes unchanged. std::min needs its type named because 2000 is an int.
  return std::min<std::uint32_t>(ms, 2000);
}

double jam_nudge_bound(double ms) {
  // Keeps the sign and limits both directions: -750 becomes -500, 620 becomes 500 and 12.5 stays
  // as it is.
  return std::clamp(ms, -500.0, 500.0);
}

}  // namespace commands

namespace commands::glue {
namespace {

// Runs `op` on the running engine; "jam mode is not running" while it is off.
template <class F>
auto on_running_engine(core::Core& core, F&& op)
    -> std::expected<decltype(op(std::declval<live::JamEngineHandle&>())), core::AppError> {
  // The result stays in this local until `op` has returned, since the engine is reached through
  // it.
  auto running = core::require_jam_running(core);
  if (!running) return std::unexpected(std::move(running.error()));
  using R = decltype(op(*running->engine));
  // A void call cannot be returned as a std::expected<void, ...>, so it runs first and an empty
  // success follows.
  if constexpr (std::is_void_v<R>) {
    op(*running->engine);
    return {};
  } else {
    // Whatever `op` gives is the success value, so an empty optional from it is still a success
    // and not an error.
    return op(*running->engine);
  }
}

}  // namespace

std::optional<live::JamStatus> jam_get(core::Core& core, const NoArgs&) {
  return core::jam_get(core);
}
std::expected<live::JamStatus, core::AppError> jam_start(core::Core& core, const NoArgs&) {
  return core::jam_start(core);
}
JamDone jam_end(core::Core& core, const NoArgs&) {
  return core::jam_end(core);
}
std::expected<live::JamBank, core::AppError> jam_bank(core::Core& core, const NoArgs&) {
  return core::jam_bank(core);
}
// Has no error to reject with: when there is no state to give, the answer is an empty optional.
std::optional<live::JamState> jam_status(core::Core& core, const NoArgs&) {
  return core::jam_status(core);
}
std::expected<live::JamLaunchResult, core::AppError> jam_launch(core::Core& core, const JamLaunchArgs& args) {
  // An absent lane or quantize is passed on as absent; no default is filled in here.
  return core::jam_launch(core, args.lane, args.scene, args.quantize);
}
std::expected<live::JamLaunchResult, core::AppError> jam_stop(core::Core& core, const JamStopArgs& args) {
  return core::jam_stop(core, args.lane, args.quantize);
}
JamDone jam_cancel(core::Core& core, const JamLaneArgs& args) {
  return core::jam_cancel(core, args.lane);
}
JamDone jam_rejoin(core::Core& core, const JamRejoinArgs& args) {
  return core::jam_rejoin(core, args.lane);
}
JamDone jam_tempo(core::Core& core, const JamTempoArgs& args) {
  return core::jam_tempo(core, args.bpm);
}
JamDone jam_tempo_source(core::Core& core, const JamTempoSourceArgs& args) {
  return core::jam_tempo_source(core, args.source);
}
std::expected<std::optional<double>, core::AppError> jam_tap(core::Core& core, const NoArgs&) {
  return on_running_engine(core, [](live::JamEngineHandle& engine) {
    const std::optional<double> tempo = live::jam_tap(engine);
    // JSON has no number for infinity or NaN, so such a tempo is answered as none, as is a tap
    // that gives no tempo yet. A tempo of 128.0 is answered as 128.0. The optional is tested
    // first, so it is not read while empty.
    return tempo && std::isfinite(*tempo) ? tempo : std::nullopt;
  });
}
JamDone jam_nudge(core::Core& core, const JamNudgeArgs& args) {
  // A nudge out of range is shortened and still succeeds: -800 moves by -500. The caller is not
  // told of the limit.
  const double ms = jam_nudge_bound(args.ms);
  return on_running_engine(core, [ms](live::JamEngineHandle& engine) { live::jam_nudge(engine, ms); });
}
JamDone jam_downbeat(core::Core& core, const NoArgs&) {
  return on_running_engine(core, [](live::JamEngineHandle& engine) { live::jam_downbeat(engine); });
}
JamDone jam_master(core::Core& core, const ValueArgs& args) {
  // Capturing `args` by reference holds because the lambda runs before this function returns. It
  // would not if the call were queued for later.
  return on_running_engine(core,
                           [&](live::JamEngineHandle& engine) { live::jam_master(engine, args.value); });
}
JamDone jam_dip(core::Core& core, const JamDipArgs& args) {
  // Limited before the engine is looked up, but a command sent while jam mode is off is still
  // rejected, whatever its length.
  const std::uint32_t ms = jam_dip_bound(args.ms);
  return on_running_engine(core, [ms](live::JamEngineHandle& engine) { live::jam_dip(engine, ms); });
}
JamDone jam_strobe(core::Core& core, const OnArgs& args) {
  return on_running_engine(core, [&](live::JamEngineHandle& engine) { live::jam_strobe(engine, args.on); });
}
JamDone jam_blackout(core::Core& core, const OnArgs& args) {
  // The flag is passed on for both values, so false also needs a running engine and is rejected
  // without one.
  return on_running_engine(core, [&](live::JamEngineHandle& engine) { live::jam_blackout(engine, args.on); });
}
std::uint64_t jam_midi(core::Core& core, const JamMidiArgs& args) {
  // Answers a plain number and bypasses on_running_engine, so this command does not reject when
  // jam mode is off.
  return core::jam_midi(core, args.messages);
}

}  // namespace commands::glue
