// The show-network library's hot paths: one clock-tracking step of the transport (run on every
// beacon tick while a show plays on audio), the device table at 1,000 props (every HELLO is an
// upsert; the core's status loop takes snapshots) and at its bound under a flood of new MACs, and the
// time-sync answer of a running controller on loopback beside a plain UDP echo in the same run. Run it inside
// `unshare -n`.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "controller/controller.hpp"
#include "controller/device_table.hpp"
#include "controller/receive.hpp"
#include "controller/start.hpp"
#include "controller/status_records.hpp"
#include "controller/testing/loopback_controller.hpp"
#include "controller/transport.hpp"
#include "proto/msg.hpp"
#include "proto/testing/fake_show_clock.hpp"
#include "runtime/runtime.hpp"

namespace {

using namespace std::chrono_literals;
using base::MonoInstant;

MonoInstant inst(std::int64_t us) {
  return MonoInstant(base::MonoTimeline::duration(us * 1000));
}

constexpr int kProps = 1000;

// A transport playing from show time 0 at instant 0 on a scripted audio clock.
struct TrackRig {
  std::shared_ptr<proto::testing::FakeShowClock> clock = std::make_shared<proto::testing::FakeShowClock>();
  controller::Transport t{clock, controller::ControllerClock{1'000'000, inst(0)}, 1};

  TrackRig() {
    clock->log_calls = false;
    transport_start_play(t, 0, 0ns, inst(0));
  }
  // One tracking step at `now_us`, the audio clock reading `audio_us`.
  controller::ClockTrackResult step(std::int64_t now_us, std::int64_t audio_us) {
    clock->reported = {inst(now_us), audio_us};
    return controller::transport_track_clock(t, inst(now_us));
  }
};

// An audio clock that follows real time, sampled every 100 ms (the default 10 Hz beacon tick).
void BM_TransportTrackClockLocked(benchmark::State& state) {
  TrackRig rig;
  std::int64_t now_us = 0;
  for (auto _ : state) {
    now_us += 100'000;
    // A few µs of lag: a small correction each time.
    benchmark::DoNotOptimize(rig.step(now_us, now_us - 3));
  }
  benchmark::DoNotOptimize(rig.t.anchor_us);
}
BENCHMARK(BM_TransportTrackClockLocked);

// The same step through stall cycles: 1 s of silence, then the audio comes back and re-locks.
void BM_TransportTrackClockStallCycle(benchmark::State& state) {
  TrackRig rig;
  std::int64_t now_us = 0;
  std::int64_t audio_us = 0;
  std::uint64_t tick = 0;
  for (auto _ : state) {
    now_us += 100'000;
    if (tick++ % 30 >= 10) audio_us += 100'000;  // 10 ticks silent out of every 30
    benchmark::DoNotOptimize(rig.step(now_us, audio_us));
  }
  state.counters["stalls"] = rig.t.tracking.stall_count;
}
BENCHMARK(BM_TransportTrackClockStallCycle);

proto::MacAddress mac_of(int i) {
  return {0x24,
          0x6F,
          0x28,
          static_cast<std::uint8_t>(i >> 16),
          static_cast<std::uint8_t>(i >> 8),
          static_cast<std::uint8_t>(i)};
}

struct Props {
  std::vector<controller::HelloBody> hellos;
  std::vector<net::SocketAddress> sources;
  controller::DeviceTable table;

  Props() {
    for (int i = 0; i < kProps; ++i) {
      controller::HelloBody h;
      h.mac = mac_of(i);
      h.udp_port = 45454;
      h.http_port = 80;
      h.pixel_count = 144;
      h.name = "Staff " + std::to_string(i);
      h.profile_id = "staff-v2";
      h.fw_build = "1.4.2-release";
      hellos.push_back(h);
      sources.push_back(
          net::IpAddress::v4(10, 0, static_cast<std::uint8_t>(i >> 8), static_cast<std::uint8_t>(i))
              .with_port(45454));
      table.upsert_device_from_discovery(h, sources.back(), static_cast<std::uint32_t>(i), inst(0));
    }
  }
};

// One HELLO taken into a table of 1,000 props (a refresh: the common case).
void BM_DeviceTableHelloUpsert1000(benchmark::State& state) {
  Props props;
  std::int64_t now_us = 0;
  int i = 0;
  for (auto _ : state) {
    now_us += 10;
    benchmark::DoNotOptimize(props.table.upsert_device_from_discovery(
        props.hellos[static_cast<std::size_t>(i)], props.sources[static_cast<std::size_t>(i)], 7,
        inst(now_us)));
    i = (i + 1) % kProps;
  }
}
BENCHMARK(BM_DeviceTableHelloUpsert1000);

// One mDNS advert taken into a table of 1,000 props.
void BM_DeviceTableAdvertUpsert1000(benchmark::State& state) {
  Props props;
  const controller::AdvertTexts texts{"Staff", "staff-v2", "1.4.2", 144};
  std::int64_t now_us = 0;
  int i = 0;
  for (auto _ : state) {
    now_us += 10;
    benchmark::DoNotOptimize(
        props.table.update_device_addr(mac_of(i), props.sources[static_cast<std::size_t>(i)].ip, 45454, 80,
                                       controller::DeviceSource::mdns, texts, inst(now_us)));
    i = (i + 1) % kProps;
  }
}
BENCHMARK(BM_DeviceTableAdvertUpsert1000);

// The sorted snapshot of 1,000 props, and the offline pass over them.
void BM_DeviceTableSnapshot1000(benchmark::State& state) {
  Props props;
  for (auto _ : state) benchmark::DoNotOptimize(props.table.sorted_map_entries(inst(1'000'000)));
}
BENCHMARK(BM_DeviceTableSnapshot1000);

void BM_DeviceTableOfflinePass1000(benchmark::State& state) {
  Props props;
  for (auto _ : state) benchmark::DoNotOptimize(props.table.mark_stale_devices_offline(6s, inst(1'000'000)));
}
BENCHMARK(BM_DeviceTableOfflinePass1000);

// ---- The table at its bound under a flood of new MACs ---------------------------------------

// A table at its bound whose records are all offline: each new MAC drops the oldest one and takes
// its place (the worst case of an admission: a search for the record to drop, then the upsert).
void BM_DeviceTableAdmitAndDropAtBound(benchmark::State& state) {
  controller::DeviceTableLimits limits;
  limits.new_per_source_burst = 1u << 30;  // the rate is not what is measured here
  controller::DeviceTable table(limits);
  const std::size_t bound = limits.max_records;
  controller::HelloBody h;
  h.udp_port = 45454;
  h.name = "flood";
  const auto source = net::IpAddress::v4(10, 0, 0, 1);
  int next = 0;
  std::int64_t now_us = 0;
  for (; static_cast<std::size_t>(next) < bound; ++next) {
    h.mac = mac_of(next);
    (void)table.admit(h.mac, source, inst(now_us));
    table.upsert_device_from_discovery(h, source.with_port(45454), 1, inst(now_us += 10));
  }
  (void)table.mark_stale_devices_offline(6s, inst(now_us += 7'000'000));
  std::size_t offline = bound;
  for (auto _ : state) {
    if (offline == 0) {
      // Every record came online again: all offline once more, off the clock.
      state.PauseTiming();
      (void)table.mark_stale_devices_offline(0s, inst(now_us += 10));
      offline = bound;
      state.ResumeTiming();
    }
    h.mac = mac_of(next++);
    if (table.admit(h.mac, source, inst(now_us)) != controller::Admission::admitted)
      state.SkipWithError("full");
    benchmark::DoNotOptimize(
        table.upsert_device_from_discovery(h, source.with_port(45454), 1, inst(now_us += 10)));
    --offline;
  }
  state.counters["records"] = static_cast<double>(table.size());
}
BENCHMARK(BM_DeviceTableAdmitAndDropAtBound);

class NullSink final : public controller::DatagramSink {
 public:
  std::error_code send_to(std::span<const std::uint8_t>, const net::SocketAddress&) override { return {}; }
};

// A running controller's handling of one flood HELLO (untagged, a new MAC, its source beyond its
// rate) with the table full of online props and a network key set: what each datagram of a flood
// costs once the table is at its bound.
void BM_ControllerFloodHelloAtBound(benchmark::State& state) {
  controller::ControllerConfig config;
  config.broadcast = false;
  config.network_key = proto::NetKey{};
  controller::ControllerEnv env;
  env.sink = std::make_shared<NullSink>();
  const controller::ControllerHandle c = controller::make_controller(config, env);
  const std::size_t bound = c->config().max_devices;
  auto item = [](int n, const net::SocketAddress& from) {
    controller::HelloBody h;
    h.mac = mac_of(n);
    h.udp_port = 45454;
    h.name = "flood";
    h.profile_id = "sim-poi-60";
    return controller::ReceivedDatagram{proto::Packet{h, static_cast<std::uint32_t>(n), 1, 0}, from,
                                        std::nullopt, std::nullopt};
  };
  int n = 0;
  for (; static_cast<std::size_t>(n) < bound; ++n) {
    const auto from =
        net::IpAddress::v4(10, 1, static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n))
            .with_port(45454);
    controller::controller_handle_datagram(*c, item(n, from));
  }
  const auto flooder = net::IpAddress::v4(10, 2, 0, 1).with_port(45454);
  for (int i = 0; i < 64; ++i) controller::controller_handle_datagram(*c, item(n++, flooder));  // its burst
  const std::uint64_t refused = c->counters().admission_refusals.load();
  for (auto _ : state) controller::controller_handle_datagram(*c, item(n++, flooder));
  state.counters["records"] = static_cast<double>(controller::controller_devices_snapshot(*c).size());
  state.counters["refused"] = static_cast<double>(c->counters().admission_refusals.load() - refused);
}
BENCHMARK(BM_ControllerFloodHelloAtBound);

// What the core's device list does with a table at its bound: the sorted snapshot, then a row per
// record.
void BM_DeviceRowsAtBound(benchmark::State& state) {
  controller::DeviceTable table;
  controller::HelloBody h;
  h.udp_port = 45454;
  h.name = "Staff";
  h.profile_id = "staff-v2";
  h.fw_build = "1.4.2-release";
  for (std::size_t i = 0; i < table.limits().max_records; ++i) {
    h.mac = mac_of(static_cast<int>(i));
    const auto ip =
        net::IpAddress::v4(10, 0, static_cast<std::uint8_t>(i >> 8), static_cast<std::uint8_t>(i));
    (void)table.admit(h.mac, std::nullopt, inst(0));
    table.upsert_device_from_discovery(h, ip.with_port(45454), 1, inst(0));
  }
  for (auto _ : state) {
    std::vector<controller::DeviceRow> rows;
    const auto records = table.sorted_map_entries(inst(1'000'000));
    rows.reserve(records.size());
    for (const auto& r : records) rows.push_back(controller::device_row_of(r));
    benchmark::DoNotOptimize(rows);
  }
  state.counters["rows"] = static_cast<double>(table.size());
}
BENCHMARK(BM_DeviceRowsAtBound)->Unit(benchmark::kMicrosecond);

// ---- Time-sync answers ----------------------------------------------------------------------

// A plain echo on its own thread: the least any answer on loopback can cost.
class PlainEcho {
 public:
  PlainEcho() {
    auto s = net::open_udp_socket(net::SocketAddress::v4(net::Ipv4Address::loopback(), 0), false);
    if (!s || !s->set_receive_timeout(std::chrono::milliseconds(200))) return;
    socket_ = std::move(*s);
    address_ = *socket_.local_address();
    thread_ = std::thread([this] {
      std::vector<std::uint8_t> buffer(2048);
      while (!stop_.load()) {
        auto r = socket_.receive_from(buffer);
        if (r) (void)socket_.send_to(std::span(buffer.data(), r->size), r->from);
      }
    });
  }
  ~PlainEcho() {
    stop_.store(true);
    if (thread_.joinable()) thread_.join();
  }
  bool ok() const { return socket_.is_open(); }
  const net::SocketAddress& address() const { return address_; }

 private:
  net::UdpSocket socket_;
  net::SocketAddress address_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

double percentile_us(std::vector<double> ns, double p) {
  if (ns.empty()) return 0;
  const auto at = static_cast<std::size_t>(p * static_cast<double>(ns.size() - 1));
  std::nth_element(ns.begin(), ns.begin() + static_cast<std::ptrdiff_t>(at), ns.end());
  return ns[at] / 1000.0;
}

std::uint64_t u64_at(const std::vector<std::uint8_t>& b, std::size_t at) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < 8; ++i) v |= std::uint64_t{b[at + i]} << (8 * i);
  return v;
}

// Each iteration: one SYNC_REQ answered by a running controller, then the same datagram through
// the plain echo, so that both see the same machine state. Counters: the client's round trips
// (p50, p99) of both, their difference at p99, and the controller's own window from the arrival
// stamp t2 to the send stamp t3 (µs resolution).
void BM_SyncAnswerBesidePlainEcho(benchmark::State& state) {
  runtime::Runtime rt(2);
  auto started = controller::testing::start_loopback_controller(rt);
  PlainEcho echo;
  auto client = net::open_udp_socket(net::SocketAddress::v4(net::Ipv4Address::loopback(), 0), false);
  if (!started || !echo.ok() || !client || !client->set_receive_timeout(std::chrono::seconds(1))) {
    state.SkipWithError("no loopback sockets");
    return;
  }
  controller::ControllerHandle c = *started;
  const auto ctl = controller::testing::loopback_address(*c);
  auto request = proto::encode_datagram(proto::Packet{proto::SyncReq{1}, 1, 0x7000, 0});
  if (!request) std::abort();
  std::vector<std::uint8_t> answer(2048);
  std::vector<double> sync_ns, echo_ns, window_ns;
  const auto round_trip = [&](const net::SocketAddress& to) -> double {
    const auto t0 = std::chrono::steady_clock::now();
    if (!client->send_to(*request, to)) return -1;
    auto r = client->receive_from(answer);
    const auto t1 = std::chrono::steady_clock::now();
    if (!r) return -1;
    answer.resize(r->size);
    return std::chrono::duration<double, std::nano>(t1 - t0).count();
  };
  std::uint64_t t1_dev = 1;
  for (auto _ : state) {
    ++t1_dev;
    for (std::size_t i = 0; i < 8; ++i)
      (*request)[proto::kHeaderSize + i] = static_cast<std::uint8_t>(t1_dev >> (8 * i));
    answer.resize(2048);
    const double s = round_trip(ctl);
    if (s < 0 || answer.size() < proto::kHeaderSize + 24 || u64_at(answer, proto::kHeaderSize) != t1_dev) {
      state.SkipWithError("no SYNC_RESP");
      break;
    }
    sync_ns.push_back(s);
    window_ns.push_back(1000.0 * static_cast<double>(u64_at(answer, proto::kHeaderSize + 16) -
                                                     u64_at(answer, proto::kHeaderSize + 8)));
    answer.resize(2048);
    const double e = round_trip(echo.address());
    if (e < 0) {
      state.SkipWithError("no echo");
      break;
    }
    echo_ns.push_back(e);
  }
  controller::shutdown_controller(*c);
  state.counters["sync_rtt_p50_us"] = percentile_us(sync_ns, 0.50);
  state.counters["sync_rtt_p99_us"] = percentile_us(sync_ns, 0.99);
  state.counters["echo_rtt_p50_us"] = percentile_us(echo_ns, 0.50);
  state.counters["echo_rtt_p99_us"] = percentile_us(echo_ns, 0.99);
  state.counters["added_p99_us"] = percentile_us(sync_ns, 0.99) - percentile_us(echo_ns, 0.99);
  state.counters["t2_t3_p50_us"] = percentile_us(window_ns, 0.50);
  state.counters["t2_t3_p99_us"] = percentile_us(window_ns, 0.99);
}
BENCHMARK(BM_SyncAnswerBesidePlainEcho)->Iterations(20000)->Unit(benchmark::kMicrosecond);

}  // namespace
