// ControllerConfig: the settings one running controller is built from. The core fills it from its
// settings; the controller keeps an immutable copy for its whole life, so every field is read
// without a lock from any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "controller/identity.hpp"
#include "net/address.hpp"
#include "net/interfaces.hpp"
#include "net/udp_socket.hpp"
#include "proto/auth.hpp"
#include "proto/wire.hpp"

namespace controller {

struct ControllerConfig {
  // UDP port the controller binds; 0: any free port (the fallback after a conflict).
  std::uint16_t controller_port = proto::kControllerUdpPort;
  // The props' UDP port: destination of the broadcast copies of every beacon.
  std::uint16_t device_port = proto::kDeviceUdpPort;
  net::Ipv4Address bind_ip = net::Ipv4Address::any();
  // Beacon rounds per second. The beacon task clamps its tick rate; the pacing uses this value.
  double beacon_hz = 10.0;
  // Datagrams per second that the pacing of unicast beacon copies aims at; 0: no pacing.
  std::uint32_t packet_budget = 300;
  std::chrono::nanoseconds device_timeout = std::chrono::seconds(6);
  std::chrono::nanoseconds cmd_retry_interval = std::chrono::milliseconds(150);
  std::uint32_t cmd_attempts = 10;
  std::uint32_t upload_attempts = 3;   // 0 counts as 1
  std::size_t upload_concurrency = 8;  // 0 counts as 1
  std::uint16_t lease_ms = 3000;       // announced in the beacon ownership block
  std::uint8_t priority = 100;         // announced in the beacon ownership block
  // A passive controller (a remote, an observer) never claims a session and never beacons.
  bool passive = false;
  // Whether the directed broadcast addresses of the local interfaces get a copy of every beacon.
  bool broadcast = true;
  bool mdns = true;
  // Whether a prop found over mDNS that is new or back online gets a SUBSCRIBE.
  bool auto_subscribe = true;
  // Seeds the key tables; the core sets the real key right after the start.
  std::optional<proto::NetKey> network_key;
  // Appended to the broadcast targets: every broadcast copy goes to these too.
  std::vector<net::SocketAddress> extra_targets;
  // Events the event channel keeps; below 16 counts as 16.
  std::size_t event_capacity = 1024;
  // The device table's bound: props it holds (those an open show maps come on top) and the new
  // MACs one source address may bring at once and then per second.
  std::size_t max_devices = 1024;
  std::uint32_t new_devices_burst = 32;
  double new_devices_per_s = 2.0;
  // The persistent identity; null: a fresh in-memory identity, nothing is persisted.
  controller::ControllerIdentityHandle identity;
};

// The event channel's capacity for a configured value.
inline std::size_t event_channel_capacity(std::size_t configured) {
  return configured < 16 ? 16 : configured;
}

}  // namespace controller
