/*
 * Checks how log filter text is parsed, how a filter picks the level for a target, how two
 * variable values become a LogSetup, and which lines an installed setup lets through to standard
 * output. The parsing, lookup and setup tests just compare returned values. The output test runs
 * the whole path: it installs a parsed filter, logs through log_line and warn_log, and searches
 * the captured text. Installing takes effect once per process, so a single test here does it and
 * gives its filter and colour setting together.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/logging.hpp"

namespace core {
namespace {

LogFilter filter_of(LogLevel level, std::vector<std::pair<std::string, LogLevel>> targets = {}) {
  return LogFilter{level, std::move(targets)};
}

TEST(LogFilter, ParsesDirectivesOrRefusesTheWholeText) {
  struct Case {
    const char* text;
    std::optional<LogFilter> expected;
  };
  using L = LogLevel;
  // A text with no bare level gets info as its general level, as in "lf_core=trace". Blanks around
  // names and levels are dropped, but one inside a name is refused. A target named twice keeps its
  // last level, so debug followed by off leaves one entry, off. One bad part refuses the whole
  // text: "info," fails for its empty second part.
  const Case cases[] = {
      {"debug", filter_of(L::debug)},
      {" warn ", filter_of(L::warn)},
      {"info,lf_net::mdns=warn", filter_of(L::info, {{"lf_net::mdns", L::warn}})},
      {"lf_core=trace", filter_of(L::info, {{"lf_core", L::trace}})},
      {"error, lf_core = debug ,lf_core=off", filter_of(L::error, {{"lf_core", L::off}})},
      {"off", filter_of(L::off)},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"loud", std::nullopt},
      {"INFO", std::nullopt},
      {"info,", std::nullopt},
      {"=warn", std::nullopt},
      {"lf_core=", std::nullopt},
      {"lf core=info", std::nullopt},
      {"lf_core=warn=info", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_log_filter(c.text), c.expected);
  }
}

TEST(LogFilter, LongestTargetWinsAndChildrenFollowTheirParent) {
  const auto filter = *parse_log_filter("warn,lf_net=debug,lf_net::mdns=error");
  struct Case {
    const char* target;
    LogLevel level;
  };
  // "lf_net::mdns::browse" lies under both lf_net and lf_net::mdns, and the longer one decides:
  // error. A target is a child only after a full "::", so "lf_netx" and "lf_net:" fall back to the
  // general level, warn.
  const Case cases[] = {
      {"lf_core", LogLevel::warn},
      {"lf_net", LogLevel::debug},
      {"lf_net::keystore", LogLevel::debug},
      {"lf_net::mdns", LogLevel::error},
      {"lf_net::mdns::browse", LogLevel::error},
      {"lf_netx", LogLevel::warn},
      {"lf_net:", LogLevel::warn},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    EXPECT_EQ(filter.level_for(c.target), c.level);
  }
  EXPECT_TRUE(filter.enabled("lf_net", LogLevel::info));
  EXPECT_FALSE(filter.enabled("lf_net::mdns", LogLevel::warn));
  EXPECT_FALSE(filter_of(LogLevel::off).enabled("x", LogLevel::error));
}

TEST(LogSetup, FromTheVariables) {
  // Checking two levels by value gives the comparisons with `defaults` below a known content to
  // stand on.
  const LogSetup defaults{default_log_filter(), true};
  EXPECT_EQ(defaults.filter.level_for("lf_net::mdns"), LogLevel::warn);
  EXPECT_EQ(defaults.filter.level_for("lf_core"), LogLevel::info);
  struct Case {
    const char* name;
    const char* filter;
    const char* no_color;
    LogSetup expected;
  };
  // An empty NO_COLOR leaves colour on, as does a value that is not UTF-8: \xC3 opens a two-byte
  // sequence that never ends.
  const Case cases[] = {
      {"nothing set", nullptr, nullptr, defaults},
      {"empty filter", "", nullptr, defaults},
      {"invalid filter", "chatty", nullptr, defaults},
      {"filter not UTF-8", "debug,\xFF=info", nullptr, defaults},
      {"valid filter", "debug", nullptr, LogSetup{filter_of(LogLevel::debug), true}},
      {"NO_COLOR empty", nullptr, "", defaults},
      {"NO_COLOR 1", nullptr, "1", LogSetup{default_log_filter(), false}},
      {"NO_COLOR not UTF-8", nullptr, "\xC3", defaults},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(log_setup_from(c.filter, c.no_color), c.expected);
  }
}

}  // namespace
}  // namespace core

namespace core {
namespace {

TEST(LogOutput, LinesFollowTheFilterAndCarryNoColourCodes) {
  ::testing::internal::CaptureStdout();
  ASSERT_TRUE(install_logging(LogSetup{*parse_log_filter("warn,lf_core=info,lf_net::mdns=error"), false}));
  // The refused setup asks for colour, so the search for escape codes below would also notice if
  // it had replaced the first.
  EXPECT_FALSE(install_logging(LogSetup{default_log_filter(), true})) << "installed once";
  log_line(kCoreLogTarget, LogLevel::info, "line-a core info");
  log_line("lf_other", LogLevel::info, "line-b other info");
  log_line(kMdnsLogTarget, LogLevel::warn, "line-c mdns warn");
  // No entry covers lf_net::keystore, since lf_net::mdns is its sibling and not its parent, so the
  // general level warn lets the line pass.
  warn_log()("lf_net::keystore", "line-d keystore warn");
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("lf_core: line-a core info"), std::string::npos) << out;
  EXPECT_EQ(out.find("line-b"), std::string::npos) << out;
  EXPECT_EQ(out.find("line-c"), std::string::npos) << out;
  EXPECT_NE(out.find("lf_net::keystore: line-d keystore warn"), std::string::npos) << out;
  EXPECT_EQ(out.find("\x1b["), std::string::npos) << "no colour codes";
}

}  // namespace
}  // namespace core
