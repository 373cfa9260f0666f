// The program's network status as the network status command answers it and lf://net carries it:
// the controller's port, a conflict met at its start, and the state of the show network's key
// (never the key itself). Plain records; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "controller/keystore.hpp"  // KeyBackend
#include "controller/port_conflict.hpp"

namespace controller {

// The state of the current show network's key, as the key commands and the network status show
// it (never the key itself).
struct NetworkKeyStatus {
  std::string network;                                     // the show network's name
  bool key_set = false;                                    // a network key is held
  std::optional<std::string> fingerprint;                  // of the held key; none without key
  std::optional<KeyBackend> backend;                       // where the held key is kept; none without key
  KeyBackend preferred_backend = KeyBackend::os_keychain;  // always the OS credential store
  std::optional<std::string> warning;                      // set when the key is kept in the plain file
  friend bool operator==(const NetworkKeyStatus&, const NetworkKeyStatus&) = default;
};

// The program's network status (answered by the network status command and sent as lf://net).
struct PortStatus {
  std::uint16_t local_port = 0;               // the running controller's port
  std::optional<PortConflict> port_conflict;  // the conflict met at the last controller start
  // Why the controller listens on all interfaces although one address was configured (that
  // address is not on this machine any more: controller_bind_fallback); none otherwise.
  std::optional<std::string> bind_fallback;
  NetworkKeyStatus key;
  friend bool operator==(const PortStatus&, const PortStatus&) = default;
};

}  // namespace controller
