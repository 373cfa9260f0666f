// The show-time frame counter: each rate, drop-frame numbering, the offset sum and its limits.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "live/showctl_timecode.hpp"

namespace live {
namespace {

struct ShowTimeCase {
  const char* name;
  double fps;
  std::int64_t offset_ms;
  std::int64_t position_us;
  std::optional<std::string> text;  // none: unsupported fps
};

TEST(TimecodeAtShowTime, Table) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  const ShowTimeCase cases[] = {
      {"25: last frame of the first hour", 25, 0, 3'599'960'000, "00:59:59:24"},
      {"25: hours wrap after 23", 25, 0, 86'400'000'000, "00:00:00:00"},
      {"24: frame boundary rounds down", 24, 0, 41'666, "00:00:00:00"},
      {"24: first full frame", 24, 0, 41'667, "00:00:00:01"},
      {"30", 30, 0, 61'500'000, "00:01:01:15"},
      {"29.97: frame 1800 is numbered 2 of minute 1", 29.97, 0, 60'060'000, "00:01:00;02"},
      {"29.97: frame 1799 is the last of minute 0", 29.97, 0, 60'026'666, "00:00:59;29"},
      {"29.97: minute 10 keeps frame 0", 29.97, 0, 600'000'000, "00:10:00;00"},
      {"matched within 0.01", 29.976, 0, 60'060'000, "00:01:00;02"},
      {"offset added in ms", 25, 1'500, 0, "00:00:01:12"},
      {"negative position", 25, 0, -1, "00:00:00:00"},
      {"negative sum counts as 0", 25, -500, 400'000, "00:00:00:00"},
      {"positive sum after a negative offset", 25, -500, 540'000, "00:00:00:01"},
      {"sum just below 1 us counts as 0", 30, 0, 0, "00:00:00:00"},
      {"most negative values do not wrap", 25, kMin, kMin, "00:00:00:00"},
      {"largest sum saturates", 24, kMax, kMax, "04:00:54:18"},
      {"23.976 is no rate", 23.976, 0, 0, std::nullopt},
      {"50 is no rate", 50, 0, 0, std::nullopt},
      {"NaN is no rate", std::numeric_limits<double>::quiet_NaN(), 0, 0, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto tc = timecode_at_show_time(c.position_us, c.offset_ms, c.fps);
    ASSERT_EQ(tc.has_value(), c.text.has_value());
    if (tc) {
      EXPECT_EQ(tc->text, *c.text);
    }
  }
}

TEST(TimecodeAtShowTime, GivesTheFieldsAndTheArtNetType) {
  const auto tc = timecode_at_show_time(60'060'000, 0, 29.97);
  ASSERT_TRUE(tc);
  EXPECT_EQ(tc->hours, 0);
  EXPECT_EQ(tc->minutes, 1);
  EXPECT_EQ(tc->seconds, 0);
  EXPECT_EQ(tc->frames, 2);
  EXPECT_EQ(tc->rate, (TimecodeRate{2, 30, true}));
  struct {
    double fps;
    std::uint8_t type;
  } const types[] = {{24, 0}, {25, 1}, {29.97, 2}, {30, 3}, {24.009, 0}, {29.961, 2}};
  for (const auto& t : types) {
    const auto rate = timecode_rate(t.fps);
    ASSERT_TRUE(rate) << t.fps;
    EXPECT_EQ(rate->artnet_type, t.type) << t.fps;
  }
  EXPECT_FALSE(timecode_rate(24.01));
}

}  // namespace
}  // namespace live
