#include "sim/sync.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "sim/sim_clock.hpp"

namespace sim {
namespace {

constexpr std::int64_t kFitSpanUs = 2'000'000;
constexpr std::int64_t kFitAgeUs = 60'000'000;
constexpr double kMaxRate = 0.0002;
constexpr double kSlewPerUs = 0.0005;
constexpr std::size_t kBestOf = 8;

std::int64_t clamp_i64(__int128 v) {
  if (v > std::numeric_limits<std::int64_t>::max()) return std::numeric_limits<std::int64_t>::max();
  if (v < std::numeric_limits<std::int64_t>::min()) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(v);
}

// floor(v / 2) for a signed value.
__int128 floor_half(__int128 v) {
  return v >= 0 ? v / 2 : -((-v + 1) / 2);
}

// The model's line at t, without the slew term.
double model_line(const ClockModel& m, std::int64_t t) {
  return m.offset_at_ref_us + m.rate * static_cast<double>(t - m.ref_us);
}

bool far_from_model(const ClockModel& m, const SyncSample& s) {
  return std::fabs(model_line(m, s.t_mid_us) - static_cast<double>(s.offset_us)) >
         static_cast<double>(kJumpUs);
}

bool within_jump(const SyncSample& a, const SyncSample& b) {
  return std::llabs(sat_sub(a.offset_us, b.offset_us)) <= kJumpUs;
}

// What a sample's offset may be off by at local time t: half its round trip plus the largest drift
// since its midpoint.
double sample_bound_at(const SyncSample& s, std::int64_t t) {
  return static_cast<double>(s.rtt_us) * 0.5 +
         kMaxRate * std::fabs(static_cast<double>(t) - static_cast<double>(s.t_mid_us));
}

}  // namespace

bool sync_is_synced(const SyncEstimator& est) {
  return est.model.has_value() && est.sample_count >= 3;
}

double slew_left_at(const SyncEstimator& est, std::int64_t t) {
  if (!est.model) return 0.0;
  const double s = est.slew_us;
  const double u = static_cast<double>(std::max<std::int64_t>(sat_sub(t, est.slew_start_us), 0)) * kSlewPerUs;
  return u >= std::fabs(s) ? 0.0 : s - std::copysign(u, s);
}

double offset_at(const SyncEstimator& est, std::int64_t t) {
  if (!est.model) return 0.0;
  return model_line(*est.model, t) + slew_left_at(est, t);
}

std::optional<SyncSample> add_sync_sample(SyncEstimator& est, std::int64_t t1, std::int64_t t2,
                                          std::int64_t t3, std::int64_t t4, bool slew_allowed) {
  // 1. The sample.
  const __int128 raw_rtt = (__int128{t4} - t1) - (__int128{t3} - t2);
  if (raw_rtt < 0) return std::nullopt;  // impossible timing: a bad sample, dropped
  SyncSample sample;
  sample.rtt_us = clamp_i64(raw_rtt);
  sample.offset_us = clamp_i64(floor_half((__int128{t2} + t3) - (__int128{t1} + t4)));
  sample.t_mid_us = clamp_i64(__int128{t1} + (__int128{t4} - t1) / 2);

  // 2. The offset applied so far at this instant, for the slew.
  const bool had_model = est.model.has_value();
  const double old_offset = had_model ? offset_at(est, sample.t_mid_us) : 0.0;

  // 3. Window.
  if (est.window.size() == kSyncWindow) est.window.erase(est.window.begin());
  est.window.push_back(sample);
  est.sample_count += 1;

  // 4. Jump test.
  if (had_model && est.window.size() >= 2 && far_from_model(*est.model, sample)) {
    const SyncSample& prev = est.window[est.window.size() - 2];
    const bool fast_first = raw_rtt < kFastRttUs && !within_jump(prev, sample);
    const bool confirmed_twice = far_from_model(*est.model, prev) && within_jump(prev, sample);
    if (fast_first || confirmed_twice) {
      std::erase_if(est.window, [&](const SyncSample& s) { return !within_jump(s, sample); });
      est.fit_set.clear();
      est.rate_known = false;
    }
  }

  // 5. Admission to the fit.
  std::int64_t best_rtt = std::numeric_limits<std::int64_t>::max();
  for (const SyncSample& s : est.window) best_rtt = std::min(best_rtt, s.rtt_us);
  const __int128 limit = __int128{std::max<std::int64_t>(best_rtt, 1)} * 3;
  if (sample.rtt_us <= limit) est.fit_set.push_back(sample);
  const std::int64_t oldest = sat_sub(sample.t_mid_us, kFitAgeUs);
  std::erase_if(est.fit_set, [&](const SyncSample& s) { return s.t_mid_us < oldest || s.rtt_us > limit; });

  // 6. Best recent sample: among the last kBestOf, the one whose offset is the surest now, the
  // latest among equals. Half its round trip bounds what path asymmetry hides in it; without a
  // fitted rate the clock may also have drifted since it, by up to the largest rate a model takes.
  const std::size_t from = est.window.size() > kBestOf ? est.window.size() - kBestOf : 0;
  const SyncSample* best = &est.window[from];
  for (std::size_t i = from; i < est.window.size(); ++i)
    if (sample_bound_at(est.window[i], sample.t_mid_us) <= sample_bound_at(*best, sample.t_mid_us))
      best = &est.window[i];

  // 7. Fit.
  ClockModel m;
  if (est.fit_set.size() >= 3 &&
      sat_sub(est.fit_set.back().t_mid_us, est.fit_set.front().t_mid_us) >= kFitSpanUs) {
    m.ref_us = est.fit_set.back().t_mid_us;
    const double n = static_cast<double>(est.fit_set.size());
    double mx = 0.0, my = 0.0;
    for (const SyncSample& s : est.fit_set) {
      mx += static_cast<double>(s.t_mid_us - m.ref_us);
      my += static_cast<double>(s.offset_us);
    }
    mx /= n;
    my /= n;
    double sxy = 0.0, sxx = 0.0;
    for (const SyncSample& s : est.fit_set) {
      const double dx = static_cast<double>(s.t_mid_us - m.ref_us) - mx;
      sxy += dx * (static_cast<double>(s.offset_us) - my);
      sxx += dx * dx;
    }
    m.rate = sxx > 0.0 ? std::clamp(sxy / sxx, -kMaxRate, kMaxRate) : 0.0;
    m.offset_at_ref_us = my - mx * m.rate;
    double ss = 0.0;
    for (const SyncSample& s : est.fit_set) {
      const double r = static_cast<double>(s.offset_us) -
                       (static_cast<double>(s.t_mid_us - m.ref_us) * m.rate + m.offset_at_ref_us);
      ss += r * r;
    }
    est.residual_us = std::sqrt(ss / n);
    // The line's variance at x = 0 (its reference instant): s² (1/n + mean x² / Sxx), with the
    // scatter s² = Σ r² / (n - 2) (two parameters fitted).
    const double spread = n > 2.0 ? ss / (n - 2.0) : 0.0;
    est.fit_error_us = std::sqrt(spread * (1.0 / n + (sxx > 0.0 ? mx * mx / sxx : 0.0)));
    est.rate_known = true;
  } else {
    // The best recent sample's offset; a rate fitted before still holds (the clocks did not change
    // because the fit set thinned out to its fastest answers), else 0.
    m.offset_at_ref_us = static_cast<double>(best->offset_us);
    m.rate = est.rate_known && est.model ? est.model->rate : 0.0;
    m.ref_us = best->t_mid_us;
    est.residual_us = 0.0;
    est.fit_error_us = 0.0;
  }

  // 8, 9. Store the model; slew a small change while playing, step anything else.
  est.model = m;
  double slew = 0.0;
  if (slew_allowed && had_model) {
    slew = old_offset - model_line(m, sample.t_mid_us);
    if (std::isnan(slew) || std::fabs(slew) > static_cast<double>(kJumpUs)) slew = 0.0;
  }
  est.slew_us = slew;
  est.slew_start_us = sample.t_mid_us;
  return sample;
}

void reset_sync(SyncEstimator& est) {
  est = SyncEstimator{};
}

std::optional<std::int64_t> controller_time_at(const SyncEstimator& est, std::int64_t t) {
  if (!est.model) return std::nullopt;
  return sat_add(t, round_saturating(offset_at(est, t)));
}

std::optional<std::int64_t> sync_min_rtt_us(const SyncEstimator& est) {
  if (est.window.empty()) return std::nullopt;
  std::int64_t best = est.window.front().rtt_us;
  for (const SyncSample& s : est.window) best = std::min(best, s.rtt_us);
  return best;
}

std::uint16_t sync_error_us(const SyncEstimator& est) {
  if (est.sample_count < 3 || est.window.empty() || !est.model) return kSyncErrorUnsynced;
  const double v = std::round(static_cast<double>(*sync_min_rtt_us(est)) * 0.5 + est.fit_error_us);
  if (std::isnan(v) || v <= 0.0) return 0;
  if (v > 65534.0) return 65534;
  return static_cast<std::uint16_t>(v);
}

}  // namespace sim
