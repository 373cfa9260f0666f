/*
 * Runs the periodic sending of DMX universes and timecode to one Art-Net target. Callers put
 * channel data into a shared table; a timed task, or a direct call, turns the whole table into
 * packets and hands them to the sink. The timecode task doesn't use the table: it asks its source
 * for a position at each tick. Both tasks wait on their timer and the shared stop signal together.
 */
#include "live/artnet_sender.hpp"

#include <algorithm>
#include <cmath>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "live/artnet_wire.hpp"
#include "runtime/interval.hpp"

namespace live {
namespace {

using namespace boost::asio::experimental::awaitable_operators;

// Locks are taken in the order cycle_mutex, then mutex. The first is held to the end, because the
// packet buffers are still being read while sending.
void artnet_cycle(ArtNetState& s) {
  std::lock_guard cycle(s.cycle_mutex);
  std::size_t count = 0;
  {
    std::lock_guard lock(s.mutex);
    const std::uint8_t seq = s.sequence;
    s.sequence = artnet_next_sequence(seq);
    // Only ever grows, so each buffer keeps its capacity for the next cycle.
    if (s.packets.size() < s.universes.size()) s.packets.resize(s.universes.size());
    for (const auto& [port, data] : s.universes) artnet_build_dmx_into(s.packets[count++], seq, port, data);
  }
  // Sent without the table's mutex, so a slow send doesn't hold up a caller storing new data.
  for (std::size_t i = 0; i < count; ++i) s.sink->send(s.packets[i], s.target);
}

}  // namespace

runtime::TimerClock::duration dmx_cycle_period(double rate) {
  // NaN needs its own case, since clamp would pass it through. A rate of 40 gives 25 ms, 0 gives 1
  // s, and 100 is held to 44, about 22.7 ms.
  const double r = std::isnan(rate) ? 40.0 : std::clamp(rate, 1.0, 44.0);
  return std::chrono::duration_cast<runtime::TimerClock::duration>(std::chrono::duration<double>(1.0 / r));
}

ArtNetSender artnet_start_sender(runtime::Runtime& tasks, runtime::TimerClock& clock,
                                 const ArtNetSenderConfig& config, std::shared_ptr<TimecodeTimeSource> source,
                                 std::shared_ptr<DatagramSink> sink) {
  auto [tx, rx] = runtime::watch_channel(false);
  ArtNetSender sender;
  sender.state_ = std::make_shared<ArtNetState>(std::move(sink), config.target);
  sender.stop_ = std::make_shared<runtime::WatchSender<bool>>(std::move(tx));
  tasks.spawn(artnet_dmx_task(sender.state_, rx, clock, config.rate));
  if (config.timecode_type <= 3)
    tasks.spawn(artnet_timecode_task(sender.state_, rx, clock, config.timecode_type, std::move(source)));
  return sender;
}

std::expected<ArtNetSender, std::error_code> artnet_open_sender(runtime::Runtime& tasks,
                                                                runtime::TimerClock& clock,
                                                                const ArtNetSenderConfig& config,
                                                                std::shared_ptr<TimecodeTimeSource> source) {
  net::SocketAddress bind = config.bind;
  // Only the untouched default is swapped; a bind address chosen by the caller is used as given.
  if (config.target.is_v6() && bind == net::SocketAddress::v4(net::Ipv4Address::any(), 0))
    bind = net::SocketAddress::v6(net::Ipv6Address::any(), 0);
  auto socket = net::open_udp_socket(bind, false);
  if (!socket) return std::unexpected(socket.error());
  return artnet_start_sender(tasks, clock, config, std::move(source),
                             std::make_shared<UdpDatagramSink>(std::move(*socket)));
}

void artnet_set_universe_data(const ArtNetSender& sender, std::uint16_t port_address,
                              std::span<const std::uint8_t> data) {
  auto& s = sender.state();
  const auto bytes = data.first(std::min<std::size_t>(data.size(), 512));
  std::lock_guard lock(s.mutex);
  // Addresses that differ only in the top bit share an entry: 0x8001 is stored as 1. The new data
  // replaces the old whole, so shorter data also shortens the packet.
  auto& slot = s.universes[artnet_port_address(port_address)];
  slot.assign(bytes.begin(), bytes.end());
}

void artnet_send_dmx(const ArtNetSender& sender) {
  artnet_cycle(sender.state());
}

boost::asio::awaitable<void> artnet_dmx_task(std::shared_ptr<ArtNetState> state,
                                             runtime::WatchReceiver<bool> stop, runtime::TimerClock& clock,
                                             double rate) {
  runtime::Interval ticks(clock, dmx_cycle_period(rate), runtime::MissedTick::Delay);
  for (;;) {
    auto next = co_await (stop.changed() || ticks.tick());
    // Index 0 is the stop side of the wait; index 1 is a tick.
    if (next.index() == 0) co_return;
    artnet_cycle(*state);
  }
}

boost::asio::awaitable<void> artnet_timecode_task(std::shared_ptr<ArtNetState> state,
                                                  runtime::WatchReceiver<bool> stop,
                                                  runtime::TimerClock& clock, std::uint8_t type,
                                                  std::shared_ptr<TimecodeTimeSource> source) {
  runtime::Interval ticks(clock, artnet_timecode_period(type), runtime::MissedTick::Skip);
  for (;;) {
    auto next = co_await (stop.changed() || ticks.tick());
    if (next.index() == 0) co_return;
    // Read afresh at each tick, so the timecode follows the source instead of counting ticks. With
    // no source or no position the task stays alive and tries again at the next frame.
    const std::optional<std::int64_t> p = source ? source->timecode_position_us() : std::nullopt;
    if (!p) continue;
    const auto packet = artnet_build_timecode(artnet_timecode_at(*p, type));
    state->sink->send(packet, state->target);
  }
}

}  // namespace live
