/*
 * Checks a SoftClock, which turns monotonic time into a position, against a fake clock that the
 * tests move by hand. The scenario table goes through run(), which advances the time, applies one
 * operation and then reads the position and the running flag, so each result builds on the steps
 * before it. Further tests cover rounding below a microsecond, the anchor, how often the time
 * source is read, player commands and sharing between threads. The last test reads the real system
 * clocks instead.
 */
#include "proto/soft_clock.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace proto {
namespace {

// One step of a scenario: move the fake clock on, optionally do something, then check.
struct Step {
  enum class Op { None, StartAtNowPlus, Pause, Seek, Stop, StartFromNow } op = Op::None;
  std::int64_t advance_us = 0;   // before the operation
  // StartFromNow ignores this and starts at the position that the previous step read.
  std::int64_t position_us = 0;  // argument of start/seek
  std::int64_t lead_us = 0;      // start: `at` = now + lead_us
  std::int64_t want_now_us = 0;
  bool want_running = false;
};

struct Scenario {
  std::string name;
  std::vector<Step> steps;
};

using Op = Step::Op;

void run(const Scenario& s) {
  base::FakeMonotonicClock mono;
  SoftClock clock(mono);
  // Kept across steps so that StartFromNow can resume where the clock stood. In the pause scenario
  // it holds 1'500'000, so 250'000 µs after the restart the clock must read 1'750'000.
  std::int64_t last_reported = 0;
  for (std::size_t i = 0; i < s.steps.size(); ++i) {
    const Step& st = s.steps[i];
    SCOPED_TRACE(s.name + ", step " + std::to_string(i));
    // Time has to move before the operation: a Pause step with 1'500'000 here expects the clock to
    // freeze at 1'500'000, not at the position before the step.
    mono.advance_us(st.advance_us);
    switch (st.op) {
      case Op::None:
        break;
      case Op::StartAtNowPlus:
        // The position belongs to the instant `at`, which may lie ahead. With position 5'000'000
        // and a lead of 2'000'000 the clock reads 3'000'000 now and reaches 5'000'000 two seconds
        // later.
        clock.start(st.position_us, base::add_us(mono.peek(), st.lead_us));
        break;
      case Op::StartFromNow:
        clock.start(last_reported, mono.peek());
        break;
      case Op::Pause:
        clock.pause();
        break;
      case Op::Seek:
        clock.seek(st.position_us);
        break;
      case Op::Stop:
        clock.stop();
        break;
    }
    last_reported = clock.now_us();
    EXPECT_EQ(last_reported, st.want_now_us);
    EXPECT_EQ(clock.is_running(), st.want_running);
  }
}

TEST(SoftClock, Scenarios) {
  const std::vector<Scenario> scenarios = {
      {"new clock stays at 0", {{Op::None, 0, 0, 0, 0, false}, {Op::None, 7'000'000, 0, 0, 0, false}}},
      {"start with a 2 s lead-in",
       {{Op::StartAtNowPlus, 0, 5'000'000, 2'000'000, 3'000'000, true},
        {Op::None, 1'000'000, 0, 0, 4'000'000, true},
        {Op::None, 1'000'000, 0, 0, 5'000'000, true},
        {Op::None, 500'000, 0, 0, 5'500'000, true}}},
      {"pause after 1.5 s freezes, start again continues",
       {{Op::StartAtNowPlus, 0, 0, 0, 0, true},
        {Op::Pause, 1'500'000, 0, 0, 1'500'000, false},
        {Op::None, 10'000'000, 0, 0, 1'500'000, false},
        {Op::StartFromNow, 0, 0, 0, 1'500'000, true},
        {Op::None, 250'000, 0, 0, 1'750'000, true}}},
      {"pause while paused keeps the position",
       {{Op::Pause, 3'000'000, 0, 0, 0, false}, {Op::Pause, 3'000'000, 0, 0, 0, false}}},
      {"seek while running continues from there",
       {{Op::StartAtNowPlus, 0, 0, 0, 0, true},
        {Op::Seek, 4'000'000, 10'000'000, 0, 10'000'000, true},
        {Op::None, 1'000'000, 0, 0, 11'000'000, true}}},
      {"seek while paused stays there",
       {{Op::Seek, 1'000'000, 10'000'000, 0, 10'000'000, false},
        {Op::None, 5'000'000, 0, 0, 10'000'000, false}}},
      {"stop reports 0",
       {{Op::StartAtNowPlus, 0, 8'000'000, 0, 8'000'000, true},
        {Op::Stop, 2'000'000, 0, 0, 0, false},
        {Op::None, 2'000'000, 0, 0, 0, false}}},
      {"negative positions run up through zero",
       {{Op::StartAtNowPlus, 0, -500'000, 0, -500'000, true}, {Op::None, 750'000, 0, 0, 250'000, true}}},
  };
  for (const auto& s : scenarios) run(s);
}

TEST(SoftClock, ElapsedTimeTruncatesTowardZeroInBothDirections) {
  struct Case {
    std::int64_t lead_ns;  // anchor = now + lead
    std::int64_t want_now_us;
  };
  const Case cases[] = {
      {-1'999, 1},  // 1.999 µs elapsed -> 1
      {-999, 0},    // 0.999 µs -> 0
      {999, 0},     // -0.999 µs -> 0, not -1
      {1'999, -1},  // -1.999 µs -> -1
      {2'000'000'000, -2'000'000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lead_ns);
    base::FakeMonotonicClock mono;
    SoftClock clock(mono);
    // The fake clock does not move after this, so the elapsed time is exactly -lead_ns. Rounding
    // down instead of toward zero would give -1 for the 999 row and -2 for the 1'999 row.
    clock.start(0, mono.peek() + base::MonoTimeline::duration(c.lead_ns));
    EXPECT_EQ(clock.now_us(), c.want_now_us);
  }
}

TEST(SoftClock, AnchorIsConsistentWithNowAtItsInstant) {
  base::FakeMonotonicClock mono;
  SoftClock clock(mono);
  clock.start(5'000'000, base::add_us(mono.peek(), 2'000'000));
  mono.advance_us(123'456);
  const ClockAnchor a = clock.anchor();
  EXPECT_EQ(a.instant, mono.peek());
  EXPECT_EQ(a.position_us, clock.now_us());
  EXPECT_EQ(a.position_us, 5'000'000 - 2'000'000 + 123'456);

  clock.pause();
  // While paused, the anchor's instant still follows the monotonic clock and its position stays at
  // 3'123'456, so a position may only be extrapolated from an anchor if the clock runs.
  mono.advance_us(1'000'000);
  const ClockAnchor paused = clock.anchor();
  EXPECT_EQ(paused.instant, mono.peek());
  EXPECT_EQ(paused.position_us, 3'123'456);
}

TEST(SoftClock, ReadsTheMonotonicClockAtMostOncePerOperation) {
  base::FakeMonotonicClock mono;
  mono.set_auto_step_ns(1'000);  // every reading moves time on by 1 µs
  SoftClock clock(mono);         // one reading: the anchor
  clock.start(0, mono.peek());   // no reading
  const base::MonoInstant before = mono.peek();
  const ClockAnchor a = clock.anchor();  // one reading
  // A second reading inside anchor() would make this difference 2'000 ns. The position is 1
  // because the clock was started at `before` and the single reading lands 1 µs later.
  EXPECT_EQ(a.instant - before, base::MonoTimeline::duration(1'000));
  EXPECT_EQ(a.position_us, 1);
  const base::MonoInstant before_pause = mono.peek();
  clock.pause();
  EXPECT_EQ(mono.peek() - before_pause, base::MonoTimeline::duration(1'000));
}

TEST(SoftClock, DoesNotDriveAudioAndIgnoresPlayerCommands) {
  base::FakeMonotonicClock mono;
  SoftClock clock(mono);
  clock.start(2'000'000, mono.peek());
  // The range ends at 1'000'000, below the current position of 2'000'000, so a clock that obeyed
  // it would show a different position or stop.
  clock.player_command(PlayerRange{0, 1'000'000});
  clock.player_command(std::nullopt);
  EXPECT_FALSE(clock.drives_audio());
  EXPECT_TRUE(clock.is_running());
  EXPECT_EQ(clock.now_us(), 2'000'000);
}

TEST(SoftClock, SharedAcrossThreads) {
  base::FakeMonotonicClock mono;
  ShowClockHandle clock = make_soft_clock(mono);
  clock->start(0, mono.peek());
  // Declared after the clock and the fake time source, so on an early exit the threads are joined
  // before the objects they hold by reference go away.
  std::vector<std::jthread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&clock, &mono, t] {
      for (int i = 0; i < 1000; ++i) {
        mono.advance_us(1);
        // Only thread 0 seeks, ten times in its 1000 rounds. The positions are not compared, since
        // they depend on how the threads interleave.
        if (t == 0 && i % 100 == 0) clock->seek(0);
        (void)clock->now_us();
        (void)clock->anchor();
      }
    });
  }
  // Destroying a jthread joins it, so the check below runs after the last access from another
  // thread.
  threads.clear();
  EXPECT_TRUE(clock->is_running());
}

}  // namespace
}  // namespace proto

namespace proto {
namespace {

TEST(SystemClocks, BootTimeReadingsAgreeAndNeverGoBack) {
  const base::MonotonicClock& mono = base::system_monotonic_clock();
  const base::MonoInstant a = mono.now();
  const std::optional<std::int64_t> os = mono.os_us();
  const base::MonoInstant b = mono.now();
  ASSERT_TRUE(os.has_value());
  EXPECT_LE(a, b);
  // Both come from the same OS clock, so the microsecond reading lies between the two instants.
  EXPECT_LE(a.time_since_epoch().count() / 1000, *os);
  // Dividing by 1000 drops the nanoseconds, so readings within one microsecond can come out equal;
  // a strict comparison would fail then.
  EXPECT_GE(b.time_since_epoch().count() / 1000, *os);
  EXPECT_GT(base::system_wall_clock().now_us(), 0);
}

}  // namespace
}  // namespace proto
