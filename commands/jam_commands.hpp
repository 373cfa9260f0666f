// The glue of the jam commands: each reads its argument record, calls one jam operation of the
// core (core/jam_ops.hpp) or, for the seven level and clock commands, takes the running engine
// through the core's guard and calls the engine itself with the glue's bounds (a dip of at most
// 2000 ms, a nudge within ±500 ms). All are sync and run on the calling (UI) thread; jam_get is
// the dispatcher's inline command.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "commands/command_args.hpp"
#include "commands/glue.hpp"
#include "core/app_error.hpp"
#include "live/jam_records.hpp"

namespace core {
class Core;
}

namespace commands {

struct JamLaunchArgs {
  std::optional<std::string> lane;  // none: the base
  std::string scene;
  std::optional<std::string> quantize;  // none: the bank's
};
struct JamStopArgs {
  std::optional<std::string> lane;
  std::optional<std::string> quantize;
};
struct JamLaneArgs {  // jam_cancel
  std::optional<std::string> lane;
};
struct JamRejoinArgs {
  std::string lane;
};
struct JamTempoArgs {
  double bpm = 0;
};
struct JamTempoSourceArgs {
  live::TempoSource source = live::TempoSource::internal;
};
struct JamNudgeArgs {
  double ms = 0;
};
struct JamDipArgs {
  std::uint32_t ms = 0;
};
struct JamMidiArgs {
  std::vector<live::MidiIn> messages;
};

records::Record describe_record(records::Tag<JamLaunchArgs>);
records::Record describe_record(records::Tag<JamStopArgs>);
records::Record describe_record(records::Tag<JamLaneArgs>);
records::Record describe_record(records::Tag<JamRejoinArgs>);
records::Record describe_record(records::Tag<JamTempoArgs>);
records::Record describe_record(records::Tag<JamTempoSourceArgs>);
records::Record describe_record(records::Tag<JamNudgeArgs>);
records::Record describe_record(records::Tag<JamDipArgs>);
records::Record describe_record(records::Tag<JamMidiArgs>);

// The glue's bounds before the engine sees a value.
std::uint32_t jam_dip_bound(std::uint32_t ms);
double jam_nudge_bound(double ms);

}  // namespace commands

namespace commands::glue {

using JamDone = std::expected<void, core::AppError>;

std::optional<live::JamStatus> jam_get(core::Core& core, const NoArgs& args);
std::expected<live::JamStatus, core::AppError> jam_start(core::Core& core, const NoArgs& args);
JamDone jam_end(core::Core& core, const NoArgs& args);
std::expected<live::JamBank, core::AppError> jam_bank(core::Core& core, const NoArgs& args);
std::optional<live::JamState> jam_status(core::Core& core, const NoArgs& args);
std::expected<live::JamLaunchResult, core::AppError> jam_launch(core::Core& core, const JamLaunchArgs& args);
std::expected<live::JamLaunchResult, core::AppError> jam_stop(core::Core& core, const JamStopArgs& args);
JamDone jam_cancel(core::Core& core, const JamLaneArgs& args);
JamDone jam_rejoin(core::Core& core, const JamRejoinArgs& args);
JamDone jam_tempo(core::Core& core, const JamTempoArgs& args);
JamDone jam_tempo_source(core::Core& core, const JamTempoSourceArgs& args);
// The tempo the taps give, or null (also for a tempo that is not finite).
std::expected<std::optional<double>, core::AppError> jam_tap(core::Core& core, const NoArgs& args);
JamDone jam_nudge(core::Core& core, const JamNudgeArgs& args);
JamDone jam_downbeat(core::Core& core, const NoArgs& args);
JamDone jam_master(core::Core& core, const ValueArgs& args);
JamDone jam_dip(core::Core& core, const JamDipArgs& args);
JamDone jam_strobe(core::Core& core, const OnArgs& args);
JamDone jam_blackout(core::Core& core, const OnArgs& args);
std::uint64_t jam_midi(core::Core& core, const JamMidiArgs& args);

}  // namespace commands::glue
