// The remote-control client as a part of the program: created by gig_start (through
// GigEnv::start_remote_client) with the data folder, the controller id, the saved name, the
// Core's network key and event sink, held in the gig state's slot, and stopped by the exit.
#pragma once

#include <memory>

#include "core/core.hpp"
#include "gig/gig_state.hpp"
#include "remote/remote_client.hpp"

namespace remote {

// Creates the client (reading remote-primaries.json), fills the gig state's slot and registers
// the exit step that stops its link and writes what is pending. `deps.runtime` null: the Core's.
void start_remote_client(gig::GigState& gig, const std::shared_ptr<core::Core>& core, RemoteClientDeps deps);

// The program's: the Secret Service for the secrets, the system clocks.
gig::RemoteClientStart program_remote_client_start();

// The gig part's client; ends the program with "gig_start not called" before it exists.
const std::shared_ptr<RemoteClient>& remote_client_of(core::Core& core);

}  // namespace remote
