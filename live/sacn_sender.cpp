/*
 * Keeps a shared table of DMX universes and turns it into sACN packets, on a timer or on request.
 * Callers store bytes with sacn_set_universe_data; sacn_task and sacn_send_data both go through
 * sacn_cycle, which builds packets from the table and hands them to the sink. cycle_mutex is held
 * for a whole cycle and mutex only while the table is in use, taken in that order, so storing new
 * bytes does not wait for a send. Stopping leaves the timer loop and sends the termination cycles
 * before the task ends.
 */
#include "live/sacn_sender.hpp"

#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cstdlib>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "crypto/random.hpp"
#include "live/artnet_sender.hpp"
#include "runtime/interval.hpp"

namespace live {
namespace {

using namespace boost::asio::experimental::awaitable_operators;

SacnCid make_process_cid() {
  SacnCid cid{};
  if (!crypto::random_bytes(cid)) std::abort();  // no randomness: nothing safe to send with
  // These two bytes carry the UUID's version and variant bits; the other bits stay random. For
  // example, 0xB7 in byte 6 becomes 0x47, and 0xF3 in byte 8 becomes 0xB3.
  cid[6] = static_cast<std::uint8_t>((cid[6] & 0x0F) | 0x40);
  cid[8] = static_cast<std::uint8_t>((cid[8] & 0x3F) | 0x80);
  return cid;
}

// Must be called straight after the failing system call, since a later call may overwrite errno.
std::error_code last_error() {
  return {errno, std::system_category()};
}

std::expected<void, std::error_code> set_int(int fd, int level, int name, int value) {
  if (::setsockopt(fd, level, name, &value, sizeof value) != 0) return std::unexpected(last_error());
  return {};
}

void sacn_cycle(SacnState& s, std::uint8_t options) {
  // Held until the last send, so a manual cycle and a timer cycle cannot overwrite each other's
  // buffers or send a universe's sequence numbers out of order.
  std::lock_guard cycle(s.cycle_mutex);
  std::size_t count = 0;
  {
    std::lock_guard lock(s.mutex);
    // The buffers only grow, so count, not their size, tells how many entries belong to this
    // cycle.
    if (s.packets.size() < s.universes.size()) {
      s.packets.resize(s.universes.size());
      s.packet_universes.resize(s.universes.size());
    }
    for (auto& [universe, entry] : s.universes) {
      const SacnDataFields f{s.config.cid, s.config.source_name, s.priority, entry.sequence, options,
                             universe};
      // The number was already copied into f, so this prepares the next packet; the cast wraps 255
      // to 0.
      entry.sequence = static_cast<std::uint8_t>(entry.sequence + 1);
      sacn_build_data_packet_into(s.packets[count], f, entry.data);
      s.packet_universes[count++] = universe;
    }
  }
  // The table is unlocked here: the loop reads only the buffers, which cycle_mutex protects, and
  // the constant config.
  for (std::size_t i = 0; i < count; ++i) {
    // A unicast target takes every universe; otherwise each has its own group, so universe 258
    // goes to 239.255.1.2.
    const net::SocketAddress to =
        s.config.unicast_target
            ? *s.config.unicast_target
            : net::SocketAddress::v4(sacn_multicast_group(s.packet_universes[i]), kSacnPort);
    s.sink->send(s.packets[i], to);
  }
}

void sacn_discovery_cycle(SacnState& s) {
  std::vector<std::uint16_t> list;
  {
    // Only the numbers are copied under the lock, and the map yields them in ascending order.
    std::lock_guard lock(s.mutex);
    list.reserve(s.universes.size());
    for (const auto& [universe, entry] : s.universes) list.push_back(universe);
  }
  // Rounds up, with at least one page: 512 universes give 1 page, 513 give 2, and an empty table
  // still announces itself with an empty page.
  const std::size_t pages =
      std::max<std::size_t>(1, (list.size() + kSacnUniversesPerPage - 1) / kSacnUniversesPerPage);
  const auto last = static_cast<std::uint8_t>(std::min<std::size_t>(pages - 1, 255));
  const net::SocketAddress to = net::SocketAddress::v4(kSacnDiscoveryGroup, kSacnPort);
  for (std::size_t i = 0; i < pages && i <= 255; ++i) {
    // With 513 universes, page 1 begins at 512 and holds the one that is left.
    const std::size_t begin = i * kSacnUniversesPerPage;
    const std::size_t count = std::min(kSacnUniversesPerPage, list.size() - begin);
    const auto packet =
        sacn_build_discovery_packet(s.config.cid, s.config.source_name, static_cast<std::uint8_t>(i), last,
                                    std::span(list).subspan(begin, count));
    s.sink->send(packet, to);
  }
}

std::expected<net::UdpSocket, std::error_code> open_sacn_socket(const SacnSenderConfig& c) {
  // The socket's address family has to match the destination's, and multicast groups here are
  // IPv4, so only an IPv6 unicast target selects IPv6.
  const bool v6 = c.unicast_target && c.unicast_target->is_v6();
  const net::SocketAddress bind = v6 ? net::SocketAddress::v6(net::Ipv6Address::any(), 0)
                                     : net::SocketAddress::v4(c.multicast_interface, 0);
  auto socket = net::new_udp_socket(bind);
  if (!socket) return std::unexpected(socket.error());
  const int fd = socket->native_handle();
  (void)set_int(fd, SOL_SOCKET, SO_SNDBUF, net::kSocketBufferBytes);
  if (!v6) {
    if (auto r = set_int(fd, IPPROTO_IP, IP_MULTICAST_TTL, sacn_multicast_ttl(c.multicast_ttl)); !r)
      return std::unexpected(r.error());
    (void)set_int(fd, IPPROTO_IP, IP_MULTICAST_LOOP, 1);
    if (c.multicast_interface != net::Ipv4Address::any()) {
      in_addr iface{};
      // The kernel expects the address in network byte order.
      iface.s_addr = htonl(c.multicast_interface.to_u32());
      if (::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &iface, sizeof iface) != 0)
        return std::unexpected(last_error());
    }
  }
  if (auto r = net::bind_to(*socket, bind); !r) return std::unexpected(r.error());
  return socket;
}

}  // namespace

// Initialisation of a local static is thread-safe, so concurrent first callers get the same
// identifier.
const SacnCid& sacn_process_cid() {
  static const SacnCid cid = make_process_cid();
  return cid;
}

SacnSender sacn_start_sender(runtime::Runtime& tasks, runtime::TimerClock& clock, SacnSenderConfig config,
                             std::shared_ptr<DatagramSink> sink) {
  auto [tx, rx] = runtime::watch_channel(false);
  SacnSender sender;
  sender.state_ = std::make_shared<SacnState>(std::move(sink), std::move(config));
  // Copies of the handle share this one signal, so stop() on any copy ends the task for all of
  // them.
  sender.stop_ = std::make_shared<runtime::WatchSender<bool>>(std::move(tx));
  tasks.spawn(sacn_task(sender.state_, rx, clock));
  return sender;
}

std::expected<SacnSender, std::error_code> sacn_open_sender(runtime::Runtime& tasks,
                                                            runtime::TimerClock& clock,
                                                            SacnSenderConfig config) {
  // Opened before the task is spawned, and while config is still whole; it is moved away below.
  auto socket = open_sacn_socket(config);
  if (!socket) return std::unexpected(socket.error());
  return sacn_start_sender(tasks, clock, std::move(config),
                           std::make_shared<UdpDatagramSink>(std::move(*socket)));
}

void sacn_set_universe_data(const SacnSender& sender, std::uint16_t universe,
                            std::span<const std::uint8_t> data) {
  if (universe < kSacnUniverseMin || universe > kSacnUniverseMax) return;
  auto& s = sender.state();
  // span::first must not be asked for more than the span holds, hence the minimum. An empty span
  // is stored too, and its universe is then sent with no slots.
  const auto bytes = data.first(std::min<std::size_t>(data.size(), 512));
  std::lock_guard lock(s.mutex);
  auto& entry = s.universes[universe];
  entry.data.assign(bytes.begin(), bytes.end());
}

void sacn_send_data(const SacnSender& sender, std::uint8_t options) {
  sacn_cycle(sender.state(), options);
}

void sacn_send_discovery(const SacnSender& sender) {
  sacn_discovery_cycle(sender.state());
}

boost::asio::awaitable<void> sacn_task(std::shared_ptr<SacnState> state, runtime::WatchReceiver<bool> stop,
                                       runtime::TimerClock& clock) {
  runtime::Interval ticks(clock, dmx_cycle_period(state->config.rate), runtime::MissedTick::Delay);
  // The multicast flag governs discovery alone; sacn_cycle picks its destination from
  // unicast_target.
  const bool discovery = state->config.multicast && !state->config.unicast_target;
  std::optional<runtime::TimerClock::time_point> last_discovery;
  for (;;) {
    // Whichever wait finishes first cancels the other; index 0 is the stop side.
    auto next = co_await (stop.changed() || ticks.tick());
    if (next.index() == 0) break;
    sacn_cycle(*state, 0);
    if (!discovery) continue;
    const auto now = clock.now();
    // Empty before the first tick, so discovery goes out at once. Later ones wait for the first
    // tick at least ten seconds after the previous one.
    if (!last_discovery || now - *last_discovery >= kSacnDiscoveryEvery) {
      last_discovery = now;
      sacn_discovery_cycle(*state);
    }
  }
  // The task's own shared pointer keeps the table and sink alive here, even when the handles are
  // gone. Each cycle takes new sequence numbers.
  for (int i = 0; i < 3; ++i) sacn_cycle(*state, kSacnStreamTerminated);
}

}  // namespace live
