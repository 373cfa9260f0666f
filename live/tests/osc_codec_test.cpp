// The OSC wire format: messages decoded by liblo, bundles walked depth first, broken packets
// dropped whole.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "live/osc_codec.hpp"
#include "live/tests/osc_fixtures.hpp"

namespace live {
namespace {

using testing::append_be32;
using testing::osc_bundle_of;
using testing::osc_raw_message;

// Encoder and walker must undo each other for all seven argument types. The int64 is 1 << 40,
// which 32 bits cannot hold, so a narrowing would show, and 0.5f and 2.25 are exact in binary, so
// plain equality is enough.
TEST(OscCodec, MessagesRoundTripWithEveryReadType) {
  const OscMessage m{"/lf/Test",
                     {std::int32_t{-7}, std::int64_t{1} << 40, 0.5f, 2.25, std::string("drop"), true, false}};
  const auto bytes = encode_osc_message(m);
  EXPECT_EQ(bytes.size() % 4, 0u);
  auto walked = walk_osc_packet(bytes);
  ASSERT_TRUE(walked);
  ASSERT_EQ(walked->size(), 1u);
  EXPECT_EQ((*walked)[0], m);
}

TEST(OscCodec, OtherTypesAreKeptAsTheirTag) {
  std::vector<std::uint8_t> args;
  append_be32(args, 4);  // blob of 4 bytes
  for (int b = 1; b <= 4; ++b) args.push_back(static_cast<std::uint8_t>(b));
  append_be32(args, 0x90403f00);  // MIDI
  append_be32(args, 'x');         // character
  auto walked = walk_osc_packet(osc_raw_message("/lf/x", "NIbmc", args));
  ASSERT_TRUE(walked);
  ASSERT_EQ(walked->size(), 1u);
  EXPECT_EQ((*walked)[0].args, (std::vector<OscArg>{OscOtherArg{'N'}, OscOtherArg{'I'}, OscOtherArg{'b'},
                                                    OscOtherArg{'m'}, OscOtherArg{'c'}}));
}

TEST(OscCodec, BundlesAreWalkedDepthFirst) {
  const auto a = encode_osc_message({"/a", {std::int32_t{1}}});
  const auto b = encode_osc_message({"/b", {}});
  const auto c = encode_osc_message({"/c", {std::string("x")}});
  // The inner bundle stands first, so its /a and /b must come out before /c. The empty bundle at
  // the end is valid and adds no message, which leaves three.
  const auto packet = osc_bundle_of({osc_bundle_of({a, b}), c, osc_bundle_of({})});
  auto walked = walk_osc_packet(packet);
  ASSERT_TRUE(walked);
  ASSERT_EQ(walked->size(), 3u);
  EXPECT_EQ((*walked)[0].address, "/a");
  EXPECT_EQ((*walked)[1].address, "/b");
  EXPECT_EQ((*walked)[2].address, "/c");

  const OscMessage list[] = {{"/x", {std::int32_t{1}}}, {"/y", {2.5f}}};
  auto ours = walk_osc_packet(encode_osc_bundle(list));
  ASSERT_TRUE(ours);
  EXPECT_EQ(*ours, (std::vector<OscMessage>(std::begin(list), std::end(list))));
}

TEST(OscCodec, BrokenPacketsAreDroppedWhole) {
  const auto good = encode_osc_message({"/lf/play", {}});
  auto truncated_bundle = osc_bundle_of({good});
  truncated_bundle.resize(truncated_bundle.size() - 4);
  auto oversized_element = osc_bundle_of({good});
  // The bundle head takes 16 bytes, so the first element's big-endian size is at offsets 16 to 19
  // and byte 19 is its low byte.
  oversized_element[19] = static_cast<std::uint8_t>(good.size() + 4);
  auto unaligned_element = osc_bundle_of({good});
  unaligned_element[19] = static_cast<std::uint8_t>(good.size() - 1);
  const struct {
    const char* name;
    std::vector<std::uint8_t> bytes;
  } cases[] = {
      {"empty", {}},
      {"no slash", {'x', 0, 0, 0, ',', 0, 0, 0}},
      {"address without NUL", {'/', 'a', 'b', 'c'}},
      {"int without its bytes", osc_raw_message("/a", "i", {})},
      {"unknown type tag", osc_raw_message("/a", "z", {0, 0, 0, 0})},
      {"bundle head only", {'#', 'b', 'u', 'n', 'd', 'l', 'e', 0}},
      {"element cut short", truncated_bundle},
      {"element longer than the rest", oversized_element},
      {"element size not a multiple of 4", unaligned_element},
      {"a bad message inside a good bundle", osc_bundle_of({good, osc_raw_message("/a", "i", {})})},
      {"a zero-size element", osc_bundle_of({good, {}})},
  };
  // In the row with a bad message after a good one, the good one must not be returned either.
  for (const auto& c : cases) EXPECT_FALSE(walk_osc_packet(c.bytes)) << c.name;
}

TEST(OscCodec, DeepNestingWithinOneDatagramIsWalked) {
  // Each wrap adds 20 bytes, 16 of head and 4 of element size, so the loop nests as deep as one
  // datagram allows.
  std::vector<std::uint8_t> packet = encode_osc_message({"/deep", {}});
  while (packet.size() + 20 <= kOscDatagramMax) packet = osc_bundle_of({packet});
  auto walked = walk_osc_packet(packet);
  ASSERT_TRUE(walked);
  ASSERT_EQ(walked->size(), 1u);
  EXPECT_EQ((*walked)[0].address, "/deep");
}

}  // namespace
}  // namespace live
