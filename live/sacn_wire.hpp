// The ANSI E1.31 (sACN) packets this program sends: the data packet (one DMX universe) and the
// universe discovery packet; every byte is fixed here, the sender (live/sacn_sender.hpp) decides
// when. Numbers big-endian. Pure; any thread.
//
// Root layer (38 bytes): 0 preamble 0x0010 | 2 post-amble 0 | 4 "ASC-E1.17\0\0\0" | 16 flags and
//   length 0x7000 | (size - 16) | 18 vector 4 (data) or 8 (discovery) | 22 CID (16 bytes).
// Data packet, 126 + n bytes (n at most 512): 38 framing flags/length 0x7000 | (88 + n) | 40 vector 2
//   | 44 source name (64, zero filled) | 108 priority | 109 sync address 0 | 111 sequence | 112
//   options | 113 universe | 115 DMP flags/length 0x7000 | (11 + n) | 117 0x02 | 118 0xA1 | 119
//   first address 0 | 121 increment 1 | 123 count n + 1 | 125 start code 0 | 126 the slots.
// Discovery packet, 120 + 2k bytes (k at most 512): 38 framing flags/length 0x7000 | (82 + 2k) | 40
//   vector 2 | 44 source name | 108 reserved 0 | 112 flags/length 0x7000 | (8 + 2k) | 114 vector 1
//   | 118 page | 119 last page | 120 the universes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "net/address.hpp"

namespace live {

inline constexpr std::uint16_t kSacnPort = 5568;
inline constexpr std::uint16_t kSacnUniverseMin = 1;
inline constexpr std::uint16_t kSacnUniverseMax = 63999;
inline constexpr std::uint8_t kSacnMaxPriority = 200;
inline constexpr std::uint8_t kSacnStreamTerminated = 0x40;
inline constexpr std::size_t kSacnDataHeader = 126;
inline constexpr std::size_t kSacnDiscoveryHeader = 120;
inline constexpr std::size_t kSacnUniversesPerPage = 512;
inline constexpr net::Ipv4Address kSacnDiscoveryGroup{{239, 255, 250, 214}};

using SacnCid = std::array<std::uint8_t, 16>;

struct SacnDataFields {
  SacnCid cid{};
  std::string_view source_name;
  std::uint8_t priority = 100;  // sent as at most 200
  std::uint8_t sequence = 0;
  std::uint8_t options = 0;
  std::uint16_t universe = 1;
};

// 239.255.(universe >> 8).(universe & 0xFF).
constexpr net::Ipv4Address sacn_multicast_group(std::uint16_t universe) {
  return {{239, 255, static_cast<std::uint8_t>(universe >> 8), static_cast<std::uint8_t>(universe & 0xFF)}};
}

// The source name's bytes as sent: at most 63, cut back to a UTF-8 character boundary.
std::string_view sacn_source_name_cut(std::string_view name);

void sacn_build_data_packet_into(std::vector<std::uint8_t>& out, const SacnDataFields& fields,
                                 std::span<const std::uint8_t> slots);
std::vector<std::uint8_t> sacn_build_data_packet(const SacnDataFields& fields,
                                                 std::span<const std::uint8_t> slots);
std::vector<std::uint8_t> sacn_build_discovery_packet(const SacnCid& cid, std::string_view source_name,
                                                      std::uint8_t page, std::uint8_t last_page,
                                                      std::span<const std::uint16_t> universes);

// The IP_MULTICAST_TTL a configured TTL is sent with: 0 as 1, above 255 as 255.
constexpr int sacn_multicast_ttl(std::uint32_t ttl) {
  return ttl == 0 ? 1 : static_cast<int>(ttl > 255 ? 255 : ttl);
}

}  // namespace live
