// The core's part of the panic path: on every panic (runtime/panic.hpp) the stage outputs are put
// into their safe state once, before the previous handler reports the panic.
//
// The hook reaches the Core through a process-wide weak reference (register_global_core), so it
// never keeps the Core alive and finds nothing once the Core is gone. It never waits for a lock:
// it only tries the reference's lock, hands the work to a "dmx-safe" thread started beforehand
// (starting a thread allocates, which a crashed heap may not allow) and waits for that thread at
// most kEmergencyWait. Each such thread serves one panic and starts its successor first, so a
// panic on a second thread while the first one's work still runs gets a thread of its own. A
// failure inside the safe steps is not a new panic of the hook: the "dmx-safe" thread is marked
// runtime::PanicSafeThread, so it ends in the previous handler.
//
// safety_dmx_safe_now is the same work done on request (the command of that name): the registered
// safe steps (core/exit_steps.hpp), on the calling thread. Any thread.
#pragma once

#include <chrono>
#include <memory>

namespace core {

class Core;

inline constexpr std::chrono::milliseconds kEmergencyWait{300};

// How long the hook waits for the safe steps; kEmergencyWait unless changed. The panic tests give
// the steps time enough on a loaded machine: what they check is that the steps run once, not how
// fast a starved thread is scheduled.
void set_emergency_wait(std::chrono::milliseconds wait) noexcept;

// Keeps a weak reference to `core` for the hook, dropping the one kept before. bootstrap_core
// calls it once the Core is built.
void register_global_core(const std::shared_ptr<Core>& core);

// Installs the hook and the fatal handlers, once per process (later calls do nothing): the
// action that was set before runs after ours, then the previous handler reports.
void install_panic_hook();

// The hook's step, for every panic: with a registered Core that still exists, the safe steps run
// on a "dmx-safe" thread, waited for at most the emergency wait. Gives up silently when the reference
// is busy, the Core is gone or no thread is ready.
void emergency_dmx_safe() noexcept;

// Sends the safe state of every registered output now. Nothing registered: nothing is sent.
void safety_dmx_safe_now(Core& core);

}  // namespace core
