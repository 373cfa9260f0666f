// The simulated prop's HTTP listener: the API router (sim/http_api.hpp) served by net::HttpServer
// on the shared runtime, with the 9 MiB body limit enforced while a body is read (a longer one is
// answered 413 before any handler runs). The replies the server makes itself (413, 400 for a
// request that does not parse, 500) get the router's response layer too: cache-control "no-store".
//
// start_sim_http_server binds the address (port 0: the system picks one), records the bound port
// in the prop's `http_port` and serves until stop(). The handle keeps the prop alive while the
// server runs. stop() is idempotent and graceful (see net/http_server.hpp); call it, or destroy
// the handle, from a thread that is not one of the runtime's workers.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "net/address.hpp"
#include "net/http_server.hpp"
#include "sim/device.hpp"
#include "sim/tasks.hpp"

namespace runtime {
class Runtime;
}

namespace sim {

inline constexpr std::string_view kSimBodyTooLargeText =
    "Failed to buffer the request body: length limit exceeded";

class SimHttpServer final : public SimHttpService {
 public:
  explicit SimHttpServer(std::unique_ptr<net::HttpServer> server) : server_(std::move(server)) {}
  ~SimHttpServer() override { stop(); }
  std::uint16_t port() const override { return server_->local_address().port; }
  net::SocketAddress address() const { return server_->local_address(); }
  std::uint64_t requests_answered() const { return server_->requests_answered(); }
  void stop() { server_->stop(); }

 private:
  std::unique_ptr<net::HttpServer> server_;
};

// A layer in front of the router, for tests that watch or script a prop's replies: it sees every
// request the router would get (method and target as sent, headers, body) and answers in the
// router's place when it returns a reply. Called on the server's tasks, possibly at once; it must
// not block.
using SimHttpLayer = std::function<std::optional<net::HttpServerReply>(const net::HttpServerRequest&)>;

// Fails with the system's text when the address cannot be bound.
std::expected<std::unique_ptr<SimHttpServer>, std::string> start_sim_http_server(
    runtime::Runtime& runtime, std::shared_ptr<SimDevice> device, const net::SocketAddress& address,
    SimHttpLayer layer = {});

// The HTTP service start_sim_device starts for a networked prop: this server on the bind address.
SimHttpStarter sim_http_starter(SimHttpLayer layer = {});

}  // namespace sim
