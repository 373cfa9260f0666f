// Starting and stopping a running controller. start_controller binds the controller's UDP port,
// builds the controller, starts its receive thread "lf-sync" and its three tasks (receive,
// beacon, sweep) on the shared runtime and, when the configuration asks for it, the props' mDNS
// browse on its thread "lf-mdns". shutdown_controller releases the session (release beacons only
// when the transport is stopped), stops the tasks, ends and joins the receive thread and the mDNS
// browse and closes the socket, so that its port is free again when it returns.
//
// Ownership: the caller owns the returned handle and clones it where needed; the tasks hold
// clones too, so the controller lives until it is shut down and its tasks have ended. Every
// owner that discards a running controller shuts it down first.
//
// Threads: start_controller waits for nothing but system calls (the bind, the responder
// connection of the mDNS browse) and may run on any thread or task. shutdown_controller may run
// on any thread or task except the receive thread and the browse; it waits only for those two,
// which need nothing of the runtime: the receive thread ends at once (its receive is woken), the
// browse within its one wait (300 ms). It never waits for a task.
// Both functions may be called for one controller from several threads; shutdown is idempotent.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "controller/controller.hpp"
#include "net/interfaces.hpp"
#include "net/net_error.hpp"
#include "net/warn_log.hpp"
#include "runtime/clock.hpp"
#include "runtime/runtime.hpp"

namespace controller {

// What a start takes besides the configuration; the defaults are the program's.
struct StartOptions {
  // The clock the tasks wait on and the controller's monotonic clock; null: the system clock.
  // Must outlive the controller's tasks.
  runtime::TimerClock* clock = nullptr;
  // Random numbers for session ids; empty: the OS's secure random source.
  std::function<std::uint32_t()> random_u32;
  // The IPv4 broadcast addresses of the local interfaces; empty: net::local_broadcast_addresses.
  std::function<std::vector<net::Ipv4Address>()> broadcast_addresses;
  // Where the mDNS browse's warnings go (see browse_device_mdns).
  net::WarnLog mdns_warn;
};

// Binds (bind_ip, controller_port) and starts the controller. A taken port (not 0) is PortInUse
// with the explanation naming its owner (or the reserved-port text when the system refuses a
// port nobody holds); any other failure is Io with the system's error, and nothing is left
// running. A bind_ip that is no longer an address of this machine does not fail the start: the
// socket binds all interfaces instead, the log says so and controller_bind_fallback answers the
// explanation. A failing mDNS browse only logs its warning.
std::expected<ControllerHandle, net::NetError> start_controller(runtime::Runtime& rt, ControllerConfig config,
                                                                StartOptions options = {});

// Releases the session (controller_shutdown_release), stops the tasks, ends and joins the receive
// thread and closes the socket. A controller that start_controller did not make is only released
// and stopped.
void shutdown_controller(Controller& c);

// Why the controller listens on all interfaces although its configuration named one address
// (that address is not on this machine); none when it bound what was asked.
std::optional<std::string> controller_bind_fallback(const Controller& c);

// True once the receive thread has ended and been joined (shutdown_controller returned).
bool controller_receive_thread_joined(const Controller& c);
// The three tasks, in the order started (receive, beacon, sweep); empty for a controller that
// start_controller did not make. For shutdown checks and tests; nobody needs to join them.
std::vector<runtime::TaskHandle> controller_tasks(const Controller& c);

}  // namespace controller
