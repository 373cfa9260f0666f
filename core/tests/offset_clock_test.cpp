/*
 * Runs OffsetClock against a recording FakeShowClock to pin how show positions are translated.
 * Positions going in lose the offset before they reach the inner clock, while reported positions
 * have it added back. The first test drives this from a table and compares the inner clock's call
 * log; the others set reported values and read them through the wrapper or through
 * offset_position_source.
 */
#include "core/offset_clock.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "proto/testing/fake_show_clock.hpp"

namespace core {
namespace {

using proto::testing::FakeShowClock;

// Scales microseconds by 1000 into the timeline's own ticks, so inst(5) holds 5000.
base::MonoInstant inst(std::int64_t us) {
  return base::MonoInstant(base::MonoTimeline::duration(us * 1000));
}

struct ClockCase {
  const char* name;
  std::int64_t offset_us;
  std::function<void(OffsetClock&)> op;
  std::vector<std::string> inner_calls;
};

TEST(OffsetClock, ShiftsWhatReachesTheInnerClock) {
  // A start short of the offset becomes a later start at 0: 150000 is 50000 below 200000, so
  // instant 1000000 moves to 1050000.
  const std::vector<ClockCase> cases = {
      {"no offset: start passes unchanged",
       0,
       [](OffsetClock& c) { c.start(150'000, inst(1'000'000)); },
       {"start(150000,@1000000)"}},
      {"start before the offset waits for the inner 0",
       200'000,
       [](OffsetClock& c) { c.start(150'000, inst(1'000'000)); },
       {"start(0,@1050000)"}},
      {"start after the offset starts inside the inner clock",
       200'000,
       [](OffsetClock& c) { c.start(1'200'000, inst(5)); },
       {"start(1000000,@5)"}},
      {"negative offset moves the inner clock ahead",
       -300'000,
       [](OffsetClock& c) { c.start(0, inst(7)); },
       {"start(300000,@7)"}},
      {"seek below the offset seeks to 0", 200'000, [](OffsetClock& c) { c.seek(50'000); }, {"seek(0)"}},
      {"seek is shifted", 200'000, [](OffsetClock& c) { c.seek(900'000); }, {"seek(700000)"}},
      {"loop is shifted",
       200'000,
       [](OffsetClock& c) {
         c.player_command(proto::PlayerRange{1'000'000, 3'000'000});
       },
       {"loop(800000,2800000)"}},
      {"loop start raised to 0",
       200'000,
       [](OffsetClock& c) {
         // The start would become -100000 and is raised to 0; the end still shifts to 2800000.
         c.player_command(proto::PlayerRange{100'000, 3'000'000});
       },
       {"loop(0,2800000)"}},
      {"loop wholly before the offset is no loop",
       200'000,
       [](OffsetClock& c) {
         // Both ends turn negative (-150000 and -50000), so nothing is left to loop.
         c.player_command(proto::PlayerRange{50'000, 150'000});
       },
       {"loop(none)"}},
      {"no loop stays no loop",
       200'000,
       [](OffsetClock& c) { c.player_command(std::nullopt); },
       {"loop(none)"}},
      {"pause and stop pass through",
       200'000,
       [](OffsetClock& c) {
         c.pause();
         c.stop();
       },
       {"pause", "stop"}},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    auto inner = std::make_shared<FakeShowClock>();
    OffsetClock clock(inner, tc.offset_us);
    tc.op(clock);
    EXPECT_EQ(inner->calls, tc.inner_calls);
  }
}

TEST(OffsetClock, ReportsShiftedPositionsAndPassesTheRest) {
  auto inner = std::make_shared<FakeShowClock>();
  inner->reported = {inst(42), 1'000};
  // Opposite values for running and audio, so swapping the two getters would fail.
  inner->running = true;
  inner->audio = false;
  OffsetClock clock(inner, 200'000);
  EXPECT_EQ(clock.now_us(), 201'000);
  EXPECT_EQ(clock.anchor(), (proto::ClockAnchor{inst(42), 201'000}));
  EXPECT_TRUE(clock.is_running());
  EXPECT_FALSE(clock.drives_audio());

  // Positions at the ends of the range saturate rather than wrap.
  inner->reported.position_us = std::numeric_limits<std::int64_t>::max() - 5;
  EXPECT_EQ(clock.now_us(), std::numeric_limits<std::int64_t>::max());
}

TEST(OffsetClock, PositionSourceAddsTheOffsetOrStaysEmpty) {
  std::optional<std::int64_t> pos;
  // The lambda holds pos by reference, so the later assignment is seen: 1000 - 40 = 960.
  const PositionSource shifted = offset_position_source([&pos] { return pos; }, -40);
  EXPECT_EQ(shifted(), std::nullopt);
  pos = 1'000;
  EXPECT_EQ(shifted(), 960);
}

}  // namespace
}  // namespace core
