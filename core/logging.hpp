// The program's log: levelled text lines on standard output through spdlog, filtered per target
// (a component name such as "lf_core" or "lf_net::mdns"), in colour unless NO_COLOR is set.
//
// The filter comes from the environment variable STAGEHAND_LOG when it holds a valid filter text,
// else the default: info for everything, warn for the mDNS component. A filter text is a list of
// directives separated by commas: a level alone sets the level of every target, "target=level"
// the level of that target and of the targets below it ("lf_net=debug" also covers
// "lf_net::mdns"); the longest matching target wins, a later directive replaces an earlier one of
// the same target. Levels: trace, debug, info, warn, error, off. Blanks around the parts are
// ignored; anything else makes the whole text invalid.
//
// install_logging runs once, on the main thread at start-up; log_line and warn_log may be called
// from any thread at any time (before installation, lines go to spdlog's default logger).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "net/warn_log.hpp"

namespace core {

inline constexpr const char* kLogFilterVariable = "STAGEHAND_LOG";
inline constexpr const char* kNoColorVariable = "NO_COLOR";
// The core's own lines.
inline constexpr std::string_view kCoreLogTarget = "lf_core";
// The mDNS component, quieter by default.
inline constexpr std::string_view kMdnsLogTarget = "lf_net::mdns";

enum class LogLevel : std::uint8_t { trace, debug, info, warn, error, off };

struct LogFilter {
  LogLevel default_level = LogLevel::info;
  std::vector<std::pair<std::string, LogLevel>> targets;  // one entry per target, in text order

  // The level of the longest directive target equal to `target` or a "::"-parent of it.
  LogLevel level_for(std::string_view target) const;
  bool enabled(std::string_view target, LogLevel level) const;
  friend bool operator==(const LogFilter&, const LogFilter&) = default;
};

// info; warn for the mDNS component.
LogFilter default_log_filter();
// None when the text is not a filter (an empty text is none too).
std::optional<LogFilter> parse_log_filter(std::string_view text);

struct LogSetup {
  LogFilter filter;
  bool colour = true;
  friend bool operator==(const LogSetup&, const LogSetup&) = default;
};

// From the two variables' values (null: the variable is not set). A value that is not valid UTF-8
// counts as absent; colour is off only for a non-empty NO_COLOR.
LogSetup log_setup_from(const char* filter_value, const char* no_color_value);
// The same from this process's environment.
LogSetup log_setup_from_environment();

// Installs the log output as the process-wide logger. False, changing nothing, when it was
// installed already.
bool install_logging(const LogSetup& setup);

// One line under `target`, when the filter lets it through.
void log_line(std::string_view target, LogLevel level, std::string_view message);

// The warn-line hook of the network library and the key store, routed into log_line.
net::WarnLog warn_log();

}  // namespace core
