// The set-list step past an ended item.
#include <chrono>

#include <gtest/gtest.h>

#include "records/helpers.hpp"

namespace records {
namespace {

TEST(Helpers, SetListDeadlineIsTheInjectedClockPlusTheGap) {
  base::FakeMonotonicClock clock(5 * 3'600'000'000'000ll);
  const base::MonoInstant now = clock.peek();
  EXPECT_EQ(deadline_after_ms(2, After::auto_advance, 1500, clock),
            (NextItem{3, base::add_us(now, 1'500'000)}));
  // With `go` the gap of 1500 is ignored: the step still moves on from 2 to 3, but without a
  // deadline.
  EXPECT_EQ(deadline_after_ms(2, After::go, 1500, clock), (NextItem{3, std::nullopt}));
  EXPECT_EQ(deadline_after_ms(0, After::auto_advance, 0, clock), (NextItem{1, now}));
  // The largest 32-bit gap: times 1000 it is 4'294'967'295'000, so a product taken in 32 bits
  // would wrap and fail here.
  EXPECT_EQ(deadline_after_ms(7, After::auto_advance, 4'294'967'295u, clock),
            (NextItem{8, base::add_us(now, 4'294'967'295'000ll)}));
}

}  // namespace
}  // namespace records
