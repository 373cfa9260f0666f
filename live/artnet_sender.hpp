// The Art-Net sender: one target address, a table of DMX universes that a DMX task sends at a
// fixed rate (late ticks delayed, never a burst), and, when a timecode type is given, a timecode
// task that sends one ArtTimeCode per frame (missed frames skipped). Callers store universes and
// finally stop the sender; the tasks do all sending, through a DatagramSink.
//
// Handles share everything; setting the stop signal or dropping every handle ends both tasks
// (the sink, and so its socket, closes with the last task). The universe table's mutex covers
// the table and the sequence counter: packets are built under it and sent after it is released;
// cycles themselves (the task's and direct calls) run one at a time.
// Any thread or task.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <system_error>
#include <vector>

#include "live/dmx_sink.hpp"
#include "net/address.hpp"
#include "runtime/clock.hpp"
#include "runtime/runtime.hpp"
#include "runtime/watch.hpp"

namespace live {

struct ArtNetSenderConfig {
  net::SocketAddress target;
  // The local address; 0.0.0.0 port 0 is taken as [::] port 0 for an IPv6 target, so that the
  // socket is of the target's family.
  net::SocketAddress bind = net::SocketAddress::v4(net::Ipv4Address::any(), 0);
  double rate = 40;                  // ArtDmx cycles a second, used clamped to 1..44
  std::uint8_t timecode_type = 255;  // 0..3, or 255: no timecode task
};

// The position the timecode task sends, in µs; none: send nothing this frame.
class TimecodeTimeSource {
 public:
  virtual ~TimecodeTimeSource() = default;
  virtual std::optional<std::int64_t> timecode_position_us() = 0;
};

struct ArtNetState {
  ArtNetState(std::shared_ptr<DatagramSink> s, net::SocketAddress t) : sink(std::move(s)), target(t) {}
  const std::shared_ptr<DatagramSink> sink;
  const net::SocketAddress target;
  std::mutex mutex;
  std::map<std::uint16_t, std::vector<std::uint8_t>> universes;  // guarded by mutex
  std::uint8_t sequence = 1;                                     // guarded by mutex
  // One cycle at a time builds into these buffers (under `mutex`) and sends them (after it):
  // they keep their size from cycle to cycle, so a cycle allocates nothing.
  std::mutex cycle_mutex;
  std::vector<std::vector<std::uint8_t>> packets;  // guarded by cycle_mutex
};

class ArtNetSender {
 public:
  const net::SocketAddress& target() const { return state_->target; }
  // Ends both tasks at once.
  void stop() const { stop_->send(true); }
  ArtNetState& state() const { return *state_; }

 private:
  friend ArtNetSender artnet_start_sender(runtime::Runtime&, runtime::TimerClock&, const ArtNetSenderConfig&,
                                          std::shared_ptr<TimecodeTimeSource>, std::shared_ptr<DatagramSink>);
  std::shared_ptr<ArtNetState> state_;
  std::shared_ptr<runtime::WatchSender<bool>> stop_;
};

// Opens the socket (open_udp_socket on the bind address, no address reuse) and starts the tasks;
// the socket error when it cannot be opened (nothing runs then).
std::expected<ArtNetSender, std::error_code> artnet_open_sender(runtime::Runtime& tasks,
                                                                runtime::TimerClock& clock,
                                                                const ArtNetSenderConfig& config,
                                                                std::shared_ptr<TimecodeTimeSource> source);
// The same over a given sink.
ArtNetSender artnet_start_sender(runtime::Runtime& tasks, runtime::TimerClock& clock,
                                 const ArtNetSenderConfig& config, std::shared_ptr<TimecodeTimeSource> source,
                                 std::shared_ptr<DatagramSink> sink);

// Stores the first 512 bytes under port_address & 0x7FFF. Sends nothing.
void artnet_set_universe_data(const ArtNetSender& sender, std::uint16_t port_address,
                              std::span<const std::uint8_t> data);
// One ArtDmx cycle now: one packet per stored universe, ascending, all with the next sequence.
void artnet_send_dmx(const ArtNetSender& sender);

// The tasks (started by artnet_start_sender).
boost::asio::awaitable<void> artnet_dmx_task(std::shared_ptr<ArtNetState> state,
                                             runtime::WatchReceiver<bool> stop, runtime::TimerClock& clock,
                                             double rate);
boost::asio::awaitable<void> artnet_timecode_task(std::shared_ptr<ArtNetState> state,
                                                  runtime::WatchReceiver<bool> stop,
                                                  runtime::TimerClock& clock, std::uint8_t type,
                                                  std::shared_ptr<TimecodeTimeSource> source);

// 1 / clamp(rate, 1, 44) seconds (a NaN rate counts as 40); the DMX and sACN ticks' period.
runtime::TimerClock::duration dmx_cycle_period(double rate);

}  // namespace live
