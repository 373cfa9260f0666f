// Show uploads over loopback, each beside `curl -T` of the same bytes to the same props in the
// same run: one prop at 2 MiB and at 8 MiB, and a 2 MiB blob to 20 props with the default bound on
// uploads in flight (curl running as many transfers at once). Each prop is the program's own HTTP
// server taking the whole body as a prop does. One prop is timed both with the digest the caller
// knows (as a show bundle gives it) and with the upload hashing the body itself first, which on
// loopback costs about as much as sending it. Run it inside `unshare -n`.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bench/reference_command.hpp"
#include "controller/controller.hpp"
#include "controller/upload.hpp"
#include "crypto/sha256.hpp"
#include "net/http_client.hpp"
#include "net/http_server.hpp"
#include "propapi/device_http.hpp"
#include "runtime/runtime.hpp"

namespace {

constexpr std::size_t kManyPropsBlobBytes = 2u << 20;
constexpr std::size_t kLargestBlobBytes = 8u << 20;
constexpr std::size_t kProps = 20;

class DropSink final : public controller::DatagramSink {
 public:
  std::error_code send_to(std::span<const std::uint8_t>, const net::SocketAddress&) override { return {}; }
};

proto::MacAddress mac_of(std::size_t i) {
  return {0x02, 0x00, 0x00, 0x00, 0x00, static_cast<std::uint8_t>(i)};
}

struct Rig {
  runtime::Runtime props_rt{2};
  runtime::Runtime rt{2};
  std::vector<std::unique_ptr<net::HttpServer>> servers;
  std::vector<std::uint8_t> blob = std::vector<std::uint8_t>(kLargestBlobBytes);
  net::HttpClient client = propapi::build_device_http_client(rt.executor());
  controller::ControllerHandle c;
  std::map<std::size_t, std::filesystem::path> files;  // the first `bytes` of the blob, by size

  Rig() {
    for (std::size_t i = 0; i < blob.size(); ++i) blob[i] = static_cast<std::uint8_t>(i * 2654435761u >> 13);
    controller::ControllerEnv env;
    env.sink = std::make_shared<DropSink>();
    env.http_client = std::make_shared<net::HttpClient>(client);
    controller::ControllerConfig config;
    config.broadcast = false;
    config.mdns = false;
    c = controller::make_controller(config, std::move(env));
    for (std::size_t i = 0; i < kProps; ++i) {
      auto started = net::HttpServer::start(
          props_rt.executor(), net::SocketAddress::v4(net::Ipv4Address::loopback(), 0),
          [](net::HttpServerRequest request) -> boost::asio::awaitable<net::HttpServerReply> {
            co_return net::HttpServerReply{
                200,
                "application/json",
                {},
                R"({"ok":true,"bytes":)" + std::to_string(request.body.size()) + "}",
                false};
          },
          net::HttpServerOptions{.body_limit = 16u << 20});
      if (!started) {
        std::fprintf(stderr, "server: %s\n", started.error().c_str());
        std::abort();
      }
      const auto at = (*started)->local_address();
      controller::controller_add_device_by_ip(*c, mac_of(i), at.ip, 45454, at.port);
      servers.push_back(std::move(*started));
    }
  }
  ~Rig() {
    for (auto& s : servers) s->stop();
    for (const auto& [bytes, path] : files) std::filesystem::remove(path);
  }
  controller::UploadBody copy(std::size_t bytes) const {
    return std::make_shared<const std::vector<std::uint8_t>>(
        blob.begin(), blob.begin() + static_cast<std::ptrdiff_t>(bytes));
  }
  const std::filesystem::path& file(std::size_t bytes) {
    auto [it, fresh] = files.try_emplace(bytes);
    if (fresh) {
      it->second = std::filesystem::temp_directory_path() /
                   ("upload-bench-" + std::to_string(::getpid()) + "-" + std::to_string(bytes) + ".bin");
      std::ofstream(it->second, std::ios::binary)
          .write(reinterpret_cast<const char*>(blob.data()), static_cast<std::streamsize>(bytes));
    }
    return it->second;
  }
  std::string url(std::size_t prop) const {
    return "http://" + net::http_authority(servers[prop]->local_address()) + "/api/show";
  }
};

Rig& rig() {
  static Rig r;
  return r;
}

std::size_t bytes_of(const benchmark::State& state) {
  return static_cast<std::size_t>(state.range(0));
}

// As a show is prepared: each job with its own copy of the blob and the digest the bundle computed.
void BM_ShowTo20Props(benchmark::State& state) {
  Rig& r = rig();
  const std::string digest = crypto::sha256_hex(*r.copy(kManyPropsBlobBytes));
  for (auto _ : state) {
    std::vector<controller::UploadJob> jobs;
    for (std::size_t i = 0; i < kProps; ++i)
      jobs.push_back({mac_of(i), r.copy(kManyPropsBlobBytes), 7, digest});
    const auto start = std::chrono::steady_clock::now();
    auto results = runtime::block_on(r.rt, controller::upload_show_to_devices(r.c, std::move(jobs)));
    const auto took = std::chrono::steady_clock::now() - start;
    for (const auto& [mac, outcome] : results) {
      if (!outcome) {
        state.SkipWithError(net::fmt_net_error(outcome.error()).c_str());
        return;
      }
    }
    state.SetIterationTime(std::chrono::duration<double>(took).count());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kManyPropsBlobBytes * kProps));
}
BENCHMARK(BM_ShowTo20Props)->UseManualTime()->Unit(benchmark::kMillisecond);

// curl's wall time includes starting the process (a few milliseconds), which favours the program.
void BM_CurlTo20Props(benchmark::State& state) {
  Rig& r = rig();
  std::vector<bench::CurlUpload> uploads;
  for (std::size_t i = 0; i < kProps; ++i)
    uploads.push_back({r.file(kManyPropsBlobBytes).string(), r.url(i)});
  bench::run_curl_parallel_uploads(state, uploads, controller::ControllerConfig{}.upload_concurrency,
                                   static_cast<std::int64_t>(kManyPropsBlobBytes * kProps));
}
BENCHMARK(BM_CurlTo20Props)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_ShowToOneProp(benchmark::State& state) {
  Rig& r = rig();
  const std::size_t bytes = bytes_of(state);
  const bool known_sha256 = state.range(1) != 0;
  for (auto _ : state) {
    auto body = r.copy(bytes);
    std::optional<std::string> sha256;
    if (known_sha256) sha256 = crypto::sha256_hex(*body);
    controller::UploadRequest request{
        mac_of(0), controller::UploadKind::show, std::move(body), 7, false, std::nullopt, std::move(sha256)};
    const auto start = std::chrono::steady_clock::now();
    auto outcome = runtime::block_on(r.rt, controller::upload_to_device(r.c, std::move(request)));
    const auto took = std::chrono::steady_clock::now() - start;
    if (!outcome) {
      state.SkipWithError(net::fmt_net_error(outcome.error()).c_str());
      return;
    }
    state.SetIterationTime(std::chrono::duration<double>(took).count());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_ShowToOneProp)
    ->ArgNames({"bytes", "known_sha256"})
    ->ArgsProduct({{2u << 20, 8u << 20}, {0, 1}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_CurlToOneProp(benchmark::State& state) {
  Rig& r = rig();
  const std::size_t bytes = bytes_of(state);
  bench::run_curl_upload(state, r.file(bytes).string(), r.url(0), static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_CurlToOneProp)->Arg(2u << 20)->Arg(8u << 20)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
