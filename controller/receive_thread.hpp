// The controller's receive thread "lf-sync": the only reader of the controller's UDP socket. It
// answers SYNC_REQ in place (t2 stamped when the datagram arrives, t3 right before the tag and the
// send), so the props' round-trip measurement sees as little and as steady a delay as possible;
// every other datagram is decoded without a key and queued for the receive task, which runs
// controller_handle_datagram. Truncated datagrams are dropped.
//
// Ownership: the thread holds clones of the controller's shared parts only (socket, sequence
// counter, counters, stop flag, AddressKeyMap), never the controller handle. It ends when the
// stop flag or its stop token is set (seen after the next receive returns, so the socket's
// receive time-out bounds the delay) or when the queue's receiver is gone.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <stop_token>
#include <thread>

#include "controller/controller.hpp"
#include "controller/receive.hpp"
#include "net/udp_socket.hpp"
#include "runtime/queue.hpp"

namespace controller {

inline constexpr std::size_t kReceiveBufferBytes = 2048;

struct ReceiveThreadParts {
  std::shared_ptr<const net::UdpSocket> socket;
  controller::ControllerClock clock;
  const base::MonotonicClock* monotonic = nullptr;
  std::shared_ptr<std::atomic<std::uint32_t>> seq;
  std::uint32_t controller_id = 0;
  std::shared_ptr<NetCounters> counters;
  std::shared_ptr<std::atomic<bool>> stop_flag;
  std::shared_ptr<Controller::LockedAddressKeys> address_keys;
  runtime::QueueSender<ReceivedDatagram> queue;
};

// The parts of `c` the thread shares, with the socket and the queue's sending end.
ReceiveThreadParts receive_thread_parts(const Controller& c, std::shared_ptr<const net::UdpSocket> socket,
                                        runtime::QueueSender<ReceivedDatagram> queue);

// The thread body.
void udp_receive_thread(std::stop_token stop, ReceiveThreadParts parts);

// Starts the body on a thread named "lf-sync", asking for real-time priority (refused: ignored).
std::jthread start_receive_thread(ReceiveThreadParts parts);

}  // namespace controller
