// The small shared helpers: show names from file stems and the set-list step past an ended item.
#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "records/helpers.hpp"

namespace records {
namespace {

struct StemCase {
  const char* stem;
  const char* name;
};

const StemCase kStems[] = {
    {"fire-poi", "fire-poi"},
    {"\xC5\xBDlu\xC5\xA5ou\xC4\x8Dk\xC3\xBD", "\xC5\xBDlu\xC5\xA5ou\xC4\x8Dk\xC3\xBD"},  // copied unchanged
    {"set\xED\xA0\x80list", "set\xEF\xBF\xBDlist"},  // an unpaired surrogate: one U+FFFD
    {"a\xFF"
     "b",
     "a\xEF\xBF\xBD"
     "b"},
    {"cut\xE2\x82", "cut\xEF\xBF\xBD"},  // a character cut short at the end
    {".hidden", ".hidden"},
};

TEST(Helpers, ShowNameFromStem) {
  for (const StemCase& c : kStems) EXPECT_EQ(show_name_from_stem(c.stem), c.name) << c.stem;
  EXPECT_EQ(default_show_name(), "Show");
}

TEST(Helpers, SetListDeadlineIsTheInjectedClockPlusTheGap) {
  base::FakeMonotonicClock clock(5 * 3'600'000'000'000ll);
  const base::MonoInstant now = clock.peek();
  EXPECT_EQ(deadline_after_ms(2, After::auto_advance, 1500, clock),
            (NextItem{3, base::add_us(now, 1'500'000)}));
  EXPECT_EQ(deadline_after_ms(2, After::go, 1500, clock), (NextItem{3, std::nullopt}));
  EXPECT_EQ(deadline_after_ms(0, After::auto_advance, 0, clock), (NextItem{1, now}));
  EXPECT_EQ(deadline_after_ms(7, After::auto_advance, 4'294'967'295u, clock),
            (NextItem{8, base::add_us(now, 4'294'967'295'000ll)}));
}

}  // namespace
}  // namespace records
