// Hostile peers on the show network: a keyed prop's own tagged HELLO, captured off the link and
// sent again from another address, neither moves the prop nor brings it back once it went
// offline, while the prop's own move is followed; and a flood of HELLOs from new MACs leaves the
// device table at its bound, the controller's memory bounded and its sync answers flowing.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizer runtime's count of bytes allocated and not yet freed.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#else
#include <malloc.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "controller/controller.hpp"
#include "controller/start.hpp"
#include "net/udp_socket.hpp"
#include "proto/auth.hpp"
#include "tests/e2e/lan_show.hpp"

namespace e2e {
namespace {

using namespace std::chrono_literals;
using net::testing::VethLan;

// Datagrams seen on the host side of the link (both ways), as a sniffer on the show network
// would see them: UDP payloads with their IPv4 source and destination port.
class LinkSniffer {
 public:
  struct Seen {
    net::Ipv4Address from;
    std::uint16_t to_port = 0;
    std::vector<std::uint8_t> payload;
  };

  LinkSniffer() {
    fd_ = ::socket(AF_PACKET, SOCK_DGRAM | SOCK_CLOEXEC, htons(ETH_P_IP));
    EXPECT_GE(fd_, 0);
    sockaddr_ll where{};
    where.sll_family = AF_PACKET;
    where.sll_protocol = htons(ETH_P_IP);
    where.sll_ifindex = static_cast<int>(::if_nametoindex(VethLan::kHostLink));
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&where), sizeof where), 0);
    // A hang guard only: every wait ends on the datagram it waits for.
    timeval guard{5, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof guard);
  }
  ~LinkSniffer() {
    if (fd_ >= 0) ::close(fd_);
  }
  LinkSniffer(const LinkSniffer&) = delete;
  LinkSniffer& operator=(const LinkSniffer&) = delete;

  std::optional<Seen> next() {
    std::array<std::uint8_t, 2048> frame{};
    for (;;) {
      const ssize_t n = ::recv(fd_, frame.data(), frame.size(), 0);
      if (n < 0) return std::nullopt;
      const auto len = static_cast<std::size_t>(n);
      if (len < 20 || (frame[0] >> 4) != 4 || frame[9] != IPPROTO_UDP) continue;
      const std::size_t ihl = static_cast<std::size_t>(frame[0] & 0x0F) * 4;
      if (len < ihl + 8) continue;
      Seen seen;
      seen.from = net::Ipv4Address{{frame[12], frame[13], frame[14], frame[15]}};
      seen.to_port = static_cast<std::uint16_t>(frame[ihl + 2] << 8 | frame[ihl + 3]);
      seen.payload.assign(frame.begin() + static_cast<std::ptrdiff_t>(ihl + 8),
                          frame.begin() + static_cast<std::ptrdiff_t>(len));
      return seen;
    }
  }

 private:
  int fd_ = -1;
};

net::UdpSocket udp_socket_at(net::Ipv4Address ip) {
  auto s = net::open_udp_socket(net::SocketAddress::v4(ip, 0), false);
  EXPECT_TRUE(s);
  EXPECT_TRUE(s && s->set_receive_timeout(5s));  // a hang guard only
  return s ? std::move(*s) : net::UdpSocket{};
}

TEST(HostilePeers, ReplayedHelloNeverMovesOrRevivesAKeyedPropButItsOwnMoveIsFollowed) {
  LanShowOptions o;
  o.props = 1;
  o.tag_hello = true;
  auto started = LanShow::start(o);
  ASSERT_TRUE(started.has_value()) << started.error();
  LanShow& show = **started;
  controller::Controller& c = show.controller();
  const proto::MacAddress mac = show.fleet().device(0).config.mac;
  const net::SocketAddress home =
      net::SocketAddress::v4(VethLan::prop_ip(0), show.fleet().device(0).udp_port);
  auto record = [&] { return controller::controller_device_endpoint(c, mac); };
  ASSERT_TRUE(eventually([&] { return record() && record()->online; }));
  ASSERT_EQ(record()->udp_endpoint(), home);

  // A tagged HELLO the controller took, captured off the link.
  LinkSniffer sniffer;
  std::vector<std::uint8_t> captured;
  while (captured.empty()) {
    auto seen = sniffer.next();
    ASSERT_TRUE(seen) << "no HELLO crossed the link";
    if (seen->from != VethLan::prop_ip(0) || seen->to_port != c.local_port()) continue;
    auto packet = proto::decode_tagged_datagram(seen->payload, std::nullopt);
    if (packet && packet->tagged && std::holds_alternative<proto::Hello>(packet->packet.message))
      captured = seen->payload;
  }
  const std::uint64_t heard = record()->hello_count;
  ASSERT_TRUE(eventually([&] { return record()->hello_count > heard; })) << "no later HELLO";

  // The attacker sits on the host side's second address.
  net::UdpSocket attacker = udp_socket_at(VethLan::second_host_ip());
  const net::SocketAddress controller_at = net::SocketAddress::v4(VethLan::host_ip(), c.local_port());
  constexpr int kReplays = 20;
  auto replay_all = [&](bool online) {
    for (int i = 0; i < kReplays; ++i) {
      const std::uint64_t drops = c.counters().replay_drops.load();
      ASSERT_TRUE(attacker.send_to(captured, controller_at));
      ASSERT_TRUE(eventually([&] { return c.counters().replay_drops.load() > drops; }))
          << "replay " << i << " was not dropped";
      const auto now = record();
      EXPECT_EQ(now->udp_endpoint(), home) << "moved by replay " << i;
      EXPECT_EQ(now->online, online) << "replay " << i;
    }
  };
  replay_all(true);

  // The prop falls silent and goes offline; the same copy does not bring it back.
  show.fleet().set_loss(1.0);
  ASSERT_TRUE(eventually([&] { return !record()->online; }));
  replay_all(false);

  // The prop itself moves: restarted at another address of the props side, same MAC and key.
  const net::Ipv4Address moved_ip = VethLan::prop_ip(1);
  ASSERT_TRUE(
      show.lan().sh_in_props("ip addr add " + moved_ip.to_string() + "/16 dev " + VethLan::kPropsLink));
  sim::testing::SimFleetOptions f;
  f.count = 1;
  f.controller = controller_at;
  f.runtime = &show.props_runtime();
  f.adjust = [&](sim::SimDeviceConfig& config) {
    config.ip = moved_ip;
    config.net_key = lan_network_key();
    config.tag_hello = true;
  };
  const auto move_started = std::chrono::steady_clock::now();
  auto moved = show.lan().in_props([&] { return sim::testing::SimFleet::start(f); });
  ASSERT_TRUE(moved.has_value()) << moved.error();
  const net::SocketAddress there = net::SocketAddress::v4(moved_ip, moved->device(0).udp_port);
  EXPECT_TRUE(eventually([&] { return record()->udp_endpoint() == there && record()->online; }, 10s));
  std::fprintf(stderr, "the moved prop was followed after %lld ms\n",
               static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::steady_clock::now() - move_started)
                                          .count()));
  moved->shutdown();
}

std::uint64_t rss_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stoull(line.substr(6));
  return 0;
}

// Bytes the program has allocated and not freed (a sanitizer's quarantine of freed memory, which
// the resident size includes, does not count).
std::uint64_t live_heap_bytes() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  return __sanitizer_get_current_allocated_bytes();
#else
  const struct mallinfo2 m = ::mallinfo2();
  return m.uordblks + m.hblkhd;
#endif
}

proto::MacAddress flood_mac(std::uint32_t n) {
  return {0x0A,
          0xF1,
          static_cast<std::uint8_t>(n >> 24),
          static_cast<std::uint8_t>(n >> 16),
          static_cast<std::uint8_t>(n >> 8),
          static_cast<std::uint8_t>(n)};
}

// 30,000 untagged HELLOs of distinct MACs from 64 source addresses, each batch of 256 sent when
// the controller has handled the one before; a SYNC_REQ after every 20 batches must be answered.
// The table ends at its bound with the mapped prop in it; the live heap stays within
// kHeapBoundMiB of where it started and the resident size within kRssBoundMiB (an
// AddressSanitizer build keeps up to 256 MiB of freed memory in quarantine, which is most of it).
TEST(HostilePeers, FloodOfNewMacsLeavesTheTableAtItsBoundAndSyncAnswersFlowing) {
  constexpr std::size_t kSources = 64;
  constexpr std::uint32_t kFlood = 30'000;
  constexpr std::uint32_t kBatch = 256;
  constexpr std::uint64_t kRssBoundMiB = 512;
  constexpr std::uint64_t kHeapBoundMiB = 32;
  for (const bool keyed : {false, true}) {
    SCOPED_TRACE(keyed ? "network key set" : "no key");
    auto lan = VethLan::create(kSources + 2);
    ASSERT_TRUE(lan.has_value()) << lan.error();
    runtime::Runtime rt{2};
    LanShowOptions o;
    o.keys = keyed;
    auto started = start_lan_controller(rt, o, VethLan::host_ip(), 0);
    ASSERT_TRUE(started.has_value()) << started.error();
    controller::Controller& c = **started;
    const std::size_t bound = c.config().max_devices;
    const net::SocketAddress controller_at = net::SocketAddress::v4(VethLan::host_ip(), c.local_port());

    // The show maps one prop, which joins before the flood.
    const proto::MacAddress mapped = flood_mac(0xFFFFFFFF);
    controller::controller_set_mapped_devices(c, std::span(&mapped, 1));
    std::vector<net::UdpSocket> sources;
    std::optional<net::UdpSocket> syncer;
    lan->in_props([&] {
      for (std::size_t i = 0; i < kSources; ++i) sources.push_back(udp_socket_at(VethLan::prop_ip(i)));
      syncer.emplace(udp_socket_at(VethLan::prop_ip(kSources)));
    });
    auto hello_bytes = [&](const proto::MacAddress& m, std::uint32_t seq) {
      proto::Hello h;
      h.mac = m;
      h.name = "flood";
      h.profile_id = "sim-poi-60";
      h.fw_build = "3.2.0";
      h.udp_port = 45454;
      auto bytes = proto::encode_datagram(proto::Packet{h, seq, 0x0F100D, 0});
      EXPECT_TRUE(bytes);
      return bytes ? *bytes : std::vector<std::uint8_t>{};
    };
    ASSERT_TRUE(syncer->send_to(hello_bytes(mapped, 1), controller_at));
    ASSERT_TRUE(eventually([&] { return controller::controller_device_endpoint(c, mapped).has_value(); }));

    std::uint32_t sync_sent = 0;
    std::uint32_t sync_answered = 0;
    auto probe_sync = [&] {
      const std::uint64_t t1 = 0x1234'0000ull + sync_sent;
      auto req = proto::encode_datagram(proto::Packet{proto::SyncReq{t1}, sync_sent, 0x0F100D, 0});
      ASSERT_TRUE(req);
      ASSERT_TRUE(syncer->send_to(*req, controller_at));
      ++sync_sent;
      std::vector<std::uint8_t> buffer(2048);
      for (;;) {
        auto got = syncer->receive_from(buffer);
        ASSERT_TRUE(got) << "SYNC_REQ " << sync_sent << " not answered";
        auto p = proto::decode_tagged_datagram(std::span(buffer.data(), got->size), std::nullopt);
        if (!p) continue;
        if (const auto* resp = std::get_if<proto::SyncResp>(&p->packet.message);
            resp && resp->t1_dev_us == t1) {
          EXPECT_EQ(p->tagged, keyed);
          ++sync_answered;
          return;
        }
      }
    };

    const std::uint64_t rss_before = rss_kib();
    std::uint64_t rss_peak = rss_before;
    const std::uint64_t heap_before = live_heap_bytes();
    std::uint64_t heap_peak = heap_before;
    const std::uint64_t hellos_before = c.counters().hellos_in.load();
    const auto flood_started = std::chrono::steady_clock::now();
    for (std::uint32_t sent = 0; sent < kFlood;) {
      const std::uint32_t end = std::min(kFlood, sent + kBatch);
      for (; sent < end; ++sent)
        ASSERT_TRUE(sources[sent % kSources].send_to(hello_bytes(flood_mac(sent), sent), controller_at));
      ASSERT_TRUE(eventually([&] { return c.counters().hellos_in.load() - hellos_before >= sent; }))
          << "the controller stopped taking HELLOs at " << c.counters().hellos_in.load() - hellos_before;
      if (sent % (kBatch * 20) == 0) {
        probe_sync();
        rss_peak = std::max(rss_peak, rss_kib());
        heap_peak = std::max(heap_peak, live_heap_bytes());
        EXPECT_LE(controller::controller_devices_snapshot(c).size(), bound + 1);
      }
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - flood_started).count();
    probe_sync();
    const std::uint64_t rss_after = rss_kib();
    const std::uint64_t heap_after = live_heap_bytes();
    const auto devices = controller::controller_devices_snapshot(c);
    std::fprintf(
        stderr,
        "flood (%s): %u HELLOs in %.1f s (%.0f/s); table %zu of %zu; refused %llu; RSS %llu -> peak %llu "
        "-> %llu MiB; heap %llu -> peak %llu -> %llu MiB; %u of %u SYNC_REQ answered\n",
        keyed ? "key" : "no key", kFlood, seconds, kFlood / seconds, devices.size(), bound,
        static_cast<unsigned long long>(c.counters().admission_refusals.load()),
        static_cast<unsigned long long>(rss_before / 1024), static_cast<unsigned long long>(rss_peak / 1024),
        static_cast<unsigned long long>(rss_after / 1024), static_cast<unsigned long long>(heap_before >> 20),
        static_cast<unsigned long long>(heap_peak >> 20), static_cast<unsigned long long>(heap_after >> 20),
        sync_answered, sync_sent);
    EXPECT_EQ(devices.size(), bound);
    EXPECT_TRUE(std::ranges::any_of(devices, [&](const auto& d) { return d.mac == mapped; }));
    EXPECT_EQ(sync_answered, sync_sent);
    EXPECT_LE(rss_peak - rss_before, kRssBoundMiB * 1024);
    EXPECT_LE(rss_after - std::min(rss_after, rss_before), kRssBoundMiB * 1024);
    EXPECT_LE(heap_peak - heap_before, kHeapBoundMiB << 20);
    EXPECT_LE(heap_after - std::min(heap_after, heap_before), kHeapBoundMiB << 20);
    controller::shutdown_controller(c);
    rt.stop();
  }
}

}  // namespace
}  // namespace e2e
