// One beacon round for 200 keyed props, each copy stamped and tagged with its prop's key, beside
// the cost of one tag of the same datagram in the same run. The round's sink drops the copies, so
// the figure is the controller's own work (the kernel's send is the same for any implementation);
// a second round benchmark sends to real loopback sockets for scale. Run it inside `unshare -n`.
//
// Counters: per_copy_ns is the round time over the copies it made; tag_ns the cost of one tag
// measured right before; ratio = round time / (copies x tag_ns), the target being below 1.5.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <memory>

#include "bench/prop_fleet.hpp"
#include "controller/controller.hpp"
#include "controller/udp_sink.hpp"
#include "net/address.hpp"
#include "net/interfaces.hpp"
#include "net/udp_socket.hpp"
#include "proto/auth.hpp"

namespace {

using namespace std::chrono_literals;

constexpr int kProps = 200;

using bench::DropSink;

// A playing controller with `kProps` online props; every tenth has a key of its own, the rest
// the network key. The fake clock stands still, so every round counts as just after a change and
// reaches every prop.
struct Rig {
  base::FakeMonotonicClock clock{100'000'000'000};
  controller::ControllerHandle c;

  explicit Rig(std::shared_ptr<controller::DatagramSink> sink) {
    controller::ControllerConfig config;
    config.broadcast = false;
    config.network_key = bench::fleet_key(0x11);
    controller::IdentityEnv ienv;
    ienv.monotonic = &clock;
    config.identity = controller::new_controller_identity(ienv);
    controller::ControllerEnv env;
    env.sink = std::move(sink);
    env.monotonic = &clock;
    c = controller::make_controller(std::move(config), std::move(env));
    for (int i = 0; i < kProps; ++i) {
      proto::Hello h;
      h.mac = bench::fleet_mac(i);
      h.name = "prop";
      std::lock_guard lock(c->device_table_mutex);
      c->device_table.upsert_device_from_discovery(h, bench::fleet_endpoint(i), 1, clock.now());
    }
    for (int i = 0; i < kProps; i += 10) {
      controller::controller_set_device_key(*c, bench::fleet_mac(i),
                                            bench::fleet_key(static_cast<std::uint8_t>(i)));
    }
    controller::controller_load_show(*c, 0x51, 600'000);
    controller::controller_play(*c, 0, 0ns);
  }
};

// One tag over an encoded beacon of this rig's size.
std::vector<std::uint8_t> rig_beacon(const controller::Controller& c) {
  proto::Beacon b;
  b.ownership = proto::BeaconOwnership{proto::kCtrlActive, 100, 1, 3000};
  auto bytes = proto::encode_datagram(proto::Packet{b, 1, c.controller_id(), 0});
  if (!bytes) std::abort();
  return *bytes;
}

double measure_tag_ns(const std::vector<std::uint8_t>& untagged) {
  const proto::TagKey tag_state = proto::tag_key(bench::fleet_key(0x33));
  constexpr int kTags = 20000;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kTags; ++i) {
    auto tag = proto::datagram_tag(tag_state, untagged);
    benchmark::DoNotOptimize(tag);
  }
  return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() / kTags;
}

void BM_DatagramTag(benchmark::State& state) {
  Rig rig(std::make_shared<DropSink>());
  const auto untagged = rig_beacon(*rig.c);
  const proto::TagKey tag_state = proto::tag_key(bench::fleet_key(0x33));
  for (auto _ : state) {
    auto tag = proto::datagram_tag(tag_state, untagged);
    benchmark::DoNotOptimize(tag);
  }
  state.counters["bytes"] = static_cast<double>(untagged.size());
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DatagramTag);

void round_benchmark(benchmark::State& state, Rig& rig, const std::function<std::uint64_t()>& copies) {
  const double tag_ns = measure_tag_ns(rig_beacon(*rig.c));
  const std::uint64_t before = copies();
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) controller::send_beacon_round(*rig.c);
  const double elapsed =
      std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
  const double made = static_cast<double>(copies() - before);
  state.counters["copies_per_round"] = made / static_cast<double>(state.iterations());
  state.counters["per_copy_ns"] = elapsed / made;
  state.counters["tag_ns"] = tag_ns;
  state.counters["ratio"] = elapsed / (made * tag_ns);
  state.SetItemsProcessed(static_cast<std::int64_t>(made));
}

void BM_BeaconRound200KeyedProps(benchmark::State& state) {
  auto sink = std::make_shared<DropSink>();
  Rig rig(sink);
  round_benchmark(state, rig, [&] { return sink->copies.load(); });
}
BENCHMARK(BM_BeaconRound200KeyedProps)->Unit(benchmark::kMicrosecond);

void BM_BeaconRound200KeyedPropsLoopbackUdp(benchmark::State& state) {
  auto socket = net::open_udp_socket(net::SocketAddress::v4(net::Ipv4Address::loopback(), 0), false);
  if (!socket) {
    state.SkipWithError("no UDP socket");
    return;
  }
  Rig rig(std::make_shared<controller::UdpSocketSink>(std::make_shared<net::UdpSocket>(std::move(*socket))));
  round_benchmark(state, rig, [&] {
    return rig.c->counters().copies_sent.load() + rig.c->counters().send_errors.load();
  });
}
BENCHMARK(BM_BeaconRound200KeyedPropsLoopbackUdp)->Unit(benchmark::kMicrosecond);

}  // namespace
