/*
 * Wraps a caller-supplied start function with one retry on port 0, keeping the first failure so
 * that a successful retry can still be explained to the user.
 */
#include "core/controller_start.hpp"

#include <utility>

#include <fmt/format.h>

namespace core {

std::string port_fallback_warning(std::uint16_t configured, const net::NetError& first,
                                  std::uint16_t fallback) {
  return fmt::format(
      "UDP port {} is unavailable ({}); using port {} \xE2\x80\x94 broadcast discovery is limited (is "
      "another Lumaforge controller running?)",
      configured, net::fmt_net_error(first), fallback);
}

std::expected<StartedController, net::NetError> start_with_port_fallback(
    const StartControllerFn& start, const controller::ControllerConfig& config) {
  auto started = start(config);
  if (started) return StartedController{std::move(*started), std::nullopt, std::nullopt};
  if (config.controller_port == 0) return std::unexpected(std::move(started.error()));
  // Moved out before `started` is overwritten below, because the warning and the conflict record
  // both describe this first failure.
  const net::NetError first = std::move(started.error());
  auto fallback_config = config;
  fallback_config.controller_port = 0;
  started = start(fallback_config);
  if (!started) return std::unexpected(std::move(started.error()));
  StartedController out;
  out.controller = std::move(*started);
  // The fallback configuration holds port 0, so the real number has to come from the running
  // controller.
  const std::uint16_t fallback_port = out.controller->local_port();
  out.warning = port_fallback_warning(config.controller_port, first, fallback_port);
  // Other first errors still give the warning but leave `port_status` empty.
  if (const auto* taken = first.get_if<net::NetError::PortInUse>()) {
    out.port_status = controller::PortConflict{taken->port, taken->message, taken->owner_name,
                                               taken->owner_pid, fallback_port};
  }
  return out;
}

}  // namespace core
