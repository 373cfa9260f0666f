// Device commands with acknowledgement: one CMD to one prop, sent again every retry interval until
// the prop's ACK comes back or the attempts are used up, and the same command to many props at
// once.
//
// A command takes a fresh token (never 0), registers a reply slot under it in the controller's
// pending-ACK table, and sends each attempt as a new datagram (a new sequence number, the same
// token) with the ACK-requested flag, tagged with the prop's key. The receive path completes the
// slot. The registration is removed on every way out, also when the caller's task is cancelled or
// the coroutine is destroyed, so the table never keeps a command nobody waits for.
//
// Coroutines on the shared runtime; any number may run at once from any tasks. The waits sleep on
// the controller's timer clock. Errors are NetError values with the texts below.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <string>
#include <utility>
#include <vector>

#include "controller/controller.hpp"
#include "net/net_error.hpp"
#include "proto/mac.hpp"
#include "proto/msg.hpp"

namespace controller {

// The command a CMD carries: a typed form or a raw code with its argument bytes.
using DeviceCommand = proto::CmdArgs;

struct CommandAck {
  std::string message;     // the ACK's message text
  std::uint32_t attempts;  // the attempt during whose wait the ACK arrived (1: the first send)
  std::uint16_t status;    // the prop's status, passed through: 0 ok, else its error code
  bool authenticated;      // the ACK carried a tag valid under the prop's key
  friend bool operator==(const CommandAck&, const CommandAck&) = default;
};

using CommandResult = std::expected<CommandAck, net::NetError>;

// The next token of the controller's counter; 0 is skipped, so the counter wraps 0xFFFFFFFF -> 1.
std::uint32_t take_command_token(Controller& c);

// The command with the configured number of attempts (cmd_attempts).
// Failures: UnknownDevice (the MAC is not in the device table; nothing is sent, no token taken),
// Timeout "no ACK from <mac> after <n> attempts", Timeout "command cancelled" (the reply slot was
// closed: a later command took the token), Protocol (the CMD does not encode or is too long with
// its tag).
boost::asio::awaitable<CommandResult> send_device_command(ControllerHandle c, proto::MacAddress mac,
                                                          DeviceCommand command);
// The same with `attempts` sends at most (0 counts as 1).
boost::asio::awaitable<CommandResult> send_device_command_with_attempts(ControllerHandle c,
                                                                        proto::MacAddress mac,
                                                                        DeviceCommand command,
                                                                        std::uint32_t attempts);

// The command to every listed MAC text that reads as a MAC (others are skipped), all at once; the
// results in list order, whatever order the props answered in.
boost::asio::awaitable<std::vector<std::pair<proto::MacAddress, CommandResult>>> send_device_command_to_each(
    ControllerHandle c, std::vector<std::string> mac_texts, DeviceCommand command);

// IDENTIFY to every listed prop at once (duration clamped to 100..1000 ms, the colour as given);
// answers how many acknowledged, whatever their status.
boost::asio::awaitable<std::size_t> devices_flash(ControllerHandle c, std::vector<std::string> mac_texts,
                                                  std::uint32_t duration_ms, std::uint32_t color);

}  // namespace controller
