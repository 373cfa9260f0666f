/*
 * Writes E1.31 packets at fixed byte offsets into a vector that is sized and zeroed first.
 * put_sacn_head fills the part both packet kinds share, and each builder adds its own fields
 * behind it. The vector must have its final size before that call, because the shared length
 * fields are computed from it.
 */
#include "live/sacn_wire.hpp"

#include <algorithm>
#include <cstring>

#include "base/utf8.hpp"

namespace live {
namespace {

constexpr std::uint8_t kAcnId[12] = {'A', 'S', 'C', '-', 'E', '1', '.', '1', '7', 0, 0, 0};
constexpr std::size_t kNameField = 64;

void put_be16(std::uint8_t* out, std::uint16_t v) {
  out[0] = static_cast<std::uint8_t>(v >> 8);
  out[1] = static_cast<std::uint8_t>(v & 0xFF);
}
void put_be32(std::uint8_t* out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}
// The top four bits are the flags and the low twelve the length. A full data packet has 638 bytes,
// so its root length is 638 - 16 = 622 and the field reads 0x726E.
std::uint16_t flags_and_length(std::size_t length) {
  return static_cast<std::uint16_t>(0x7000 | (length & 0x0FFF));
}

// The root layer and the framing layer's vector and source name, for a packet of out.size() bytes.
void put_sacn_head(std::vector<std::uint8_t>& out, std::uint32_t root_vector, const SacnCid& cid,
                   std::string_view source_name) {
  std::uint8_t* p = out.data();
  put_be16(p, 0x0010);
  put_be16(p + 2, 0);
  std::memcpy(p + 4, kAcnId, sizeof kAcnId);
  // A layer's length counts from its own length field to the end of the packet, hence the offset
  // that is subtracted.
  put_be16(p + 16, flags_and_length(out.size() - 16));
  put_be32(p + 18, root_vector);
  std::memcpy(p + 22, cid.data(), cid.size());
  put_be16(p + 38, flags_and_length(out.size() - 38));
  put_be32(p + 40, 2);
  const std::string_view name = sacn_source_name_cut(source_name);
  // The cut leaves at least one zero byte in the 64-byte field. The check avoids handing memcpy
  // the null pointer an empty view may hold.
  if (!name.empty()) std::memcpy(p + 44, name.data(), name.size());
}

}  // namespace

std::string_view sacn_source_name_cut(std::string_view name) {
  return base::utf8_prefix(name, kNameField - 1);
}

void sacn_build_data_packet_into(std::vector<std::uint8_t>& out, const SacnDataFields& f,
                                 std::span<const std::uint8_t> slots) {
  const std::size_t n = std::min<std::size_t>(slots.size(), 512);
  // Reserving the largest size up front lets a reused buffer take any later slot count without
  // reallocating.
  out.reserve(kSacnDataHeader + 512);
  // Clears the previous packet as well; otherwise the tail of a longer old source name would
  // remain behind a shorter one.
  out.assign(kSacnDataHeader + n, 0);
  put_sacn_head(out, 4, f.cid, f.source_name);
  std::uint8_t* p = out.data();
  p[108] = std::min(f.priority, kSacnMaxPriority);
  put_be16(p + 109, 0);
  p[111] = f.sequence;
  p[112] = f.options;
  put_be16(p + 113, f.universe);
  put_be16(p + 115, flags_and_length(11 + n));
  p[117] = 0x02;
  p[118] = 0xA1;
  put_be16(p + 119, 0);
  put_be16(p + 121, 1);
  // The start code counts as a value, so 512 slots are announced as 513.
  put_be16(p + 123, static_cast<std::uint16_t>(n + 1));
  p[125] = 0;
  if (n > 0) std::memcpy(p + kSacnDataHeader, slots.data(), n);
}

std::vector<std::uint8_t> sacn_build_data_packet(const SacnDataFields& fields,
                                                 std::span<const std::uint8_t> slots) {
  std::vector<std::uint8_t> out;
  sacn_build_data_packet_into(out, fields, slots);
  return out;
}

std::vector<std::uint8_t> sacn_build_discovery_packet(const SacnCid& cid, std::string_view source_name,
                                                      std::uint8_t page, std::uint8_t last_page,
                                                      std::span<const std::uint16_t> universes) {
  const std::size_t k = std::min(universes.size(), kSacnUniversesPerPage);
  std::vector<std::uint8_t> out(kSacnDiscoveryHeader + 2 * k, 0);
  put_sacn_head(out, 8, cid, source_name);
  std::uint8_t* p = out.data();
  put_be32(p + 108, 0);
  // With three universes the packet has 126 bytes, and 126 - 112 = 14 gives 0x700E.
  put_be16(p + 112, flags_and_length(8 + 2 * k));
  put_be32(p + 114, 1);
  p[118] = page;
  p[119] = last_page;
  for (std::size_t i = 0; i < k; ++i) put_be16(p + kSacnDiscoveryHeader + 2 * i, universes[i]);
  return out;
}

}  // namespace live
