// The Art-Net and sACN packets byte by byte: lengths, addresses, sequences, timecode and the
// discovery page.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "live/artnet_wire.hpp"
#include "live/sacn_wire.hpp"

namespace live {
namespace {

// Reads a 16-bit field sent high byte first. Both p[at] and p[at + 1] must exist, so the tests
// assert the packet size before they use it.
std::uint16_t be16_at(const std::vector<std::uint8_t>& p, std::size_t at) {
  return static_cast<std::uint16_t>(p[at] << 8 | p[at + 1]);
}

TEST(ArtDmxPacket, HeaderAndLengthTable) {
  // The payload is padded to an even length, is at least 2 bytes long and is cut at 512: 0 bytes
  // give 2, 3 give 4 and 513 give 512.
  struct Case {
    std::size_t data;
    std::size_t length;
  } cases[] = {{0, 2}, {1, 2}, {2, 2}, {3, 4}, {511, 512}, {512, 512}, {513, 512}};
  for (const auto& c : cases) {
    std::vector<std::uint8_t> data(c.data);
    // Counting from 1 makes the first data bytes differ from the zero padding.
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i + 1);
    const auto p = artnet_build_dmx(7, 0x0123, data);
    SCOPED_TRACE(c.data);
    ASSERT_EQ(p.size(), 18 + c.length);
    // The length 8 is passed because the literal holds a NUL that belongs to the header.
    EXPECT_EQ(std::string(p.begin(), p.begin() + 8), std::string("Art-Net\0", 8));
    // The opcode 0x5000 goes out low byte first, while the version and the length go high byte
    // first.
    EXPECT_EQ(p[8], 0x00);
    EXPECT_EQ(p[9], 0x50);
    EXPECT_EQ(p[10], 0);
    EXPECT_EQ(p[11], 14);
    EXPECT_EQ(p[12], 7);
    EXPECT_EQ(p[13], 0);
    EXPECT_EQ(p[14], 0x23);
    EXPECT_EQ(p[15], 0x01);
    EXPECT_EQ(be16_at(p, 16), c.length);
    // With 3 input bytes the fourth byte sent, i = 3, is padding and must be 0.
    for (std::size_t i = 0; i < c.length; ++i)
      EXPECT_EQ(p[18 + i], i < std::min<std::size_t>(c.data, 512) ? static_cast<std::uint8_t>(i + 1) : 0)
          << i;
  }
}

TEST(ArtDmxPacket, PortAddressesAndSequence) {
  const std::vector<std::uint8_t> two(2);
  const auto top = artnet_build_dmx(1, 0x7FFF, two);
  EXPECT_EQ(top[14], 0xFF);
  EXPECT_EQ(top[15], 0x7F);
  // A port address has 15 bits, so the top bit is dropped and 0x8001 becomes 1.
  EXPECT_EQ(artnet_port_address(0x8001), 1);
  std::uint8_t s = 1;
  std::vector<int> seen;
  // 257 steps go once round: index 254 holds 255, and the next value is 1 because 0 is skipped.
  for (int i = 0; i < 257; ++i) {
    seen.push_back(s);
    s = artnet_next_sequence(s);
  }
  EXPECT_EQ(seen[0], 1);
  EXPECT_EQ(seen[254], 255);
  EXPECT_EQ(seen[255], 1);
  EXPECT_EQ(seen[256], 2);
  for (int v : seen) EXPECT_NE(v, 0);
}

TEST(ArtTimeCodePacket, FieldsAtTheEdges) {
  // p is a position in microseconds and type picks the frame rate. At 29.97 fps, 60,060,000 is
  // frame 1800, which drop-frame counting labels 00:01:00:02. A partial frame rounds down: 999,999
  // at 30 fps is still frame 29.
  struct Case {
    std::int64_t p;
    std::uint8_t type;
    std::uint8_t h, m, s, f;
  } cases[] = {
      {3'599'960'000, 1, 0, 59, 59, 24},  // the last frame of the hour at 25 fps
      {86'400'000'000, 1, 0, 0, 0, 0},    // 24 h wraps
      {60'060'000, 2, 0, 1, 0, 2},        // drop frame skips 0 and 1 at the minute
      {-5, 1, 0, 0, 0, 0},                // before the start
      {1'000'000, 0, 0, 0, 1, 0},
      {999'999, 3, 0, 0, 0, 29},
  };
  for (const auto& c : cases) {
    const auto p = artnet_build_timecode(artnet_timecode_at(c.p, c.type));
    SCOPED_TRACE(c.p);
    ASSERT_EQ(p.size(), 19u);
    EXPECT_EQ(std::string(p.begin(), p.begin() + 8), std::string("Art-Net\0", 8));
    EXPECT_EQ(p[8], 0x00);
    EXPECT_EQ(p[9], 0x97);
    EXPECT_EQ(p[11], 14);
    EXPECT_EQ(p[12], 0);
    EXPECT_EQ(p[13], 0);
    // The time goes out smallest unit first: frames, seconds, minutes, hours.
    EXPECT_EQ(p[14], c.f);
    EXPECT_EQ(p[15], c.s);
    EXPECT_EQ(p[16], c.m);
    EXPECT_EQ(p[17], c.h);
    EXPECT_EQ(p[18], c.type);
  }
  // 1001/30000 s is 33,366,666.67 ns, and the fraction is cut off.
  EXPECT_EQ(artnet_timecode_period(2), std::chrono::nanoseconds(33'366'666));
  EXPECT_EQ(artnet_timecode_period(1), std::chrono::milliseconds(40));
}

TEST(SacnPacket, MulticastGroups) {
  EXPECT_EQ(sacn_multicast_group(1).to_string(), "239.255.0.1");
  EXPECT_EQ(sacn_multicast_group(256).to_string(), "239.255.1.0");
  // The high byte of the universe is the third octet and the low byte the fourth: 63999 = 249 x
  // 256 + 255.
  EXPECT_EQ(sacn_multicast_group(63999).to_string(), "239.255.249.255");
}

TEST(SacnPacket, TwoSlotDataPacket) {
  SacnCid cid{};
  for (std::size_t i = 0; i < cid.size(); ++i) cid[i] = static_cast<std::uint8_t>(0xA0 + i);
  const std::vector<std::uint8_t> slots = {9, 8};
  const auto p = sacn_build_data_packet({cid, "Desk", 250, 17, 0x40, 300}, slots);
  ASSERT_EQ(p.size(), 128u);
  EXPECT_EQ(be16_at(p, 0), 0x0010);
  EXPECT_EQ(be16_at(p, 2), 0);
  EXPECT_EQ(std::string(p.begin() + 4, p.begin() + 16), std::string("ASC-E1.17\0\0\0", 12));
  // Each layer's length runs from its own offset to the end of the packet, with 0x7000 as flags on
  // top: 128 - 16 = 112 here, 128 - 38 = 90 and 128 - 115 = 13 below.
  EXPECT_EQ(be16_at(p, 16), 0x7070);
  EXPECT_EQ(p[21], 4);
  EXPECT_TRUE(std::equal(cid.begin(), cid.end(), p.begin() + 22));
  EXPECT_EQ(be16_at(p, 38), 0x7000 | 90);
  EXPECT_EQ(p[43], 2);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&p[44])), "Desk");
  EXPECT_EQ(p[108], 200);  // 250 is sent as 200
  EXPECT_EQ(be16_at(p, 109), 0);
  EXPECT_EQ(p[111], 17);
  EXPECT_EQ(p[112], 0x40);
  EXPECT_EQ(be16_at(p, 113), 300);
  EXPECT_EQ(be16_at(p, 115), 0x7000 | 13);
  EXPECT_EQ(p[117], 0x02);
  EXPECT_EQ(p[118], 0xA1);
  EXPECT_EQ(be16_at(p, 119), 0);
  EXPECT_EQ(be16_at(p, 121), 1);
  // The count includes the start code at byte 125, so 2 slots give 3.
  EXPECT_EQ(be16_at(p, 123), 3);
  EXPECT_EQ(p[125], 0);
  EXPECT_EQ(p[126], 9);
  EXPECT_EQ(p[127], 8);
  EXPECT_EQ(sacn_build_data_packet({}, std::vector<std::uint8_t>(600)).size(), 126u + 512u);
}

TEST(SacnPacket, SourceNameCuts) {
  const std::string ascii(70, 'x');
  const auto p = sacn_build_data_packet({{}, ascii}, std::vector<std::uint8_t>(2));
  // The name field has 64 bytes, and the last one stays NUL, so 63 characters remain of 70.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&p[44])), std::string(63, 'x'));
  EXPECT_EQ(p[44 + 63], 0);
  // 62 ASCII bytes, then "é" (2 bytes) would end at byte 64: it is left out whole.
  const std::string name = std::string(62, 'y') + "\xC3\xA9";
  EXPECT_EQ(sacn_source_name_cut(name), std::string(62, 'y'));
  // Here the two-byte character ends at byte 63, which still leaves room for the NUL, so it is
  // kept.
  EXPECT_EQ(sacn_source_name_cut(std::string(61, 'y') + "\xC3\xA9"), std::string(61, 'y') + "\xC3\xA9");
}

TEST(SacnPacket, DiscoveryPages) {
  const auto empty = sacn_build_discovery_packet({}, "Desk", 0, 0, {});
  // The universe list starts at byte 120, so an empty page ends there, and each universe adds 2
  // bytes.
  ASSERT_EQ(empty.size(), 120u);
  EXPECT_EQ(be16_at(empty, 16), 0x7000 | 104);
  EXPECT_EQ(empty[21], 8);
  EXPECT_EQ(be16_at(empty, 38), 0x7000 | 82);
  EXPECT_EQ(empty[43], 2);
  EXPECT_EQ(be16_at(empty, 112), 0x7000 | 8);
  EXPECT_EQ(empty[117], 1);
  EXPECT_EQ(empty[118], 0);
  EXPECT_EQ(empty[119], 0);
  const std::vector<std::uint16_t> list = {1, 256, 63999};
  const auto three = sacn_build_discovery_packet({}, "Desk", 1, 2, list);
  ASSERT_EQ(three.size(), 126u);
  EXPECT_EQ(be16_at(three, 16), 0x7000 | 110);
  // Bytes 118 and 119 hold the page and the last page, in the order of the arguments.
  EXPECT_EQ(three[118], 1);
  EXPECT_EQ(three[119], 2);
  EXPECT_EQ(be16_at(three, 120), 1);
  EXPECT_EQ(be16_at(three, 122), 256);
  EXPECT_EQ(be16_at(three, 124), 63999);
}

TEST(SacnPacket, MulticastTtl) {
  // The TTL is held between 1 and 255, the most that one byte can carry.
  EXPECT_EQ(sacn_multicast_ttl(0), 1);
  EXPECT_EQ(sacn_multicast_ttl(8), 8);
  EXPECT_EQ(sacn_multicast_ttl(255), 255);
  EXPECT_EQ(sacn_multicast_ttl(300), 255);
}

}  // namespace
}  // namespace live
