// Show-network messages: the payload of every datagram kind, the typed CMD arguments, the whole
// datagram codec (Packet <-> bytes). The text messages of props on the old firmware line are in
// proto/legacy_msg.hpp.
//
// Contract:
// - decode_datagram takes one untagged datagram (16 + payload_len bytes; a tagged datagram must
//   have its tag stripped first) and returns a Packet that owns all its data (strings and byte
//   vectors are copies). encode_datagram writes the untagged datagram; the caller sets `seq`,
//   `sender_id` and `flags` (kFlagTagged clear; the tag step sets it).
// - Decoding reads each kind's fields in order; bytes after the last field a kind reads are
//   ignored. An optional block (HelloExt, BeaconOwnership, BeaconSched) that is too short or whose
//   version byte is 0 is absent, never an error. Version and reserved bytes of the optional blocks
//   are not kept: any non-zero version is read with the one layout, 1 is written, reserved bytes
//   are written as 0.
// - Any kind byte without a body below decodes to Unknown (kind and a copy of the payload) and
//   encodes back unchanged.
// - Everything that decodes encodes again, and decoding that gives the same value back.
// - Texts (names, messages) are UTF-8; decoding checks it, encoding writes them as given.
// - Pure functions: no I/O, no shared state, safe from any thread. Each encode allocates one
//   payload buffer and one exact-size datagram.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "proto/mac.hpp"
#include "proto/wire.hpp"

namespace proto {

// ---- HELLO (prop to controller) -----------------------------------------------------------------

// HELLO `state`.
enum class DeviceState : std::uint8_t {
  idle = 0,
  armed = 1,
  playing = 2,
  paused = 3,
  live = 4,
  ota = 5,
  error = 6
};

// HelloExt::flags bits.
inline constexpr std::uint8_t kExtFreewheel = 1 << 0;  // running while the owner's beacons are > 1.5 s old
inline constexpr std::uint8_t kExtForeign = 1 << 1;    // another controller's beacons ignored in the last 5 s
inline constexpr std::uint8_t kExtKeyed = 1 << 2;
inline constexpr std::uint8_t kExtWrongShow = 1 << 3;
inline constexpr std::uint8_t kExtOwnerActive = 1 << 4;
inline constexpr std::uint8_t kExtStaged = 1 << 5;  // an uploaded show waits for the next stop
inline constexpr std::uint8_t kExtSched = 1 << 6;   // the prop applies scheduled transitions
inline constexpr std::uint8_t kExtBatteryLow = 1 << 7;

// HelloExt::render_mode values (carried as the raw byte).
enum class RenderMode : std::uint8_t {
  idle = 0,
  waiting_sync = 1,
  armed = 2,
  show = 3,
  frozen = 4,
  ended = 5,
  live = 6,
  wrong_show = 7
};

inline constexpr std::uint16_t kOwnerAgeNever = 65535;     // HelloExt::owner_age_ds: no beacon yet
inline constexpr std::uint16_t kSyncErrNotSynced = 65535;  // Hello::sync_err_us
inline constexpr std::uint8_t kBatteryUnknown = 255;       // Hello::battery_pct

// The optional 22-byte extension after HELLO's strings.
struct HelloExt {
  std::uint8_t flags = 0;      // kExt* bits, raw
  std::uint32_t owner_id = 0;  // sender_id of the prop's owner, 0 = none
  std::uint32_t owner_session = 0;
  std::uint32_t owner_epoch = 0;                // epoch of the owner's last accepted beacon
  std::uint16_t owner_age_ds = kOwnerAgeNever;  // tenths of a second since it; saturates at 65534
  std::uint32_t foreign_id = 0;                 // last ignored controller, 0 = none
  std::uint8_t render_mode = 0;                 // a RenderMode value, raw
  std::uint8_t owner_priority = 0;
  friend bool operator==(const HelloExt&, const HelloExt&) = default;
};

struct Hello {
  MacAddress mac{};
  std::uint32_t fw_version = 0;  // major << 16 | minor << 8 | patch
  std::uint16_t hw_rev = 0;
  std::uint16_t pixel_count = 0;
  std::uint16_t http_port = 0;
  std::uint16_t udp_port = 0;
  DeviceState state = DeviceState::idle;
  std::uint8_t battery_pct = kBatteryUnknown;
  std::uint16_t battery_mv = 0;
  std::uint8_t charging = 255;  // 0 no, 1 charging, 2 full, 255 unknown
  std::int8_t rssi = 0;
  std::uint32_t show_id = 0;
  std::uint32_t show_build_id = 0;  // 0 = none
  std::uint32_t show_time_ms = 0;
  std::uint16_t sync_err_us = kSyncErrNotSynced;  // estimated absolute clock error
  std::uint16_t temp_dC = 0;                      // tenths of a degree Celsius
  std::uint32_t uptime_s = 0;
  std::uint32_t free_show_bytes = 0;
  std::string name;  // at most 255 bytes each
  std::string profile_id;
  std::string fw_build;
  std::optional<HelloExt> ext;
  friend bool operator==(const Hello&, const Hello&) = default;
};

// ---- Clock sync ---------------------------------------------------------------------------------

struct SyncReq {
  std::uint64_t t1_dev_us = 0;  // the prop's clock when sending
  friend bool operator==(const SyncReq&, const SyncReq&) = default;
};

struct SyncResp {
  std::uint64_t t1_dev_us = 0;   // echoed
  std::uint64_t t2_ctrl_us = 0;  // controller clock at receipt
  std::uint64_t t3_ctrl_us = 0;  // controller clock at sending
  friend bool operator==(const SyncResp&, const SyncResp&) = default;
};

// ---- BEACON (controller to prop) ----------------------------------------------------------------

// BEACON `state` and BeaconSched::next_state.
enum class TransportState : std::uint8_t { stop = 0, play = 1, pause = 2, live = 3 };

// Beacon::flags and BeaconSched::next_flags bits.
inline constexpr std::uint8_t kBeaconLoop = 1 << 0;
inline constexpr std::uint8_t kBeaconBlackout = 1 << 1;
inline constexpr std::uint8_t kBeaconTestMode = 1 << 2;

// BeaconOwnership::ctrl_flags bits.
inline constexpr std::uint8_t kCtrlActive = 1 << 0;    // the sender owns an open show session
inline constexpr std::uint8_t kCtrlTakeover = 1 << 1;  // operator-confirmed takeover

// Optional 10-byte block after the fixed part.
struct BeaconOwnership {
  std::uint8_t ctrl_flags = 0;  // kCtrl* bits
  std::uint8_t priority = 0;
  std::uint32_t session_id = 0;
  std::uint16_t lease_ms = 0;  // how long props treat the owner as present after its last beacon
  friend bool operator==(const BeaconOwnership&, const BeaconOwnership&) = default;
};

// Optional 32-byte block; only ever on the wire after an ownership block.
struct BeaconSched {
  TransportState next_state = TransportState::stop;  // applies from at_ctrl_us
  std::uint8_t next_flags = 0;                       // kBeacon* bits
  std::int64_t at_ctrl_us = 0;                       // controller time of the switch
  std::int64_t next_anchor_us = 0;
  std::uint32_t next_loop_start_ms = 0;
  std::uint32_t next_loop_end_ms = 0;
  std::uint16_t next_master = 0;  // U0.16
  friend bool operator==(const BeaconSched&, const BeaconSched&) = default;
};

struct Beacon {
  std::uint64_t ctrl_time_us = 0;  // controller clock when sending
  std::uint32_t show_id = 0;
  TransportState state = TransportState::stop;
  std::uint8_t flags = 0;               // kBeacon* bits
  std::uint16_t master_brightness = 0;  // U0.16, 65535 = 1.0
  std::int64_t anchor_us = 0;           // controller time at show time 0 (play)
  std::int64_t pause_pos_us = 0;        // show time while paused
  std::uint32_t loop_start_ms = 0;
  std::uint32_t loop_end_ms = 0;
  std::uint32_t epoch = 0;  // incremented on every transport change
  std::optional<BeaconOwnership> ownership;
  std::optional<BeaconSched> schedule;  // not written without `ownership`
  friend bool operator==(const Beacon&, const Beacon&) = default;
};

// ---- SUBSCRIBE (controller to prop) -------------------------------------------------------------

struct Subscribe {
  std::uint16_t ctrl_udp_port = 0;  // the prop also sends its HELLO straight there from now on
  friend bool operator==(const Subscribe&, const Subscribe&) = default;
};

// ---- CMD (controller to prop) and ACK (prop to controller) --------------------------------------

// Command codes on the wire.
namespace cmd_code {
inline constexpr std::uint16_t IDENTIFY = 1;
inline constexpr std::uint16_t SET_NAME = 2;
inline constexpr std::uint16_t SET_BRIGHTNESS_LIMIT = 3;
inline constexpr std::uint16_t REBOOT = 4;
inline constexpr std::uint16_t POWER_OFF = 5;
inline constexpr std::uint16_t TEST = 6;
inline constexpr std::uint16_t CLEAR_SHOW = 7;
inline constexpr std::uint16_t SELFTEST = 8;
inline constexpr std::uint16_t SET_TX_POWER = 9;
inline constexpr std::uint16_t SCAN_MODE = 10;  // no typed variant: see make_scan_mode_cmd
}  // namespace cmd_code

// The typed arguments of a command; the variant implies the command code (cmd_code_of).
struct CmdArgs {
  struct Identify {
    std::uint16_t duration_ms = 0;
    std::uint32_t color = 0;  // 0xRRGGBB
    friend bool operator==(const Identify&, const Identify&) = default;
  };
  struct SetName {
    std::string name;  // at most 255 bytes
    friend bool operator==(const SetName&, const SetName&) = default;
  };
  struct SetBrightnessLimit {
    std::uint16_t limit = 0;  // U0.16
    friend bool operator==(const SetBrightnessLimit&, const SetBrightnessLimit&) = default;
  };
  struct Reboot {
    friend bool operator==(const Reboot&, const Reboot&) = default;
  };
  struct PowerOff {
    friend bool operator==(const PowerOff&, const PowerOff&) = default;
  };
  struct Test {
    std::uint8_t mode = 0;  // 0 off, 1 RGB cycle, 2 white 10 %, 3 pixel walk; below 4
    friend bool operator==(const Test&, const Test&) = default;
  };
  struct ClearShow {
    friend bool operator==(const ClearShow&, const ClearShow&) = default;
  };
  struct Selftest {
    friend bool operator==(const Selftest&, const Selftest&) = default;
  };
  struct SetTxPower {
    std::int8_t dbm_q4 = 0;  // quarter dBm
    friend bool operator==(const SetTxPower&, const SetTxPower&) = default;
  };
  // Every code without a typed variant (0, and 10 upward), arguments as they are. A Raw with one
  // of the typed codes 1 to 9 is written as given but decodes as the typed variant.
  struct Raw {
    std::uint16_t code = 0;
    std::vector<std::uint8_t> bytes;
    friend bool operator==(const Raw&, const Raw&) = default;
  };

  using Variant = std::variant<Identify, SetName, SetBrightnessLimit, Reboot, PowerOff, Test, ClearShow,
                               Selftest, SetTxPower, Raw>;
  Variant value;

  CmdArgs() : value(Identify{}) {}
  template <AlternativeOf<Variant> T>
  CmdArgs(T&& v) : value(std::forward<T>(v)) {}  // NOLINT: implicit from each alternative

  template <class T>
  const T* get_if() const {
    return std::get_if<T>(&value);
  }
  friend bool operator==(const CmdArgs&, const CmdArgs&) = default;
};

std::uint16_t cmd_code_of(const CmdArgs& args);

// Raw {SCAN_MODE, [on]}.
CmdArgs make_scan_mode_cmd(std::uint8_t on);

struct Cmd {
  std::uint32_t token = 0;  // the ACK carries it back
  CmdArgs args;
  friend bool operator==(const Cmd&, const Cmd&) = default;
};

struct Ack {
  std::uint32_t token = 0;
  std::uint16_t status = 0;  // 0 = ok, else an error code
  std::string message;       // at most 255 bytes
  friend bool operator==(const Ack&, const Ack&) = default;
};

// ---- Live frames (controller to prop) -----------------------------------------------------------

inline constexpr std::uint8_t kFrameRgb888 = 0;  // 3 bytes per pixel

struct LiveFrame {
  std::uint32_t frame_seq = 0;
  std::int64_t present_ctrl_us = 0;  // controller time at which to show it; 0 = at once
  std::uint16_t px_offset = 0;
  std::uint16_t px_count = 0;
  std::uint8_t format = kFrameRgb888;
  std::vector<std::uint8_t> data;  // RGB888: exactly px_count * 3 bytes; other formats: any
  friend bool operator==(const LiveFrame&, const LiveFrame&) = default;
};

struct LiveEnd {
  friend bool operator==(const LiveEnd&, const LiveEnd&) = default;
};

// ---- Unknown kinds ------------------------------------------------------------------------------

struct Unknown {
  std::uint8_t kind = 0;
  std::vector<std::uint8_t> payload;
  friend bool operator==(const Unknown&, const Unknown&) = default;
};

// ---- Message and Packet -------------------------------------------------------------------------

// One variant per kind; the kind byte follows from the variant (kind_of).
using Message =
    std::variant<Hello, SyncReq, SyncResp, Beacon, Subscribe, Cmd, Ack, LiveFrame, LiveEnd, Unknown>;

std::uint8_t kind_of(const Message& message);

// A decoded datagram, and the input of the encoder.
struct Packet {
  Message message;
  std::uint32_t seq = 0;
  std::uint32_t sender_id = 0;
  std::uint16_t flags = 0;  // as in the header; after decode kFlagTagged stays set if it was
  friend bool operator==(const Packet&, const Packet&) = default;
};

// The whole untagged datagram: header and payload. Fails with the body's error (StringTooLong,
// ArgsTooLong, BadFrameData) or TooLarge {16 + payload} when the payload exceeds 1384 bytes.
std::expected<std::vector<std::uint8_t>, EncodeError> encode_datagram(const Packet& packet);

// One untagged datagram, checked in this order: PacketTooLarge (over 1400 bytes, before anything
// else), the header (parse_datagram_header), LengthMismatch (length not 16 + payload_len), then the
// body. Flags are not looked at and unknown kinds are not refused.
std::expected<Packet, DecodeError> decode_datagram(std::span<const std::uint8_t> datagram);

// ---- Body codec ---------------------------------------------------------------------------------

// Appends the payload of `message` to `out`. On failure `out` may hold part of the payload.
std::expected<void, EncodeError> encode_message_body(const Message& message, std::vector<std::uint8_t>& out);

// The message of `kind` from its payload; error offsets count from the payload's first byte.
std::expected<Message, DecodeError> decode_message_body(std::uint8_t kind,
                                                        std::span<const std::uint8_t> payload);

// Appends the argument bytes of `args` (without code or length) to `out`.
std::expected<void, EncodeError> encode_cmd_args(const CmdArgs& args, std::vector<std::uint8_t>& out);

// The arguments of command `code`; typed codes ignore extra bytes, other codes give Raw with a copy
// of all bytes. Error offsets count from the first argument byte.
std::expected<CmdArgs, DecodeError> decode_cmd_args(std::uint16_t code, std::span<const std::uint8_t> args);

}  // namespace proto
