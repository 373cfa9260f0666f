// EventSink: where every lf:// event of the back end leaves for the front end. The shell supplies
// the real one (it forwards each event to every window); tests record. Shared by the Core and
// every task that reports; implementations must be thread-safe and must not block for long.
#pragma once

#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace core {

inline constexpr std::string_view kLogEvent = "lf://log";

class EventSink {
 public:
  virtual ~EventSink() = default;
  // Sends the named event with its payload. Failures are the sink's own business.
  virtual void emit(std::string_view name, const nlohmann::json& payload) = 0;
};

// The one way the core writes a log line that the user also sees: a line under the core's log
// target ("warn" at warn level, "error" at error level, anything else at info; subject to the log
// filter), then always lf://log with {"level", "message"} as given.
void log_to_ui(EventSink& events, std::string_view level, std::string_view message);

}  // namespace core
