// A running controller on 127.0.0.1 for tests and benchmarks: a free port (or the one asked for),
// no broadcast rounds and no mDNS, so that nothing it sends leaves loopback and nothing else on
// the machine finds it.
#pragma once

#include <cstdint>
#include <expected>
#include <utility>

#include "controller/controller.hpp"
#include "controller/controller_config.hpp"
#include "controller/start.hpp"
#include "net/address.hpp"
#include "net/net_error.hpp"
#include "runtime/runtime.hpp"

namespace controller::testing {

inline ControllerConfig loopback_config(std::uint16_t port = 0) {
  ControllerConfig config;
  config.bind_ip = net::Ipv4Address::loopback();
  config.controller_port = port;
  config.broadcast = false;
  config.mdns = false;
  return config;
}

// Starts `config` (loopback_config with the test's own changes) on `rt`.
inline std::expected<ControllerHandle, net::NetError> start_loopback_controller(
    runtime::Runtime& rt, ControllerConfig config = loopback_config(), StartOptions options = {}) {
  return start_controller(rt, std::move(config), std::move(options));
}

// Where props on loopback send to reach `c`.
inline net::SocketAddress loopback_address(const Controller& c) {
  return net::SocketAddress::v4(net::Ipv4Address::loopback(), c.local_port());
}

}  // namespace controller::testing
