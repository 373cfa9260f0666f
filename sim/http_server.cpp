#include "sim/http_server.hpp"

#include "runtime/runtime.hpp"
#include "sim/http_api.hpp"

namespace sim {

std::expected<std::unique_ptr<SimHttpServer>, std::string> start_sim_http_server(
    runtime::Runtime& runtime, std::shared_ptr<SimDevice> device, const net::SocketAddress& address) {
  net::HttpServerOptions options;
  options.body_limit = kSimHttpBodyLimit;
  options.too_large_text = std::string(kSimBodyTooLargeText);
  options.finish_reply = set_no_store_header;
  SimDevice& d = *device;
  auto server =
      net::HttpServer::start(runtime.executor(), address, build_sim_http_router(std::move(device)), options);
  if (!server) return std::unexpected(server.error());
  d.http_port.store((*server)->local_address().port);
  return std::make_unique<SimHttpServer>(std::move(*server));
}

SimHttpStarter sim_http_starter() {
  return [](std::shared_ptr<SimDevice> device, const net::SocketAddress& bind, runtime::Runtime& runtime,
            runtime::WatchReceiver<bool>) -> std::expected<std::unique_ptr<SimHttpService>, std::string> {
    auto server = start_sim_http_server(runtime, std::move(device), bind);
    if (!server) return std::unexpected(server.error());
    return std::unique_ptr<SimHttpService>(std::move(*server));
  };
}

}  // namespace sim
