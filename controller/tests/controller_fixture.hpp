// Test fixtures for the controller: a sink that keeps every datagram sent, a controller on a
// fake monotonic clock with fixed random numbers, props entered into its device table as if their
// HELLO had arrived, and readers of what was sent and published.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.hpp"
#include "controller/controller.hpp"
#include "net/udp_socket.hpp"
#include "proto/auth.hpp"
#include "proto/msg.hpp"
#include "runtime/clock.hpp"

namespace controller::testing {

struct SentDatagram {
  std::vector<std::uint8_t> bytes;
  net::SocketAddress to;
};

class CaptureSink final : public DatagramSink {
 public:
  std::error_code send_to(std::span<const std::uint8_t> datagram, const net::SocketAddress& to) override {
    std::lock_guard lock(mutex_);
    sent_.push_back(SentDatagram{{datagram.begin(), datagram.end()}, to});
    return {};
  }
  // Everything sent since the last take.
  std::vector<SentDatagram> take() {
    std::lock_guard lock(mutex_);
    std::vector<SentDatagram> out(sent_.begin(), sent_.end());
    sent_.clear();
    return out;
  }

 private:
  std::mutex mutex_;
  std::deque<SentDatagram> sent_;
};

inline net::SocketAddress v4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d,
                             std::uint16_t port) {
  return net::SocketAddress::v4(net::Ipv4Address{{a, b, c, d}}, port);
}

inline proto::MacAddress mac_n(std::uint32_t n) {
  return {0x02,
          0x00,
          0x00,
          static_cast<std::uint8_t>(n >> 16),
          static_cast<std::uint8_t>(n >> 8),
          static_cast<std::uint8_t>(n)};
}

inline proto::NetKey key_of(std::uint8_t fill) {
  proto::NetKey k{};
  k.fill(fill);
  return k;
}

// A HELLO with the extension naming an owner.
inline proto::Hello hello_of(const proto::MacAddress& mac,
                             proto::DeviceState state = proto::DeviceState::idle,
                             std::optional<proto::HelloExt> ext = std::nullopt) {
  proto::Hello h;
  h.mac = mac;
  h.name = "prop";
  h.state = state;
  h.ext = ext;
  return h;
}

inline proto::HelloExt owned_by(std::uint32_t owner, std::uint32_t session, std::uint32_t epoch = 1,
                                std::uint8_t flags = proto::kExtOwnerActive, std::uint16_t age_ds = 5) {
  proto::HelloExt e;
  e.flags = flags;
  e.owner_id = owner;
  e.owner_session = session;
  e.owner_epoch = epoch;
  e.owner_age_ds = age_ds;
  return e;
}

// A prop's socket on 127.0.0.1: sends datagrams to a controller socket and reads the answers.
struct LoopbackProp {
  net::UdpSocket socket = [] {
    auto s = net::open_udp_socket(net::SocketAddress::v4(net::Ipv4Address::loopback(), 0), false);
    EXPECT_TRUE(s);
    // A hang guard only: every wait ends on the datagram it waits for.
    EXPECT_TRUE(s && s->set_receive_timeout(std::chrono::seconds(5)));
    return s ? std::move(*s) : net::UdpSocket{};
  }();

  void send(const proto::Message& m, const net::SocketAddress& to,
            const std::optional<proto::NetKey>& key = std::nullopt) {
    auto bytes = proto::encode_and_tag_datagram(proto::Packet{m, 3, 0x7000, 0}, key);
    ASSERT_TRUE(bytes);
    ASSERT_TRUE(socket.send_to(*bytes, to));
  }
  std::vector<std::uint8_t> receive() {
    std::vector<std::uint8_t> buffer(2048);
    auto r = socket.receive_from(buffer);
    EXPECT_TRUE(r);
    buffer.resize(r ? r->size : 0);
    return buffer;
  }
};

struct TestController {
  // Far enough from the origin for an identity to have a time base.
  std::shared_ptr<base::FakeMonotonicClock> clock =
      std::make_shared<base::FakeMonotonicClock>(100'000'000'000);
  std::shared_ptr<CaptureSink> capture = std::make_shared<CaptureSink>();
  ControllerHandle c;
  std::optional<runtime::BroadcastReceiver<ControllerEvent>> events;

  explicit TestController(ControllerConfig config = {}, std::shared_ptr<DatagramSink> sink = nullptr,
                          std::shared_ptr<base::FakeMonotonicClock> shared_clock = nullptr,
                          runtime::TimerClock* timer = nullptr) {
    if (shared_clock) clock = std::move(shared_clock);
    config.broadcast = false;
    // Somewhere for every round to go, also without props.
    if (config.extra_targets.empty()) config.extra_targets.push_back(v4(10, 0, 0, 255, 45454));
    ControllerEnv env;
    env.sink = sink ? std::move(sink) : capture;
    env.local_port = 45999;
    env.monotonic = clock.get();
    env.timer = timer;
    env.random_u32 = [n = std::uint32_t{0x1000}]() mutable { return n++; };
    if (!config.identity) {
      controller::IdentityEnv ienv;
      ienv.monotonic = clock.get();
      ienv.random_u32 = [] { return 0xC0DE0001u; };
      config.identity = controller::new_controller_identity(ienv);
    }
    c = make_controller(std::move(config), std::move(env));
    events.emplace(c->subscribe_events());
  }

  // Enters a prop as a HELLO from `from` would.
  void hello(const proto::Hello& h, const net::SocketAddress& from) {
    std::lock_guard lock(c->device_table_mutex);
    c->device_table.upsert_device_from_discovery(h, from, 0x5000, clock->now());
  }
  // Marks every prop silent for longer than the timeout as offline (after moving the clock).
  void sweep(std::chrono::nanoseconds timeout) {
    std::lock_guard lock(c->device_table_mutex);
    c->device_table.mark_stale_devices_offline(timeout, clock->now());
  }

  // The events published since the last call.
  std::vector<ControllerEvent> drain_events() {
    std::vector<ControllerEvent> out;
    for (;;) {
      auto e = events->try_recv();
      if (!e) break;
      out.push_back(std::move(*e));
    }
    return out;
  }
};

// The decoded BEACONs among the datagrams (tags stripped, not checked).
inline std::vector<proto::Packet> beacons_of(const std::vector<SentDatagram>& sent) {
  std::vector<proto::Packet> out;
  for (const auto& d : sent) {
    auto p = proto::decode_tagged_datagram(d.bytes, std::nullopt);
    if (p && std::holds_alternative<proto::Beacon>(p->packet.message)) out.push_back(p->packet);
  }
  return out;
}

template <class E>
std::size_t count_events(const std::vector<ControllerEvent>& events) {
  std::size_t n = 0;
  for (const auto& e : events) n += std::holds_alternative<E>(e) ? 1u : 0u;
  return n;
}

}  // namespace controller::testing
