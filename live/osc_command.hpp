// What one OSC message asks of show control: the address table under "/lf/" (also "/lf/v1/")
// mapped to commands, the reading of number and flag arguments, and the `lf://osc` log entry.
// Pure; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "live/osc_message.hpp"
#include "records/record.hpp"

namespace live {

namespace osc {
struct Play {
  std::optional<double> from_ms;
  friend bool operator==(const Play&, const Play&) = default;
};
struct Go {
  friend bool operator==(const Go&, const Go&) = default;
};
struct Pause {
  friend bool operator==(const Pause&, const Pause&) = default;
};
struct Stop {
  friend bool operator==(const Stop&, const Stop&) = default;
};
struct Seek {
  double ms = 0;
  friend bool operator==(const Seek&, const Seek&) = default;
};
struct Blackout {
  bool on = true;
  friend bool operator==(const Blackout&, const Blackout&) = default;
};
struct Master {
  double level = 1;  // 0..1
  friend bool operator==(const Master&, const Master&) = default;
};
struct Loop {  // both none: clear the loop region
  std::optional<std::uint32_t> start_ms;
  std::optional<std::uint32_t> end_ms;
  friend bool operator==(const Loop&, const Loop&) = default;
};
struct Cue {  // exactly one of name and index
  std::optional<std::string> name;
  std::optional<std::uint32_t> index;  // 1-based
  std::optional<bool> play;
  friend bool operator==(const Cue&, const Cue&) = default;
};
struct CueNext {
  std::optional<bool> play;
  friend bool operator==(const CueNext&, const CueNext&) = default;
};
struct CuePrev {
  std::optional<bool> play;
  friend bool operator==(const CuePrev&, const CuePrev&) = default;
};
struct Next {
  std::optional<bool> play;
  friend bool operator==(const Next&, const Next&) = default;
};
struct Prev {
  std::optional<bool> play;
  friend bool operator==(const Prev&, const Prev&) = default;
};
struct State {
  friend bool operator==(const State&, const State&) = default;
};
struct Subscribe {
  std::optional<std::uint16_t> port;  // none: the sender's own port
  friend bool operator==(const Subscribe&, const Subscribe&) = default;
};
struct Unsubscribe {
  friend bool operator==(const Unsubscribe&, const Unsubscribe&) = default;
};
struct Ping {
  friend bool operator==(const Ping&, const Ping&) = default;
};
}  // namespace osc

// Written as an object tagged by "cmd" ({"cmd":"play","fromMs":null}).
using OscCommand = std::variant<osc::Play, osc::Go, osc::Pause, osc::Stop, osc::Seek, osc::Blackout,
                                osc::Master, osc::Loop, osc::Cue, osc::CueNext, osc::CuePrev, osc::Next,
                                osc::Prev, osc::State, osc::Subscribe, osc::Unsubscribe, osc::Ping>;

namespace osc {
records::Record describe_record(records::Tag<Play>);
records::Record describe_record(records::Tag<Go>);
records::Record describe_record(records::Tag<Pause>);
records::Record describe_record(records::Tag<Stop>);
records::Record describe_record(records::Tag<Seek>);
records::Record describe_record(records::Tag<Blackout>);
records::Record describe_record(records::Tag<Master>);
records::Record describe_record(records::Tag<Loop>);
records::Record describe_record(records::Tag<Cue>);
records::Record describe_record(records::Tag<CueNext>);
records::Record describe_record(records::Tag<CuePrev>);
records::Record describe_record(records::Tag<Next>);
records::Record describe_record(records::Tag<Prev>);
records::Record describe_record(records::Tag<State>);
records::Record describe_record(records::Tag<Subscribe>);
records::Record describe_record(records::Tag<Unsubscribe>);
records::Record describe_record(records::Tag<Ping>);
// Beside the alternatives, where argument-dependent lookup finds it for the variant.
records::Union describe_union(records::Tag<OscCommand>);
}  // namespace osc

// The value of an argument: int32, int64, float32 and double as they are, true 1, false 0, a
// string trimmed and read as a decimal number; none for other types, unreadable strings and
// values that are not finite.
std::optional<double> osc_arg_number(const OscArg& arg);

// The command of a message, or none (unknown address, missing or unusable argument). The address
// is matched with ASCII letters lower-cased, trailing "/" removed and "/lf/v1/" read as "/lf/".
std::optional<OscCommand> parse_osc_command(const OscMessage& message);

}  // namespace live
