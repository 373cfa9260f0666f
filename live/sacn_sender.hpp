// The sACN (E1.31) sender: a table of DMX universes that one task sends at a fixed rate (late
// ticks delayed, never a burst) to each universe's multicast group or to one unicast target, with
// universe discovery at the first tick and every 10 s in multicast mode; on stop, three
// stream-termination cycles. Sends through a DatagramSink.
//
// Handles share everything; setting the stop signal or dropping every handle ends the task. The
// table's mutex covers the bytes and the per-universe sequence numbers, so every packet of a
// universe has a sequence number of its own; packets are built under it and sent after. Any
// thread or task.
#pragma once

#include <algorithm>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include "live/dmx_sink.hpp"
#include "live/sacn_wire.hpp"
#include "net/address.hpp"
#include "runtime/clock.hpp"
#include "runtime/runtime.hpp"
#include "runtime/watch.hpp"

namespace live {

// The component identifier of this process run: a random version-4 UUID made at first use.
const SacnCid& sacn_process_cid();

struct SacnSenderConfig {
  std::string source_name = "Lumaforge";
  std::optional<net::SocketAddress> unicast_target;
  SacnCid cid = sacn_process_cid();
  double rate = 40;
  net::Ipv4Address multicast_interface;  // also the bind address; 0.0.0.0: the system's choice
  std::uint32_t multicast_ttl = 8;
  bool multicast = true;  // discovery is sent (only without a unicast target)
  std::uint8_t priority = 100;
};

struct SacnUniverse {
  std::vector<std::uint8_t> data;
  std::uint8_t sequence = 0;
};

struct SacnState {
  SacnState(std::shared_ptr<DatagramSink> s, SacnSenderConfig c)
      : sink(std::move(s)), config(std::move(c)), priority(std::min(config.priority, kSacnMaxPriority)) {}
  const std::shared_ptr<DatagramSink> sink;
  const SacnSenderConfig config;
  const std::uint8_t priority;
  std::mutex mutex;
  std::map<std::uint16_t, SacnUniverse> universes;  // guarded by mutex
  // One data cycle at a time builds into these (under `mutex`) and sends them (after it); they
  // keep their size, so a cycle allocates nothing.
  std::mutex cycle_mutex;
  std::vector<std::vector<std::uint8_t>> packets;  // guarded by cycle_mutex
  std::vector<std::uint16_t> packet_universes;     // guarded by cycle_mutex
};

class SacnSender {
 public:
  void stop() const { stop_->send(true); }
  SacnState& state() const { return *state_; }

 private:
  friend SacnSender sacn_start_sender(runtime::Runtime&, runtime::TimerClock&, SacnSenderConfig,
                                      std::shared_ptr<DatagramSink>);
  std::shared_ptr<SacnState> state_;
  std::shared_ptr<runtime::WatchSender<bool>> stop_;
};

// Opens the socket and starts the task; the system's error when a step fails (nothing runs).
// IPv4: SO_SNDBUF 1 MiB (a refusal ignored), the multicast TTL, multicast loop (ignored), the
// multicast interface when not 0.0.0.0, bound to that interface port 0. A unicast IPv6 target
// gets an IPv6 socket bound to [::] port 0 instead.
std::expected<SacnSender, std::error_code> sacn_open_sender(runtime::Runtime& tasks,
                                                            runtime::TimerClock& clock,
                                                            SacnSenderConfig config);
SacnSender sacn_start_sender(runtime::Runtime& tasks, runtime::TimerClock& clock, SacnSenderConfig config,
                             std::shared_ptr<DatagramSink> sink);

// A universe outside 1..63999 is ignored; otherwise its first 512 bytes replace the entry's bytes
// (the sequence runs on) or make a new entry at sequence 0. Sends nothing.
void sacn_set_universe_data(const SacnSender& sender, std::uint16_t universe,
                            std::span<const std::uint8_t> data);
// One data cycle now, every stored universe with its next sequence number and `options`.
void sacn_send_data(const SacnSender& sender, std::uint8_t options);
// One discovery cycle now (pages of up to 512 universes; one empty page without any).
void sacn_send_discovery(const SacnSender& sender);

boost::asio::awaitable<void> sacn_task(std::shared_ptr<SacnState> state, runtime::WatchReceiver<bool> stop,
                                       runtime::TimerClock& clock);

inline constexpr std::chrono::seconds kSacnDiscoveryEvery{10};

}  // namespace live
