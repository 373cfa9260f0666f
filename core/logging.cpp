/*
 * Decides which log lines are written and sends them to spdlog. Filter texts are parsed into a
 * default level and a list of target levels, and each line is checked against them before any
 * logger is looked up. One process-wide state, guarded by a mutex, holds the filter, the shared
 * sink and the loggers made so far. Until install_logging has run, the default filter applies and
 * lines go to spdlog's default logger.
 */
#include "core/logging.hpp"

#include <atomic>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>

#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

#include "base/utf8.hpp"

namespace core {

namespace {

constexpr std::string_view kBlanks = " \t\r\n";

// Returns a view into the same text, valid only as long as that text. For " info " first is 1 and
// last is 4, so 4 characters are kept; a text of blanks alone gives an empty view.
std::string_view trim_blanks(std::string_view text) {
  const auto first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(kBlanks);
  return text.substr(first, last - first + 1);
}

// The match is exact and case-sensitive: "INFO" or "warning" is not a level.
std::optional<LogLevel> parse_level(std::string_view text) {
  static constexpr std::pair<std::string_view, LogLevel> kLevels[] = {
      {"trace", LogLevel::trace}, {"debug", LogLevel::debug}, {"info", LogLevel::info},
      {"warn", LogLevel::warn},   {"error", LogLevel::error}, {"off", LogLevel::off},
  };
  for (const auto& [name, level] : kLevels) {
    if (text == name) return level;
  }
  return std::nullopt;
}

// Colons are allowed because targets such as "lf_net::mdns" contain them. Blanks inside a name are
// refused.
bool valid_target(std::string_view target) {
  if (target.empty()) return false;
  for (char c : target) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                    c == ':' || c == '-' || c == '.';
    if (!ok) return false;
  }
  return true;
}

spdlog::level::level_enum to_spdlog(LogLevel level) {
  switch (level) {
    case LogLevel::trace:
      return spdlog::level::trace;
    case LogLevel::debug:
      return spdlog::level::debug;
    case LogLevel::info:
      return spdlog::level::info;
    case LogLevel::warn:
      return spdlog::level::warn;
    case LogLevel::error:
      return spdlog::level::err;
    case LogLevel::off:
      return spdlog::level::off;
  }
  // Reached only by a value outside the enumerators.
  return spdlog::level::info;
}

// The installed output: one sink shared by a logger per target, each at its target's level.
struct LogState {
  std::mutex mutex;  // leaf
  bool installed = false;
  // Applies to lines logged before installation too.
  LogFilter filter = default_log_filter();
  spdlog::sink_ptr sink;
  // Filled on first use of a target. The transparent comparison lets a string_view be looked up
  // without building a string.
  std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> loggers;
};

LogState& state() {
  static LogState* s = new LogState();  // never destroyed: lines may be logged during exit
  return *s;
}

const char* env_value(const char* name) {
  return std::getenv(name);
}  // NOLINT(concurrency-mt-unsafe)

}  // namespace

// With "lf_net=debug,lf_net::mdns=warn", the target "lf_net::mdns" matches both names, and the one
// of length 12 beats the one of length 6. "lf_network" does not match "lf_net", because the two
// characters after the prefix are "wo" and not "::".
LogLevel LogFilter::level_for(std::string_view target) const {
  LogLevel level = default_level;
  std::size_t best = 0;
  for (const auto& [name, directive] : targets) {
    const bool matches = target == name || (target.size() > name.size() + 1 && target.starts_with(name) &&
                                            target.substr(name.size(), 2) == "::");
    if (matches && name.size() >= best) {
      best = name.size();
      level = directive;
    }
  }
  return level;
}

bool LogFilter::enabled(std::string_view target, LogLevel level) const {
  const LogLevel threshold = level_for(target);
  // Relies on the enumerators running from trace up to error, so reordering them changes the
  // filter. Off is the highest value but is no level for a line, hence the separate tests.
  return threshold != LogLevel::off && level != LogLevel::off && level >= threshold;
}

LogFilter default_log_filter() {
  LogFilter filter;
  filter.targets.emplace_back(std::string(kMdnsLogTarget), LogLevel::warn);
  return filter;
}

std::optional<LogFilter> parse_log_filter(std::string_view text) {
  if (trim_blanks(text).empty()) return std::nullopt;
  // Starts without the mDNS entry of the default filter, so the text "debug" lets mDNS debug lines
  // through as well.
  LogFilter filter;
  std::size_t start = 0;
  // The bound includes the text's end, so that a trailing comma is seen: "info," gives an empty
  // directive at position 5 and the whole text is refused.
  while (start <= text.size()) {
    const std::size_t comma = text.find(',', start);
    const std::size_t end = comma == std::string_view::npos ? text.size() : comma;
    const std::string_view directive = trim_blanks(text.substr(start, end - start));
    if (directive.empty()) return std::nullopt;
    // Splits at the first equals sign; in "a=b=info" the rest, "b=info", is no level and the text
    // is refused.
    const std::size_t eq = directive.find('=');
    if (eq == std::string_view::npos) {
      auto level = parse_level(directive);
      if (!level) return std::nullopt;
      filter.default_level = *level;
    } else {
      const std::string_view target = trim_blanks(directive.substr(0, eq));
      auto level = parse_level(trim_blanks(directive.substr(eq + 1)));
      if (!valid_target(target) || !level) return std::nullopt;
      bool replaced = false;
      for (auto& [name, existing] : filter.targets) {
        if (name == target) {
          // Replaced in place, which keeps one entry per target at its first position.
          existing = *level;
          replaced = true;
        }
      }
      if (!replaced) filter.targets.emplace_back(std::string(target), *level);
    }
    // Needed to end the loop: npos + 1 wraps to 0 and would start the text again.
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return filter;
}

LogSetup log_setup_from(const char* filter_value, const char* no_color_value) {
  LogSetup setup{default_log_filter(), true};
  if (no_color_value != nullptr) {
    const std::string_view value(no_color_value);
    // Any non-empty value counts, so NO_COLOR=0 also turns colour off.
    if (!value.empty() && base::is_valid_utf8(value)) setup.colour = false;
  }
  if (filter_value != nullptr && base::is_valid_utf8(std::string_view(filter_value))) {
    // A text that does not parse leaves the default filter in place, and no message is given.
    if (auto parsed = parse_log_filter(filter_value)) setup.filter = std::move(*parsed);
  }
  return setup;
}

LogSetup log_setup_from_environment() {
  return log_setup_from(env_value(kLogFilterVariable), env_value(kNoColorVariable));
}

bool install_logging(const LogSetup& setup) {
  LogState& s = state();
  // Held to the end, so log_line sees either the state before installation or the complete one.
  std::lock_guard lock(s.mutex);
  if (s.installed) return false;
  auto sink = std::make_shared<spdlog::sinks::stdout_color_sink_mt>(
      setup.colour ? spdlog::color_mode::automatic : spdlog::color_mode::never);
  sink->set_pattern("%Y-%m-%dT%H:%M:%S.%e %^%-5l%$ %n: %v");
  auto main_logger = std::make_shared<spdlog::logger>("stagehand", sink);
  // Lines logged without a target (the lower modules' spdlog calls) follow the default level.
  main_logger->set_level(to_spdlog(setup.filter.default_level));
  spdlog::set_default_logger(main_logger);
  // Moved only now, because the main logger above needed its own reference to the sink.
  s.sink = std::move(sink);
  s.filter = setup.filter;
  s.installed = true;
  return true;
}

void log_line(std::string_view target, LogLevel level, std::string_view message) {
  // The shared pointer is copied under the lock and used after it is released, so writing a line
  // does not hold the state's mutex.
  std::shared_ptr<spdlog::logger> logger;
  {
    LogState& s = state();
    std::lock_guard lock(s.mutex);
    if (!s.filter.enabled(target, level)) return;
    if (s.installed) {
      auto it = s.loggers.find(target);
      if (it == s.loggers.end()) {
        auto made = std::make_shared<spdlog::logger>(std::string(target), s.sink);
        made->set_level(spdlog::level::trace);  // the filter above has decided
        it = s.loggers.emplace(std::string(target), std::move(made)).first;
      }
      logger = it->second;
    }
  }
  if (logger) {
    // The message is passed as an argument, so braces in it are not read as a format string.
    logger->log(to_spdlog(level), "{}", message);
  } else {
    // The default logger does not carry the target as its name, so the target is put into the
    // text.
    spdlog::default_logger_raw()->log(to_spdlog(level), "{}: {}", target, message);
  }
}

net::WarnLog warn_log() {
  return [](std::string_view target, std::string_view message) { log_line(target, LogLevel::warn, message); };
}

}  // namespace core
