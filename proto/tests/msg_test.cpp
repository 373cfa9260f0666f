/*
 * Pins the wire format of datagrams in both directions. A BEACON written out byte by byte fixes
 * the layout, round trips cover sample messages and commands, and tables of hand-built payloads
 * fix what the decoder refuses, what it ignores and which optional blocks it accepts. Those
 * payloads come from small builders that write fields in wire order and let a case lie about a
 * length or version, so the decoder is tested without relying on the encoder. Expected values
 * repeat the builders' constants, and both must change together.
 */
#include "proto/msg.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "proto/testing/datagram_builder.hpp"

namespace proto {
namespace {

using testing::ByteBuilder;
using testing::full_beacon;
using testing::hand_datagram;
using testing::hello_payload;
using Bytes = std::vector<std::uint8_t>;
using E = DecodeError;
using A = CmdArgs;

// ---- Golden BEACON ------------------------------------------------------------------------------

// full_beacon() as a datagram, every byte written out from the layout.
const Bytes kGoldenBeacon = {
    // header
    0x4C, 0x46,              // magic "LF"
    0x03,                    // version
    0x04,                    // kind BEACON
    0x04, 0x03, 0x02, 0x01,  // seq 0x01020304
    0xD4, 0xC3, 0xB2, 0xA1,  // sender_id 0xA1B2C3D4
    0x56, 0x00,              // payload_len 86
    0x01, 0x00,              // flags: acknowledgement requested
    // fixed part, 44 bytes
    0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11, 0x00,  // ctrl_time_us 0x0011223344556677
    0xBE, 0xBA, 0xFE, 0xCA,                          // show_id 0xCAFEBABE
    0x01,                                            // state play
    0x05,                                            // flags loop | test mode
    0x00, 0x80,                                      // master_brightness 0x8000
    0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,  // anchor_us -2
    0x40, 0x42, 0x0F, 0x00, 0x00, 0x00, 0x00, 0x00,  // pause_pos_us 1000000
    0xE8, 0x03, 0x00, 0x00,                          // loop_start_ms 1000
    0x60, 0xEA, 0x00, 0x00,                          // loop_end_ms 60000
    0x07, 0x00, 0x00, 0x00,                          // epoch 7
    // ownership block, 10 bytes
    0x01,                    // ext_version
    0x03,                    // ctrl_flags ACTIVE | TAKEOVER
    0x80,                    // priority
    0x00,                    // reserved
    0xEF, 0xBE, 0xAD, 0xDE,  // session_id 0xDEADBEEF
    0xDC, 0x05,              // lease_ms 1500
    // schedule block, 32 bytes
    0x01,                                            // sched_version
    0x00,                                            // sched_flags
    0x02,                                            // next_state pause
    0x02,                                            // next_flags blackout
    0x05, 0x04, 0x03, 0x02, 0x01, 0x00, 0x00, 0x00,  // at_ctrl_us 0x0102030405
    0xC0, 0xBD, 0xF0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,  // next_anchor_us -1000000
    0x00, 0x00, 0x00, 0x00,                          // next_loop_start_ms 0
    0x78, 0x56, 0x34, 0x12,                          // next_loop_end_ms 0x12345678
    0x00, 0x40,                                      // next_master 0x4000
    0x00, 0x00,                                      // reserved
};

const Packet kGoldenBeaconPacket{full_beacon(), 0x01020304, 0xA1B2C3D4, kFlagAckRequested};

TEST(GoldenBeacon, DecodesToTheBeacon) {
  // Guards the hand-written table against a lost or extra byte before decoding: 102 bytes in all,
  // of which 44 + 10 + 32 = 86 are the payload_len in the header.
  ASSERT_EQ(kGoldenBeacon.size(), 16u + 44u + 10u + 32u);
  const auto got = decode_datagram(kGoldenBeacon);
  ASSERT_TRUE(got.has_value()) << got.error();
  EXPECT_EQ(*got, kGoldenBeaconPacket);
}

TEST(GoldenBeacon, EncodesToTheSameBytes) {
  const auto got = encode_datagram(kGoldenBeaconPacket);
  ASSERT_TRUE(got.has_value()) << got.error();
  EXPECT_EQ(*got, kGoldenBeacon);
}

// ---- Round trips --------------------------------------------------------------------------------

TEST(RoundTrip, OneDatagramOfEveryKind) {
  std::uint32_t seq = 1;
  for (const Message& message : testing::sample_messages()) {
    // A new seq for each message lets the final comparison check the header fields as well as the
    // body.
    const Packet packet{message, seq++, 0x0C0FFEE0, kFlagAckRequested};
    const auto bytes = encode_datagram(packet);
    ASSERT_TRUE(bytes.has_value()) << "kind " << int(kind_of(message)) << ": " << bytes.error();
    EXPECT_EQ((*bytes)[3], kind_of(message));
    const auto back = decode_datagram(*bytes);
    ASSERT_TRUE(back.has_value()) << "kind " << int(kind_of(message)) << ": " << back.error();
    EXPECT_EQ(*back, packet) << "kind " << int(kind_of(message));
  }
}

TEST(RoundTrip, EveryCommandVariant) {
  for (const CmdArgs& args : testing::sample_cmd_args()) {
    const Packet packet{Cmd{.token = 99, .args = args}, 1, 2, 0};
    const auto bytes = encode_datagram(packet);
    ASSERT_TRUE(bytes.has_value()) << "code " << cmd_code_of(args) << ": " << bytes.error();
    const auto back = decode_datagram(*bytes);
    ASSERT_TRUE(back.has_value()) << "code " << cmd_code_of(args) << ": " << back.error();
    EXPECT_EQ(*back, packet) << "code " << cmd_code_of(args);
  }
}

// ---- Body decoding ------------------------------------------------------------------------------

struct BodyCase {
  const char* name;
  std::uint8_t kind;
  Bytes payload;
};

// arg_len is written as given and not taken from args, so a case can claim 10 bytes and supply 4,
// or claim 0 and let bytes trail. The token is always 0x01020304.
Bytes cmd_payload(std::uint16_t code, std::uint16_t arg_len, std::initializer_list<std::uint8_t> args) {
  return ByteBuilder().u32(0x01020304).u16(code).u16(arg_len).raw(args).bytes();
}

// 4 + 8 + 2 + 2 + 1 = 17 bytes come before the pixel data. data_len is independent of px_count, so
// a frame can hold 5 bytes where two RGB pixels need 6.
Bytes live_frame_payload(std::uint8_t format, std::uint16_t px_count, std::size_t data_len) {
  return ByteBuilder().u32(1).i64(0).u16(0).u16(px_count).u8(format).fill(data_len, 0x11).bytes();
}

// 44-byte fixed part of a BEACON with the given state byte.
ByteBuilder beacon_payload(std::uint8_t state = 1) {
  ByteBuilder b;
  // The last field is epoch 7, which the block presence test reads back to show that the fixed
  // part was decoded whole.
  b.u64(1).u32(2).u8(state).u8(0).u16(0xFFFF).i64(3).i64(4).u32(5).u32(6).u32(7);
  return b;
}

Bytes drop_last(Bytes b) {
  b.pop_back();
  return b;
}

// resize would pad with zeros if n were larger than the payload, so n has to be a real cut.
Bytes first(Bytes b, std::size_t n) {
  b.resize(n);
  return b;
}

// 1 + 1 + 1 + 1 + 4 + 2 = 10 bytes. The reserved byte is 0xEE and not zero, and the expected
// BeaconOwnership has no trace of it, which shows that the decoder skips it.
ByteBuilder ownership_block(std::uint8_t version = 1) {
  ByteBuilder b;
  b.u8(version).u8(kCtrlActive).u8(9).u8(0xEE).u32(0x0A0B0C0D).u16(2500);
  return b;
}

// 32 bytes. The second byte, 0x77, and the closing 0xABCD are values the decoder must skip, while
// the times and levels between them are all distinct, so a swapped pair of fields would show.
ByteBuilder sched_block(std::uint8_t version = 1, std::uint8_t next_state = 2) {
  ByteBuilder b;
  b.u8(version)
      .u8(0x77)
      .u8(next_state)
      .u8(kBeaconLoop)
      .i64(100)
      .i64(200)
      .u32(300)
      .u32(400)
      .u16(500)
      .u16(0xABCD);
  return b;
}

// A fault in a fixed part or in the arguments fails the whole decode. Checks run in field order:
// the 13-byte BEACON with state 9 reports the bad state and not the missing bytes after it.
TEST(DecodeBody, Failures) {
  const struct {
    BodyCase body;
    // Truncated holds the bytes needed, the bytes left and the offset where reading stopped. HELLO
    // cut to 21 bytes has one byte left at offset 20 where two are needed, giving {2, 1, 20}.
    // Inside command arguments the offset counts from the start of the arguments: IDENTIFY with 3
    // bytes reads its u16, then needs 4 at offset 2 and finds 1. For strings the length byte is
    // read first, so an ACK text of 5 with 2 present stops at offset 4 + 2 + 1 = 7.
    DecodeError error;
  } cases[] = {
      {{"HELLO state 7", kind::HELLO, hello_payload(7).bytes()}, E::InvalidValue{"DeviceState", 7}},
      {{"HELLO cut inside the fixed part", kind::HELLO, first(hello_payload().bytes(), 21)},
       E::Truncated{2, 1, 20}},
      {{"HELLO name not UTF-8", kind::HELLO, hello_payload(2, "bad\xFF").bytes()}, E::InvalidUtf8{48}},
      {{"BEACON state 4", kind::BEACON, beacon_payload(4).bytes()}, E::InvalidValue{"TransportState", 4}},
      {{"BEACON state checked before the rest is needed", kind::BEACON,
        ByteBuilder().u64(1).u32(2).u8(9).bytes()},
       E::InvalidValue{"TransportState", 9}},
      {{"BEACON cut at epoch", kind::BEACON, Bytes(43, 0)}, E::Truncated{4, 3, 40}},
      {{"SYNC_RESP of 16 bytes", kind::SYNC_RESP, Bytes(16, 0)}, E::Truncated{8, 0, 16}},
      {{"SUBSCRIBE of 1 byte", kind::SUBSCRIBE, Bytes{1}}, E::Truncated{2, 1, 0}},
      {{"CMD arg_len past the payload", kind::CMD, cmd_payload(cmd_code::IDENTIFY, 10, {1, 2, 3, 4})},
       E::CmdArgLen{10, 4}},
      {{"CMD without arg_len", kind::CMD, ByteBuilder().u32(1).u16(1).u8(0).bytes()}, E::Truncated{2, 1, 6}},
      {{"IDENTIFY of 3 bytes", kind::CMD, cmd_payload(cmd_code::IDENTIFY, 3, {1, 2, 3})},
       E::Truncated{4, 1, 2}},
      {{"TEST mode 4", kind::CMD, cmd_payload(cmd_code::TEST, 1, {4})}, E::InvalidValue{"test.mode", 4}},
      {{"SET_NAME cut", kind::CMD, cmd_payload(cmd_code::SET_NAME, 2, {5, 'a'})}, E::Truncated{5, 1, 1}},
      {{"ACK message cut", kind::ACK, ByteBuilder().u32(1).u16(0).u8(5).raw({'o', 'k'}).bytes()},
       E::Truncated{5, 2, 7}},
      {{"LIVE_FRAME RGB data short", kind::LIVE_FRAME, live_frame_payload(0, 2, 5)},
       E::BadFrameData{5, 2, 0}},
      {{"LIVE_FRAME without format", kind::LIVE_FRAME, Bytes(16, 0)}, E::Truncated{1, 0, 16}},
  };
  for (const auto& c : cases) {
    const auto got = decode_message_body(c.body.kind, c.body.payload);
    ASSERT_FALSE(got.has_value()) << c.body.name;
    EXPECT_EQ(got.error(), c.error) << c.body.name << ": " << got.error();
  }
}

// A command can carry extra bytes in two places: after its arg_len bytes, as with REBOOT, or
// inside arg_len but past the known fields, as with IDENTIFY, whose 8 bytes hold 6 of fields and 2
// spare. Both are dropped without an error.
TEST(DecodeBody, TrailingBytesAreIgnored) {
  const struct {
    BodyCase body;
    Message want;
  } cases[] = {
      {{"SYNC_REQ of 12 bytes", kind::SYNC_REQ, ByteBuilder().u64(42).u32(0xFFFFFFFF).bytes()}, SyncReq{42}},
      {{"LIVE_END with a payload", kind::LIVE_END, Bytes{1, 2, 3}}, LiveEnd{}},
      {{"CMD with bytes after its arguments", kind::CMD, cmd_payload(cmd_code::REBOOT, 0, {7, 7, 7})},
       Cmd{0x01020304, A::Reboot{}}},
      {{"IDENTIFY with extra argument bytes", kind::CMD,
        cmd_payload(cmd_code::IDENTIFY, 8, {1, 0, 2, 0, 0, 0, 9, 9})},
       Cmd{0x01020304, A::Identify{1, 2}}},
      {{"ACK with bytes after the message", kind::ACK, ByteBuilder().u32(1).u16(0).str8("ok").u8(0).bytes()},
       Ack{1, 0, "ok"}},
  };
  for (const auto& c : cases) {
    const auto got = decode_message_body(c.body.kind, c.body.payload);
    ASSERT_TRUE(got.has_value()) << c.body.name << ": " << got.error();
    EXPECT_EQ(*got, c.want) << c.body.name;
  }
}

TEST(DecodeBody, HelloExtensionPresence) {
  const auto ext = testing::sample_hello_ext();
  // 1 + 1 + 4 + 4 + 4 + 2 + 4 + 1 + 1 = 22 bytes. Only the version varies between the three uses.
  const auto ext_bytes = [&](std::uint8_t version) {
    return ByteBuilder()
        .u8(version)
        .u8(ext.flags)
        .u32(ext.owner_id)
        .u32(ext.owner_session)
        .u32(ext.owner_epoch)
        .u16(ext.owner_age_ds)
        .u32(ext.foreign_id)
        .u8(ext.render_mode)
        .u8(ext.owner_priority)
        .bytes();
  };
  const Bytes v1 = ext_bytes(1);
  const Bytes v2 = ext_bytes(2);
  const Bytes v0 = ext_bytes(0);
  const struct {
    const char* name;
    Bytes tail;
    // The extension counts as present with 22 bytes and version 1 or 2. One byte short or version
    // 0 makes it absent, and the HELLO itself still decodes.
    bool has_ext;
  } cases[] = {
      {"no tail", {}, false},
      {"21 bytes", Bytes(v1.begin(), v1.end() - 1), false},
      {"22 bytes, version 1", v1, true},
      {"22 bytes, version 2 reads the same layout", v2, true},
      {"22 bytes, version 0", v0, false},
  };
  for (const auto& c : cases) {
    const Bytes payload = hello_payload().raw(c.tail).bytes();
    const auto got = decode_message_body(kind::HELLO, payload);
    ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error();
    Hello want = testing::sample_hello();
    want.ext = c.has_ext ? std::optional(ext) : std::nullopt;
    EXPECT_EQ(std::get<Hello>(*got), want) << c.name;
  }
}

TEST(DecodeBody, BeaconBlockPresence) {
  // Holds the values that ownership_block() writes, as sched below does for sched_block(); a
  // change in a builder has to be repeated here.
  const BeaconOwnership own{
      .ctrl_flags = kCtrlActive, .priority = 9, .session_id = 0x0A0B0C0D, .lease_ms = 2500};
  const BeaconSched sched{.next_state = TransportState::pause,
                          .next_flags = kBeaconLoop,
                          .at_ctrl_us = 100,
                          .next_anchor_us = 200,
                          .next_loop_start_ms = 300,
                          .next_loop_end_ms = 400,
                          .next_master = 500};
  // Blocks are optional and checked from front to back. 53 bytes leave 9 of the 10 that ownership
  // needs, and 85 leave 31 of the 32 for the schedule. Ownership version 0 hides the schedule too,
  // although its bytes are intact. An invalid next_state only drops the schedule, whereas an
  // invalid state in the fixed part fails the whole message.
  const struct {
    const char* name;
    Bytes payload;
    bool has_ownership;
    bool has_schedule;
  } cases[] = {
      {"44 bytes", beacon_payload().bytes(), false, false},
      {"53 bytes", beacon_payload().fill(9, 1).bytes(), false, false},
      {"54 bytes, ownership version 1", beacon_payload().raw(ownership_block().bytes()).bytes(), true, false},
      {"ownership version 0",
       beacon_payload().raw(ownership_block(0).bytes()).raw(sched_block().bytes()).bytes(), false, false},
      {"86 bytes, both blocks",
       beacon_payload().raw(ownership_block().bytes()).raw(sched_block().bytes()).bytes(), true, true},
      {"85 bytes",
       drop_last(beacon_payload().raw(ownership_block().bytes()).raw(sched_block().bytes()).bytes()), true,
       false},
      {"next_state 9", beacon_payload().raw(ownership_block().bytes()).raw(sched_block(1, 9).bytes()).bytes(),
       true, false},
      {"sched_version 0", beacon_payload().raw(ownership_block().bytes()).raw(sched_block(0).bytes()).bytes(),
       true, false},
      {"sched_version 3 reads the same layout",
       beacon_payload().raw(ownership_block().bytes()).raw(sched_block(3).bytes()).bytes(), true, true},
  };
  for (const auto& c : cases) {
    const auto got = decode_message_body(kind::BEACON, c.payload);
    ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error();
    const Beacon& b = std::get<Beacon>(*got);
    EXPECT_EQ(b.epoch, 7u) << c.name;
    EXPECT_EQ(b.ownership, c.has_ownership ? std::optional(own) : std::nullopt) << c.name;
    EXPECT_EQ(b.schedule, c.has_schedule ? std::optional(sched) : std::nullopt) << c.name;
  }
}

// With format 0 these 5 bytes for 2 pixels would be BadFrameData; with format 1 the data is taken
// as it comes.
TEST(DecodeBody, LiveFrameOtherFormatsTakeAnyLength) {
  const auto got = decode_message_body(kind::LIVE_FRAME, live_frame_payload(1, 2, 5));
  ASSERT_TRUE(got.has_value()) << got.error();
  const auto& frame = std::get<LiveFrame>(*got);
  EXPECT_EQ(frame.format, 1);
  EXPECT_EQ(frame.px_count, 2);
  EXPECT_EQ(frame.data, Bytes(5, 0x11));
}

// ---- CMD arguments ------------------------------------------------------------------------------

TEST(CmdArgs, DecodeByCode) {
  // Only the argument bytes are given here, without token, code or arg_len. IDENTIFY reads E8 03
  // as 1000 and 56 34 12 00 as 0x123456; 0xF8 is -8 as a signed byte. Codes without a typed form
  // do not fail but keep code and bytes in Raw, and SCAN_MODE, code 10, is one of them.
  const struct {
    const char* name;
    std::uint16_t code;
    Bytes args;
    CmdArgs want;
  } cases[] = {
      {"IDENTIFY", cmd_code::IDENTIFY, {0xE8, 0x03, 0x56, 0x34, 0x12, 0x00}, A::Identify{1000, 0x123456}},
      {"SET_NAME", cmd_code::SET_NAME, {3, 'h', 'o', 'p'}, A::SetName{"hop"}},
      {"SET_BRIGHTNESS_LIMIT", cmd_code::SET_BRIGHTNESS_LIMIT, {0xFF, 0x7F}, A::SetBrightnessLimit{0x7FFF}},
      {"REBOOT ignores bytes", cmd_code::REBOOT, {1, 2}, A::Reboot{}},
      {"POWER_OFF", cmd_code::POWER_OFF, {}, A::PowerOff{}},
      {"TEST mode 3", cmd_code::TEST, {3}, A::Test{3}},
      {"CLEAR_SHOW", cmd_code::CLEAR_SHOW, {}, A::ClearShow{}},
      {"SELFTEST", cmd_code::SELFTEST, {}, A::Selftest{}},
      {"SET_TX_POWER negative", cmd_code::SET_TX_POWER, {0xF8}, A::SetTxPower{-8}},
      {"SCAN_MODE is raw", cmd_code::SCAN_MODE, {1}, A::Raw{10, {1}}},
      {"code 0 is raw", 0, {4, 5}, A::Raw{0, {4, 5}}},
      {"code 0xFFFF is raw", 0xFFFF, {}, A::Raw{0xFFFF, {}}},
  };
  for (const auto& c : cases) {
    const auto got = decode_cmd_args(c.code, c.args);
    ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error();
    EXPECT_EQ(*got, c.want) << c.name;
  }
}

TEST(CmdArgs, EncodeWritesCodeAndPatchedLength) {
  const auto bytes = encode_datagram(Packet{Cmd{7, A::Identify{1000, 0x123456}}, 1, 2, 0});
  ASSERT_TRUE(bytes.has_value());
  // The header is cut off so that the body can be compared alone. Its length field must be 6: a
  // u16 and a u32 of IDENTIFY arguments.
  const Bytes payload(bytes->begin() + kHeaderSize, bytes->end());
  EXPECT_EQ(payload, ByteBuilder().u32(7).u16(1).u16(6).u16(1000).u32(0x123456).bytes());
  EXPECT_EQ(make_scan_mode_cmd(1), CmdArgs(A::Raw{10, {1}}));
  EXPECT_EQ(cmd_code_of(make_scan_mode_cmd(0)), cmd_code::SCAN_MODE);
}

// ---- Body encoding ------------------------------------------------------------------------------

TEST(EncodeBody, Failures) {
  using X = EncodeError;
  // Strings carry a one-byte length, so 255 is the longest and 256 the first that cannot be
  // written.
  const std::string long_text(256, 'n');
  // The pointer to member picks which string is too long; the rest stays sample data, so the error
  // must name that field.
  const auto hello_with = [&](std::string Hello::*field) {
    Hello h = testing::sample_hello();
    h.*field = long_text;
    return h;
  };
  const struct {
    const char* name;
    Message message;
    // 500 RGB pixels need exactly 1500 bytes, so that frame passes the pixel check and fails only
    // on the whole datagram: 16 header bytes, 17 fixed bytes and 1500 of data make 1533. Raw
    // arguments of 65536 bytes are one past what the 16-bit arg_len can hold.
    EncodeError error;
  } cases[] = {
      {"ACK message of 256 bytes", Ack{1, 0, long_text}, X::StringTooLong{"message", 256}},
      {"HELLO name", hello_with(&Hello::name), X::StringTooLong{"name", 256}},
      {"HELLO profile_id", hello_with(&Hello::profile_id), X::StringTooLong{"profile_id", 256}},
      {"HELLO fw_build", hello_with(&Hello::fw_build), X::StringTooLong{"fw_build", 256}},
      {"SET_NAME", Cmd{1, A::SetName{long_text}}, X::StringTooLong{"name", 256}},
      {"raw arguments over 65535 bytes", Cmd{1, A::Raw{11, Bytes(65536, 0)}}, X::ArgsTooLong{65536}},
      {"LIVE_FRAME RGB data short", LiveFrame{.px_count = 2, .format = 0, .data = Bytes(5, 0)},
       X::BadFrameData{2, 5}},
      {"LIVE_FRAME too big for a datagram", LiveFrame{.px_count = 500, .format = 0, .data = Bytes(1500, 0)},
       X::TooLarge{16 + 17 + 1500}},
  };
  for (const auto& c : cases) {
    const auto got = encode_datagram(Packet{c.message, 1, 2, 0});
    ASSERT_FALSE(got.has_value()) << c.name;
    EXPECT_EQ(got.error(), c.error) << c.name << ": " << got.error();
  }
}

TEST(EncodeBody, ScheduleWithoutOwnershipIsNotWritten) {
  Beacon b = full_beacon();
  b.ownership.reset();
  Bytes payload;
  // The schedule's place is behind the ownership block, and the decoder reads it only after a
  // valid one, so encoding leaves it out and still reports success. 44 bytes are the fixed part
  // alone.
  ASSERT_TRUE(encode_message_body(b, payload).has_value());
  EXPECT_EQ(payload.size(), 44u);

  // The schedule is removed from the original as well, since the written bytes cannot bring it
  // back.
  b.schedule.reset();
  const auto back = decode_message_body(kind::BEACON, payload);
  ASSERT_TRUE(back.has_value()) << back.error();
  EXPECT_EQ(*back, Message(b));
}

TEST(EncodeBody, LiveFrameOtherFormatTakesAnyLength) {
  Bytes payload;
  ASSERT_TRUE(
      encode_message_body(LiveFrame{.px_count = 2, .format = 1, .data = Bytes(5, 3)}, payload).has_value());
  // 17 bytes before the data plus 5 of data; encode_message_body writes no datagram header.
  EXPECT_EQ(payload.size(), 17u + 5u);
}

}  // namespace
}  // namespace proto
