// The support screen's snapshot of the core (core_diagnostics) and the network-key status view
// (network_key_status). Both read copies under each lock in turn and never fail. Any thread.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include "controller/network_status.hpp"
#include "core/core.hpp"

namespace core {

// One JSON object, keys in ascending byte order: the controller's port, id and first five
// traffic counters, the port conflict, known and online props, the IPv4 interfaces, the open
// show's audio player health (null without a show) and the bundled firmware manifest.
nlohmann::json core_diagnostics(Core& core);

// Whether a network key is in use, its fingerprint and where it is kept; never the key itself.
controller::NetworkKeyStatus network_key_status(Core& core);

}  // namespace core
