// The clock-sync estimator: sample derivation, admission and fit, slew and step, restarts on a
// controller's new time base, outliers and impossible samples.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "sim/sync.hpp"

namespace sim {
namespace {

// One exchange centred on local time `mid` with a symmetric round trip and no turnaround: it
// measures exactly `offset`.
std::optional<SyncSample> exchange(SyncEstimator& est, std::int64_t mid, std::int64_t offset,
                                   std::int64_t rtt, bool slew = false) {
  const std::int64_t t1 = mid - rtt / 2;
  return add_sync_sample(est, t1, mid + offset, mid + offset, t1 + rtt, slew);
}

double applied(const SyncEstimator& est, std::int64_t t) {
  return offset_at(est, t);
}

TEST(SyncEstimator, WorkedSampleAndTheFirstModel) {
  SyncEstimator est;
  EXPECT_FALSE(controller_time_at(est, 0));
  const auto s = add_sync_sample(est, 0, 1'000'100, 1'000'200, 1'000, true);
  ASSERT_TRUE(s);
  EXPECT_EQ(*s, (SyncSample{500, 999'650, 900}));
  ASSERT_TRUE(est.model);
  EXPECT_EQ(est.model->offset_at_ref_us, 999'650.0);
  EXPECT_EQ(est.model->rate, 0.0);
  EXPECT_EQ(est.model->ref_us, 500);
  EXPECT_EQ(est.slew_us, 0.0) << "no slew without an earlier model";
  EXPECT_EQ(sync_error_us(est), 0xFFFF) << "fewer than 3 samples";
  EXPECT_FALSE(sync_is_synced(est));
  EXPECT_EQ(controller_time_at(est, 10'000), 1'009'650);
}

TEST(SyncEstimator, OffsetRoundsDownAndMidpointTruncates) {
  SyncEstimator est;
  // (t2 + t3) - (t1 + t4) = -3: floor(-1.5) = -2; midpoint 0 + 3 / 2 = 1.
  EXPECT_EQ(add_sync_sample(est, 0, 0, 0, 3, false)->offset_us, -2);
  EXPECT_EQ(est.window.back().t_mid_us, 1);
  // t4 before t1 with a controller clock running backwards: (t4 - t1) / 2 = -3 / 2 = -1.
  EXPECT_EQ(add_sync_sample(est, 0, 5, 0, -3, false)->t_mid_us, -1) << "toward zero";
}

TEST(SyncEstimator, ThreeSamplesGiveASyncedPropWithHalfTheBestRoundTrip) {
  SyncEstimator est;
  exchange(est, 0, 5'000'000, 900);
  exchange(est, 250'000, 5'000'000, 1'200);
  EXPECT_FALSE(sync_is_synced(est));
  exchange(est, 500'000, 5'000'000, 1'000);
  EXPECT_TRUE(sync_is_synced(est));
  EXPECT_EQ(est.residual_us, 0.0) << "0.5 s span: no fit yet";
  EXPECT_EQ(sync_error_us(est), 450);
}

TEST(SyncEstimator, RateFits) {
  struct Case {
    double ppm;
    double want_rate;
  };
  for (const Case c : {Case{100, 0.0001}, Case{500, 0.0002}, Case{-100, -0.0001}, Case{-900, -0.0002}}) {
    SyncEstimator est;
    for (int i = 0; i < 20; ++i) {
      const std::int64_t mid = std::int64_t{i} * 1'000'000;
      exchange(est, mid, 3'000'000 + std::llround(c.ppm * 1e-6 * static_cast<double>(mid)), 1'000);
    }
    ASSERT_TRUE(est.model);
    EXPECT_NEAR(est.model->rate, c.want_rate, 1e-9) << c.ppm;
    if (std::fabs(c.ppm) > 200) {
      EXPECT_EQ(est.model->rate, c.want_rate) << "clamped";
    }
    EXPECT_EQ(est.model->ref_us, 19'000'000);
  }
}

// A synced estimator at offset 1 s from samples at local 0, 0.1 s, 0.2 s with 2 ms round trips.
SyncEstimator synced_at_one_second() {
  SyncEstimator est;
  for (int i = 0; i < 3; ++i) exchange(est, i * 100'000, 1'000'000, 2'000);
  return est;
}

TEST(SyncEstimator, SmallMovesSlewWhilePlayingLargeOnesStep) {
  {
    SyncEstimator est = synced_at_one_second();
    exchange(est, 300'000, 1'010'000, 1'000, /*slew=*/true);  // the better sample moves the model 10 ms
    EXPECT_EQ(est.model->offset_at_ref_us, 1'010'000.0);
    EXPECT_EQ(est.slew_us, -10'000.0);
    EXPECT_DOUBLE_EQ(applied(est, 300'000), 1'000'000.0) << "continuous at the sample";
    EXPECT_DOUBLE_EQ(applied(est, 10'300'000), 1'005'000.0) << "0.5 ms per second";
    EXPECT_DOUBLE_EQ(applied(est, 20'300'000), 1'010'000.0) << "done after 20 s";
    EXPECT_DOUBLE_EQ(applied(est, 90'000'000), 1'010'000.0);
    EXPECT_DOUBLE_EQ(applied(est, 0), 1'000'000.0) << "before the start the whole correction applies";
  }
  {
    SyncEstimator est = synced_at_one_second();
    exchange(est, 300'000, 1'060'000, 1'000, true);  // 60 ms: stepped
    EXPECT_EQ(est.slew_us, 0.0);
    EXPECT_DOUBLE_EQ(applied(est, 300'000), 1'060'000.0);
  }
  {
    SyncEstimator est = synced_at_one_second();
    exchange(est, 300'000, 1'010'000, 1'000, /*slew=*/false);  // not playing: stepped
    EXPECT_DOUBLE_EQ(applied(est, 300'000), 1'010'000.0);
  }
}

TEST(SyncEstimator, ControllerRestartSeenThroughFastAnswers) {
  SyncEstimator est = synced_at_one_second();
  exchange(est, 1'000'000, 3'000'000, 3'000, true);  // new time base, 2 s later
  EXPECT_TRUE(sync_is_synced(est)) << "the sample count is kept";
  EXPECT_EQ(est.window.size(), 1u) << "only samples of the new time base stay";
  EXPECT_EQ(est.fit_set.size(), 1u);
  EXPECT_DOUBLE_EQ(applied(est, 1'000'000), 3'000'000.0) << "stepped, not slewed";
  const std::size_t before = est.window.size();
  exchange(est, 2'000'000, 3'000'100, 2'500, true);
  EXPECT_EQ(est.window.size(), before + 1) << "the next sample agrees: no second restart";
  EXPECT_NEAR(applied(est, 2'000'000), 3'000'050.0, 100.0);
}

TEST(SyncEstimator, SlowOutlierNeitherRestartsNorEntersTheFit) {
  SyncEstimator est = synced_at_one_second();
  const ClockModel before = *est.model;
  exchange(est, 300'000, 3'000'000, 25'000);
  EXPECT_EQ(est.window.size(), 4u) << "kept in the window";
  EXPECT_EQ(est.fit_set.size(), 3u) << "25 ms is more than 3 x the best 2 ms";
  EXPECT_EQ(est.model->offset_at_ref_us, before.offset_at_ref_us);
  // The next ordinary answer: the outlier does not count as a confirmation.
  exchange(est, 400'000, 1'000'000, 2'000);
  EXPECT_EQ(est.window.size(), 5u);
  EXPECT_DOUBLE_EQ(applied(est, 400'000), 1'000'000.0);
}

TEST(SyncEstimator, NegativeRoundTripIsDroppedNeverTheBest) {
  SyncEstimator est = synced_at_one_second();
  exchange(est, 300'000, 1'000'400, 800);
  const SyncEstimator before = est;
  // t4 - t1 = 100, t3 - t2 = 5000: the controller claims to have held the request longer than
  // the whole exchange took. Read as 0 it would become the best sample and the only one fitted.
  EXPECT_FALSE(add_sync_sample(est, 400'000, 1'400'000, 1'405'000, 400'100, true));
  EXPECT_EQ(est.window, before.window);
  EXPECT_EQ(est.fit_set, before.fit_set);
  EXPECT_EQ(est.sample_count, before.sample_count);
  EXPECT_EQ(est.model->offset_at_ref_us, before.model->offset_at_ref_us);
  EXPECT_EQ(sync_error_us(est), 400) << "the error is still half the best real round trip";
  // A turnaround exactly as long as the exchange is a round trip of 0, and counts.
  EXPECT_TRUE(add_sync_sample(est, 500'000, 1'500'000, 1'500'100, 500'100, false));
}

TEST(SyncEstimator, RestartWhoseFirstTwoAnswersAreSlow) {
  SyncEstimator est = synced_at_one_second();
  // Jittered network: both answers after the controller's restart take 30 ms and 45 ms.
  exchange(est, 1'000'000, 3'000'000, 30'000, true);
  EXPECT_DOUBLE_EQ(applied(est, 1'000'000), 1'000'000.0) << "one slow answer is not enough";
  exchange(est, 1'250'000, 3'004'000, 45'000, true);
  EXPECT_EQ(est.window.size(), 2u) << "restarted on the second answer showing the jump";
  EXPECT_DOUBLE_EQ(applied(est, 1'250'000), 3'000'000.0) << "stepped to the better of the two";
  // From here the estimator follows the new time base.
  exchange(est, 1'500'000, 3'000'000, 2'000, true);
  EXPECT_NEAR(applied(est, 1'500'000), 3'000'000.0, 1.0);
  EXPECT_LT(sync_error_us(est), 2'000);
}

TEST(SyncEstimator, PredecessorShowingTheSameJumpAfterARestart) {
  SyncEstimator est = synced_at_one_second();
  exchange(est, 1'000'000, 3'000'000, 2'000);  // fast: restarts at once
  const std::size_t n = est.window.size();
  exchange(est, 1'100'000, 3'020'000, 2'000);  // 20 ms from its predecessor, close to the model
  EXPECT_EQ(est.window.size(), n + 1);
}

TEST(SyncEstimator, ErrorIsCappedAndResetForgetsEverything) {
  SyncEstimator est;
  for (int i = 0; i < 3; ++i) exchange(est, i * 1000, 0, 400'000);
  EXPECT_EQ(sync_error_us(est), 65'534);
  reset_sync(est);
  EXPECT_FALSE(est.model);
  EXPECT_TRUE(est.window.empty() && est.fit_set.empty());
  EXPECT_EQ(est.sample_count, 0u);
  EXPECT_EQ(sync_error_us(est), 0xFFFF);
  EXPECT_FALSE(controller_time_at(est, 5));
}

TEST(SyncEstimator, WindowHolds16AndTheFitForgetsSamplesOlderThan60s) {
  SyncEstimator est;
  for (int i = 0; i < 70; ++i) exchange(est, std::int64_t{i} * 1'000'000, 0, 1'000);
  EXPECT_EQ(est.window.size(), 16u);
  EXPECT_EQ(est.window.front().t_mid_us, 54'000'000);
  EXPECT_EQ(est.fit_set.front().t_mid_us, 9'000'000);
  EXPECT_EQ(est.fit_set.size(), 61u);
  EXPECT_EQ(est.sample_count, 70u);
}

// Before a fit the model is one recent sample's offset: the one surest now, counting both half its
// round trip and what a clock drifting at the largest accepted rate (200 ppm) may have moved since.
TEST(SyncEstimator, FallbackSampleWeighsRoundTripAgainstAge) {
  struct Case {
    const char* what;
    std::int64_t older_rtt, newer_rtt;  // 250 ms apart
    std::int64_t want_offset;
  };
  for (const Case c : {Case{"a slightly faster older answer is staler", 100, 140, 2'000'050},
                       Case{"a much faster older answer wins", 100, 1'000, 2'000'000},
                       Case{"equal bounds: the latest", 100, 200, 2'000'050}}) {
    SyncEstimator est;
    exchange(est, 0, 2'000'000, c.older_rtt);
    exchange(est, 250'000, 2'000'050, c.newer_rtt);
    ASSERT_TRUE(est.model);
    EXPECT_EQ(est.model->offset_at_ref_us, static_cast<double>(c.want_offset)) << c.what;
    EXPECT_EQ(est.model->rate, 0.0) << c.what;
  }
}

// Once fitted, the rate outlives a fit set thinned to too few fast answers to fit again; a reset or
// a controller restart forgets it.
TEST(SyncEstimator, FittedRateOutlivesAThinnedFitSet) {
  SyncEstimator est;
  for (int i = 0; i < 12; ++i) {
    const std::int64_t mid = std::int64_t{i} * 250'000;
    exchange(est, mid, 3'000'000 + mid / 10'000, 1'000);  // +100 ppm
  }
  ASSERT_TRUE(est.rate_known);
  EXPECT_NEAR(est.model->rate, 0.0001, 1e-9);
  exchange(est, 3'000'000, 3'000'300, 200);  // limit now 600 µs: the set keeps only this answer
  EXPECT_EQ(est.fit_set.size(), 1u);
  EXPECT_TRUE(est.rate_known);
  EXPECT_NEAR(est.model->rate, 0.0001, 1e-9);
  EXPECT_EQ(est.model->ref_us, 3'000'000);
  EXPECT_NEAR(offset_at(est, 4'000'000), 3'000'400.0, 1e-6) << "the rate carries the offset on";

  SyncEstimator restarted = est;
  exchange(restarted, 3'250'000, 9'000'000, 200);  // a fast answer on a new time base
  EXPECT_FALSE(restarted.rate_known);
  EXPECT_EQ(restarted.model->rate, 0.0);
  reset_sync(est);
  EXPECT_FALSE(est.rate_known);
}

// A fleet of props on a jittered network: every leg of every exchange is held back by a uniform
// draw below `jitter_us` on top of a 50 µs path, the controller takes 20 µs to answer, and each
// prop's clock runs `ppm` fast. Requests follow the props' schedule: every 250 ms for the first
// 10 s, then every second. The true offset is known, so the model's real error is too.
struct JitteredFleet {
  static constexpr std::size_t kProps = 50;
  static constexpr std::int64_t kOffset = 4'000'000;  // controller minus local at host time 0

  double jitter_us;
  double ppm;
  std::mt19937_64 rng{0x5EED};
  std::vector<SyncEstimator> props = std::vector<SyncEstimator>(kProps);

  double unit() { return static_cast<double>(rng() >> 11) * 0x1.0p-53; }
  double prop_ppm(std::size_t p) const {
    return ppm * (-1.0 + 2.0 * static_cast<double>(p) / static_cast<double>(kProps - 1));
  }
  // Host µs to the prop's local µs.
  std::int64_t local(std::size_t p, std::int64_t host) const {
    return std::llround(static_cast<double>(host) * (1.0 + prop_ppm(p) * 1e-6));
  }
  double true_offset(std::size_t p, std::int64_t host) const {
    return static_cast<double>(kOffset + host - local(p, host));
  }
  // One exchange of prop p sent at host time `host`.
  void exchange(std::size_t p, std::int64_t host) {
    const auto out = static_cast<std::int64_t>(unit() * jitter_us);
    const auto back = static_cast<std::int64_t>(unit() * jitter_us);
    const std::int64_t t2 = kOffset + host + out + 50;
    const std::int64_t t3 = t2 + 20;
    add_sync_sample(props[p], local(p, host), t2, t3, local(p, host + out + 50 + 20 + 50 + back), false);
  }
  static std::int64_t next_request(std::int64_t host) { return host < 10'000'000 ? 250'000 : 1'000'000; }
};

struct FleetRun {
  double late_reports_over_1ms = 0;  // of the reports after 10 s, the share above 1 ms
  double late_rounds_all_under = 0;  // of the request rounds after 10 s, the share with every
                                     // prop at most 1 ms at once
  double understated = 0;            // of the synced reports, the share below the real error
};

FleetRun run_fleet(JitteredFleet& f, std::int64_t until_us) {
  std::size_t late = 0, late_over = 0, rounds = 0, rounds_all = 0, reports = 0, understated = 0;
  for (std::int64_t host = 0; host <= until_us; host += JitteredFleet::next_request(host)) {
    bool all = true;
    for (std::size_t p = 0; p < JitteredFleet::kProps; ++p) {
      const std::int64_t sent =
          host + static_cast<std::int64_t>(p) * 4'000;  // the props' requests spread over 200 ms
      f.exchange(p, sent);
      const SyncEstimator& est = f.props[p];
      const std::uint16_t reported = sync_error_us(est);
      all = all && reported <= 1'000;
      if (host >= 10'000'000) {
        ++late;
        late_over += reported > 1'000 ? 1 : 0;
      }
      if (reported == kSyncErrorUnsynced) continue;
      const std::int64_t at = sent + 100'000;  // a reading 100 ms after the exchange
      const double real = std::fabs(offset_at(est, f.local(p, at)) - f.true_offset(p, at));
      ++reports;
      understated += real > reported ? 1 : 0;
    }
    if (host >= 10'000'000) {
      ++rounds;
      rounds_all += all ? 1 : 0;
    }
  }
  auto share = [](std::size_t part, std::size_t whole) {
    return static_cast<double>(part) / static_cast<double>(std::max<std::size_t>(whole, 1));
  };
  return FleetRun{share(late_over, late), share(rounds_all, rounds), share(understated, reports)};
}

// Under jitter the scatter of single samples stays as wide as the jitter however many samples the
// fit holds; the error that matters, and the one reported, is the fitted line's. From 10 s on, a
// fleet of 50 must report under 1 ms nearly always, so that the whole fleet is under 1 ms at once
// in most rounds, without reporting less than the model's real error more often than before.
TEST(SyncEstimator, JitteredFleetStaysUnderOneMillisecondAfterTenSeconds) {
  struct Case {
    double jitter_us;
    double ppm;
  };
  for (const Case c : {Case{2'000, 0}, Case{2'000, 200}, Case{1'000, 0}}) {
    JitteredFleet f{c.jitter_us, c.ppm};
    const FleetRun r = run_fleet(f, 60'000'000);
    SCOPED_TRACE(::testing::Message() << "jitter " << c.jitter_us << " us, drift +-" << c.ppm << " ppm");
    EXPECT_LT(r.late_reports_over_1ms, 0.005);
    EXPECT_GT(r.late_rounds_all_under, 0.8);
    EXPECT_LT(r.understated, 0.08);
  }
}

}  // namespace
}  // namespace sim
