// The automatic show-box search over 256 online props, plain HTTP peers on loopback that answer
// /api/info after 50 ms, beside one probe of one such peer in the same run. The probes of the
// search run at once, so the search should take about as long as the one probe: the counter
// `ratio` (search time over probe time) is the figure to watch, 2 at most. Run it inside
// `unshare -n` (the access-point candidate 192.168.4.1 then has no route and fails at once).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <vector>

#include "controller/props_http.hpp"
#include "controller/start.hpp"
#include "controller/testing/loopback_controller.hpp"
#include "core/core.hpp"
#include "net/http_server.hpp"
#include "propapi/device_http.hpp"
#include "provision/showbox.hpp"
#include "runtime/runtime.hpp"

namespace {

constexpr std::size_t kPeers = 256;
constexpr std::chrono::milliseconds kAnswerDelay{50};

class NullSink final : public core::EventSink {
 public:
  void emit(std::string_view, const nlohmann::json&) override {}
};

struct Rig {
  std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("provision-bench-" + std::to_string(::getpid()));
  runtime::Runtime rt{2};
  std::vector<std::unique_ptr<net::HttpServer>> peers;
  std::shared_ptr<core::Core> core;

  Rig() {
    for (std::size_t i = 0; i < kPeers; ++i) {
      auto started = net::HttpServer::start(
          rt.executor(), net::SocketAddress::v4(net::Ipv4Address::loopback(), 0),
          [i](net::HttpServerRequest) -> boost::asio::awaitable<net::HttpServerReply> {
            boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, kAnswerDelay);
            co_await timer.async_wait(boost::asio::use_awaitable);
            // Every fourth peer is a show box, the others ordinary props.
            const char* mode = i % 4 == 0 ? "showbox" : "wifi";
            co_return net::HttpServerReply{200,
                                           "application/json",
                                           {},
                                           std::string(R"({"name":"p","radio":{"mode":")") + mode + R"("}})",
                                           false};
          },
          net::HttpServerOptions{});
      if (!started) {
        std::fprintf(stderr, "peer: %s\n", started.error().c_str());
        std::abort();
      }
      peers.push_back(std::move(*started));
    }
    core::CoreOptions options = core::default_core_options(dir / "data");
    options.audio_output_override = audio::PlayerConfig::NoDevice{};
    core = std::make_shared<core::Core>(std::move(options), std::make_shared<NullSink>(),
                                        std::make_shared<core::NoShowModeHook>());
    auto controller = controller::testing::start_loopback_controller(rt);
    if (!controller) {
      std::fprintf(stderr, "controller: %s\n", net::fmt_net_error(controller.error()).c_str());
      std::abort();
    }
    core->controller = *controller;
    core->shutdown_controller = [](controller::Controller& c) { controller::shutdown_controller(c); };
  }
  ~Rig() {
    for (auto& p : peers) p->stop();
    core.reset();
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }

  // Every peer an online prop of the device table, refreshed now.
  void refresh_table() {
    controller::Controller& c = *core->controller;
    std::lock_guard lock(c.device_table_mutex);
    for (std::size_t i = 0; i < kPeers; ++i) {
      const proto::MacAddress mac{
          0x02, 0x50, 0x52, 0x00, static_cast<std::uint8_t>(i >> 8), static_cast<std::uint8_t>(i)};
      c.device_table.update_device_addr(mac, peers[i]->local_address().ip, 45454,
                                        peers[i]->local_address().port, controller::DeviceSource::manual, {},
                                        base::system_monotonic_clock().now());
    }
  }

  template <class T>
  T run(boost::asio::awaitable<T> task) {
    return runtime::block_on(rt, boost::asio::co_spawn(boost::asio::make_strand(rt.executor()),
                                                       std::move(task), boost::asio::use_awaitable));
  }
};

// One GET /api/info of the peer at `at` through the controller's client: whether it answered.
boost::asio::awaitable<bool> probe_once(const controller::Controller& c, net::SocketAddress at) {
  const net::HttpClient client = co_await controller::controller_http_client(c);
  auto reply = co_await propapi::device_get_json(at, client, "/api/info");
  co_return reply.has_value();
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_ShowBoxFind256VersusOneProbe(benchmark::State& state) {
  Rig rig;
  const net::SocketAddress first = rig.peers[0]->local_address();
  double search_s = 0;
  double probe_s = 0;
  std::size_t found = 0;
  for (auto _ : state) {
    state.PauseTiming();
    rig.refresh_table();
    state.ResumeTiming();

    auto start = std::chrono::steady_clock::now();
    const bool one = rig.run(probe_once(*rig.core->controller, first));
    probe_s += seconds_since(start);
    if (!one) state.SkipWithError("the one probe failed");

    start = std::chrono::steady_clock::now();
    auto rows = rig.run(provision::showbox_find(*rig.core, std::nullopt));
    search_s += seconds_since(start);
    if (!rows) state.SkipWithError("the search failed");
    found = rows ? rows->size() : 0;
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["search_ms"] = search_s / n * 1000;
  state.counters["probe_ms"] = probe_s / n * 1000;
  state.counters["ratio"] = search_s / probe_s;
  state.counters["boxes_found"] = static_cast<double>(found);
}
BENCHMARK(BM_ShowBoxFind256VersusOneProbe)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();

}  // namespace
