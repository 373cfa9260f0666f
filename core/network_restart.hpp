// The network restart: the controller takes its network setup (interface, broadcast and mDNS use,
// upload concurrency, ports) once, when it starts, so changed network settings take effect by
// replacing it. restart_network shuts the running controller down (its socket closed and its
// receive thread joined, so the new one can bind the same port), starts one from the current
// settings with the Core's one identity handle, gives it the network and per-prop keys, swaps it
// into the Core, replaces the background loop and hands it the open show.
//
// When no controller can be started from the new settings, the previous controller's
// configuration is started again (on the port it had) and the call still fails with the start's
// error. When that fails too the show network is down: the Core keeps the old, shut-down
// controller, network_down answers why, and playing and preparing shows fail with
// network_down_error until a later restart succeeds.
//
// Runs on the calling command's thread or task and blocks for the controller's shutdown and start
// (system calls and the join of the receive thread, nothing of the runtime); restarts are
// serialised by Core::restart_network's mutex.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "core/app_error.hpp"

namespace core {

class Core;

inline constexpr const char* kStopBeforeNetworkChange = "stop the show before changing network settings";
inline constexpr const char* kNetworkClosed = "the program is stopping: the show network stays as it is";

// Marks the show network closed: a restart still running is waited for (so the exit shuts down
// the controller it installs), and later restarts are refused with kNetworkClosed. The exit's
// first step (shutdown_core); blocks for as long as a running restart takes.
void close_network_restarts(Core& core);

// Refused (nothing changed) while the show plays, is paused or live, and once the exit has
// closed restarts. The network error of the
// last start when the new settings could not be started (the previous configuration then runs
// again, or the network is down).
std::expected<void, AppError> restart_network(const std::shared_ptr<Core>& core);

// Why the show network is down (the last start's error text), or none while a controller runs.
std::optional<std::string> network_down(const Core& core);

// Nothing while a controller runs; otherwise the error that playing and preparing answer:
// "the show network is down (<reason>); change the network settings or restart the network".
std::expected<void, AppError> require_network(const Core& core);

}  // namespace core
