// Test fixtures for datagrams: bytes laid out by hand, field by field (never through the encoder),
// and one typical packet of every kind.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string_view>
#include <vector>

#include "base/endian.hpp"
#include "proto/msg.hpp"

namespace proto::testing {

// Appends little-endian fields to a byte vector.
class ByteBuilder {
 public:
  ByteBuilder& u8(std::uint8_t v) {
    bytes_.push_back(v);
    return *this;
  }
  ByteBuilder& u16(std::uint16_t v) { return le(v); }
  ByteBuilder& u32(std::uint32_t v) { return le(v); }
  ByteBuilder& u64(std::uint64_t v) { return le(v); }
  // Keeps the two's complement bit pattern: -61 goes out as 0xC3.
  ByteBuilder& i8(std::int8_t v) { return u8(static_cast<std::uint8_t>(v)); }
  ByteBuilder& i64(std::int64_t v) { return le(v); }
  // A length byte and the text; the length is whatever the text's size gives mod 256.
  ByteBuilder& str8(std::string_view s) {
    // The length wraps while the text is still appended whole: 300 characters give a length byte
    // of 44 followed by 300 bytes.
    u8(static_cast<std::uint8_t>(s.size()));
    return raw(std::span(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()));
  }
  ByteBuilder& raw(std::span<const std::uint8_t> b) {
    // `b` must not view this builder's own bytes, because vector::insert does not allow a source
    // range inside the vector it grows.
    bytes_.insert(bytes_.end(), b.begin(), b.end());
    return *this;
  }
  ByteBuilder& raw(std::initializer_list<std::uint8_t> b) { return raw(std::span(b.begin(), b.size())); }
  ByteBuilder& fill(std::size_t n, std::uint8_t v) {
    bytes_.insert(bytes_.end(), n, v);
    return *this;
  }

  std::size_t size() const { return bytes_.size(); }
  // The reference lives only as long as the builder, so copy the bytes when calling this on a
  // temporary such as the result of hello_payload.
  const std::vector<std::uint8_t>& bytes() const { return bytes_; }

 private:
  // The calling method's parameter type fixes T, and with it the field width, whatever the literal
  // looks like: u16(4) appends 04 00.
  template <class T>
  ByteBuilder& le(T v) {
    base::append_le(bytes_, v);
    return *this;
  }
  std::vector<std::uint8_t> bytes_;
};

// The default ids have four different bytes each, so a wrong byte order shows: seq goes out as 04
// 03 02 01.
struct HeaderFields {
  std::uint32_t seq = 0x01020304;
  std::uint32_t sender_id = 0xA1B2C3D4;
  std::uint16_t flags = 0;
};

// "LF", version 3, kind, seq, sender_id, payload_len, flags, then the payload.
inline std::vector<std::uint8_t> hand_datagram(std::uint8_t kind, std::span<const std::uint8_t> payload,
                                               HeaderFields h = {}) {
  ByteBuilder b;
  b.u8('L').u8('F').u8(3).u8(kind).u32(h.seq).u32(h.sender_id);
  // Completes the 16 header bytes. The length is cut to 16 bits and not checked against the
  // 1384-byte limit, so oversized datagrams can be built too.
  b.u16(static_cast<std::uint16_t>(payload.size())).u16(h.flags).raw(payload);
  return b.bytes();
}

// The 48-byte fixed part of a HELLO with the given state byte, then its three strings.
inline ByteBuilder hello_payload(std::uint8_t state = 2, std::string_view name = "poi-left") {
  ByteBuilder b;
  // 18 bytes, up to udp_port; firmware 0x00010203 is version 1.2.3.
  b.raw({0x24, 0x0A, 0xC4, 0x12, 0x34, 0x56}).u32(0x00010203).u16(4).u16(144).u16(80).u16(45454);
  // 22 bytes, from the state to the temperature. `state` is written raw, so bytes that no
  // DeviceState names can be laid out as well.
  b.u8(state).u8(87).u16(3950).u8(1).i8(-61).u32(0x0BADF00D).u32(42).u32(123456).u16(350).u16(412);
  b.u32(86400).u32(1 << 20);
  // With the defaults the strings take 9 + 7 + 12 = 28 bytes, for a payload of 76. No extension
  // follows, so this decodes with `ext` absent.
  b.str8(name).str8("poi-v2").str8("3.1.4-g1234");
  // Returned as a builder, not as bytes, so the caller can append an extension or trailing bytes.
  return b;
}

inline HelloExt sample_hello_ext() {
  // The flags come to 0x54, and the three 32-bit ids differ from each other, so swapped fields
  // fail a comparison.
  return HelloExt{.flags = kExtKeyed | kExtOwnerActive | kExtSched,
                  .owner_id = 0x11223344,
                  .owner_session = 0x55667788,
                  .owner_epoch = 9,
                  .owner_age_ds = 3,
                  .foreign_id = 0x99AABBCC,
                  .render_mode = static_cast<std::uint8_t>(RenderMode::show),
                  .owner_priority = 5};
}

// The message hello_payload(2) describes, with the extension.
inline Hello sample_hello() {
  // Apart from `ext`, these values repeat the literals in hello_payload; change both together. In
  // units, 412 is 41.2 degrees and 350 is microseconds of clock error.
  return Hello{.mac = {0x24, 0x0A, 0xC4, 0x12, 0x34, 0x56},
               .fw_version = 0x00010203,
               .hw_rev = 4,
               .pixel_count = 144,
               .http_port = 80,
               .udp_port = 45454,
               .state = DeviceState::playing,
               .battery_pct = 87,
               .battery_mv = 3950,
               .charging = 1,
               .rssi = -61,
               .show_id = 0x0BADF00D,
               .show_build_id = 42,
               .show_time_ms = 123456,
               .sync_err_us = 350,
               .temp_dC = 412,
               .uptime_s = 86400,
               .free_show_bytes = 1 << 20,
               .name = "poi-left",
               .profile_id = "poi-v2",
               .fw_build = "3.1.4-g1234",
               .ext = sample_hello_ext()};
}

// A BEACON with both optional blocks, every field set to a value whose bytes differ.
inline Beacon full_beacon() {
  // `schedule` needs `ownership` beside it: without that block the encoder leaves the schedule
  // out, and a round trip would not compare equal. The negative anchors cover sign handling; -2 is
  // FE followed by seven FF bytes.
  return Beacon{.ctrl_time_us = 0x0011223344556677,
                .show_id = 0xCAFEBABE,
                .state = TransportState::play,
                .flags = kBeaconLoop | kBeaconTestMode,
                .master_brightness = 0x8000,
                .anchor_us = -2,
                .pause_pos_us = 1'000'000,
                .loop_start_ms = 1000,
                .loop_end_ms = 60000,
                .epoch = 7,
                .ownership = BeaconOwnership{.ctrl_flags = kCtrlActive | kCtrlTakeover,
                                             .priority = 0x80,
                                             .session_id = 0xDEADBEEF,
                                             .lease_ms = 1500},
                .schedule = BeaconSched{.next_state = TransportState::pause,
                                        .next_flags = kBeaconBlackout,
                                        .at_ctrl_us = 0x0000000102030405,
                                        .next_anchor_us = -1'000'000,
                                        .next_loop_start_ms = 0,
                                        .next_loop_end_ms = 0x12345678,
                                        .next_master = 0x4000}};
}

// One typical message of every kind, and one of an unknown kind.
inline std::vector<Message> sample_messages() {
  // Each entry has to survive encoding and decoding unchanged. The frame therefore carries exactly
  // px_count * 3 = 9 data bytes, and the Unknown kind must stay one without a typed body. The
  // SyncResp times need more than 32 bits, so a truncated field shows.
  return {
      sample_hello(),
      SyncReq{.t1_dev_us = 0x0102030405060708},
      SyncResp{.t1_dev_us = 1, .t2_ctrl_us = 0xFFFFFFFFFFFFFFFE, .t3_ctrl_us = 1ULL << 40},
      full_beacon(),
      Subscribe{.ctrl_udp_port = 45455},
      Cmd{.token = 0xFEEDFACE, .args = CmdArgs::Identify{.duration_ms = 3000, .color = 0xFF8800}},
      Ack{.token = 0xFEEDFACE, .status = 3, .message = "busy: uploading"},
      LiveFrame{.frame_seq = 77,
                .present_ctrl_us = 5'000'000,
                .px_offset = 10,
                .px_count = 3,
                .format = 0,
                .data = {1, 2, 3, 4, 5, 6, 7, 8, 9}},
      LiveEnd{},
      Unknown{.kind = 0x30, .payload = {0xDE, 0xAD, 0xBE, 0xEF, 0x00}},
  };
}

// One argument set of every command variant, with a typed and an untyped Raw.
inline std::vector<CmdArgs> sample_cmd_args() {
  using A = CmdArgs;
  // The Raw codes 10, 0 and 0xBEEF lie outside the typed range 1 to 9; a Raw with a typed code
  // would decode as the typed variant and no longer compare equal. Mode 3 is the highest Test
  // accepts, -8 is -2 dBm, and the name holds two-byte UTF-8 characters, so its 9 characters take
  // 11 bytes.
  return {A::Identify{.duration_ms = 500, .color = 0x123456},
          A::SetName{.name = "staff \xC3\xA9t\xC3\xA9"},
          A::SetBrightnessLimit{.limit = 0xC000},
          A::Reboot{},
          A::PowerOff{},
          A::Test{.mode = 3},
          A::ClearShow{},
          A::Selftest{},
          A::SetTxPower{.dbm_q4 = -8},
          make_scan_mode_cmd(1),
          A::Raw{.code = 0, .bytes = {}},
          A::Raw{.code = 0xBEEF, .bytes = {9, 8, 7}}};
}

}  // namespace proto::testing
