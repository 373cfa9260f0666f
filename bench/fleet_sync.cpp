// fleet_sync: how closely a fleet of simulated props follows the controller's show time. Runs the
// real controller and N props on a veth link between two network namespaces of its own, with the
// given loss, jitter and clock drift, plays a show, and at fixed instants reads every prop's show
// position and the controller's at that same instant. Prints the sync error (prop minus
// controller) per prop and over the fleet as p50, p99 and maximum of its size, the mean, the drift
// of the mean between the first and the last minute, and the controller's CPU time per second.
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/e2e/lan_show.hpp"

namespace {

using namespace std::chrono_literals;

constexpr std::uint16_t kSyncedUs = 1'000;  // a prop's own error estimate that counts as synced

// The defaults are repeated in brackets in kHelp, so a change here needs the same change there.
struct Args {
  std::size_t props = 50;
  double seconds = 120;
  double loss = 0.0;
  double jitter_ms = 0.0;
  double drift_ppm = 0.0;
  double sample_hz = 10.0;
  double beacon_hz = 10.0;
  std::uint32_t packet_budget = 300;
  std::uint32_t fps = 100;
  std::size_t controller_threads = 2;
  std::size_t prop_threads = 4;
  // One deadline for finding the props and for syncing them, not this long for each.
  double settle_seconds = 120;
  bool per_prop = true;
};

constexpr const char* kHelp = R"(fleet_sync: sync error of N simulated props against the controller.

Usage: fleet_sync [options]
  --props N            props in the fleet (50)
  --seconds S          measuring time after the show starts (120)
  --loss P             datagram loss probability of every prop, 0..1 (0)
  --jitter-ms J        network delay bound of every prop, ms (0)
  --drift-ppm D        clock rate errors spread evenly over -D..+D ppm across the fleet (0)
  --sample-hz H        readings per second (10)
  --beacon-hz H        controller beacon rounds per second (10)
  --packet-budget B    controller unicast copies per second, 0 = unpaced (300)
  --fps F              render rate of every prop (100)
  --controller-threads T   workers of the controller's runtime (2)
  --prop-threads T     workers of the props' runtime (4)
  --settle-seconds S   longest wait for every prop to sync before the show starts (120)
  --fleet-only         print the fleet summary only, no line per prop
  --help               this text

The program makes two network namespaces of its own (it must run as root; it never touches the
namespace it was started in) joined by a veth pair: the controller on 10.77.0.1, the props on
10.77.1.1 upward. No address outside those namespaces is ever used. It stops by itself.
)";

// Returns nothing after printing a message when an argument is unknown, malformed or out of range,
// and main then exits with 2. Asking for help ends the process here with 0.
std::optional<Args> parse(int argc, char** argv) {
  Args a;
  for (int i = 1; i < argc; ++i) {
    const std::string_view k = argv[i];
    // Takes the option's value by moving i onto it. The message below therefore names the value
    // when the value is bad ("--props abc" reports abc), and the option itself when no value
    // follows.
    auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    // Parses each number as a double and requires the whole text to be used, so "10x" fails, as
    // does a negative number. Whole-number fields drop the fraction: "--fps 59.9" gives 59.
    auto num = [&](auto& out) {
      const char* v = value();
      if (v == nullptr) return false;
      char* end = nullptr;
      const double d = std::strtod(v, &end);
      if (end == v || *end != '\0' || d < 0) return false;
      out = static_cast<std::remove_reference_t<decltype(out)>>(d);
      return true;
    };
    bool ok = true;
    if (k == "--help" || k == "-h") {
      std::fputs(kHelp, stdout);
      std::exit(0);
    } else if (k == "--props")
      ok = num(a.props);
    else if (k == "--seconds")
      ok = num(a.seconds);
    else if (k == "--loss")
      ok = num(a.loss);
    else if (k == "--jitter-ms")
      ok = num(a.jitter_ms);
    else if (k == "--drift-ppm")
      ok = num(a.drift_ppm);
    else if (k == "--sample-hz")
      ok = num(a.sample_hz);
    else if (k == "--beacon-hz")
      ok = num(a.beacon_hz);
    else if (k == "--packet-budget")
      ok = num(a.packet_budget);
    else if (k == "--fps")
      ok = num(a.fps);
    else if (k == "--controller-threads")
      ok = num(a.controller_threads);
    else if (k == "--prop-threads")
      ok = num(a.prop_threads);
    else if (k == "--settle-seconds")
      ok = num(a.settle_seconds);
    else if (k == "--fleet-only")
      a.per_prop = false;
    else
      ok = false;
    if (!ok) {
      std::fprintf(stderr, "fleet_sync: bad argument %s (see --help)\n", argv[i]);
      return std::nullopt;
    }
  }
  // Checked after the conversion, so "--fps 0.5", which has become 0, is caught here. sample_hz
  // must be above zero because main divides by it. A packet budget of 0 passes, since it means
  // unpaced.
  if (a.props == 0 || a.props > 5000 || a.loss > 1.0 || a.sample_hz <= 0 || a.seconds <= 0 || a.fps == 0) {
    std::fprintf(stderr, "fleet_sync: out of range (see --help)\n");
    return std::nullopt;
  }
  return a;
}

// CPU time of the listed threads so far, ns (the first field of each thread's schedstat).
std::uint64_t cpu_ns(const std::vector<pid_t>& tids) {
  // The ids must belong to threads of this process, as they are looked up under /proc/self. A
  // thread whose file cannot be read adds nothing to the sum.
  std::uint64_t sum = 0;
  for (pid_t tid : tids) {
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/schedstat");
    std::uint64_t ns = 0;
    if (in >> ns) sum += ns;
  }
  return sum;
}

// Times are in microseconds. With no readings everything stays zero, so n has to be looked at to
// tell that from a perfect result.
struct Stats {
  double p50 = 0, p99 = 0, max = 0, mean = 0;
  std::size_t n = 0;
};

// Percentiles of |error|; the mean keeps its sign.
Stats stats_of(const std::vector<std::int64_t>& errors) {
  Stats s;
  s.n = errors.size();
  if (errors.empty()) return s;
  // Sizes go into a separate list because sorting them must not cost the mean its sign. For errors
  // -300, 100 and 200 the p50 is 200 and the maximum 300, while the mean is 0.
  std::vector<std::int64_t> mag(errors.size());
  double sum = 0;
  for (std::size_t i = 0; i < errors.size(); ++i) {
    mag[i] = errors[i] < 0 ? -errors[i] : errors[i];
    sum += double(errors[i]);
  }
  std::sort(mag.begin(), mag.end());
  // Nearest-rank percentile: the value at rank ceil(q * n), counted from one. With 1,200 readings
  // p99 is rank 1,188, index 1,187. q must be above zero, or the rank would fall below the first
  // element.
  auto at = [&](double q) {
    const std::size_t i =
        std::min(mag.size() - 1, static_cast<std::size_t>(std::ceil(q * double(mag.size())) - 1));
    return double(mag[i]);
  };
  s.p50 = at(0.50);
  s.p99 = at(0.99);
  s.max = double(mag.back());
  s.mean = sum / double(errors.size());
  return s;
}

double mean_of(const std::vector<std::int64_t>& v) {
  double sum = 0;
  for (auto x : v) sum += double(x);
  return v.empty() ? 0.0 : sum / double(v.size());
}

// A prop ready to be measured: it follows this controller and counts itself synced to
// `max_error_us`; where clocks drift, it has also fitted its clock's rate (before that its model
// is one sample's offset, which the drift moves away from, and the measurement is of following,
// not of starting up).
bool ready(const sim::testing::SimPropReading& r, std::uint32_t controller_id, std::uint16_t max_error_us,
           bool need_rate) {
  return r.synced && r.controller_id == controller_id && r.sync_error_us <= max_error_us &&
         (r.rate_fitted || !need_rate);
}

// Judges one snapshot of the fleet and stops at the first prop that is not ready. An empty
// snapshot would count as ready.
bool all_ready(e2e::LanShow& show, std::uint16_t max_error_us, bool need_rate) {
  const std::uint32_t ours = show.controller().controller_id();
  for (const auto& r : show.fleet().snapshot())
    if (!ready(r, ours, max_error_us, need_rate)) return false;
  return true;
}

// One line for every prop that is not yet ready: whom it follows and what its estimator holds, so
// that a run that gives up says why.
void print_unsynced(e2e::LanShow& show, std::uint16_t max_error_us, bool need_rate) {
  const std::uint32_t ours = show.controller().controller_id();
  const auto readings = show.fleet().snapshot();
  std::size_t count = 0;
  for (std::size_t i = 0; i < readings.size(); ++i) {
    const sim::testing::SimPropReading& r = readings[i];
    if (ready(r, ours, max_error_us, need_rate)) continue;
    ++count;
    sim::SyncEstimator est;
    std::size_t outstanding = 0;
    {
      // The estimator is copied under the device's lock and printed after the lock is released, so
      // slow output does not hold up the prop. The copy is newer than the snapshot in readings, so
      // the two may differ a little.
      sim::SimDevice& d = show.fleet().device(i);
      std::lock_guard lock(d.state_mutex);
      est = d.state.sync;
      outstanding = d.state.sync_pending.size();
    }
    const std::string follows = !r.controller             ? "no controller"
                                : r.controller_id == ours ? "this controller"
                                                          : "controller " + std::to_string(r.controller_id);
    // Printed as -1 when the estimator has no best round trip to give.
    const std::optional<std::int64_t> best = sim::sync_min_rtt_us(est);
    // Time between the first and last samples in the fit, in seconds, or zero when the fit is
    // empty.
    const double span_s =
        est.fit_set.empty() ? 0.0 : double(est.fit_set.back().t_mid_us - est.fit_set.front().t_mid_us) / 1e6;
    // The model's rate is a plain ratio, so it is multiplied by a million for display: 0.00002
    // prints as +20.0 ppm. Without a model it prints as 0.
    std::fprintf(stderr,
                 "  unsynced prop %4zu  %-15s  follows %s; error %u us; %llu samples; window %zu, best rtt "
                 "%lld us; fit %zu samples over %.1f s, residual %.0f us, line error %.0f us; model %s, "
                 "rate %+.1f ppm%s; %zu requests outstanding\n",
                 i, net::testing::VethLan::prop_ip(i).to_string().c_str(), follows.c_str(), r.sync_error_us,
                 static_cast<unsigned long long>(est.sample_count), est.window.size(),
                 static_cast<long long>(best.value_or(-1)), est.fit_set.size(), span_s, est.residual_us,
                 est.fit_error_us, est.model ? "yes" : "no", est.model ? est.model->rate * 1e6 : 0.0,
                 est.rate_known ? " (fitted)" : " (not fitted)", outstanding);
  }
  std::fprintf(stderr, "  %zu of %zu props unsynced\n", count, readings.size());
}

}  // namespace

// Runs the phases in a fixed order: start the network, wait until the controller has found the
// props, claim them, wait for sync, play, sample, report, stop. A failure before play returns 1,
// so no figures are printed for a fleet that never settled.
int main(int argc, char** argv) {
  const auto parsed = parse(argc, argv);
  if (!parsed) return 2;
  const Args a = *parsed;

  e2e::LanShowOptions o;
  o.props = a.props;
  o.loss = a.loss;
  o.jitter_ms = a.jitter_ms;
  // Spreads the clock errors in equal steps by prop index. Five props at 20 ppm get -20, -10, 0,
  // +10 and +20. A single prop gets -20, and n is held at 1 there to avoid dividing by zero. The
  // lambda captures by value because d and n end with this block.
  if (a.drift_ppm != 0.0) {
    const double d = a.drift_ppm;
    const double n = double(a.props > 1 ? a.props - 1 : 1);
    o.drift_ppm = [d, n](std::size_t i) { return -d + 2.0 * d * double(i) / n; };
  }
  o.fps = a.fps;
  o.beacon_hz = a.beacon_hz;
  o.packet_budget = a.packet_budget;
  o.controller_threads = a.controller_threads;
  o.prop_threads = a.prop_threads;
  auto started = e2e::LanShow::start(o);
  if (!started) {
    std::fprintf(stderr, "fleet_sync: %s\n", started.error().c_str());
    return 1;
  }
  // Both references point into what started owns, so started has to stay in place until the end of
  // main.
  e2e::LanShow& show = **started;
  controller::Controller& c = show.controller();

  // Fixed before discovery begins, so time spent finding and claiming props is taken from the time
  // left for syncing.
  const auto settle_until =
      std::chrono::steady_clock::now() + std::chrono::duration<double>(a.settle_seconds);
  const auto t0 = std::chrono::steady_clock::now();
  while (controller::controller_devices_snapshot(c).size() < a.props) {
    if (std::chrono::steady_clock::now() > settle_until) {
      std::fprintf(stderr, "fleet_sync: only %zu of %zu props found\n",
                   controller::controller_devices_snapshot(c).size(), a.props);
      return 1;
    }
    std::this_thread::sleep_for(10ms);
  }
  if (auto claimed = show.claim(); !claimed) {
    std::fprintf(stderr, "fleet_sync: claim failed: %s\n", claimed.error().c_str());
    return 1;
  }
  // Synced to within 1 ms by each prop's own estimate, with its rate known where clocks drift (the
  // measurement judges the rest).
  const bool need_rate = a.drift_ppm != 0.0;
  // Polls every 10 ms. On time-out the state of the props still lagging is printed before giving
  // up.
  while (!all_ready(show, kSyncedUs, need_rate)) {
    if (std::chrono::steady_clock::now() > settle_until) {
      std::fprintf(stderr, "fleet_sync: not every prop synced within %.0f s\n", a.settle_seconds);
      print_unsynced(show, kSyncedUs, need_rate);
      return 1;
    }
    std::this_thread::sleep_for(10ms);
  }
  // Counts from the start of discovery, so the reported figure includes finding and claiming the
  // props, not just the clock sync.
  const double sync_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  // Play is given a 200 ms lead and sampling waits 500 ms, which leaves the props about 300 ms of
  // running show before the measurement begins.
  controller::controller_play(c, 0, 200ms);
  std::this_thread::sleep_for(500ms);  // the show starts 200 ms after the play

  const std::vector<pid_t> ctl_threads = show.controller_threads();
  // Baseline taken just before the wall clock starts, so the work of settling is not charged to
  // the run. The props run in this process too, which is why CPU time is summed over the
  // controller's threads alone.
  const std::uint64_t cpu0 = cpu_ns(ctl_threads);
  const auto wall0 = std::chrono::steady_clock::now();
  const auto period = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double>(1.0 / a.sample_hz));
  // The fraction is dropped: 120 s at 10 Hz gives 1,200 readings, and a run shorter than one
  // period gives none.
  const std::size_t samples = static_cast<std::size_t>(a.seconds * a.sample_hz);
  std::vector<std::vector<std::int64_t>> per_prop(a.props);
  std::vector<std::int64_t> all, first_minute, last_minute;
  std::size_t not_playing = 0;
  auto next = wall0;
  for (std::size_t k = 0; k < samples; ++k) {
    // The schedule moves on from the previous due time, not from the current time, so a late
    // reading does not push back the ones after it. After a long stall the overdue readings follow
    // at once.
    next += period;
    std::this_thread::sleep_until(next);
    // One instant serves both sides. The controller's position and the props' are worked out for
    // it, so the time spent walking through the fleet does not show up as sync error.
    const base::MonoInstant at = c.monotonic().now();
    const std::int64_t expected = e2e::controller_position_at(c, at);
    const auto readings = show.fleet().snapshot(at);
    // The reading's scheduled time since sampling began, starting at one period and not at zero.
    const double t = double(k + 1) / a.sample_hz;
    for (std::size_t i = 0; i < readings.size(); ++i) {
      // A prop that is not playing has no position worth comparing. It is counted apart and lowers
      // that prop's n, so it cannot pass for a sync error.
      if (readings[i].transport.mode != sim::SimMode::playing) {
        ++not_playing;
        continue;
      }
      // Positive when the prop is ahead of the controller, negative when it lags.
      const std::int64_t e = readings[i].transport.position_us - expected;
      per_prop[i].push_back(e);
      all.push_back(e);
      // In a 120 s run at 10 Hz the first 600 readings go into one list and the last 600 into the
      // other. Below 120 s the two windows would overlap, so the drift line is left out for such
      // runs.
      if (t <= 60.0) first_minute.push_back(e);
      if (t > a.seconds - 60.0) last_minute.push_back(e);
    }
  }
  const double wall_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
  // The difference of two running totals in nanoseconds, turned into seconds.
  const double cpu_s = double(cpu_ns(ctl_threads) - cpu0) / 1e9;

  std::printf(
      "fleet_sync: %zu props, %.0f s, loss %.3f, jitter %.2f ms, drift +-%.0f ppm, %.0f beacons/s, "
      "budget %u/s, %zu readings each (synced after %.1f s)\n",
      a.props, a.seconds, a.loss, a.jitter_ms, a.drift_ppm, a.beacon_hz, a.packet_budget, samples, sync_s);
  if (a.per_prop) {
    for (std::size_t i = 0; i < a.props; ++i) {
      const Stats s = stats_of(per_prop[i]);
      std::printf("prop %4zu  %-15s  p50 %8.0f us  p99 %8.0f us  max %8.0f us  mean %+9.1f us  n %zu\n", i,
                  net::testing::VethLan::prop_ip(i).to_string().c_str(), s.p50, s.p99, s.max, s.mean, s.n);
    }
  }
  // Percentiles over the pooled readings of all props, not an average of the per-prop figures, so
  // one bad prop can set the fleet's maximum.
  const Stats f = stats_of(all);
  std::printf(
      "fleet      p50 %.0f us  p99 %.0f us  max %.0f us  mean %+.1f us  (%zu readings, %zu not playing)\n",
      f.p50, f.p99, f.max, f.mean, f.n, not_playing);
  if (a.seconds >= 120.0)
    std::printf("drift      mean first minute %+.1f us, last minute %+.1f us, change %+.1f us\n",
                mean_of(first_minute), mean_of(last_minute), mean_of(last_minute) - mean_of(first_minute));
  // Relative to a single core: 1.2 s of CPU in 120 s prints as 1.00%, and several busy threads
  // together can exceed 100%.
  std::printf("controller %.2f%% of one core (%.3f s CPU in %.1f s, %zu threads)\n", 100.0 * cpu_s / wall_s,
              cpu_s, wall_s, ctl_threads.size());
  // Totals read without a baseline, unlike the CPU time, so they also include traffic from before
  // the measurement.
  const auto& n = c.counters();
  std::printf("counters   beacon rounds %llu, copies %llu, sync answers %llu, packets in %llu\n",
              static_cast<unsigned long long>(n.beacons_sent.load()),
              static_cast<unsigned long long>(n.copies_sent.load()),
              static_cast<unsigned long long>(n.sync_requests.load()),
              static_cast<unsigned long long>(n.packets_in.load()));
  // Comes after the report, because the counters are read through the controller that show holds.
  show.stop();
  return 0;
}
