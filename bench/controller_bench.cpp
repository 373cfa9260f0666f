// The show-network library's hot paths: one clock-tracking step of the transport (run on every
// beacon tick while a show plays on audio) and the device table at 1,000 props (every HELLO is an
// upsert; the core's status loop takes snapshots).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "controller/device_table.hpp"
#include "controller/transport.hpp"
#include "proto/testing/fake_show_clock.hpp"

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

}  // namespace
