/*
 * Turns one message into a log line and a front-end event; the level match is exact, so "WARN" is
 * logged at info.
 */
#include "core/event_sink.hpp"

#include <nlohmann/json.hpp>

#include "core/logging.hpp"

namespace core {

void log_to_ui(EventSink& events, std::string_view level, std::string_view message) {
  LogLevel line_level = LogLevel::info;
  if (level == "warn") line_level = LogLevel::warn;
  if (level == "error") line_level = LogLevel::error;
  log_line(kCoreLogTarget, line_level, message);
  events.emit(kLogEvent, nlohmann::json{{"level", level}, {"message", message}});
}

}  // namespace core
