// Keys per target: the one rule, the AddressKeyMap the receive thread reads, and the tagged copies
// of SUBSCRIBE and CMD sends.
#include <gtest/gtest.h>

#include "controller/controller.hpp"
#include "controller/tests/controller_fixture.hpp"

namespace controller {
namespace {

using testing::hello_of;
using testing::key_of;
using testing::mac_n;
using testing::TestController;
using testing::v4;

// An entry holding nullopt and a missing entry mean different things: the first says the device
// takes no key, the second lets the network key apply. Device 3 has the empty entry and gets none,
// although key 1 is set for the network.
TEST(KeyRule, DeviceEntryWinsEvenWithoutAKeyThenNetworkKeyThenNone) {
  KeyTable table;
  EXPECT_EQ(table.key_for(mac_n(1)), std::nullopt);
  table.network_key = key_of(1);
  table.device_keys[mac_n(2)] = key_of(2);
  table.device_keys[mac_n(3)] = std::nullopt;
  EXPECT_EQ(table.key_for(mac_n(1)), key_of(1));
  EXPECT_EQ(table.key_for(mac_n(2)), key_of(2));
  EXPECT_EQ(table.key_for(mac_n(3)), std::nullopt);
}

TEST(AddressKeyMap, FollowsKeyChangesAndPropsAndFallsBackToTheNetworkKey) {
  TestController t;
  // Size and key are read under the one lock and returned by value, so nothing refers to the
  // shared map once the lock is released.
  auto map_key = [&](const net::SocketAddress& a) {
    auto shared = t.c->address_keys();
    std::lock_guard lock(shared->mutex);
    return std::pair{shared->map.size(), shared->map.key_for(a)};
  };
  const auto a1 = v4(10, 0, 0, 1, 45454);
  const auto a2 = v4(10, 0, 0, 2, 45454);
  const auto unknown = v4(10, 0, 0, 9, 45454);
  t.hello(hello_of(mac_n(1)), a1);
  t.hello(hello_of(mac_n(2)), a2);
  // Two devices are known here, yet the size stays 0 because neither a network key nor a device
  // key exists.
  controller_reload_keys(*t.c);
  EXPECT_EQ(map_key(a1),
            (std::pair<std::size_t, std::optional<proto::NetKey>>{0, std::nullopt}));  // no keys: empty

  controller_set_network_key(*t.c, key_of(7));
  controller_reload_keys(*t.c);
  EXPECT_EQ(map_key(a1).first, 2u);
  // An address with no entry of its own gets the network key as well, so a lookup for a stranger
  // differs from one for a prop marked as having no key.
  EXPECT_EQ(map_key(a2).second, key_of(7));
  EXPECT_EQ(map_key(unknown).second, key_of(7));

  // From here on no reload is called: setting or clearing a device key has to update the shared
  // map by itself.
  controller_set_device_key(*t.c, mac_n(1), std::nullopt);
  controller_set_device_key(*t.c, mac_n(2), key_of(9));
  EXPECT_EQ(map_key(a1).second, std::nullopt);
  EXPECT_EQ(map_key(a2).second, key_of(9));
  // The entry without a key counts too, so the list has 2 members.
  EXPECT_EQ(list_device_key_entries(*t.c).size(), 2u);
  EXPECT_EQ(key_for_device(*t.c, mac_n(1)), std::nullopt);

  controller_clear_device_key(*t.c, mac_n(1));  // the network key applies again
  EXPECT_EQ(map_key(a1).second, key_of(7));
  EXPECT_EQ(key_for_device(*t.c, mac_n(1)), key_of(7));

  // A prop added by address is in the map at once (its HELLO would only refresh it later).
  controller_add_device_by_ip(*t.c, mac_n(3), net::IpAddress::v4(10, 0, 0, 3), 45454, 80);
  controller_set_device_key(*t.c, mac_n(3), std::nullopt);
  controller_add_device_by_ip(*t.c, mac_n(3), net::IpAddress::v4(10, 0, 0, 4), 45454, 80);  // it moved
  EXPECT_EQ(map_key(v4(10, 0, 0, 4, 45454)).second, std::nullopt);
}

TEST(CmdSends, OneSequenceForAllTargetsEachTaggedWithItsKey) {
  TestController t;
  const auto a = v4(10, 0, 0, 1, 45454);
  const auto b = v4(10, 0, 0, 2, 45454);
  const SendTarget targets[] = {{a, key_of(3)}, {b, std::nullopt}};
  proto::Cmd cmd{0x1234, proto::CmdArgs::Identify{500, 0xFF0000}};
  ASSERT_TRUE(send_cmd_datagrams(*t.c, cmd, proto::kFlagAckRequested, targets));
  // The second send gives the sequence something to advance: two sends to two targets make 4
  // datagrams, in the order a, b, a, b.
  ASSERT_TRUE(send_cmd_datagrams(*t.c, cmd, proto::kFlagAckRequested, targets));
  const auto sent = t.capture->take();
  ASSERT_EQ(sent.size(), 4u);
  std::vector<std::uint32_t> seqs;
  for (std::size_t i = 0; i < sent.size(); ++i) {
    // Decoding without a key still succeeds for a tagged datagram and reports that a tag is
    // present; whether the tag fits the key is checked separately below.
    auto d = proto::decode_tagged_datagram(sent[i].bytes, std::nullopt);
    ASSERT_TRUE(d);
    seqs.push_back(d->packet.seq);
    EXPECT_EQ(std::get<proto::Cmd>(d->packet.message), cmd);
    EXPECT_TRUE(d->packet.flags & proto::kFlagAckRequested);
    EXPECT_EQ(d->tagged, i % 2 == 0);
    if (i % 2 == 0) {
      EXPECT_EQ(proto::check_datagram_tag(key_of(3), sent[i].bytes).kind, proto::TagCheck::Kind::Valid);
    }
    EXPECT_EQ(sent[i].to, i % 2 == 0 ? a : b);
  }
  // Both copies of one send share a number and the next send takes the following one, so the
  // number belongs to the command and not to the datagram.
  EXPECT_EQ(seqs[0], seqs[1]);
  EXPECT_EQ(seqs[2], seqs[3]);
  EXPECT_EQ(seqs[2], seqs[0] + 1);
}

TEST(CmdSends, FailuresCarryTheEncoderTextOrTheTaggedLength) {
  TestController t;
  const auto a = v4(10, 0, 0, 1, 45454);
  const auto b = v4(10, 0, 0, 2, 45454);
  // An untagged copy of 1396 bytes fits; tagged it would be 1404.
  proto::Cmd big{1, proto::CmdArgs::Raw{0x40, std::vector<std::uint8_t>(1396 - 16 - 8, 0xAB)}};
  // The data is 1372 bytes, which with the other 24 makes 1396. The target with a key stands in
  // the middle, so one captured datagram means that sending stopped there: skipping it would leave
  // 2, checking all lengths first would leave 0.
  const SendTarget targets[] = {{a, std::nullopt}, {b, key_of(1)}, {a, std::nullopt}};
  const auto too_long = send_cmd_datagrams(*t.c, big, 0, targets);
  ASSERT_FALSE(too_long);
  EXPECT_EQ(net::fmt_net_error(too_long.error()), "protocol: packet would be 1404 bytes (max 1400)");
  EXPECT_EQ(t.capture->take().size(), 1u);  // the copy before it left; the one after did not

  // This error comes from encoding the command itself and does not depend on a target's key, so
  // not even the first, untagged target gets a copy.
  proto::Cmd name{1, proto::CmdArgs::SetName{std::string(300, 'n')}};
  const auto bad = send_cmd_datagrams(*t.c, name, 0, targets);
  ASSERT_FALSE(bad);
  EXPECT_EQ(net::fmt_net_error(bad.error()),
            "protocol: " + proto::fmt_encode_error(proto::EncodeError::StringTooLong{"name", 300}));
  EXPECT_TRUE(t.capture->take().empty());
}

TEST(CmdSends, EncoderErrorDebugForms) {
  const std::pair<proto::EncodeError, const char*> cases[] = {
      {proto::EncodeError::StringTooLong{"name", 300}, "StringTooLong { field: \"name\", len: 300 }"},
      {proto::EncodeError::TooLarge{1500}, "TooLarge(1500)"},
      {proto::EncodeError::ArgsTooLong{70000}, "ArgsTooLong(70000)"},
      {proto::EncodeError::BadFrameData{3, 5}, "BadFrameData { px_count: 3, data_len: 5 }"},
  };
  // Errors with several fields print them by name in braces, with text in quotes; errors with a
  // single value print it in parentheses.
  for (const auto& [error, text] : cases) EXPECT_EQ(debug_encode_error(error), text);
}

}  // namespace
}  // namespace controller
