// A simulated prop on fake clocks with its HTTP router called directly: requests go through the
// same layers, routes and handlers as on the wire, without a socket.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "proto/http_token.hpp"
#include "sim/http_api.hpp"
#include "sim/tests/sim_fixture.hpp"

namespace sim::testing {

inline const Key32 kTestKey = [] {
  Key32 k{};
  for (std::size_t i = 0; i < k.size(); ++i) k[i] = static_cast<std::uint8_t>(0x40 + i);
  return k;
}();

struct HttpFixture : ::testing::Test, SimFixture {
  std::shared_ptr<SimDevice> dev;

  HttpFixture() : dev(device()) { dev->http_port.store(8080); }

  // A request as the server hands it over; a Content-Length for the body is added unless the
  // headers name one (or `with_length` is false).
  net::HttpServerReply call(std::string method, std::string target, std::string body = {},
                            std::vector<net::HttpHeader> headers = {}, bool with_length = true) {
    net::HttpServerRequest r;
    r.method = std::move(method);
    r.target = std::move(target);
    r.headers = std::move(headers);
    if (with_length && !r.header("content-length") && (r.method == "PUT" || r.method == "POST")) {
      r.headers.push_back({"content-length", std::to_string(body.size())});
    }
    r.body = std::move(body);
    return handle_sim_http_request(dev, std::move(r));
  }

  static nlohmann::json parsed(const net::HttpServerReply& r) { return nlohmann::json::parse(r.body); }
  static std::string error(const net::HttpServerReply& r) {
    const auto j = nlohmann::json::parse(r.body, nullptr, false);
    return j.is_object() && j.contains("error") ? j["error"].get<std::string>() : "<" + r.body + ">";
  }
  static std::optional<std::string> header(const net::HttpServerReply& r, std::string_view name) {
    const auto v = net::find_http_header(r.headers, name);
    return v ? std::optional<std::string>(*v) : std::nullopt;
  }

  void set_key(const std::optional<Key32>& key = kTestKey) {
    std::lock_guard lock(dev->state_mutex);
    dev->state.net_key = key;
  }

  // A fresh nonce from the prop and a token for it.
  std::string token(std::string_view method, std::string_view target, const Key32& key = kTestKey) {
    const auto nonce = sim_issue_http_nonce(*dev);
    return proto::make_http_bearer_token(key, dev->mac, *nonce, method, target);
  }
  std::vector<net::HttpHeader> auth(std::string_view method, std::string_view target) {
    return {{"Authorization", token(method, target)}};
  }

  // The prop plays `blob` (loaded as its show) from 1 s ago, synced.
  void play(const std::vector<std::uint8_t>& blob) {
    SimShowRecord rec = show_record(blob);
    const std::uint32_t id = rec.show_id;
    {
      std::lock_guard lock(dev->show_mutex);
      dev->show = std::move(rec);
    }
    std::lock_guard lock(dev->state_mutex);
    SimState& s = dev->state;
    const std::int64_t t = sim_local_now_us(s, clock.now());
    sync_with_offset(s.sync, t, 0);
    proto::Beacon b;
    b.state = proto::TransportState::play;
    b.show_id = id;
    b.master_brightness = 65535;
    b.anchor_us = t - 1'000'000;
    s.beacon = b;
    s.last_beacon_at = t;
  }
  void stop_playing() {
    std::lock_guard lock(dev->state_mutex);
    dev->state.beacon->state = proto::TransportState::stop;
  }
};

}  // namespace sim::testing
