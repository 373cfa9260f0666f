// ArtTimeCode datagrams for the follower's tests.
#pragma once

#include <cstdint>
#include <vector>

namespace live::testing {

// An ArtTimeCode cut or padded with zeros to `length` bytes.
inline std::vector<std::uint8_t> art_timecode(std::uint8_t h, std::uint8_t m, std::uint8_t s, std::uint8_t f,
                                              std::uint8_t type, std::size_t length = 19) {
  std::vector<std::uint8_t> d = {'A', 'r', 't', '-', 'N', 'e', 't', 0, 0x00, 0x97,
                                 0,   14,  0,   0,   f,   s,   m,   h, type};
  d.resize(length, 0);
  return d;
}

}  // namespace live::testing
