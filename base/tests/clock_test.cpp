/*
 * Checks the conversion of wall time to Unix milliseconds, microsecond arithmetic on monotonic
 * instants, and the agreement of the system monotonic clock's two readings.
 */
#include "base/clock.hpp"

#include <gtest/gtest.h>

namespace base {
namespace {

TEST(Clock, UnixTimeMsRoundsDownAndClampsBefore1970) {
  const struct {
    std::int64_t wall_us;
    std::uint64_t want_ms;
  } cases[] = {
      {0, 0},
      {-1'000, 0},
      {-365ll * 86'400'000'000, 0},
      {1'001'999, 1001},
      {1'714'000'000'123'456, 1'714'000'000'123},
  };
  for (const auto& c : cases) {
    FakeWallClock wall(c.wall_us);
    EXPECT_EQ(unix_time_ms(wall), c.want_ms) << c.wall_us;
  }
  EXPECT_GT(unix_time_ms(system_wall_clock()), 1'700'000'000'000u);
}

TEST(Clock, ElapsedMicrosecondsTruncateTowardZeroEitherWay) {
  // The instants are 1999 ns apart, which truncates to 1 one way and -1 the other; rounding down
  // would give -2 for the second.
  const MonoInstant a = MonoInstant(MonoTimeline::duration(1'000'000'999));
  const MonoInstant b = MonoInstant(MonoTimeline::duration(1'000'002'998));
  EXPECT_EQ(elapsed_us(a, b), 1);
  EXPECT_EQ(elapsed_us(b, a), -1);
  EXPECT_EQ(add_us(a, -1), MonoInstant(MonoTimeline::duration(999'999'999)));
}

TEST(Clock, SystemMonotonicClockReadsBootTimeForInstantAndOsMicroseconds) {
  const MonotonicClock& clock = system_monotonic_clock();
  // The microsecond reading is taken between two instants, so on one shared timeline it must lie
  // between them once their nanoseconds are divided by 1000.
  const MonoInstant before = clock.now();
  const std::optional<std::int64_t> os = clock.os_us();
  const MonoInstant after = clock.now();
  ASSERT_TRUE(os.has_value());
  EXPECT_LE(before, after);
  EXPECT_LE(before.time_since_epoch().count() / 1000, *os);
  EXPECT_LE(*os, after.time_since_epoch().count() / 1000);
}

}  // namespace
}  // namespace base
