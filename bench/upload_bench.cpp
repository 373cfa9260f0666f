// A 2 MiB show blob uploaded by the controller to 20 props on loopback with the default bound on
// uploads in flight, beside the upload of the same blob to one prop alone and `curl -T` of it to
// one prop, in the same run. Each prop is the program's own HTTP server taking the whole body as
// a prop does. Run it inside `unshare -n`.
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
#include "controller/controller.hpp"
#include "controller/upload.hpp"
#include "net/http_client.hpp"
#include "net/http_server.hpp"
#include "propapi/device_http.hpp"
#include "runtime/runtime.hpp"

namespace {

constexpr std::size_t kBlobBytes = 2u << 20;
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
  std::vector<std::uint8_t> blob = std::vector<std::uint8_t>(kBlobBytes);
  controller::ControllerHandle c;
  std::filesystem::path file;

  Rig() {
    for (std::size_t i = 0; i < blob.size(); ++i) blob[i] = static_cast<std::uint8_t>(i * 2654435761u >> 13);
    controller::ControllerEnv env;
    env.sink = std::make_shared<DropSink>();
    env.http_client = std::make_shared<net::HttpClient>(propapi::build_device_http_client(rt.executor()));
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
    file = std::filesystem::temp_directory_path() / ("upload-bench-" + std::to_string(::getpid()) + ".bin");
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(blob.data()), static_cast<std::streamsize>(blob.size()));
  }
  ~Rig() {
    for (auto& s : servers) s->stop();
    std::filesystem::remove(file);
  }
  controller::UploadBody copy() const { return std::make_shared<const std::vector<std::uint8_t>>(blob); }
};

Rig& rig() {
  static Rig r;
  return r;
}

void BM_ShowTo20Props(benchmark::State& state) {
  Rig& r = rig();
  for (auto _ : state) {
    std::vector<controller::UploadJob> jobs;
    for (std::size_t i = 0; i < kProps; ++i) jobs.push_back({mac_of(i), r.copy(), 7});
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
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kBlobBytes * kProps));
}
BENCHMARK(BM_ShowTo20Props)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_ShowToOneProp(benchmark::State& state) {
  Rig& r = rig();
  for (auto _ : state) {
    controller::UploadRequest request{mac_of(0),   controller::UploadKind::show, r.copy(), 7, false,
                                      std::nullopt};
    const auto start = std::chrono::steady_clock::now();
    auto outcome = runtime::block_on(r.rt, controller::upload_to_device(r.c, std::move(request)));
    const auto took = std::chrono::steady_clock::now() - start;
    if (!outcome) {
      state.SkipWithError(net::fmt_net_error(outcome.error()).c_str());
      return;
    }
    state.SetIterationTime(std::chrono::duration<double>(took).count());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kBlobBytes));
}
BENCHMARK(BM_ShowToOneProp)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_CurlToOneProp(benchmark::State& state) {
  Rig& r = rig();
  bench::run_curl_upload(state, r.file.string(),
                         "http://" + net::http_authority(r.servers[0]->local_address()) + "/api/show",
                         static_cast<std::int64_t>(kBlobBytes));
}
BENCHMARK(BM_CurlToOneProp)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
