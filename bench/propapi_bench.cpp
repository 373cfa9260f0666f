// Uploading an 8 MiB show blob to a prop's HTTP API on loopback (the server is the program's own
// HTTP server, taking the whole body as a prop does), beside `curl -T` of the same file to the
// same server in the same run. Both are timed per upload: ours around the request, curl's by its
// own total time (so its process start does not count against it). Run it inside `unshare -n`.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench/reference_command.hpp"
#include "net/http_server.hpp"
#include "propapi/device_http.hpp"
#include "runtime/runtime.hpp"

namespace {

constexpr std::size_t kBlobBytes = 8u << 20;
constexpr proto::MacAddress kMac{0x02, 0x11, 0x22, 0xAA, 0xBB, 0xCC};

struct Rig {
  runtime::Runtime rt{2};
  std::unique_ptr<net::HttpServer> server;
  std::shared_ptr<std::vector<std::uint8_t>> blob = std::make_shared<std::vector<std::uint8_t>>(kBlobBytes);
  std::filesystem::path file;

  Rig() {
    for (std::size_t i = 0; i < blob->size(); ++i)
      (*blob)[i] = static_cast<std::uint8_t>(i * 2654435761u >> 13);
    auto started = net::HttpServer::start(
        rt.executor(), net::SocketAddress::v4(net::Ipv4Address::loopback(), 0),
        [](net::HttpServerRequest request) -> boost::asio::awaitable<net::HttpServerReply> {
          co_return net::HttpServerReply{200,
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
    server = std::move(*started);
    file = std::filesystem::temp_directory_path() / ("propapi-bench-" + std::to_string(::getpid()) + ".bin");
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(blob->data()), static_cast<std::streamsize>(blob->size()));
  }
  ~Rig() {
    server->stop();
    std::filesystem::remove(file);
  }
  std::string url() const { return "http://" + net::http_authority(server->local_address()) + "/api/show"; }
};

Rig& rig() {
  static Rig r;
  return r;
}

void BM_Upload8MiB(benchmark::State& state) {
  Rig& r = rig();
  auto client = propapi::build_device_http_client(r.rt.executor());
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto reply = runtime::block_on(
        r.rt, propapi::device_put_bytes_authed(r.server->local_address(), client, kMac, "/api/show", {},
                                               net::SharedBytes::of(r.blob), {}, std::nullopt));
    const auto took = std::chrono::steady_clock::now() - start;
    if (!reply) {
      state.SkipWithError(net::fmt_net_error(reply.error()).c_str());
      return;
    }
    state.SetIterationTime(std::chrono::duration<double>(took).count());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kBlobBytes));
}
BENCHMARK(BM_Upload8MiB)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_CurlUpload8MiB(benchmark::State& state) {
  Rig& r = rig();
  bench::run_curl_upload(state, r.file.string(), r.url(), static_cast<std::int64_t>(kBlobBytes));
}
BENCHMARK(BM_CurlUpload8MiB)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
