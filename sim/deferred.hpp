// The short detached tasks of a simulated prop: a delayed send (one outgoing datagram held back by
// its simulated network jitter), the deferred reboot (200 ms after it was asked for) and the
// deferred power-off (100 ms after the command). Each sleeps on the prop's timer clock, acts once
// and ends; nobody waits for it or cancels it, and it keeps what it needs alive (the prop, or the
// socket) until it has acted, so stopping the prop does not lose a datagram already sent off.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "net/address.hpp"
#include "sim/device.hpp"

namespace sim {

inline constexpr std::int64_t kDelayedSendMinUs = 500;

struct DelayedSend {
  std::vector<std::uint8_t> bytes;  // the complete encoded datagram
  net::SocketAddress dest;
  std::shared_ptr<SimDatagramSink> socket;
  std::int64_t delay_us = 0;  // at least kDelayedSendMinUs
};

// Sleeps `delay_us` on `timer`, then sends, waiting until the socket takes the datagram; the
// result is ignored.
boost::asio::awaitable<void> run_delayed_send(DelayedSend send, runtime::TimerClock& timer);

// Sleeps 200 ms, then reboot_sim_device.
boost::asio::awaitable<void> run_delayed_reboot(std::shared_ptr<SimDevice> device);

// Sleeps 100 ms, then clears `powered` under `state`.
boost::asio::awaitable<void> run_delayed_power_off(std::shared_ptr<SimDevice> device);

// How the prop's send path lets one encoded datagram go: the simulated loss may drop it; a
// SYNC_REQ (its jitter is applied to its t1 stamp instead) leaves at once; any other kind leaves
// at once with one non-blocking attempt when its jitter draw is below 500 µs, else through a
// delayed send of that many µs. Without a socket nothing is sent.
void dispatch_sim_datagram(SimDevice& device, bool is_sync_req, std::vector<std::uint8_t> bytes,
                           const net::SocketAddress& dest);

}  // namespace sim
