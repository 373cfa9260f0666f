/*
 * Runs format_timecode over a table of frame rates, offsets and positions and compares the text it
 * returns. Positions are in microseconds and offsets in milliseconds. The 29.97 rows take their
 * positions from ntsc_frame_us and expect a semicolon before the frame number, the other rows a
 * colon.
 */
#include "core/timecode.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace core {
namespace {

// The position of frame `n` at 29.97 fps, in the middle of the frame.
std::int64_t ntsc_frame_us(std::int64_t n) {
  // One frame lasts 1,001/30,000 s; the added half keeps the truncated result clear of the frame's
  // edges. Frame 1,800 gives 60,076,666 µs, already past one minute.
  return (n * 1'001'000'000 + 500'000'000) / 30'000;
}

struct TimecodeCase {
  const char* name;
  double fps;
  std::int64_t offset_ms;
  std::int64_t position_us;
  std::string text;
};

TEST(FormatTimecode, Table) {
  constexpr std::int64_t kHour = 3'600'000'000;
  // At 24 fps frame 25 begins at 1,041,666.67 µs, so 1,041,667 is the first whole microsecond
  // inside it.
  const std::vector<TimecodeCase> cases = {
      {"zero at 25", 25, 0, 0, "00:00:00:00"},
      {"25 fps frames of 40 ms", 25, 0, 1'999'999, "00:00:01:24"},
      {"24 fps", 24, 0, 1'041'667, "00:00:01:01"},
      {"30 fps", 30, 0, 61'500'000, "00:01:01:15"},
      {"another rate counts as 30", 50, 0, 61'500'000, "00:01:01:15"},
      {"rate matched within 0.01", 24.005, 0, 1'041'667, "00:00:01:01"},
      {"drop frame: last frame of minute 0", 29.97, 0, ntsc_frame_us(1'799), "00:00:59;29"},
      {"drop frame: minute 1 starts at frame 2", 29.97, 0, ntsc_frame_us(1'800), "00:01:00;02"},
      {"drop frame: last frame before minute 10", 29.97, 0, ntsc_frame_us(17'981), "00:09:59;29"},
      {"drop frame: minute 10 keeps frame 0", 29.97, 0, ntsc_frame_us(17'982), "00:10:00;00"},
      {"drop frame: minute 11 drops again", 29.97, 0, ntsc_frame_us(17'982 + 1'800), "00:11:00;02"},
      {"hours wrap after 23", 25, 0, 25 * kHour + 1'000'000, "01:00:01:00"},
      {"offset added", 25, 1'000, 0, "00:00:01:00"},
      {"negative offset before 0 gives 0", 25, -5'000, 1'000'000, "00:00:00:00"},
      {"negative position gives 0", 30, 0, -1, "00:00:00:00"},
      {"largest position does not overflow", 24, 0, std::numeric_limits<std::int64_t>::max(), "04:00:54:18"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    EXPECT_EQ(format_timecode({tc.fps, tc.offset_ms}, tc.position_us), tc.text);
  }
}

}  // namespace
}  // namespace core
