// A taken controller port: the texts shown for it and the record the core keeps of it. Pure
// functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "net/port_owner.hpp"

namespace controller {

// "UDP port {port} is already in use by {owner}. Close it and start the live connection again —
// until then devices cannot be discovered." {owner} names the program when known, with a label
// after its name (another Lumaforge instance, the old Propconductor / Cuewright, lf-sim, another
// program).
std::string explain_port_owner(std::uint16_t port, const std::optional<net::PortOwner>& owner);

// The text for a port that is refused although no program holds it (a port below 1024 for a
// program without the capability to bind it).
std::string explain_reserved_port(std::uint16_t port);

// A taken controller port, kept by the core after the controller moved to a fallback port.
struct PortConflict {
  std::uint16_t port = 0;  // the configured port that was taken
  std::string message;     // the explanation built at the start
  std::optional<std::string> owner_name;
  std::optional<std::uint32_t> owner_pid;
  std::uint16_t fallback_port = 0;  // the port the controller bound instead
  friend bool operator==(const PortConflict&, const PortConflict&) = default;
};

}  // namespace controller
