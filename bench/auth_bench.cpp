// Tagging and checking of a full BEACON (both optional blocks, 102 bytes untagged), the datagram the
// controller tags once per prop and beacon round; beside it SHA-256 and HMAC-SHA-256 of the same
// size through our crypto layer and, as the reference, `openssl speed` for that size run from here.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "crypto/sha256.hpp"
#include "proto/auth.hpp"
#include "proto/http_token.hpp"
#include "proto/testing/datagram_builder.hpp"

namespace {

proto::Packet full_beacon_packet() {
  return proto::Packet{proto::testing::full_beacon(), 1, 0x12345678, 0};
}

proto::NetKey bench_key() {
  proto::NetKey key;
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(0xA0 + i);
  return key;
}

std::vector<std::uint8_t> untagged_beacon() {
  auto bytes = proto::encode_datagram(full_beacon_packet());
  if (!bytes || bytes->size() != 102) std::abort();
  return *bytes;
}

constexpr std::size_t kBeaconSize = 102;

// The controller's send path (tag step on the encoded beacon) and its receive-side check, with
// the key as bytes (keyed on every call) or as the keyed state made once.
template <class Key>
void tag_and_verify_full_beacon(benchmark::State& state, const Key& key) {
  const auto untagged = untagged_beacon();
  std::vector<std::uint8_t> datagram;
  datagram.reserve(proto::MAX_DATAGRAM);
  for (auto _ : state) {
    datagram.assign(untagged.begin(), untagged.end());
    if (!proto::tag_datagram(datagram, key)) std::abort();
    if (proto::check_datagram_tag(key, datagram).kind != proto::TagCheck::Kind::Valid) std::abort();
    benchmark::DoNotOptimize(datagram.data());
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_TagAndVerifyFullBeacon(benchmark::State& state) {
  tag_and_verify_full_beacon(state, bench_key());
}
BENCHMARK(BM_TagAndVerifyFullBeacon);

void BM_TagAndVerifyFullBeaconKeyed(benchmark::State& state) {
  tag_and_verify_full_beacon(state, proto::tag_key(bench_key()));
}
BENCHMARK(BM_TagAndVerifyFullBeaconKeyed);

// The simulated prop's whole path: encode and tag, then the keyed decode.
void BM_EncodeTagDecodeFullBeacon(benchmark::State& state) {
  const proto::NetKey key = bench_key();
  const proto::Packet packet = full_beacon_packet();
  for (auto _ : state) {
    auto bytes = proto::encode_and_tag_datagram(packet, key);
    auto decoded = proto::decode_tagged_datagram(*bytes, key);
    if (!decoded || !decoded->verified) std::abort();
    benchmark::DoNotOptimize(decoded);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EncodeTagDecodeFullBeacon);

void BM_Sha256OfBeaconSize(benchmark::State& state) {
  const auto bytes = untagged_beacon();
  for (auto _ : state) benchmark::DoNotOptimize(crypto::sha256(bytes));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kBeaconSize));
}
BENCHMARK(BM_Sha256OfBeaconSize);

void BM_HmacOfBeaconSize(benchmark::State& state) {
  const proto::NetKey key = bench_key();
  const auto bytes = untagged_beacon();
  for (auto _ : state) benchmark::DoNotOptimize(proto::hmac_sha256(key, {bytes}));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kBeaconSize));
}
BENCHMARK(BM_HmacOfBeaconSize);

// The controller's form: one keyed state per target, made once, then a tag per beacon copy.
void BM_HmacKeyedOfBeaconSize(benchmark::State& state) {
  const proto::TagKey key = proto::tag_key(bench_key());
  const auto bytes = untagged_beacon();
  for (auto _ : state) benchmark::DoNotOptimize(key.mac({bytes}));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kBeaconSize));
}
BENCHMARK(BM_HmacKeyedOfBeaconSize);

// One token tag for an upload request, as the client computes it before every mutating request.
void BM_HttpTokenTag(benchmark::State& state) {
  const proto::NetKey key = bench_key();
  const proto::MacAddress mac = {0x24, 0x0A, 0xC4, 0x12, 0x34, 0x56};
  const proto::HttpNonce nonce{};
  const std::string target =
      "/api/show?slot=2&sha256=9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08&build=42";
  for (auto _ : state) benchmark::DoNotOptimize(proto::http_token_tag(key, mac, nonce, "PUT", target));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HttpTokenTag);

// Nanoseconds per message of `kBeaconSize` bytes that `openssl speed -mr <algorithm>` reports, or 0
// when the tool is missing. `-mr` prints "+F:<n>:<name>:<bytes per second>".
double openssl_ns_per_message(const std::string& algorithm) {
  const std::string command =
      "openssl speed -mr -seconds 1 -bytes " + std::to_string(kBeaconSize) + " " + algorithm + " 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return 0;
  double bytes_per_s = 0;
  char line[512];
  while (std::fgets(line, sizeof line, pipe) != nullptr) {
    const std::string text(line);
    if (!text.starts_with("+F:")) continue;
    bytes_per_s = std::strtod(text.c_str() + text.rfind(':') + 1, nullptr);
  }
  pclose(pipe);
  return bytes_per_s > 0 ? 1e9 * kBeaconSize / bytes_per_s : 0;
}

// The reference, measured by OpenSSL's own tool in this run (one run of one second each); the
// figures are in the counters, the timing of this entry itself means nothing.
// Beside it, our keyed tag of the same size timed here over about as long, and the ratio of the two.
double keyed_ns_per_message() {
  const proto::TagKey key = proto::tag_key(bench_key());
  const auto bytes = untagged_beacon();
  constexpr int kRounds = 2'000'000;
  std::uint8_t sink = 0;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kRounds; ++i) {
    const auto mac = key.mac({bytes});
    sink = static_cast<std::uint8_t>(sink ^ mac[0]);
    benchmark::DoNotOptimize(sink);
  }
  const std::chrono::duration<double, std::nano> took = std::chrono::steady_clock::now() - start;
  return took.count() / kRounds;
}

void BM_OpensslSpeedReference(benchmark::State& state) {
  double sha256_ns = 0;
  double hmac_ns = 0;
  double ours_ns = 0;
  for (auto _ : state) {
    sha256_ns = openssl_ns_per_message("-evp sha256");
    hmac_ns = openssl_ns_per_message("-hmac sha256");
    ours_ns = keyed_ns_per_message();
  }
  state.counters["evp_sha256_ns_per_102B"] = sha256_ns;
  state.counters["hmac_sha256_ns_per_102B"] = hmac_ns;
  state.counters["keyed_tag_ns_per_102B"] = ours_ns;
  state.counters["keyed_vs_openssl_hmac"] = hmac_ns > 0 ? ours_ns / hmac_ns : 0;
  std::fprintf(stderr,
               "HMAC-SHA-256 of 102 bytes: keyed state %.1f ns, openssl speed -hmac %.1f ns, ratio %.3f\n",
               ours_ns, hmac_ns, hmac_ns > 0 ? ours_ns / hmac_ns : 0.0);
}
BENCHMARK(BM_OpensslSpeedReference)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
