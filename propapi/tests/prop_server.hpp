// A stand-in prop for the HTTP client's tests: a net::HttpServer on loopback answering the props'
// API (/api/info, /api/nonce, PUT /api/show and /api/firmware) and checking bearer tokens with the
// prop-side token code, so that a token made by the client is verified end to end. Every request
// is recorded; a test replaces any route's answer with `route`.
#pragma once

#include <gtest/gtest.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/clock.hpp"
#include "base/hex.hpp"
#include "net/http_server.hpp"
#include "propapi/device_http.hpp"
#include "proto/http_token.hpp"
#include "proto/mac.hpp"
#include "runtime/runtime.hpp"

namespace propapi::testing {

inline constexpr proto::MacAddress kPropMac{0x02, 0x11, 0x22, 0xAA, 0xBB, 0xCC};
inline constexpr proto::MacAddress kOtherMac{0x02, 0x11, 0x22, 0xAA, 0xBB, 0xCD};

inline proto::NetKey test_key(std::uint8_t seed) {
  proto::NetKey key{};
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(seed + i * 7);
  return key;
}

struct SeenRequest {
  std::string method;
  std::string target;
  std::optional<std::string> authorization;
  std::optional<std::string> content_length;
  std::optional<std::string> host;
  std::string body;
};

class PropServer {
 public:
  // A route's answer in place of the default one; none: the default.
  using Route = std::function<std::optional<net::HttpServerReply>(const net::HttpServerRequest&)>;

  explicit PropServer(net::SocketAddress bind = net::SocketAddress::v4(net::Ipv4Address::loopback(), 0),
                      net::HttpServerOptions options = {.body_limit = 64 << 20})
      : nonces_(base::system_monotonic_clock()) {
    auto started = net::HttpServer::start(
        rt_.executor(), bind,
        [this](net::HttpServerRequest request) -> boost::asio::awaitable<net::HttpServerReply> {
          co_return co_await answer(std::move(request));
        },
        options);
    if (!started) {
      ADD_FAILURE() << "server did not start: " << started.error();
      return;
    }
    server_ = std::move(*started);
  }
  ~PropServer() {
    if (server_) server_->stop();
  }

  runtime::Runtime& runtime() { return rt_; }
  net::HttpServer& server() { return *server_; }
  net::SocketAddress address() const { return server_->local_address(); }

  // The prop's key (none: unprotected, uploads need no token) and the MAC it says it has.
  std::optional<proto::NetKey> key;
  proto::MacAddress mac = kPropMac;
  Route route;
  // How long the prop waits before answering any request.
  std::chrono::milliseconds delay{0};

  std::vector<SeenRequest> seen() const {
    std::lock_guard lock(mutex_);
    return seen_;
  }
  std::size_t count(std::string_view method, std::string_view path) const {
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    for (const auto& r : seen_) n += r.method == method && r.target.substr(0, r.target.find('?')) == path;
    return n;
  }
  // A fresh nonce as the prop's table issues it.
  std::string issue_nonce_hex() {
    std::string hex;
    base::append_hex(*nonces_.issue(), hex);
    return hex;
  }

  template <class T>
  T run(boost::asio::awaitable<T> task) {
    return runtime::block_on(rt_, std::move(task));
  }

  static net::HttpServerReply json(unsigned status, const nlohmann::json& value) {
    return net::HttpServerReply{status, "application/json", {}, value.dump(), false};
  }

 private:
  boost::asio::awaitable<net::HttpServerReply> answer(net::HttpServerRequest request) {
    {
      std::lock_guard lock(mutex_);
      seen_.push_back(SeenRequest{
          request.method, request.target,
          request.header("Authorization") ? std::optional<std::string>(*request.header("Authorization"))
                                          : std::nullopt,
          request.header("Content-Length") ? std::optional<std::string>(*request.header("Content-Length"))
                                           : std::nullopt,
          request.header("Host") ? std::optional<std::string>(*request.header("Host")) : std::nullopt,
          request.body});
    }
    if (delay.count() > 0) {
      boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, delay);
      co_await timer.async_wait(boost::asio::use_awaitable);
    }
    if (route) {
      if (auto reply = route(request)) co_return std::move(*reply);
    }
    const std::string path = request.target.substr(0, request.target.find('?'));
    if (request.method == "GET" && path == "/api/info") {
      co_return json(
          200, {{"mac", proto::format_mac(mac)}, {"name", "poi-1"}, {"fw", "3.2.0"}, {"pixel_count", 144}});
    }
    if (request.method == "GET" && path == "/api/nonce") {
      co_return json(200, {{"nonce", issue_nonce_hex()}, {"mac", proto::format_mac(mac)}});
    }
    if (request.method == "PUT" && (path == "/api/show" || path == "/api/firmware")) {
      if (key && !proto::verify_http_bearer_token(request.header("Authorization"), *key, mac, request.method,
                                                  request.target, nonces_)) {
        co_return json(401, {{"error", "invalid token"}});
      }
      co_return json(200, {{"ok", true}, {"build_id", 7}, {"bytes", request.body.size()}});
    }
    co_return json(404, {{"error", "not found"}});
  }

  proto::HttpNonceStore nonces_;
  mutable std::mutex mutex_;
  std::vector<SeenRequest> seen_;
  runtime::Runtime rt_{2};
  std::unique_ptr<net::HttpServer> server_;
};

}  // namespace propapi::testing
