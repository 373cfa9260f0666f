// Encoding and decoding of a full BEACON (both optional blocks), the datagram the controller sends
// most: one per prop and beacon round.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "proto/msg.hpp"

namespace {

// Sets both optional members, ownership and schedule, so the encoder has the longest form to
// write. The values are fixed, so the encode and decode benchmarks work on the same packet from
// run to run.
proto::Packet full_beacon_packet() {
  proto::Beacon b{
      .ctrl_time_us = 1'234'567'890,
      .show_id = 0xCAFEBABE,
      .state = proto::TransportState::play,
      .flags = proto::kBeaconLoop,
      .master_brightness = 0xFFFF,
      .anchor_us = 1'000'000,
      .pause_pos_us = 0,
      .loop_start_ms = 0,
      .loop_end_ms = 180'000,
      .epoch = 12,
      .ownership =
          proto::BeaconOwnership{
              .ctrl_flags = proto::kCtrlActive, .priority = 10, .session_id = 0xDEADBEEF, .lease_ms = 3000},
      .schedule = proto::BeaconSched{.next_state = proto::TransportState::pause,
                                     .next_flags = 0,
                                     .at_ctrl_us = 2'000'000'000,
                                     .next_anchor_us = 1'000'000,
                                     .next_loop_start_ms = 0,
                                     .next_loop_end_ms = 180'000,
                                     .next_master = 0xFFFF}};
  return proto::Packet{b, 1, 0x12345678, 0};
}

void BM_EncodeFullBeacon(benchmark::State& state) {
  const proto::Packet packet = full_beacon_packet();
  // The packet is built once above the loop, leaving only the encoding in the measured time.
  for (auto _ : state) {
    auto bytes = proto::encode_datagram(packet);
    benchmark::DoNotOptimize(bytes);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EncodeFullBeacon);

void BM_DecodeFullBeacon(benchmark::State& state) {
  const auto bytes = proto::encode_datagram(full_beacon_packet());
  // Must come before the loop, which dereferences bytes without a test of its own. The exact size,
  // 16 + 86 = 102 bytes, also catches a change in what gets encoded: a datagram missing an
  // optional block would be shorter and decode faster, so the process stops rather than report
  // that figure.
  if (!bytes || bytes->size() != 16 + 86) std::abort();
  for (auto _ : state) {
    auto packet = proto::decode_datagram(*bytes);
    benchmark::DoNotOptimize(packet);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DecodeFullBeacon);

}  // namespace
