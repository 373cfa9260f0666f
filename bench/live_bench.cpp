// The jam runtime's hot paths beside references measured in the same run. Run it inside
// `unshare -n`.
//
// BM_JamPerPropRound200KeyedProps: one per-prop beacon round while a lane plays its own scene,
// 200 props each with its own values and key; the reference is 200 plain encodes and tags of the
// same beacon. Counter ratio = round time / reference time (target below 1.5).
//
// BM_JamLaunchToApply: a launch with no quantize until the tick thread has applied it (the lane's
// first per-prop round), beside a bare thread at the tick's priority woken from the same timed
// condition-variable wait; the two samples taken in turn, in alternating order, after the same
// rest. Counter ratio = median launch-to-apply / median bare wake (target below 3);
// launch_to_wake_us is the part until the tick's wait ended.
//
// BM_JamSwitchLateness300Bpm16Lanes: 50 beat-quantized switches at 300 bpm with 16 lanes over 200
// props; the lateness of each apply (the first round sent at or after the switch instant), beside
// a bare thread at the tick's priority waiting for the same instants at the same time the same way
// (timed wait until 2 ms before, then yields). Lateness is read to the nanosecond on the
// controller's monotonic clock, from the moment controller time reaches the instant. Counters
// p50_ratio and p99_ratio; p50/p99_wake_late_us are the tick's own wake-ups against the same
// instants. Run as 5 repetitions of the 50 switches, each with its own rig, tick and reference;
// the targets (below 2) are on the median row's ratios, and each repetition's row shows its own.
// The p99 of 50 samples is the largest one, and now and then either thread misses an instant by
// tens of µs to ms with none of its own work in the way: its (virtual) processor not run, or its
// wake-up held behind another process's kernel work on a kernel running without preemption. One
// such stall decides a repetition's p99_ratio, either way; the median over repetitions does not
// rest on one.
//
// BM_ArtNetDmxCycle/64 and /512, BM_SacnDataCycle/64 and /512: one DMX cycle of a sender set up
// for 44 Hz with that many full universes stored, sent over its own UDP socket to a loopback
// receiver, beside plain sendto calls of the same prebuilt datagrams on the same socket; at 44
// cycles a second, cycle and reference taking turns in the same run. Counters ratio = cycle time / reference
// time (target below 1.3) and share_44hz = the cycle's part of the 1/44 s period.
//
// BM_OscFeedbackRound64Subscribers: one OSC feedback round (the status messages built from the
// host, encoded and sent) to 64 loopback subscribers, beside plain sendto calls of the same
// encoded packets to the same subscribers on the same socket, taking turns at the feedback's
// 10 Hz. Counter ratio (target below 1.3).
//
// BM_OscFullDatagramWalkParseLog: an 8192-byte bundle of small control messages walked, each
// message parsed into its command and recorded in the listener's log, beside liblo decoding the
// same messages alone (lo_message_deserialise of each element), in alternating order. Counters
// ratio (target below 3) and messages; report_ratio is the log task's later work on the same
// records (each one's `lf://osc` value) against the same reference.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdlib>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <pthread.h>
#include <sched.h>
#include <sys/socket.h>

#include <lo/lo.h>

#include "base/clock.hpp"
#include "bench/prop_fleet.hpp"
#include "controller/controller.hpp"
#include "live/artnet_sender.hpp"
#include "live/artnet_wire.hpp"
#include "live/jam_runtime.hpp"
#include "live/osc_codec.hpp"
#include "live/osc_log_entry.hpp"
#include "live/osc_server.hpp"
#include "live/osc_state.hpp"
#include "live/sacn_sender.hpp"
#include "net/sockaddr.hpp"
#include "net/udp_socket.hpp"
#include "proto/auth.hpp"
#include "runtime/runtime.hpp"

namespace {

using namespace std::chrono_literals;

constexpr int kProps = 200;

using bench::DropSink;

struct Rig {
  base::FakeMonotonicClock fake{100'000'000'000};
  std::shared_ptr<DropSink> sink = std::make_shared<DropSink>();
  controller::ControllerHandle c;

  explicit Rig(const base::MonotonicClock* clock) {
    if (clock == nullptr) clock = &fake;
    controller::ControllerConfig config;
    config.broadcast = false;
    controller::IdentityEnv ienv;
    ienv.monotonic = clock;
    config.identity = controller::new_controller_identity(ienv);
    controller::ControllerEnv env;
    env.sink = sink;
    env.monotonic = clock;
    c = controller::make_controller(std::move(config), std::move(env));
    for (int i = 0; i < kProps; ++i) {
      proto::Hello h;
      h.mac = bench::fleet_mac(i);
      h.name = "prop";
      {
        std::lock_guard lock(c->device_table_mutex);
        c->device_table.upsert_device_from_discovery(h, bench::fleet_endpoint(i), 1, clock->now());
      }
      controller::controller_set_device_key(*c, h.mac, bench::fleet_key(static_cast<std::uint8_t>(i)));
    }
    if (!controller::controller_claim(*c, false)) std::abort();
  }
};

void BM_JamPerPropRound200KeyedProps(benchmark::State& state) {
  Rig rig(nullptr);
  rig.c->set_jam_fanout(live::make_jam_device_fanout());
  std::vector<std::pair<proto::MacAddress, controller::JamValues>> lane;
  for (int i = 0; i < kProps; i += 2)
    lane.emplace_back(bench::fleet_mac(i), controller::JamValues{5, 8000, 16000, 40000, false});
  controller::controller_apply_timeline(
      *rig.c, controller::JamTimeline{controller::JamValues{rig.c->now_us(), 0, 8000, 65535, false}, lane});

  // The reference: 200 plain encodes and tags of the same beacon.
  proto::Beacon beacon;
  beacon.state = proto::TransportState::play;
  beacon.ownership = proto::BeaconOwnership{proto::kCtrlActive, 100, 1, 3000};
  constexpr int kReferenceRounds = 200;
  const auto ref_start = std::chrono::steady_clock::now();
  for (int r = 0; r < kReferenceRounds; ++r) {
    for (int i = 0; i < kProps; ++i) {
      auto bytes = proto::encode_and_tag_datagram(proto::Packet{beacon, 1, rig.c->controller_id(), 0},
                                                  bench::fleet_key(static_cast<std::uint8_t>(i)));
      benchmark::DoNotOptimize(bytes);
    }
  }
  const double reference_ns =
      std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - ref_start).count() /
      kReferenceRounds;

  const std::uint64_t before = rig.sink->copies.load();
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) controller::send_beacon_round(*rig.c);
  const double round_ns =
      std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() /
      static_cast<double>(state.iterations());
  state.counters["copies_per_round"] =
      static_cast<double>(rig.sink->copies.load() - before) / static_cast<double>(state.iterations());
  state.counters["reference_us"] = reference_ns / 1000;
  state.counters["ratio"] = round_ns / reference_ns;
}
BENCHMARK(BM_JamPerPropRound200KeyedProps)->Unit(benchmark::kMicrosecond);

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

std::int64_t steady_ns() {
  return std::chrono::steady_clock::now().time_since_epoch().count();
}

// The priority the tick thread asks for (real time when the system grants it).
void raise_like_the_tick() {
  sched_param param{};
  param.sched_priority = sched_get_priority_min(SCHED_FIFO);
  (void)pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
}

// The reference for a launch: a bare thread at the tick's priority, in a timed wait on a
// condition variable for a flag as the tick waits for its wake flag; woken by a notify, it stamps
// the time it runs.
class BareWaker {
 public:
  BareWaker() {
    thread_ = std::jthread([this](std::stop_token stop) {
      raise_like_the_tick();
      std::unique_lock lock(m_);
      while (!stop.stop_requested()) {
        cv_.wait_for(lock, std::chrono::milliseconds(200), [&] { return flag_ || stop.stop_requested(); });
        if (!flag_) continue;
        flag_ = false;
        woke_ns_.store(steady_ns());
      }
    });
  }
  ~BareWaker() {
    thread_.request_stop();
    cv_.notify_all();
  }
  // One wake: the time from before the notify until the thread ran, waited for as a launch is.
  double wake_ns() {
    woke_ns_.store(0);
    const std::int64_t t0 = steady_ns();
    {
      std::lock_guard lock(m_);
      flag_ = true;
    }
    cv_.notify_all();
    while (woke_ns_.load() == 0) std::this_thread::yield();
    return static_cast<double>(woke_ns_.load() - t0);
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool flag_ = false;
  std::atomic<std::int64_t> woke_ns_{0};
  std::jthread thread_;
};

// Instants in order, appended by the threads under measurement and searched by the benchmark's
// thread. Readers take no lock: a reader descheduled while holding one would hold up the tick
// thread that appends (at real-time priority behind a normal one), which is the benchmark's
// delay, not the tick's. Appends are serialised among themselves only.
class InstantLog {
 public:
  void add(std::int64_t t) {
    std::lock_guard lock(append_);
    const std::size_t n = size_.load(std::memory_order_relaxed);
    if (n == times_.size()) std::abort();  // sized for every benchmark here
    times_[n] = t;
    size_.store(n + 1, std::memory_order_release);
  }
  // The first instant at or after `t`, once there is one.
  std::int64_t first_from(std::int64_t t) const {
    for (;;) {
      const auto end = times_.begin() + static_cast<std::ptrdiff_t>(size_.load(std::memory_order_acquire));
      const auto it = std::lower_bound(times_.begin(), end, t);
      if (it != end) return *it;
      std::this_thread::yield();
    }
  }

 private:
  std::mutex append_;
  std::vector<std::int64_t> times_ = std::vector<std::int64_t>(1 << 16);
  std::atomic<std::size_t> size_{0};
};

// The controller's own monotonic clock, in ns.
std::int64_t monotonic_ns() {
  return base::system_monotonic_clock().now().time_since_epoch().count();
}

// The moment, on the controller's monotonic clock, when controller time reaches `at_us`: the
// first moment a reading of controller time can find the instant come. Lateness is measured from
// there to the nanosecond, though controller time itself counts whole microseconds.
std::int64_t instant_ns(const controller::Controller& c, std::int64_t at_us) {
  const controller::ControllerClock& clock = c.clock();
  return base::add_us(clock.base_instant, at_us - clock.base_us).time_since_epoch().count();
}

// Which clock a stamp reads: the steady clock, or the controller's monotonic clock. Each
// benchmark reads the one clock its reference reads, and nothing else before the stamp.
enum class StampClock { steady_ns, monotonic_ns };

std::int64_t stamp_now(StampClock clock) {
  return clock == StampClock::steady_ns ? steady_ns() : monotonic_ns();
}

// The program's fan-out, stamping every round it sends as the first thing of the round's
// fan-out. Its rehearsal goes through the same body, so that the wrapper's own code adds no cold
// fetch to what it measures.
class CountingFanout final : public controller::JamFanout {
 public:
  explicit CountingFanout(StampClock clock) : clock_(clock) {}
  bool fan_out(controller::Controller& c, const proto::Beacon& content,
               const std::optional<controller::TransitionPlan>& plan,
               const controller::DeviceValueMap& values) override {
    return run(c, content, plan, values, false);
  }
  void rehearse(controller::Controller& c, const proto::Beacon& content,
                const std::optional<controller::TransitionPlan>& plan,
                const controller::DeviceValueMap& values) override {
    (void)run(c, content, plan, values, true);
  }
  InstantLog rounds;

 private:
  [[gnu::noinline]] bool run(controller::Controller& c, const proto::Beacon& content,
                             const std::optional<controller::TransitionPlan>& plan,
                             const controller::DeviceValueMap& values, bool rehearsal) {
    if (rehearsal) {
      live::jam_device_fanout_rehearse(c, content, plan, values);
      return false;
    }
    rounds.add(stamp_now(clock_));
    return live::jam_device_fanout(c, content, plan, values);
  }
  const StampClock clock_;
};

// The program's waiter, stamping the moment each wait ends (when the tick's turn begins): in
// steady time one clock read after it; on the controller's monotonic clock the moment controller
// time reached the waiter's own reading that ended the wait (to that reading's microsecond). The
// stamp is logged when the next wait begins.
class StampingWaiter final : public live::JamTickWaiter {
 public:
  explicit StampingWaiter(StampClock clock) : clock_(clock) {}
  std::int64_t wait(live::JamEngineShared& s, std::int64_t deadline,
                    const live::JamTickApproach& approach) override {
    if (last_) woke.add(*last_);
    const std::int64_t now = inner_->wait(s, deadline, approach);
    last_ = clock_ == StampClock::steady_ns ? steady_ns() : instant_ns(*s.controller, now);
    return now;
  }
  InstantLog woke;

 private:
  const StampClock clock_;
  std::optional<std::int64_t> last_;  // the tick thread's own
  std::shared_ptr<live::JamTickWaiter> inner_ = live::system_jam_tick_waiter();
};

void BM_JamLaunchToApply(benchmark::State& state) {
  Rig rig(&base::system_monotonic_clock());
  live::JamConfig config;
  live::JamScene a{"a", "a", {}, 0, 8000, 2, 0, live::FollowAction::none};
  live::JamScene b{"b", "b", {}, 8000, 16000, 2, 0, live::FollowAction::none};
  config.scenes = {a, b};
  config.seed = 1;
  live::JamLane lane{"L", "L", {bench::fleet_mac(0)}};
  config.lanes = {lane};
  auto waiter = std::make_shared<StampingWaiter>(StampClock::steady_ns);
  auto handle = live::start_jam_engine(rig.c, config, live::JamStartOptions{waiter, {}});
  if (!handle) std::abort();
  auto fanout = std::make_shared<CountingFanout>(StampClock::steady_ns);
  rig.c->set_jam_fanout(fanout);  // the same rounds, timed at the lane's first per-prop round
  (void)live::jam_launch_scene(**handle, std::nullopt, "a", live::Quantize::none);
  BareWaker bare;
  std::vector<double> launches, wakes, bares;
  int i = 0;
  auto launch = [&] {
    const std::int64_t t0 = steady_ns();
    (void)live::jam_launch_scene(**handle, "L", (i++ % 2) ? "a" : "b", live::Quantize::none);
    launches.push_back(static_cast<double>(fanout->rounds.first_from(t0) - t0));
    wakes.push_back(static_cast<double>(waiter->woke.first_from(t0) - t0));
  };
  for (auto _ : state) {
    // Each sample after the same rest, the launch and the bare wake in alternating order.
    std::this_thread::sleep_for(2ms);
    if (i % 2) {
      launch();
      std::this_thread::sleep_for(2ms);
      bares.push_back(bare.wake_ns());
    } else {
      bares.push_back(bare.wake_ns());
      std::this_thread::sleep_for(2ms);
      launch();
    }
  }
  state.counters["launch_to_apply_us"] = median(launches) / 1000;
  state.counters["launch_to_wake_us"] = median(wakes) / 1000;
  state.counters["bare_wake_us"] = median(bares) / 1000;
  state.counters["ratio"] = median(launches) / median(bares);
  live::stop_jam_engine(**handle);
}
BENCHMARK(BM_JamLaunchToApply)->Unit(benchmark::kMicrosecond)->Iterations(200);

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  if (v.empty()) return 0;
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

// The reference for a switch: a bare thread at the tick's priority that waits for the same
// instant (controller time) the same way the tick does: a timed wait on a condition variable until
// kJamSpinUs before it, then processor yields; its lateness is the time from the instant until the
// one clock read it stamps its end with, as the tick's round does.
class BareInstantWaiter {
 public:
  explicit BareInstantWaiter(const controller::Controller& c) : c_(c) {
    thread_ = std::jthread([this](std::stop_token stop) {
      raise_like_the_tick();
      while (!stop.stop_requested()) {
        std::int64_t at = 0;
        {
          std::unique_lock lock(m_);
          cv_.wait(lock, [&] { return at_.has_value() || stop.stop_requested(); });
          if (!at_) continue;
          at = *at_;
          at_.reset();
        }
        wait_until(at);
        const std::int64_t end = monotonic_ns();  // the stamp first, as the tick's round reads it
        late_ns_.store(end - instant_ns(c_, at));
      }
    });
  }
  ~BareInstantWaiter() {
    thread_.request_stop();
    cv_.notify_all();
  }
  void start(std::int64_t at) {
    late_ns_.store(kPending);
    {
      std::lock_guard lock(m_);
      at_ = at;
    }
    cv_.notify_all();
  }
  // The lateness of the instant last started (ns), once it has come.
  std::int64_t lateness_ns() const {
    while (late_ns_.load() == kPending) std::this_thread::yield();
    return late_ns_.load();
  }

 private:
  void wait_until(std::int64_t at) {
    std::mutex m;
    std::condition_variable cv;
    for (;;) {
      const std::int64_t remaining = at - c_.now_us();
      if (remaining <= 0) return;
      if (remaining <= live::kJamSpinUs) {
        sched_yield();
        continue;
      }
      std::unique_lock lock(m);
      cv.wait_for(lock, std::chrono::milliseconds((remaining - live::kJamSpinUs + 999) / 1000));
    }
  }

  const controller::Controller& c_;
  std::mutex m_;
  std::condition_variable cv_;
  std::optional<std::int64_t> at_;
  static constexpr std::int64_t kPending = std::numeric_limits<std::int64_t>::min();
  std::atomic<std::int64_t> late_ns_{0};
  std::jthread thread_;
};

void BM_JamSwitchLateness300Bpm16Lanes(benchmark::State& state) {
  constexpr int kLanes = 16;
  constexpr int kSwitches = 50;
  Rig rig(&base::system_monotonic_clock());
  live::JamConfig config;
  config.scenes = {live::JamScene{"a", "a", {}, 0, 8000, 2, 0, live::FollowAction::none},
                   live::JamScene{"b", "b", {}, 8000, 16000, 2, 0, live::FollowAction::none}};
  config.seed = 1;
  config.bpm = 300;
  for (int l = 0; l < kLanes; ++l) {
    live::JamLane lane{"L" + std::to_string(l), "lane", {}};
    for (int i = l; i < kProps; i += kLanes) lane.devices.push_back(bench::fleet_mac(i));
    config.lanes.push_back(lane);
  }
  auto waiter = std::make_shared<StampingWaiter>(StampClock::monotonic_ns);
  auto handle = live::start_jam_engine(rig.c, config, live::JamStartOptions{waiter, {}});
  if (!handle) std::abort();
  auto rounds = std::make_shared<CountingFanout>(StampClock::monotonic_ns);
  rig.c->set_jam_fanout(rounds);
  (void)live::jam_launch_scene(**handle, std::nullopt, "a", live::Quantize::none);
  BareInstantWaiter bare(*rig.c);
  // One instant first, not counted, so that no sample of the reference carries its thread's first run.
  bare.start(rig.c->now_us() + 5000);
  (void)bare.lateness_ns();
  std::vector<double> late, woke, bares;
  for (auto _ : state) {
    for (int k = 0; k < kSwitches; ++k) {
      const auto at = live::jam_launch_scene(**handle, "L" + std::to_string(k % kLanes),
                                             (k / kLanes) % 2 ? "a" : "b", live::Quantize::beat);
      if (!at) std::abort();
      bare.start(*at);  // the same instant, waited for beside the tick
      const std::int64_t instant = instant_ns(*rig.c, *at);
      late.push_back(static_cast<double>(rounds->rounds.first_from(instant) - instant) / 1000);
      woke.push_back(static_cast<double>(waiter->woke.first_from(instant) - instant) / 1000);
      bares.push_back(static_cast<double>(bare.lateness_ns()) / 1000);
    }
  }
  state.counters["p50_late_us"] = percentile(late, 0.5);
  state.counters["p99_late_us"] = percentile(late, 0.99);
  state.counters["p50_wake_late_us"] = percentile(woke, 0.5);
  state.counters["p99_wake_late_us"] = percentile(woke, 0.99);
  state.counters["p50_bare_us"] = percentile(bares, 0.5);
  state.counters["p99_bare_us"] = percentile(bares, 0.99);
  state.counters["p50_ratio"] = percentile(late, 0.5) / std::max(0.001, percentile(bares, 0.5));
  state.counters["p99_ratio"] = percentile(late, 0.99) / std::max(0.001, percentile(bares, 0.99));
  live::stop_jam_engine(**handle);
}
BENCHMARK(BM_JamSwitchLateness300Bpm16Lanes)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5);

}  // namespace

namespace {

// A loopback receiver nobody reads: the kernel drops what does not fit, the same for both sides.
struct DmxBenchTarget {
  net::UdpSocket socket;
  net::SocketAddress address;
  DmxBenchTarget() {
    auto s = net::open_udp_socket(net::SocketAddress::v4(net::Ipv4Address::loopback(), 0), false);
    if (!s) std::abort();
    socket = std::move(*s);
    address = *socket.local_address();
  }
};

std::vector<std::uint8_t> full_universe(int u) {
  std::vector<std::uint8_t> data(512);
  for (std::size_t i = 0; i < data.size(); ++i)
    data[i] = static_cast<std::uint8_t>(i + static_cast<std::size_t>(u));
  return data;
}

// Times `cycle` and `reference` at `rate` Hz, each in a period of its own (so that the loopback
// has delivered one burst before the next starts), and in alternating order; reports the ratio of
// their sums and answers the cycle's total time.
template <class Cycle, class Reference>
double run_alternating(benchmark::State& state, double rate, Cycle&& cycle, Reference&& reference) {
  using clock = std::chrono::steady_clock;
  const auto period = std::chrono::duration_cast<clock::duration>(std::chrono::duration<double>(1.0 / rate));
  clock::duration in_cycle{}, in_reference{};
  auto next = clock::now();
  auto timed = [&](auto&& f) {
    next += period;
    const auto t0 = clock::now();
    f();
    const auto d = clock::now() - t0;
    std::this_thread::sleep_until(next);
    return d;
  };
  bool cycle_first = true;
  for (auto _ : state) {
    clock::duration c{}, r{};
    if (cycle_first) {
      c = timed(cycle);
      r = timed(reference);
    } else {
      r = timed(reference);
      c = timed(cycle);
    }
    cycle_first = !cycle_first;
    in_cycle += c;
    in_reference += r;
    state.SetIterationTime(std::chrono::duration<double>(c).count());
  }
  const double c = std::chrono::duration<double>(in_cycle).count();
  const double r = std::chrono::duration<double>(in_reference).count();
  state.counters["ratio"] = r > 0 ? c / r : 0;
  return c;
}

template <class Cycle, class Reference>
void run_dmx_cycles(benchmark::State& state, Cycle&& cycle, Reference&& reference) {
  const double c = run_alternating(state, 44, cycle, reference);
  state.counters["share_44hz"] = c / static_cast<double>(state.iterations()) * 44.0;
  state.counters["universes"] = static_cast<double>(state.range(0));
}

void send_prebuilt(int fd, const std::vector<std::vector<std::uint8_t>>& packets,
                   const std::vector<net::RawAddress>& to) {
  for (std::size_t i = 0; i < packets.size(); ++i)
    (void)::sendto(fd, packets[i].data(), packets[i].size(), MSG_DONTWAIT | MSG_NOSIGNAL, to[i].get(),
                   to[i].length);
}

void BM_ArtNetDmxCycle(benchmark::State& state) {
  const int universes = static_cast<int>(state.range(0));
  DmxBenchTarget target;
  runtime::ManualTimerClock clock;  // the sender's own task sends its first tick only
  runtime::Runtime tasks(1);
  auto socket = net::open_udp_socket(net::SocketAddress::v4(net::Ipv4Address::any(), 0), false);
  if (!socket) std::abort();
  auto sink = std::make_shared<live::UdpDatagramSink>(std::move(*socket));
  live::ArtNetSenderConfig config{target.address};
  config.rate = 44;
  const auto sender = live::artnet_start_sender(tasks, clock, config, nullptr, sink);
  std::vector<std::vector<std::uint8_t>> packets;
  for (int u = 0; u < universes; ++u) {
    const auto data = full_universe(u);
    live::artnet_set_universe_data(sender, static_cast<std::uint16_t>(u), data);
    packets.push_back(live::artnet_build_dmx(1, static_cast<std::uint16_t>(u), data));
  }
  const std::vector<net::RawAddress> to(packets.size(), net::to_raw(target.address));
  run_dmx_cycles(
      state, [&] { live::artnet_send_dmx(sender); },
      [&] { send_prebuilt(sink->native_handle(), packets, to); });
  sender.stop();
}
BENCHMARK(BM_ArtNetDmxCycle)
    ->Arg(64)
    ->Arg(512)
    ->UseManualTime()
    ->Iterations(100)
    ->Unit(benchmark::kMicrosecond);

void BM_SacnDataCycle(benchmark::State& state) {
  const int universes = static_cast<int>(state.range(0));
  DmxBenchTarget target;
  runtime::ManualTimerClock clock;
  runtime::Runtime tasks(1);
  auto socket = net::open_udp_socket(net::SocketAddress::v4(net::Ipv4Address::any(), 0), false);
  if (!socket) std::abort();
  auto sink = std::make_shared<live::UdpDatagramSink>(std::move(*socket));
  live::SacnSenderConfig config;
  config.source_name = "Lumaforge Stagehand";
  config.unicast_target = target.address;
  config.multicast = false;
  config.rate = 44;
  const auto sender = live::sacn_start_sender(tasks, clock, config, sink);
  std::vector<std::vector<std::uint8_t>> packets;
  for (int u = 1; u <= universes; ++u) {
    const auto data = full_universe(u);
    live::sacn_set_universe_data(sender, static_cast<std::uint16_t>(u), data);
    packets.push_back(live::sacn_build_data_packet(
        {config.cid, config.source_name, 100, 0, 0, static_cast<std::uint16_t>(u)}, data));
  }
  const std::vector<net::RawAddress> to(packets.size(), net::to_raw(target.address));
  run_dmx_cycles(
      state, [&] { live::sacn_send_data(sender, 0); },
      [&] { send_prebuilt(sink->native_handle(), packets, to); });
  sender.stop();
}
BENCHMARK(BM_SacnDataCycle)
    ->Arg(64)
    ->Arg(512)
    ->UseManualTime()
    ->Iterations(100)
    ->Unit(benchmark::kMicrosecond);

// A playing show with a cue, a loop and a running set list: every feedback message is sent.
class BenchShowHost : public live::GigHost {
 public:
  live::TransportSnapshot transport_snapshot() override {
    return {83'400'000, live::TransportState::playing, false};
  }
  bool execute(const live::OscCommand&) override { return true; }
  net::Ipv4Address interface_addr() override { return net::Ipv4Address::any(); }
  std::vector<live::OscMessage> setlist_feedback() override {
    return {{"/lf/status/show", {std::string("Fire Circle")}},
            {"/lf/status/setlist", {std::int32_t{2}, std::int32_t{7}}}};
  }
  live::GigStateSnapshot state_snapshot() override {
    live::GigStateSnapshot s;
    s.master = 0.8;
    s.loop = live::LoopRegion{60'000, 120'000};
    s.show_name = "Fire Circle";
    s.show_duration_ms = 240'000;
    for (int i = 0; i < 12; ++i)
      s.info.markers.push_back({fmt::format("Cue {}", i + 1), static_cast<double>(i) * 20'000});
    return s;
  }
  void emit(std::string_view, const nlohmann::json&) override {}
};

void BM_OscFeedbackRound64Subscribers(benchmark::State& state) {
  std::vector<std::unique_ptr<DmxBenchTarget>> receivers;
  std::vector<net::SocketAddress> targets;
  for (int i = 0; i < 64; ++i) {
    receivers.push_back(std::make_unique<DmxBenchTarget>());
    targets.push_back(receivers.back()->address);
  }
  auto socket = net::open_udp_socket(net::SocketAddress::v4(net::Ipv4Address::loopback(), 0), false);
  if (!socket) std::abort();
  BenchShowHost host;
  live::TimecodeOutStatus timecode;
  std::vector<std::vector<std::uint8_t>> packets;
  for (const auto& m : live::build_osc_feedback_messages(host, timecode))
    packets.push_back(live::encode_osc_message(m));
  std::vector<std::vector<std::uint8_t>> each;
  std::vector<net::RawAddress> to;
  for (const auto& p : packets)
    for (const auto& t : targets) {
      each.push_back(p);
      to.push_back(net::to_raw(t));
    }
  const int fd = socket->native_handle();
  run_alternating(
      state, 10, [&] { live::send_osc_feedback_round(host, timecode, fd, targets); },
      [&] { send_prebuilt(fd, each, to); });
  state.counters["packets"] = static_cast<double>(each.size());
}
BENCHMARK(BM_OscFeedbackRound64Subscribers)->UseManualTime()->Iterations(60)->Unit(benchmark::kMicrosecond);

void BM_OscFullDatagramWalkParseLog(benchmark::State& state) {
  const std::vector<live::OscMessage> kinds = {
      {"/lf/go", {}},
      {"/lf/seek", {5000.0f}},
      {"/lf/master", {0.75f}},
      {"/lf/cue", {std::string("Chorus 2")}},
      {"/lf/blackout", {std::int32_t{1}}},
  };
  // As many messages as fit in one 8192-byte bundle, each a bundle element of its own.
  std::vector<live::OscMessage> messages;
  std::size_t size = 16;  // "#bundle" and the time tag
  for (std::size_t i = 0;; ++i) {
    const auto& m = kinds[i % kinds.size()];
    const std::size_t element = 4 + live::encode_osc_message(m).size();
    if (size + element > live::kOscDatagramMax) break;
    size += element;
    messages.push_back(m);
  }
  const auto datagram = live::encode_osc_bundle(messages);
  std::vector<std::pair<std::size_t, std::size_t>> elements;  // offset and length of each message
  for (std::size_t at = 16; at + 4 <= datagram.size();) {
    const std::size_t n = (std::size_t{datagram[at]} << 24) | (std::size_t{datagram[at + 1]} << 16) |
                          (std::size_t{datagram[at + 2]} << 8) | std::size_t{datagram[at + 3]};
    elements.emplace_back(at + 4, n);
    at += 4 + n;
  }
  if (elements.size() != messages.size()) std::abort();
  std::vector<std::uint8_t> scratch = datagram;  // liblo's reader takes a mutable pointer
  const net::SocketAddress from{net::Ipv4Address{{192, 168, 1, 20}}, 53000};

  using clock = std::chrono::steady_clock;
  clock::duration ours{}, reference{}, reporting{};
  live::OscLog log;
  // What the listener does with a datagram: walk it, parse each message and record it in the log.
  auto walk_parse_log = [&] {
    auto walked = live::walk_osc_packet(datagram);
    if (!walked) std::abort();
    std::vector<live::OscHandled> handled;
    handled.reserve(walked->size());
    for (auto& m : *walked) {
      auto command = live::parse_osc_command(m);
      handled.push_back(live::OscHandled{from, std::move(m), std::move(command), false});
    }
    (void)log.append(std::move(handled));
  };
  // What the log task does with them afterwards: each record's `lf://osc` value.
  auto report = [&] {
    const auto taken = log.take();
    if (taken.records.size() != messages.size() || taken.dropped != 0) std::abort();
    for (const auto& h : taken.records) {
      auto value = records::to_value(live::osc_log_entry_of(h));
      benchmark::DoNotOptimize(value);
    }
  };
  auto liblo_alone = [&] {
    for (const auto& [offset, length] : elements) {
      int result = 0;
      lo_message m = lo_message_deserialise(scratch.data() + offset, length, &result);
      if (m == nullptr) std::abort();
      benchmark::DoNotOptimize(m);
      lo_message_free(m);
    }
  };
  bool ours_first = true;
  for (auto _ : state) {
    const auto t0 = clock::now();
    if (ours_first)
      walk_parse_log();
    else
      liblo_alone();
    const auto t1 = clock::now();
    if (ours_first)
      liblo_alone();
    else
      walk_parse_log();
    const auto t2 = clock::now();
    ours += ours_first ? t1 - t0 : t2 - t1;
    reference += ours_first ? t2 - t1 : t1 - t0;
    ours_first = !ours_first;
    report();
    reporting += clock::now() - t2;
  }
  const double ref = std::chrono::duration<double>(reference).count();
  state.counters["ratio"] = std::chrono::duration<double>(ours).count() / ref;
  state.counters["report_ratio"] = std::chrono::duration<double>(reporting).count() / ref;
  state.counters["messages"] = static_cast<double>(messages.size());
}
BENCHMARK(BM_OscFullDatagramWalkParseLog)->Unit(benchmark::kMicrosecond);

}  // namespace
