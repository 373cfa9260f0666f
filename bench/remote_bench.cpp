// Remote control's per-message costs beside references in the same run: the tag of a 2 KiB state
// body beside one SHA-256 of the same bytes (OpenSSL's one-shot digest), and reading a cmd
// message beside nlohmann's parse of the same text.
#include <openssl/evp.h>

#include <string>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "remote/keys.hpp"
#include "remote/messages.hpp"

namespace {

// A state body of 2,048 bytes, shaped like the real one.
const std::string& state_body() {
  static const std::string body = [] {
    std::string text =
        R"({"permissions":{"blackout":true,"brightness":false,"setlist":true,"transport":true},)"
        R"("primary":{"id":"a1b2c3d4e5f60718","name":"Main desk"},"state":{"devices":[)";
    for (int i = 0; text.size() < 2000; ++i) {
      text += R"({"mac":"0A:1B:2C:3D:4E:)" + std::to_string(10 + i % 90) + R"(","online":true},)";
    }
    text += R"({}]})";
    text.resize(2048, ' ');
    return text;
  }();
  return body;
}

const remote::Key32 kSession{0x11, 0x22, 0x33};

void BM_StateTag(benchmark::State& state) {
  const std::string& body = state_body();
  std::uint64_t seq = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(remote::remote_labeled_proof(kSession, remote::kKindState, ++seq, body));
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(body.size()));
}
BENCHMARK(BM_StateTag);

void BM_Sha256Reference(benchmark::State& state) {
  const std::string& body = state_body();
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  for (auto _ : state) {
    EVP_Digest(body.data(), body.size(), digest, &length, EVP_sha256(), nullptr);
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(body.size()));
}
BENCHMARK(BM_Sha256Reference);

const std::string& cmd_text() {
  static const std::string text = remote::write_client_msg_json(remote::Cmd{
      42, remote::write_remote_command_json(remote::Brightness{0.75}),
      remote::remote_labeled_proof(kSession, remote::kKindCmd, 42, R"({"cmd":"brightness","value":0.75})")});
  return text;
}

void BM_ReadCmd(benchmark::State& state) {
  const std::string& text = cmd_text();
  for (auto _ : state) {
    auto read = remote::read_client_msg_json(text);
    if (!read) state.SkipWithError("the cmd does not read");
    benchmark::DoNotOptimize(read);
  }
}
BENCHMARK(BM_ReadCmd);

void BM_NlohmannParseCmd(benchmark::State& state) {
  const std::string& text = cmd_text();
  for (auto _ : state) benchmark::DoNotOptimize(nlohmann::json::parse(text));
}
BENCHMARK(BM_NlohmannParseCmd);

}  // namespace
