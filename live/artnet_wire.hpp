// The Art-Net 4 packets this program sends: ArtDmx (one DMX universe) and ArtTimeCode. Every
// byte is fixed here; the sender (live/artnet_sender.hpp) only decides when. Pure; any thread.
//
// ArtDmx, 18 + L bytes (n = data bytes, at most 512; L = max(n, 2) rounded up to even):
//   0 "Art-Net\0" | 8 OpCode 0x5000 low byte first | 10 ProtVer 0, 14 | 12 Sequence (1..255)
//   13 Physical 0 | 14 SubUni = port & 0xFF | 15 Net = (port >> 8) & 0x7F | 16 Length L, high
//   byte first | 18 the data, zero padded to L.
// ArtTimeCode, 19 bytes:
//   0 "Art-Net\0" | 8 OpCode 0x9700 low byte first | 10 ProtVer 0, 14 | 12 Filler 0 | 13 StreamId 0
//   14 Frames | 15 Seconds | 16 Minutes | 17 Hours | 18 Type (0 Film 24, 1 EBU 25, 2 DF 29.97,
//   3 SMPTE 30).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "live/showctl_timecode.hpp"

namespace live {

inline constexpr std::uint16_t kArtNetPort = 6454;
inline constexpr std::size_t kArtDmxHeader = 18;
inline constexpr std::size_t kArtDmxMax = kArtDmxHeader + 512;
inline constexpr std::size_t kArtTimeCodeSize = 19;
inline constexpr std::uint8_t kNoTimecode = 255;

// The port address as the sender keys it: 15 bits.
constexpr std::uint16_t artnet_port_address(std::uint16_t port) {
  return static_cast<std::uint16_t>(port & 0x7FFF);
}

// The sequence value after `s`: 1..255, 0 never (it switches sequencing off).
constexpr std::uint8_t artnet_next_sequence(std::uint8_t s) {
  return s >= 255 ? std::uint8_t{1} : static_cast<std::uint8_t>(s + 1);
}

// Writes one ArtDmx packet into `out` (cleared first; its capacity is raised to kArtDmxMax once).
void artnet_build_dmx_into(std::vector<std::uint8_t>& out, std::uint8_t sequence, std::uint16_t port_address,
                           std::span<const std::uint8_t> data);
std::vector<std::uint8_t> artnet_build_dmx(std::uint8_t sequence, std::uint16_t port_address,
                                           std::span<const std::uint8_t> data);

// The ArtTimeCode of a timecode (fields and type from `tc`).
std::vector<std::uint8_t> artnet_build_timecode(const Timecode& tc);

// The rate of a timecode type 0..3; none for any other.
std::optional<TimecodeRate> artnet_timecode_rate(std::uint8_t type);
// One frame at that type: 1/24, 1/25, 1001/30000 or 1/30 s.
std::chrono::nanoseconds artnet_timecode_period(std::uint8_t type);
// The timecode at position p µs (below 0 counts as 0) at a type 0..3.
Timecode artnet_timecode_at(std::int64_t position_us, std::uint8_t type);

}  // namespace live
