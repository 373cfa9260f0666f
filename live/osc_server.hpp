// The OSC server: one UDP socket on the runtime's bind address and the configured port, a
// listener task that handles each message of each datagram in order (commands to the host, the
// state reply, subscriptions, ping) and reports it as `lf://osc`, and a feedback task that sends
// the show's status every 100 ms to every subscriber.
//
// OSC is accepted from any sender while enabled (off by default). The subscriber list holds at
// most OscSubscribers::kMax addresses, configured targets included; a subscription beyond that is
// not applied, so that no sender can grow the list and the feedback without end.
//
// Tasks: both run on the runtime's task runtime and share the socket and the subscriber list; they
// end only when aborted (a restart, disabling, stop_show_control), which also frees the socket
// once both have unwound. Host operations are called with no lock held.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "live/showctl_error.hpp"
#include "live/showctl_runtime.hpp"
#include "net/address.hpp"
#include "net/sockaddr.hpp"

namespace live {

// A feedback target: an "ip:port" text, trimmed; a bare address without a port does not read.
std::optional<net::SocketAddress> read_feedback_target(std::string_view entry);

// Applies an OSC configuration: the same configuration in the same state leaves everything as
// it is; otherwise the running listener (if any) is aborted and, when enabled, a new one starts.
// Fails with "bad feedback target <entry> (ip:port)" before anything changes, or with
// "cannot open OSC port <port>: <text>" (stored as the status's oscError).
boost::asio::awaitable<std::expected<void, LiveError>> start_osc_listener(
    std::shared_ptr<ShowCtlRuntime> runtime, OscConfig config);

// One datagram sent on `fd` without waiting; errors are ignored (a lost reply or feedback
// packet fails nobody).
void send_osc_datagram(int fd, std::span<const std::uint8_t> bytes, const net::SocketAddress& to);

// One feedback round: the host's status messages, each encoded once and sent on `fd` to every
// target in turn.
void send_osc_feedback_round(GigHost& host, const TimecodeOutStatus& timecode, int fd,
                             std::span<const net::SocketAddress> targets);

// Ends show control at exit: drops the timecode output, stops the DMX output (safe frame, then
// its drain), takes the OSC tasks out of their slot and aborts both.
void stop_show_control(ShowCtlRuntime& runtime);

}  // namespace live
