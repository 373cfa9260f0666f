// Starting the Core's device controller with the one fallback the program allows: when the start
// fails while a port is configured, one more start on a free port chosen by the system. Used by
// the start-up and by the network restart, which report the outcome each in their own way.
//
// Plain functions; they block for the starts only. Any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>

#include "controller/controller.hpp"
#include "controller/controller_config.hpp"
#include "controller/port_conflict.hpp"
#include "net/net_error.hpp"

namespace core {

using StartControllerFn = std::function<std::expected<controller::ControllerHandle, net::NetError>(
    const controller::ControllerConfig&)>;

struct StartedController {
  controller::ControllerHandle controller;
  // After a first start that failed: the port warning (port_fallback_warning's text).
  std::optional<std::string> warning;
  // After a first start that failed with a taken port: the conflict, with the port now bound.
  std::optional<controller::PortConflict> port_status;
};

// The configured start, then, when that fails and the port is not 0, the start on port 0. The
// error of the last start when no start worked (there is no third attempt).
std::expected<StartedController, net::NetError> start_with_port_fallback(
    const StartControllerFn& start, const controller::ControllerConfig& config);

// "UDP port <configured> is unavailable (<first error>); using port <fallback> — broadcast
// discovery is limited (is another Lumaforge controller running?)"
std::string port_fallback_warning(std::uint16_t configured, const net::NetError& first,
                                  std::uint16_t fallback);

}  // namespace core
