// The DMX output's test rig: a host whose transport, blackout and interface address the test
// sets and which keeps every `lf://showctl` status, a show-control runtime on a manual clock, a
// small setup (two channels of one fixture, one curve) and UDP receivers on loopback.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "live/dmx_output.hpp"
#include "live/osc_server.hpp"
#include "live/tests/dmx_capture.hpp"
#include "net/udp_socket.hpp"
#include "runtime/runtime.hpp"

namespace live::testing {

class DmxHost final : public GigHost {
 public:
  TransportSnapshot transport_snapshot() override {
    std::lock_guard lock(mutex);
    return transport;
  }
  bool execute(const OscCommand&) override { return false; }
  net::Ipv4Address interface_addr() override {
    std::lock_guard lock(mutex);
    return iface;
  }
  std::vector<OscMessage> setlist_feedback() override { return {}; }
  GigStateSnapshot state_snapshot() override { return {}; }
  void emit(std::string_view event, const nlohmann::json& payload) override {
    std::lock_guard lock(mutex);
    if (event == "lf://showctl") statuses.push_back(payload);
  }

  void set(TransportState state, std::int64_t position_us = 0, bool blackout = false) {
    std::lock_guard lock(mutex);
    transport = {position_us, state, blackout};
  }
  std::size_t status_count() {
    std::lock_guard lock(mutex);
    return statuses.size();
  }
  nlohmann::json last_status() {
    std::lock_guard lock(mutex);
    return statuses.empty() ? nlohmann::json() : statuses.back();
  }

  std::mutex mutex;
  TransportSnapshot transport;
  net::Ipv4Address iface;
  std::vector<nlohmann::json> statuses;
};

// Fixture "fog" at address 1: channel 0 (default 10, safe 3) follows a linear curve from 0 at
// 0 ms to 200 at 1000 ms; channel 1 (default 20, safe 4) has no track.
inline DmxConfig fog_config(std::string kind, std::string host, std::uint16_t universe) {
  DmxConfig c;
  c.enabled = true;
  c.output = {std::move(kind), std::move(host), universe, std::nullopt, std::nullopt};
  c.fixtures = {{"fog", "Fog", 1, {{"level", 10, 3}, {"fan", 20, 4}}}};
  c.tracks = {{"t1", "fog", 0, {{{0, 0, CurveShape::linear}, {1000, 200, CurveShape::linear}}}}};
  return c;
}

struct UdpReceiver {
  net::UdpSocket socket;
  std::uint16_t port = 0;

  explicit UdpReceiver(net::SocketAddress bind) {
    auto s = net::open_udp_socket(bind, false);
    if (!s) throw std::runtime_error(s.error().message());
    socket = std::move(*s);
    port = socket.local_address()->port;
    (void)socket.set_receive_timeout(std::chrono::seconds(10));
  }
  // The next datagram, or none after the receive time-out.
  std::optional<std::vector<std::uint8_t>> next() {
    std::vector<std::uint8_t> buf(1500);
    auto r = socket.receive_from(buf);
    if (!r) return std::nullopt;
    buf.resize(r->size);
    return buf;
  }
  // Whether a datagram is waiting now.
  bool pending() {
    (void)socket.set_receive_timeout(std::chrono::milliseconds(1));
    std::vector<std::uint8_t> buf(1500);
    const bool got = socket.receive_from(buf).has_value();
    (void)socket.set_receive_timeout(std::chrono::seconds(10));
    return got;
  }
};

// tshark may still miss the first packets after it reports capturing: sends datagrams that are
// not Art-Net to loopback's Art-Net port until `seen` says one shows in tshark's output.
template <class Seen>
bool probe_until_captured(Seen&& seen) {
  auto probe = net::open_udp_socket(net::SocketAddress::v4(net::Ipv4Address::loopback(), 0), false);
  if (!probe) return false;
  const std::vector<std::uint8_t> hello = {'p', 'r', 'o', 'b', 'e'};
  return base::testing::eventually(
      [&] {
        (void)probe->send_to(hello, net::SocketAddress::v4(net::Ipv4Address::loopback(), 6454));
        return seen();
      },
      std::chrono::seconds(20), std::chrono::milliseconds(20));
}

struct OutputFixture {
  runtime::ManualTimerClock clock;
  runtime::Runtime tasks{2};
  std::shared_ptr<DmxHost> host = std::make_shared<DmxHost>();
  std::shared_ptr<ShowCtlRuntime> rt = new_show_control(host, net::Ipv4Address::loopback(), &tasks, &clock);

  ~OutputFixture() { stop_show_control(*rt); }

  std::shared_ptr<DmxOutputState> output() {
    std::lock_guard lock(rt->dmx_output_mutex);
    return rt->dmx_output;
  }
  // The universe stored in the running sender's table.
  std::vector<std::uint8_t> stored(std::uint16_t universe) {
    const auto out = output();
    if (!out) return {};
    if (const auto* a = std::get_if<ArtNetSender>(&out->sender)) {
      std::lock_guard lock(a->state().mutex);
      auto it = a->state().universes.find(universe);
      return it == a->state().universes.end() ? std::vector<std::uint8_t>{} : it->second;
    }
    const auto& s = std::get<SacnSender>(out->sender);
    std::lock_guard lock(s.state().mutex);
    auto it = s.state().universes.find(universe);
    return it == s.state().universes.end() ? std::vector<std::uint8_t>{} : it->second.data;
  }
  ShowCtlStatus status() { return showctl_status_snapshot(*rt); }
};

}  // namespace live::testing
