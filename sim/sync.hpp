// SyncEstimator: a simulated prop's model of the controller's clock (controller time minus local
// time) learnt from SYNC exchanges. t1 and t4 are the prop's local times of a SYNC_REQ's sending
// and its answer's receipt, t2 and t3 the controller's times of receipt and answer (µs).
//
// The model is a straight line (offset at a reference instant plus a rate within +-200 ppm) fitted
// by least squares over the low-round-trip samples of the last 60 s, or, until 3 such samples span
// 2 s, the offset of the recent sample surest now (half its round trip plus 200 ppm of drift since
// it), with the rate of an earlier fit when there was one. The reported error is half the best
// round trip of the window (what asymmetry of the path may hide) plus the fitted line's standard
// error at its reference instant: the scatter of single samples is the network's and does not
// shrink as samples accumulate, but the line's error does. While the prop plays, a change of the
// model below 50 ms is slewed in at 0.5 ms per second so the show does not jump; anything larger
// steps.
//
// A controller restart (a new time base, seen as every new sample far from the model) restarts the
// estimator: at once on a fast answer (round trip under 20 ms) whose predecessor still agreed with
// the model, or on the second of two consecutive answers that both show the jump, whatever their
// round trips, so a jump first seen through slow answers is still followed. A sample with a
// negative round trip (the controller's turnaround longer than the exchange) is impossible on a
// sound clock pair; it is dropped and never counts.
//
// No lock of its own: the prop calls every operation under its `state` lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace sim {

struct SyncSample {
  std::int64_t t_mid_us = 0;   // local midpoint of the exchange
  std::int64_t offset_us = 0;  // controller minus local
  std::int64_t rtt_us = 0;     // round trip without the controller's turnaround, >= 0
  friend bool operator==(const SyncSample&, const SyncSample&) = default;
};

struct ClockModel {
  double offset_at_ref_us = 0.0;
  double rate = 0.0;  // offset change per local µs, within -0.0002..+0.0002
  std::int64_t ref_us = 0;
};

inline constexpr std::size_t kSyncWindow = 16;
inline constexpr std::int64_t kJumpUs = 50'000;
inline constexpr std::int64_t kFastRttUs = 20'000;
inline constexpr std::uint16_t kSyncErrorUnsynced = 0xFFFF;

struct SyncEstimator {
  std::optional<ClockModel> model;
  std::vector<SyncSample> window;   // the last kSyncWindow samples, oldest first
  std::vector<SyncSample> fit_set;  // admitted samples of the last 60 s, in arrival order
  std::uint64_t sample_count = 0;   // samples taken since the last reset
  double residual_us = 0.0;         // RMS residual of the last fit
  double fit_error_us = 0.0;        // standard error of the last fit's line at its reference instant
  bool rate_known = false;          // a fit since the last reset or restart gave the model's rate
  double slew_us = 0.0;             // correction still to be slewed away
  std::int64_t slew_start_us = 0;
};

// A model and at least 3 samples.
bool sync_is_synced(const SyncEstimator& est);

// The offset that applies at local time t: the model plus the remaining slew. Only with a model.
double offset_at(const SyncEstimator& est, std::int64_t t);

// The part of the last model change not yet slewed in at local time t (µs; 0 once it is in).
double slew_left_at(const SyncEstimator& est, std::int64_t t);

// Adds one exchange; the derived sample, or none when it was dropped (negative round trip).
std::optional<SyncSample> add_sync_sample(SyncEstimator& est, std::int64_t t1, std::int64_t t2,
                                          std::int64_t t3, std::int64_t t4, bool slew_allowed);

void reset_sync(SyncEstimator& est);

// t + round(offset_at(t)) with a model, else none.
std::optional<std::int64_t> controller_time_at(const SyncEstimator& est, std::int64_t t);

// round(best round trip / 2 + fit error), at most 65,534; 0xFFFF while unsynced.
std::uint16_t sync_error_us(const SyncEstimator& est);

// The smallest round trip in the window, none when it is empty.
std::optional<std::int64_t> sync_min_rtt_us(const SyncEstimator& est);

}  // namespace sim
