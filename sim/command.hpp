// The commands a simulated prop obeys (identify, rename, brightness cap, reboot, power off, test
// pattern, clear show, self-test, transmit power, scan mode), from CMD datagrams and from the HTTP
// command route alike. execute_sim_command takes the locks it needs itself, briefly; the caller
// holds none. Reboot and power-off are answered at once and happen later (200 ms, 100 ms).
#pragma once

#include <cstdint>
#include <string>

#include "proto/msg.hpp"
#include "sim/device.hpp"

namespace sim {

// Status values of a command result.
inline constexpr std::uint16_t kCmdDone = 0;
inline constexpr std::uint16_t kCmdUnknown = 1;
inline constexpr std::uint16_t kCmdBadArgument = 2;
inline constexpr std::uint16_t kCmdSelftestFailed = 3;

struct SimCommandResult {
  std::uint16_t status = kCmdDone;
  std::string message = "ok";
  friend bool operator==(const SimCommandResult&, const SimCommandResult&) = default;
};

SimCommandResult execute_sim_command(SimDevice& device, const proto::CmdArgs& command);

}  // namespace sim
