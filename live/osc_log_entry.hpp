// The `lf://osc` event: one handled OSC message as the front end sees it. Pure; any thread.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "live/osc_command.hpp"

namespace live {

struct OscLogEntry {
  std::string from;     // "ip:port" of the sender
  std::string address;  // as received, before normalisation
  // integers, numbers (null when not finite), strings, booleans; every other type null
  nlohmann::json args = nlohmann::json::array();
  std::optional<OscCommand> command;
  bool applied = false;
  friend bool operator==(const OscLogEntry&, const OscLogEntry&) = default;
};
records::Record describe_record(records::Tag<OscLogEntry>);

// The arguments of a message as the log entry shows them.
nlohmann::json osc_log_args(const OscMessage& message);

// The entry of a message from `from`, with its command read and `applied` still false.
OscLogEntry osc_log_entry_of(const OscMessage& message, std::string from);

}  // namespace live
