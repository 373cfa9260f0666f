// The OSC wire format (OSC 1.0 over UDP): packets in, messages out. A message is decoded by liblo;
// the bundle framing around messages (nested bundles, depth first) is walked here, since liblo
// reads bundles only inside its own server. Pure; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "live/osc_message.hpp"

namespace live {

// The largest datagram the server reads; a longer one is dropped whole.
inline constexpr std::size_t kOscDatagramMax = 8192;

// The messages of one packet in order: a message gives itself, a bundle the messages of its
// elements (time tags ignored), nested bundles depth first. None when any part does not decode:
// the packet is dropped whole.
std::optional<std::vector<OscMessage>> walk_osc_packet(std::span<const std::uint8_t> packet);

// The datagram of one message. Strings must hold no NUL byte (a NUL ends the string on the wire).
std::vector<std::uint8_t> encode_osc_message(const OscMessage& message);
// The datagram of one bundle with the time tag "immediately", holding the messages in order.
std::vector<std::uint8_t> encode_osc_bundle(std::span<const OscMessage> messages);

}  // namespace live
