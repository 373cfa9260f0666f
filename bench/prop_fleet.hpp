// What the controller benchmarks share: a datagram sink that drops every copy (counting them),
// and the keys, MACs and endpoints of a made-up fleet of props on loopback addresses.
#pragma once

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <span>
#include <system_error>

#include "controller/controller.hpp"
#include "proto/auth.hpp"

namespace bench {

class DropSink final : public controller::DatagramSink {
 public:
  std::error_code send_to(std::span<const std::uint8_t> datagram, const net::SocketAddress&) override {
    benchmark::DoNotOptimize(datagram.data());
    copies.fetch_add(1, std::memory_order_relaxed);
    return {};
  }
  std::atomic<std::uint64_t> copies{0};
};

inline proto::NetKey fleet_key(std::uint8_t fill) {
  proto::NetKey k{};
  k.fill(fill);
  return k;
}

inline proto::MacAddress fleet_mac(int i) {
  return {0x02, 0, 0, 0, static_cast<std::uint8_t>(i >> 8), static_cast<std::uint8_t>(i)};
}

// Prop i at 127.0.x.y on the props' port, 250 props to a /24.
inline net::SocketAddress fleet_endpoint(int i) {
  return net::SocketAddress::v4(net::Ipv4Address{{127, 0, static_cast<std::uint8_t>(2 + i / 250),
                                                  static_cast<std::uint8_t>(1 + i % 250)}},
                                proto::kDeviceUdpPort);
}

}  // namespace bench
