// CRC-32 (reflected, polynomial 0xEDB88320) and FNV-1a 32 over byte ranges.
#include "engine/lf_engine.h"

namespace {

struct CrcTable {
  uint32_t v[256];
};

// Entry i is the register after byte i has passed through eight single-bit steps, so lf_crc32 can
// take a whole byte per lookup.
constexpr CrcTable make_crc_table() {
  CrcTable t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1u) ? (0xEDB88320u ^ (c >> 1)) : (c >> 1);
    t.v[i] = c;
  }
  return t;
}

constexpr CrcTable kCrcTable = make_crc_table();

}  // namespace

extern "C" uint32_t lf_crc32(const uint8_t* data, uint32_t len, uint32_t seed) {
  if (data == nullptr) return seed;
  // Undoes the final inversion of the previous call, which lets a CRC continue across ranges.
  uint32_t c = ~seed;
  for (uint32_t i = 0; i < len; ++i) c = kCrcTable.v[(c ^ data[i]) & 0xFFu] ^ (c >> 8);
  return ~c;
}

extern "C" uint32_t lf_fnv1a32(const uint8_t* data, uint32_t len) {
  uint32_t h = 0x811C9DC5u;
  if (data == nullptr) return h;
  for (uint32_t i = 0; i < len; ++i) {
    h ^= data[i];
    h *= 0x01000193u;
  }
  return h;
}
