// The firmware side of the fleet: the OTA signature check on a realistic image (1.5 MB) beside
// openssl's own digest-and-verify of the same image in the same run, the legacy bridge's download
// of a 1 MiB image by curl, and how long stopping the bridge takes (its listener waits in a
// receive with a 250 ms time-out, which stop() must not have to sit out).
//
// Run it inside a network namespace of its own: unshare -n -- bash -c 'ip link set lo up && ...'.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "base/hex.hpp"
#include "bench/reference_command.hpp"
#include "crypto/sha256.hpp"
#include "fleet/legacy_bridge.hpp"
#include "fleet/ota.hpp"
#include "fleet/testing/ed25519_fixture.hpp"
#include "runtime/runtime.hpp"

namespace {

constexpr std::size_t kImageBytes = 1'500'000;

struct SignedImage {
  std::filesystem::path dir = std::filesystem::temp_directory_path() / "stagehand-fleet-bench";
  fleet::testing::OpensslSigner signer{dir / "key"};
  std::vector<std::uint8_t> image = std::vector<std::uint8_t>(kImageBytes, 0x5a);
  fleet::Signature signature{};
  std::string key_text;
  bool ok = false;
  SignedImage() {
    if (!signer.valid()) return;
    auto s = signer.sign(image);
    if (!s) return;
    signature = *s;
    key_text = base::to_hex(signer.public_key());
    fleet::testing::write_bytes(dir / "image.bin", image);
    fleet::testing::write_bytes(dir / "sig.bin", signature);
    ok = true;
  }
};

SignedImage& signed_image() {
  static SignedImage s;
  return s;
}

void BM_OtaSignatureCheck(benchmark::State& state) {
  auto& s = signed_image();
  if (!s.ok) return state.SkipWithError("openssl cannot make a key");
  for (auto _ : state) {
    auto valid = fleet::check_ota_signature(s.signature, s.key_text, s.image);
    if (!valid || !*valid) return state.SkipWithError("signature did not verify");
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kImageBytes));
}
BENCHMARK(BM_OtaSignatureCheck)->Unit(benchmark::kMillisecond);

// The same work by the openssl tool: digest the image, verify the signature of the digest.
void BM_OtaSignatureCheck_OpensslTool(benchmark::State& state) {
  auto& s = signed_image();
  if (!s.ok) return state.SkipWithError("openssl cannot make a key");
  const std::string d = s.dir.string();
  bench::run_reference_command(state,
                               "openssl dgst -sha256 -binary " + d + "/image.bin > " + d + "/digest.bin && " +
                                   "openssl pkey -in " + d + "/key/key.pem -pubout -out " + d +
                                   "/pub.pem && " + "openssl pkeyutl -verify -rawin -pubin -inkey " + d +
                                   "/pub.pem -in " + d + "/digest.bin -sigfile " + d + "/sig.bin >/dev/null",
                               static_cast<std::int64_t>(kImageBytes));
}
BENCHMARK(BM_OtaSignatureCheck_OpensslTool)->Unit(benchmark::kMillisecond);

fleet::LegacyConfig loopback_config() {
  fleet::LegacyConfig c;
  c.bind = net::Ipv4Address::loopback();
  c.discovery_port = 0;
  c.http_port = 0;
  c.tick = false;
  return c;
}

void BM_LegacyDownload1MiB_Curl(benchmark::State& state) {
  runtime::Runtime rt{2};
  fleet::LegacyEnv env;
  env.runtime = &rt;
  auto bridge = fleet::LegacyBridge::start(loopback_config(), std::move(env));
  if (!bridge) return state.SkipWithError(net::fmt_net_error(bridge.error()).c_str());
  (*bridge)->set_images({{"poi", std::make_shared<const std::vector<std::uint8_t>>(1 << 20, 7)}});
  bench::run_curl_download(
      state, "http://127.0.0.1:" + std::to_string((*bridge)->http_address().port) + "/?type=ota&fw_type=poi",
      1 << 20);
}
BENCHMARK(BM_LegacyDownload1MiB_Curl)->UseManualTime()->Unit(benchmark::kMillisecond);

// Start, then stop: the stop part alone is timed.
void BM_LegacyBridgeStop(benchmark::State& state) {
  runtime::Runtime rt{2};
  for (auto _ : state) {
    state.PauseTiming();
    fleet::LegacyEnv env;
    env.runtime = &rt;
    auto bridge = fleet::LegacyBridge::start(loopback_config(), std::move(env));
    if (!bridge) return state.SkipWithError(net::fmt_net_error(bridge.error()).c_str());
    state.ResumeTiming();
    (*bridge)->stop();
  }
}
BENCHMARK(BM_LegacyBridgeStop)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
