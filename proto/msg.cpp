/*
 * Translates between Message values and the bytes of show-network datagrams. encode_datagram
 * builds the body first and then the header that states its length; decode_datagram reads the
 * header, checks the length and hands the payload to decode_message_body, which chooses a decoder
 * by kind. Commands nest one level deeper, with their own code and argument length. The order of
 * the put calls and of the reader's fields is the wire layout, so each encoder and its decoder
 * have to change together. Unknown kinds and command codes are carried through as raw bytes.
 */
#include "proto/msg.hpp"

#include "base/overloaded.hpp"

#include <limits>

namespace proto {

namespace {

using base::Overloaded;

// 1 + 1 + 4 + 4 + 4 + 2 + 4 + 1 + 1 bytes, version byte included. decode_hello relies on this sum
// to know that the whole block is present before it reads.
constexpr std::size_t kHelloExtSize = 22;
// 1 + 1 + 1 + 1 + 4 + 2 bytes, the version and the reserved byte included.
constexpr std::size_t kOwnershipSize = 10;
// Four single bytes, two of 8, two of 4 and two of 2, the last being reserved: 4 + 16 + 8 + 4.
constexpr std::size_t kSchedSize = 32;
// These three counts are one past the highest value the decoders accept, here 6. A state or mode
// added at the end is refused on receipt until its count is raised.
constexpr std::uint8_t kDeviceStateCount = 7;
constexpr std::uint8_t kTransportStateCount = 4;
constexpr std::uint8_t kTestModeCount = 4;
// A starting capacity only; a longer payload makes the vector grow.
constexpr std::size_t kInitialPayloadCapacity = 64;

using Bytes = std::vector<std::uint8_t>;

// The first byte left at the cursor, when there is one.
std::optional<std::uint8_t> peek_u8(const Cursor& cur) {
  // front() on an empty span is undefined. The byte is not consumed, so a block's version can be
  // looked at first and then read as part of the block.
  if (cur.remaining() == 0) return std::nullopt;
  return cur.rest().front();
}

// ---- Encoding -----------------------------------------------------------------------------------

std::expected<void, EncodeError> encode_hello(const Hello& h, Bytes& out) {
  put_bytes(out, h.mac);
  put_u32(out, h.fw_version);
  put_u16(out, h.hw_rev);
  put_u16(out, h.pixel_count);
  put_u16(out, h.http_port);
  put_u16(out, h.udp_port);
  put_u8(out, static_cast<std::uint8_t>(h.state));
  put_u8(out, h.battery_pct);
  put_u16(out, h.battery_mv);
  put_u8(out, h.charging);
  put_i8(out, h.rssi);
  put_u32(out, h.show_id);
  put_u32(out, h.show_build_id);
  put_u32(out, h.show_time_ms);
  put_u16(out, h.sync_err_us);
  put_u16(out, h.temp_dC);
  put_u32(out, h.uptime_s);
  put_u32(out, h.free_show_bytes);
  // A string that cannot be written ends the encoding with the earlier fields already in `out`.
  // The caller has to drop the buffer on error, as encode_datagram does.
  if (auto r = put_str8(out, "name", h.name); !r) return r;
  if (auto r = put_str8(out, "profile_id", h.profile_id); !r) return r;
  if (auto r = put_str8(out, "fw_build", h.fw_build); !r) return r;
  if (h.ext) {
    const HelloExt& e = *h.ext;
    // A version of 0 would make decode_hello pass over the block. HelloExt does not keep the
    // version, so it is written as a constant here.
    put_u8(out, 1);  // ext_version
    put_u8(out, e.flags);
    put_u32(out, e.owner_id);
    put_u32(out, e.owner_session);
    put_u32(out, e.owner_epoch);
    put_u16(out, e.owner_age_ds);
    put_u32(out, e.foreign_id);
    put_u8(out, e.render_mode);
    put_u8(out, e.owner_priority);
  }
  return {};
}

void encode_beacon(const Beacon& b, Bytes& out) {
  put_u64(out, b.ctrl_time_us);
  put_u32(out, b.show_id);
  put_u8(out, static_cast<std::uint8_t>(b.state));
  put_u8(out, b.flags);
  put_u16(out, b.master_brightness);
  put_i64(out, b.anchor_us);
  put_i64(out, b.pause_pos_us);
  put_u32(out, b.loop_start_ms);
  put_u32(out, b.loop_end_ms);
  put_u32(out, b.epoch);
  // The decoder finds the schedule only by its place behind the ownership block. The body is
  // therefore 44 bytes long, 54 with ownership, or 86 with both.
  if (!b.ownership) return;  // a schedule is only ever written after an ownership block
  const BeaconOwnership& o = *b.ownership;
  put_u8(out, 1);  // ext_version
  put_u8(out, o.ctrl_flags);
  put_u8(out, o.priority);
  put_u8(out, 0);  // reserved
  put_u32(out, o.session_id);
  put_u16(out, o.lease_ms);
  if (!b.schedule) return;
  const BeaconSched& s = *b.schedule;
  put_u8(out, 1);  // sched_version
  put_u8(out, 0);  // sched_flags
  put_u8(out, static_cast<std::uint8_t>(s.next_state));
  put_u8(out, s.next_flags);
  put_i64(out, s.at_ctrl_us);
  put_i64(out, s.next_anchor_us);
  put_u32(out, s.next_loop_start_ms);
  put_u32(out, s.next_loop_end_ms);
  put_u16(out, s.next_master);
  put_u16(out, 0);  // reserved
}

std::expected<void, EncodeError> encode_cmd(const Cmd& c, Bytes& out) {
  put_u32(out, c.token);
  put_u16(out, cmd_code_of(c.args));
  // An offset and not a pointer, because the arguments appended next may move the vector's
  // storage.
  const std::size_t arg_len_at = out.size();
  put_u16(out, 0);  // arg_len, patched below
  if (auto r = encode_cmd_args(c.args, out); !r) return r;
  // The 2 is the length field itself. For Identify in an empty buffer the field is at 6 and the
  // end at 14, so 14 - 6 - 2 = 6 argument bytes.
  const std::size_t arg_len = out.size() - arg_len_at - 2;
  // Has to come before the cast: 65536 bytes, possible with Raw, would be stored as length 0.
  if (arg_len > std::numeric_limits<std::uint16_t>::max()) {
    return std::unexpected(EncodeError::ArgsTooLong{arg_len});
  }
  patch_u16(out, arg_len_at, static_cast<std::uint16_t>(arg_len));
  return {};
}

std::expected<void, EncodeError> encode_live_frame(const LiveFrame& f, Bytes& out) {
  // Tested before the first put, so a refused frame leaves `out` as it was. Ten RGB888 pixels need
  // exactly 30 bytes; data in other formats is written at whatever length it has.
  if (f.format == kFrameRgb888 && f.data.size() != std::size_t{f.px_count} * 3) {
    return std::unexpected(EncodeError::BadFrameData{f.px_count, f.data.size()});
  }
  put_u32(out, f.frame_seq);
  put_i64(out, f.present_ctrl_us);
  put_u16(out, f.px_offset);
  put_u16(out, f.px_count);
  put_u8(out, f.format);
  put_bytes(out, f.data);
  return {};
}

// ---- Decoding -----------------------------------------------------------------------------------

std::expected<Message, DecodeError> decode_hello(Cursor& cur) {
  Hello h;
  std::uint8_t state = 0;
  FieldReader f(cur);
  f(h.mac)(h.fw_version)(h.hw_rev)(h.pixel_count)(h.http_port)(h.udp_port)(state);
  // The reader is asked once after a run of fields. Asking before the range test makes a payload
  // that is cut short report the reader's failure and not a bad state.
  if (!f.ok()) return f.failure();
  // The raw byte is tested before the cast, so an out-of-range number does not become a
  // DeviceState.
  if (state >= kDeviceStateCount) return std::unexpected(DecodeError::InvalidValue{"DeviceState", state});
  h.state = static_cast<DeviceState>(state);
  f(h.battery_pct)(h.battery_mv)(h.charging)(h.rssi)(h.show_id)(h.show_build_id)(h.show_time_ms);
  f(h.sync_err_us)(h.temp_dC)(h.uptime_s)(h.free_show_bytes)(h.name)(h.profile_id)(h.fw_build);
  if (!f.ok()) return f.failure();

  // The reader moves the same cursor, so remaining() counts what follows fw_build. A tail shorter
  // than 22 bytes or one that starts with 0 is no error: the Hello is returned without ext. Bytes
  // beyond the block are left unread.
  if (cur.remaining() >= kHelloExtSize && peek_u8(cur) != 0) {
    HelloExt e;
    std::uint8_t version = 0;
    // The version is read only to step over it; any value but 0 is taken as this same layout.
    f(version)(e.flags)(e.owner_id)(e.owner_session)(e.owner_epoch)(e.owner_age_ds)(e.foreign_id);
    f(e.render_mode)(e.owner_priority);
    h.ext = e;  // cannot fail: the 22 bytes are there
  }
  return h;
}

std::expected<Message, DecodeError> decode_beacon(Cursor& cur) {
  Beacon b;
  std::uint8_t state = 0;
  FieldReader f(cur);
  f(b.ctrl_time_us)(b.show_id)(state);
  if (!f.ok()) return f.failure();
  if (state >= kTransportStateCount) {
    return std::unexpected(DecodeError::InvalidValue{"TransportState", state});
  }
  b.state = static_cast<TransportState>(state);
  f(b.flags)(b.master_brightness)(b.anchor_us)(b.pause_pos_us)(b.loop_start_ms)(b.loop_end_ms)(b.epoch);
  if (!f.ok()) return f.failure();

  // The optional blocks are read only when whole, so no read below can fail.
  if (cur.remaining() < kOwnershipSize || peek_u8(cur) == 0) return b;
  BeaconOwnership o;
  std::uint8_t version = 0;
  std::uint8_t reserved = 0;
  f(version)(o.ctrl_flags)(o.priority)(reserved)(o.session_id)(o.lease_ms);
  b.ownership = o;

  if (cur.remaining() < kSchedSize) return b;
  // Looks at the block without consuming it, so a schedule that cannot be used is dropped as a
  // whole while the beacon and its ownership are kept. A bad state in the fixed part, by contrast,
  // refuses the whole message.
  const auto block = cur.rest().first(kSchedSize);
  if (block[0] == 0 || block[2] >= kTransportStateCount) return b;  // sched_version, next_state
  BeaconSched s;
  std::uint8_t sched_flags = 0;
  std::uint8_t next_state = 0;
  f(version)(sched_flags)(next_state)(s.next_flags)(s.at_ctrl_us)(s.next_anchor_us)(s.next_loop_start_ms);
  // Reads 30 of the 32 bytes; the reserved two at the end stay at the cursor, and nothing is read
  // after them.
  f(s.next_loop_end_ms)(s.next_master);
  s.next_state = static_cast<TransportState>(next_state);
  b.schedule = s;
  return b;
}

std::expected<Message, DecodeError> decode_cmd(Cursor& cur) {
  Cmd c;
  std::uint16_t code = 0;
  std::uint16_t arg_len = 0;
  FieldReader f(cur);
  f(c.token)(code)(arg_len);
  if (!f.ok()) return f.failure();
  // first(arg_len) is undefined when fewer bytes are left, so the length is tested before the
  // slice is made.
  if (cur.remaining() < arg_len) return std::unexpected(DecodeError::CmdArgLen{arg_len, cur.remaining()});
  // The decoder sees only the declared arguments, so a field cannot run on into bytes behind them.
  // Such extra bytes in the payload are ignored.
  auto args = decode_cmd_args(code, cur.rest().first(arg_len));
  if (!args) return std::unexpected(std::move(args.error()));
  c.args = std::move(*args);
  return c;
}

std::expected<Message, DecodeError> decode_live_frame(Cursor& cur) {
  LiveFrame lf;
  FieldReader f(cur);
  f(lf.frame_seq)(lf.present_ctrl_us)(lf.px_offset)(lf.px_count)(lf.format);
  if (!f.ok()) return f.failure();
  // The body has no length field for the pixel data: everything up to the end of the payload
  // belongs to it. For 10 RGB888 pixels, 29 or 31 bytes are both refused.
  const auto data = cur.rest();
  if (lf.format == kFrameRgb888 && data.size() != std::size_t{lf.px_count} * 3) {
    return std::unexpected(DecodeError::BadFrameData{data.size(), lf.px_count, lf.format});
  }
  lf.data.assign(data.begin(), data.end());
  return lf;
}

// Reads the fixed fields of a message with no checks beyond their presence.
template <class M, class... Fields>
std::expected<Message, DecodeError> decode_fixed(Cursor& cur, M message, Fields M::*... fields) {
  // The fold over the comma operator below runs from left to right, so the order in which a caller
  // lists the member pointers is the order on the wire.
  FieldReader f(cur);
  (f(message.*fields), ...);
  if (!f.ok()) return f.failure();
  return message;
}

}  // namespace

// ---- Public: commands -----------------------------------------------------------------------------

std::uint16_t cmd_code_of(const CmdArgs& args) {
  using A = CmdArgs;
  // There is no catch-all handler, so a new alternative in CmdArgs does not compile until it is
  // given a code here. Raw brings its own code.
  return std::visit(Overloaded{
                        [](const A::Identify&) { return cmd_code::IDENTIFY; },
                        [](const A::SetName&) { return cmd_code::SET_NAME; },
                        [](const A::SetBrightnessLimit&) { return cmd_code::SET_BRIGHTNESS_LIMIT; },
                        [](const A::Reboot&) { return cmd_code::REBOOT; },
                        [](const A::PowerOff&) { return cmd_code::POWER_OFF; },
                        [](const A::Test&) { return cmd_code::TEST; },
                        [](const A::ClearShow&) { return cmd_code::CLEAR_SHOW; },
                        [](const A::Selftest&) { return cmd_code::SELFTEST; },
                        [](const A::SetTxPower&) { return cmd_code::SET_TX_POWER; },
                        [](const A::Raw& r) { return r.code; },
                    },
                    args.value);
}

CmdArgs make_scan_mode_cmd(std::uint8_t on) {
  // Sent as Raw with one argument byte. decode_cmd_args has no case for SCAN_MODE either.
  return CmdArgs::Raw{cmd_code::SCAN_MODE, {on}};
}

std::expected<void, EncodeError> encode_cmd_args(const CmdArgs& args, std::vector<std::uint8_t>& out) {
  using A = CmdArgs;
  using R = std::expected<void, EncodeError>;
  // The generic handler at the end takes every alternative not named before it. A new command that
  // has arguments would compile without a handler of its own and be sent with none, so add one
  // here as well as a case in decode_cmd_args.
  return std::visit(Overloaded{
                        [&](const A::Identify& a) -> R {
                          put_u16(out, a.duration_ms);
                          put_u32(out, a.color);
                          return {};
                        },
                        [&](const A::SetName& a) -> R { return put_str8(out, "name", a.name); },
                        [&](const A::SetBrightnessLimit& a) -> R {
                          put_u16(out, a.limit);
                          return {};
                        },
                        [&](const A::Test& a) -> R {
                          put_u8(out, a.mode);
                          return {};
                        },
                        [&](const A::SetTxPower& a) -> R {
                          put_i8(out, a.dbm_q4);
                          return {};
                        },
                        [&](const A::Raw& a) -> R {
                          put_bytes(out, a.bytes);
                          return {};
                        },
                        [](const auto&) -> R { return {}; },  // commands without arguments
                    },
                    args.value);
}

std::expected<CmdArgs, DecodeError> decode_cmd_args(std::uint16_t code, std::span<const std::uint8_t> args) {
  using A = CmdArgs;
  // The cursor covers the arguments alone. Bytes left over after the last field read are not
  // treated as an error.
  Cursor cur(args);
  FieldReader f(cur);
  // Called after the fields have been read: it turns a failed read into the error and otherwise
  // wraps the filled struct in CmdArgs.
  const auto done = [&](A result) -> std::expected<CmdArgs, DecodeError> {
    if (!f.ok()) return f.failure();
    return result;
  };
  switch (code) {
    case cmd_code::IDENTIFY: {
      A::Identify a;
      f(a.duration_ms)(a.color);
      return done(a);
    }
    case cmd_code::SET_NAME: {
      A::SetName a;
      f(a.name);
      return done(std::move(a));
    }
    case cmd_code::SET_BRIGHTNESS_LIMIT: {
      A::SetBrightnessLimit a;
      f(a.limit);
      return done(a);
    }
    // Commands without arguments succeed whatever bytes came with them.
    case cmd_code::REBOOT:
      return A::Reboot{};
    case cmd_code::POWER_OFF:
      return A::PowerOff{};
    case cmd_code::TEST: {
      A::Test a;
      f(a.mode);
      // f.ok() comes first so that a missing byte is reported by `done` as a failed read. Mode 3
      // passes and 4 is refused.
      if (f.ok() && a.mode >= kTestModeCount)
        return std::unexpected(DecodeError::InvalidValue{"test.mode", a.mode});
      return done(a);
    }
    case cmd_code::CLEAR_SHOW:
      return A::ClearShow{};
    case cmd_code::SELFTEST:
      return A::Selftest{};
    case cmd_code::SET_TX_POWER: {
      A::SetTxPower a;
      f(a.dbm_q4);
      return done(a);
    }
    default:
      // An unknown code is not an error: code and bytes are copied, so encoding the result again
      // gives the same command.
      return A::Raw{code, std::vector<std::uint8_t>(args.begin(), args.end())};
  }
}

// ---- Public: bodies -------------------------------------------------------------------------------

std::uint8_t kind_of(const Message& message) {
  // Unknown returns the kind it was received with, so a message that was not understood can be
  // encoded again under the same number.
  return std::visit(Overloaded{
                        [](const Hello&) { return kind::HELLO; },
                        [](const SyncReq&) { return kind::SYNC_REQ; },
                        [](const SyncResp&) { return kind::SYNC_RESP; },
                        [](const Beacon&) { return kind::BEACON; },
                        [](const Subscribe&) { return kind::SUBSCRIBE; },
                        [](const Cmd&) { return kind::CMD; },
                        [](const Ack&) { return kind::ACK; },
                        [](const LiveFrame&) { return kind::LIVE_FRAME; },
                        [](const LiveEnd&) { return kind::LIVE_END; },
                        [](const Unknown& u) { return u.kind; },
                    },
                    message);
}

std::expected<void, EncodeError> encode_message_body(const Message& message, std::vector<std::uint8_t>& out) {
  using R = std::expected<void, EncodeError>;
  // Appends to `out` and sets no limit on the total; encode_datagram does that. With no generic
  // handler here, a new message type does not compile until it has an encoder.
  return std::visit(Overloaded{
                        [&](const Hello& m) -> R { return encode_hello(m, out); },
                        [&](const SyncReq& m) -> R {
                          put_u64(out, m.t1_dev_us);
                          return {};
                        },
                        [&](const SyncResp& m) -> R {
                          put_u64(out, m.t1_dev_us);
                          put_u64(out, m.t2_ctrl_us);
                          put_u64(out, m.t3_ctrl_us);
                          return {};
                        },
                        [&](const Beacon& m) -> R {
                          encode_beacon(m, out);
                          return {};
                        },
                        [&](const Subscribe& m) -> R {
                          put_u16(out, m.ctrl_udp_port);
                          return {};
                        },
                        [&](const Cmd& m) -> R { return encode_cmd(m, out); },
                        [&](const Ack& m) -> R {
                          put_u32(out, m.token);
                          put_u16(out, m.status);
                          return put_str8(out, "message", m.message);
                        },
                        [&](const LiveFrame& m) -> R { return encode_live_frame(m, out); },
                        [](const LiveEnd&) -> R { return {}; },
                        [&](const Unknown& m) -> R {
                          put_bytes(out, m.payload);
                          return {};
                        },
                    },
                    message);
}

std::expected<Message, DecodeError> decode_message_body(std::uint8_t kind,
                                                        std::span<const std::uint8_t> payload) {
  Cursor cur(payload);
  // The parameter hides the namespace of the same name, but a name before "::" is looked up among
  // namespaces and types only, so kind::HELLO still finds the constant.
  switch (kind) {
    case kind::HELLO:
      return decode_hello(cur);
    case kind::SYNC_REQ:
      return decode_fixed(cur, SyncReq{}, &SyncReq::t1_dev_us);
    case kind::SYNC_RESP:
      return decode_fixed(cur, SyncResp{}, &SyncResp::t1_dev_us, &SyncResp::t2_ctrl_us,
                          &SyncResp::t3_ctrl_us);
    case kind::BEACON:
      return decode_beacon(cur);
    case kind::SUBSCRIBE:
      return decode_fixed(cur, Subscribe{}, &Subscribe::ctrl_udp_port);
    case kind::CMD:
      return decode_cmd(cur);
    case kind::ACK:
      // The member order must match the puts for Ack in encode_message_body: token, status, then
      // the text.
      return decode_fixed(cur, Ack{}, &Ack::token, &Ack::status, &Ack::message);
    case kind::LIVE_FRAME:
      return decode_live_frame(cur);
    case kind::LIVE_END:
      // A payload sent with this kind is ignored.
      return LiveEnd{};
    default:
      // Copies the payload, so the message does not depend on the receive buffer.
      return Unknown{kind, std::vector<std::uint8_t>(payload.begin(), payload.end())};
  }
}

// ---- Public: datagrams ----------------------------------------------------------------------------

std::expected<std::vector<std::uint8_t>, EncodeError> encode_datagram(const Packet& packet) {
  std::vector<std::uint8_t> payload;
  payload.reserve(kInitialPayloadCapacity);
  // The body goes into a buffer of its own because the header comes first and needs the final
  // length. On failure the half-written buffer is simply dropped.
  if (auto r = encode_message_body(packet.message, payload); !r) return std::unexpected(r.error());
  // Tested before payload_len is narrowed to 16 bits below. The error gives the size of the whole
  // datagram, header included.
  if (payload.size() > kMaxPayload)
    return std::unexpected(EncodeError::TooLarge{payload.size() + kHeaderSize});

  std::vector<std::uint8_t> datagram;
  datagram.reserve(kHeaderSize + payload.size());
  put_datagram_header(datagram, DatagramHeader{.kind = kind_of(packet.message),
                                               .seq = packet.seq,
                                               .sender_id = packet.sender_id,
                                               .payload_len = static_cast<std::uint16_t>(payload.size()),
                                               .flags = packet.flags});
  put_bytes(datagram, payload);
  return datagram;
}

std::expected<Packet, DecodeError> decode_datagram(std::span<const std::uint8_t> datagram) {
  if (datagram.size() > MAX_DATAGRAM) return std::unexpected(DecodeError::PacketTooLarge{datagram.size()});
  const auto header = parse_datagram_header(datagram);
  if (!header) return std::unexpected(header.error());
  // The size must match exactly, so both a datagram cut short and one with bytes added are refused
  // before the body is read. This is stricter than the body decoders, several of which pass over
  // spare bytes at the end of the payload.
  if (datagram.size() != header->untagged_size()) {
    return std::unexpected(DecodeError::LengthMismatch{datagram.size(), header->payload_len});
  }
  auto message = decode_message_body(header->kind, datagram.subspan(kHeaderSize));
  if (!message) return std::unexpected(std::move(message.error()));
  // seq, sender_id and flags are handed on as received; no check is made on them here.
  return Packet{std::move(*message), header->seq, header->sender_id, header->flags};
}

}  // namespace proto
