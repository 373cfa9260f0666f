// shutdown_core: the orderly exit of the Core, run once by the application shell after the UI run
// loop has ended and the exit decision (exit_core) has set or cleared Core::keep_running.
//
// In this order: a network restart still running is waited for and later ones are refused; the
// background loop is aborted; the shutdown steps the parts of the program
// registered (core/exit_steps.hpp: virtual prop, set-list run monitor, show control, timecode
// chase, remote-control server and client) run in their stage order; unless keep_running is set
// the transport stops; then the controller is shut down: it releases its session with the release
// beacons only when the transport is stopped (so a kept show goes on playing on the props and the
// next start can offer to re-attach), stops its tasks and closes its socket. Nothing here fails;
// missing parts and empty slots are skipped. Blocks for the controller's shutdown only; any
// thread but a runtime worker's.
#pragma once

namespace core {

class Core;

void shutdown_core(Core& core);

}  // namespace core
