// SimDeviceConfig: the values one simulated prop is created from, and the defaults of the numbered
// simulated props (Sim 1, Sim 2, ...). A config is copied into its SimDevice at creation and never
// changes afterwards. Plain data; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "net/address.hpp"
#include "proto/mac.hpp"

namespace sim {

using Key32 = std::array<std::uint8_t, 32>;

struct SimDeviceConfig {
  std::string name;
  std::string profile_id;
  std::vector<net::SocketAddress> controller_addrs;  // where HELLOs go
  std::string fw_build;
  std::string board;
  double jitter_ms = 0.0;            // simulated network delay bound
  double loss = 0.0;                 // probability 0..1 that a datagram is lost
  double drift_ppm = 0.0;            // rate error of the local clock
  std::int64_t clock_offset_us = 0;  // local clock value at creation
  std::uint64_t seed = 0;
  std::uint32_t index = 0;  // prop number; drives the reported RSSI and temperature
  net::Ipv4Address ip = net::Ipv4Address::loopback();
  std::uint32_t fps = 100;
  proto::MacAddress mac{};
  std::uint16_t pixel_count = 60;
  std::uint16_t udp_port = 0;   // 0 = any free port
  std::uint16_t http_port = 0;  // 0 = any free port
  std::uint16_t hw_rev = 1;
  bool mdns = false;
  std::optional<Key32> net_key;
  // Whether HELLOs are tagged with `net_key` too (as firmware that protects its announcements
  // does); otherwise only ACKs are.
  bool tag_hello = false;
  std::optional<Key32> ota_pubkey;  // when set, firmware uploads must be signed by it
  // Whether the prop serves /api/radio (firmware built with ESP-NOW) and reports its radio mode in
  // /api/info. Off by default; the virtual prop never has it.
  bool radio_api = false;
  // Whether the prop is a show box: the radio endpoint and the info document's radio report the
  // mode "showbox" (hub, ESP-NOW up) and it serves the show-box routes (sim/showbox.hpp). Off by
  // default; the virtual prop never has it.
  bool showbox = false;
};

// The firmware version a simulated prop announces, and its build text.
inline constexpr std::uint32_t kSimFwVersion = 0x030200;
inline constexpr const char* kSimFwBuild = "3.2.0+sim";
inline constexpr const char* kSimProfileId = "sim-poi-60";
inline constexpr const char* kSimBoard = "lf-sim";

// The defaults of simulated prop number n (0-based): "Sim n+1", MAC 02:4C:46 and the three low
// bytes of n, clock offset 1,000,000 + 7,919 n, seed n XOR 0x5eed.
SimDeviceConfig build_sim_device_config(std::uint32_t n);

}  // namespace sim
