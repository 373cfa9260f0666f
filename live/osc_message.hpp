// One OSC message as show control reads and writes it: its address and its arguments. The
// argument types beyond the ones show control reads (nil, infinitum, blobs, MIDI, colours, time
// tags, characters, arrays) are kept as their type tag only. Plain values; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace live {

// An argument of a type show control does not read; `tag` is its OSC type tag ('N', 'b', ...).
struct OscOtherArg {
  char tag = 'N';
  friend bool operator==(const OscOtherArg&, const OscOtherArg&) = default;
};

// int32 'i', int64 'h', float32 'f', double 'd', string 's' (and symbol 'S'), true/false 'T'/'F'.
using OscArg = std::variant<std::int32_t, std::int64_t, float, double, std::string, bool, OscOtherArg>;

struct OscMessage {
  std::string address;
  std::vector<OscArg> args;
  friend bool operator==(const OscMessage&, const OscMessage&) = default;
};

}  // namespace live
