/*
 * Starts the prop's HTTP listener: the device's router, with an optional layer asked first, is
 * handed to net::HttpServer, and the port it bound is written back to the device. sim_http_starter
 * packs the same start into a callable that keeps the layer until a device, an address and a
 * runtime are supplied.
 */
#include "sim/http_server.hpp"

#include "runtime/runtime.hpp"
#include "sim/http_api.hpp"

namespace sim {

std::expected<std::unique_ptr<SimHttpServer>, std::string> start_sim_http_server(
    runtime::Runtime& runtime, std::shared_ptr<SimDevice> device, const net::SocketAddress& address,
    SimHttpLayer layer) {
  net::HttpServerOptions options;
  options.body_limit = kSimHttpBodyLimit;
  options.too_large_text = std::string(kSimBodyTooLargeText);
  options.finish_reply = set_no_store_header;
  // Taken before `device` is moved into the router, since the port still has to be stored through
  // it afterwards.
  SimDevice& d = *device;
  net::HttpHandler handler = build_sim_http_router(std::move(device));
  if (layer) {
    handler = [layer = std::move(layer), router = std::move(handler)](
                  net::HttpServerRequest request) -> boost::asio::awaitable<net::HttpServerReply> {
      // The layer only reads the request, so when it returns nothing the router still gets the
      // request whole.
      if (auto reply = layer(request)) co_return std::move(*reply);
      co_return co_await router(std::move(request));
    };
  }
  auto server = net::HttpServer::start(runtime.executor(), address, std::move(handler), options);
  if (!server) return std::unexpected(server.error());
  d.http_port.store((*server)->local_address().port);
  return std::make_unique<SimHttpServer>(std::move(*server));
}

SimHttpStarter sim_http_starter(SimHttpLayer layer) {
  return [layer = std::move(layer)](
             std::shared_ptr<SimDevice> device, const net::SocketAddress& bind, runtime::Runtime& runtime,
             runtime::WatchReceiver<bool>) -> std::expected<std::unique_ptr<SimHttpService>, std::string> {
    // `layer` is copied here, not moved, so one starter can start several servers.
    auto server = start_sim_http_server(runtime, std::move(device), bind, layer);
    if (!server) return std::unexpected(server.error());
    return std::unique_ptr<SimHttpService>(std::move(*server));
  };
}

}  // namespace sim
