/*
 * Lays out the bytes of the two Art-Net packets and maps timecode types to frame rates, frame
 * periods and timecodes. Both builders start from a zeroed buffer and share one header writer, so
 * filler and padding bytes need no code of their own.
 */
#include "live/artnet_wire.hpp"

#include <algorithm>
#include <cstring>

namespace live {
namespace {

constexpr std::uint8_t kArtNetId[8] = {'A', 'r', 't', '-', 'N', 'e', 't', 0};

// ID, OpCode (low byte first), protocol version 14.
void put_artnet_head(std::uint8_t* out, std::uint16_t opcode) {
  std::memcpy(out, kArtNetId, sizeof kArtNetId);
  out[8] = static_cast<std::uint8_t>(opcode & 0xFF);
  out[9] = static_cast<std::uint8_t>(opcode >> 8);
  out[10] = 0;
  out[11] = 14;
}

}  // namespace

void artnet_build_dmx_into(std::vector<std::uint8_t>& out, std::uint8_t sequence, std::uint16_t port_address,
                           std::span<const std::uint8_t> data) {
  // The length is raised to at least 2 and to an even number: 0 bytes give 2, 3 give 4, 511 give
  // 512. It can't pass 512, which is even already.
  const std::size_t n = std::min<std::size_t>(data.size(), 512);
  std::size_t len = std::max<std::size_t>(n, 2);
  len += len % 2;
  out.reserve(kArtDmxMax);
  // Refills the whole buffer with zeros, so nothing of a longer earlier packet is left in the
  // padding.
  out.assign(kArtDmxHeader + len, 0);
  put_artnet_head(out.data(), 0x5000);
  out[12] = sequence;
  out[13] = 0;
  out[14] = static_cast<std::uint8_t>(port_address & 0xFF);
  out[15] = static_cast<std::uint8_t>((port_address >> 8) & 0x7F);
  out[16] = static_cast<std::uint8_t>(len >> 8);
  out[17] = static_cast<std::uint8_t>(len & 0xFF);
  // An empty span may hold a null pointer, which memcpy must not be given.
  if (n > 0) std::memcpy(out.data() + kArtDmxHeader, data.data(), n);
}

std::vector<std::uint8_t> artnet_build_dmx(std::uint8_t sequence, std::uint16_t port_address,
                                           std::span<const std::uint8_t> data) {
  std::vector<std::uint8_t> out;
  artnet_build_dmx_into(out, sequence, port_address, data);
  return out;
}

std::vector<std::uint8_t> artnet_build_timecode(const Timecode& tc) {
  std::vector<std::uint8_t> out(kArtTimeCodeSize, 0);
  put_artnet_head(out.data(), 0x9700);
  out[14] = tc.frames;
  out[15] = tc.seconds;
  out[16] = tc.minutes;
  out[17] = tc.hours;
  out[18] = tc.rate.artnet_type;
  return out;
}

std::optional<TimecodeRate> artnet_timecode_rate(std::uint8_t type) {
  switch (type) {
    case 0:
      return TimecodeRate{0, 24, false};
    case 1:
      return TimecodeRate{1, 25, false};
    case 2:
      return TimecodeRate{2, 30, true};
    case 3:
      return TimecodeRate{3, 30, false};
    default:
      return std::nullopt;
  }
}

// Type 2 counts 30 frames a second but lasts 1001/30000 s a frame, here 33,366,666 ns after
// truncation. Type 1 and unknown types share the default, 40 ms.
std::chrono::nanoseconds artnet_timecode_period(std::uint8_t type) {
  using std::chrono::nanoseconds;
  switch (type) {
    case 0:
      return nanoseconds(1'000'000'000LL / 24);
    case 2:
      return nanoseconds(1'001'000'000'000LL / 30'000);
    case 3:
      return nanoseconds(1'000'000'000LL / 30);
    default:
      return nanoseconds(1'000'000'000LL / 25);
  }
}

Timecode artnet_timecode_at(std::int64_t position_us, std::uint8_t type) {
  const auto rate = artnet_timecode_rate(type).value_or(TimecodeRate{});
  // Negative positions are caught before the cast, which would turn them into huge unsigned
  // values.
  return timecode_of_time(position_us < 0 ? 0 : static_cast<std::uint64_t>(position_us), rate);
}

}  // namespace live
