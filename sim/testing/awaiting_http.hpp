// Test helper: a simulated prop's HTTP service whose requests pass through a handler of the
// test's that may await before (or instead of) handing them to the prop's own router, for tests
// that hold requests back, count them in flight or rewrite replies. The plain SimHttpLayer
// (sim/http_server.hpp) answers at once and cannot wait.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "net/http_server.hpp"
#include "proto/mac.hpp"
#include "sim/http_api.hpp"
#include "sim/http_server.hpp"
#include "sim/tasks.hpp"

namespace sim::testing {

// Called on the server's tasks, possibly at once, with the prop's MAC text, its router and the
// request; gives the reply. It must outlive the props.
using AwaitingHttpHandler = std::function<boost::asio::awaitable<net::HttpServerReply>(
    const std::string& mac, net::HttpHandler router, net::HttpServerRequest request)>;

inline SimHttpStarter awaiting_http(AwaitingHttpHandler handle) {
  return
      [handle](std::shared_ptr<SimDevice> device, const net::SocketAddress& bind, runtime::Runtime& rt,
               runtime::WatchReceiver<bool>) -> std::expected<std::unique_ptr<SimHttpService>, std::string> {
        const std::string mac = proto::format_mac(device->config.mac);
        net::HttpHandler router = build_sim_http_router(device);
        net::HttpHandler handler = [handle, mac, router](net::HttpServerRequest request) {
          return handle(mac, router, std::move(request));
        };
        net::HttpServerOptions options;
        options.body_limit = kSimHttpBodyLimit;
        auto server = net::HttpServer::start(rt.executor(), bind, std::move(handler), options);
        if (!server) return std::unexpected(server.error());
        device->http_port.store((*server)->local_address().port);
        return std::unique_ptr<SimHttpService>(std::make_unique<SimHttpServer>(std::move(*server)));
      };
}

}  // namespace sim::testing
