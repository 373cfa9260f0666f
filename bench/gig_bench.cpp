// Preflighting a set list of three shows on 8 simulated props on loopback (real controller, UDP
// and HTTP) against the same three opens and preparations made one after another in the same run,
// last item first as the preflight works. A prop stores one show, so every pass uploads the two
// shows the props do not hold and skips the third, in both variants alike. The counter `ratio` is
// the preflight's median time over the plain sequence's, the two run alternately (target: at
// most 1.15).
//
// The runner's two recurring costs, each against its reference in the same run (medians of
// alternating batches): the run view of a 200-item run as lf://setrun's value against the value
// of the same set list (target: at most 2x), and an idle monitor tick (no run) against the two
// transport snapshots it takes (target: at most 3x).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "core/preflight.hpp"
#include "gig/setlist_preflight.hpp"
#include "gig/setlist_runner.hpp"
#include "gig/tests/preflight_rig.hpp"
#include "records/record.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// The median, which a shared machine's occasional stall does not move.
double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::ranges::sort(v);
  return v[v.size() / 2];
}

boost::asio::awaitable<bool> open_and_prepare_all(std::shared_ptr<core::Core> core,
                                                  std::vector<std::string> ids) {
  for (auto it = ids.rbegin(); it != ids.rend(); ++it) {
    auto opened = co_await gig::open_item_show(core, *it, 0);
    if (!opened) co_return false;
    auto prepared =
        co_await core::prepare_show_on_devices(core, std::nullopt, false, core::device_profile_pusher());
    if (!prepared || prepared->failed != 0) co_return false;
  }
  co_return true;
}

void BM_PreflightAgainstSequentialPrepares(benchmark::State& state) {
  gig::testing::GigSimRig rig({.props = 8});
  if (!rig.core || !rig.fleet || !rig.all_online()) {
    state.SkipWithError("the rig did not start");
    return;
  }
  std::vector<std::string> ids;
  for (std::uint32_t k = 0; k < 3; ++k)
    ids.push_back(rig.import_variant("Show " + std::to_string(k), 20 + k));
  rig.store("set", ids);
  // Both variants start from what the other leaves: the first show on every prop.
  if (!core::testing::block_on_strand(rig.rt, open_and_prepare_all(rig.core, ids))) {
    state.SkipWithError("warm-up prepare failed");
    return;
  }
  std::vector<double> preflight_s;
  std::vector<double> sequential_s;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    const auto result = rig.preflight("set");
    const auto t1 = Clock::now();
    if (!result || !result->ok) {
      state.SkipWithError("preflight not ok");
      return;
    }
    const bool ok = core::testing::block_on_strand(rig.rt, open_and_prepare_all(rig.core, ids));
    const auto t2 = Clock::now();
    if (!ok) {
      state.SkipWithError("sequential prepare failed");
      return;
    }
    preflight_s.push_back(std::chrono::duration<double>(t1 - t0).count());
    sequential_s.push_back(std::chrono::duration<double>(t2 - t1).count());
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
  }
  const double preflight = median(preflight_s);
  const double sequential = median(sequential_s);
  state.counters["preflight_ms"] = 1000 * preflight;
  state.counters["sequential_ms"] = 1000 * sequential;
  state.counters["ratio"] = sequential > 0 ? preflight / sequential : 0;
}
BENCHMARK(BM_PreflightAgainstSequentialPrepares)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(40);

// Runs `a` and `b` in alternating batches of `batch` calls; the medians per call, in ns.
template <class A, class B>
std::pair<double, double> alternate(benchmark::State& state, std::size_t batch, A a, B b) {
  std::vector<double> a_ns;
  std::vector<double> b_ns;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    for (std::size_t i = 0; i < batch; ++i) a();
    const auto t1 = Clock::now();
    for (std::size_t i = 0; i < batch; ++i) b();
    const auto t2 = Clock::now();
    a_ns.push_back(std::chrono::duration<double, std::nano>(t1 - t0).count() / static_cast<double>(batch));
    b_ns.push_back(std::chrono::duration<double, std::nano>(t2 - t1).count() / static_cast<double>(batch));
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
  }
  return {median(a_ns), median(b_ns)};
}

void BM_RunViewOf200ItemsAgainstTheSetList(benchmark::State& state) {
  gig::testing::GigSimRig rig({.props = 0});
  if (!rig.core) {
    state.SkipWithError("the rig did not start");
    return;
  }
  std::vector<std::string> shows;
  for (std::uint32_t k = 0; k < 3; ++k)
    shows.push_back(rig.import(gig::testing::variant_show("Show " + std::to_string(k), 30 + k, {""}),
                               std::to_string(k) + ".lfshow"));
  std::vector<std::string> ids;
  for (std::size_t i = 0; i < 200; ++i) ids.push_back(shows[i % 3]);
  const gig::SetList set = rig.store("long", ids);
  {
    std::lock_guard lock(rig.gig->run_mutex);
    rig.gig->run = gig::new_run(set, 100, ++rig.gig->run_generation);
    rig.gig->run->phase = gig::RunPhase::ready;
    for (std::size_t i = 0; i < 100; ++i) gig::mark_done(*rig.gig->run, i);
  }
  const auto [view_ns, set_ns] = alternate(
      state, 50,
      [&] {
        const auto view = gig::setlist_run_view(*rig.core);
        benchmark::DoNotOptimize(records::to_value(*view));
      },
      [&] { benchmark::DoNotOptimize(records::to_value(set)); });
  state.counters["view_us"] = view_ns / 1000;
  state.counters["setlist_us"] = set_ns / 1000;
  state.counters["ratio"] = set_ns > 0 ? view_ns / set_ns : 0;
}
BENCHMARK(BM_RunViewOf200ItemsAgainstTheSetList)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(40);

void BM_IdleMonitorTickAgainstTwoTransportSnapshots(benchmark::State& state) {
  gig::testing::GigSimRig rig({.props = 0});
  if (!rig.core) {
    state.SkipWithError("the rig did not start");
    return;
  }
  std::uint64_t tick = 0;
  const auto [tick_ns, snapshots_ns] = alternate(
      state, 1000, [&] { gig::setlist_monitor(rig.core, ++tick, rig.rt.executor()); },
      [&] {
        benchmark::DoNotOptimize(gig::transport_now(*rig.core));
        benchmark::DoNotOptimize(gig::transport_now(*rig.core));
      });
  state.counters["tick_ns"] = tick_ns;
  state.counters["snapshots_ns"] = snapshots_ns;
  state.counters["ratio"] = snapshots_ns > 0 ? tick_ns / snapshots_ns : 0;
}
BENCHMARK(BM_IdleMonitorTickAgainstTwoTransportSnapshots)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(40);

}  // namespace
