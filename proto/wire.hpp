// The show-network datagram frame: the 16-byte header, the size limits, the errors of the codec
// with their display texts, and the little-endian reading and writing primitives that the message
// bodies (proto/msg.hpp) are built from.
//
// A datagram is  header (16 bytes) | payload (payload_len bytes) | tag (8 bytes, only when tagged).
// Header, all little-endian:
//   off 0  u16 magic "LF" (0x464C)   off 2  u8 version (3)   off 3  u8 kind
//   off 4  u32 seq                   off 8  u32 sender_id
//   off 12 u16 payload_len (never counts the tag)
//   off 14 u16 flags: kFlagAckRequested, kFlagTagged; other bits are carried as given.
// A tagged datagram is exactly DatagramHeader::tagged_size() bytes: the tag covers the first
// untagged_size() bytes (header with kFlagTagged already set, then the payload) and sits right after
// them. The tag itself is computed and checked elsewhere; this file only frames.
//
// Everything here is pure: no I/O, no shared state, safe to call from any thread at once.
// Errors are values with fixed display texts (fmt_decode_error, fmt_encode_error); the texts are part
// of the interface and reach the user inside callers' own errors.
#pragma once

#include "base/variant_error.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

namespace proto {

// ---- Limits and header constants ------------------------------------------------------------

inline constexpr std::size_t MAX_DATAGRAM = 1400;  // a whole datagram, tag included
inline constexpr std::size_t kHeaderSize = 16;
inline constexpr std::size_t kTagSize = 8;
inline constexpr std::size_t kMaxPayload = MAX_DATAGRAM - kHeaderSize;                   // 1384
inline constexpr std::size_t kMaxTaggedPayload = MAX_DATAGRAM - kHeaderSize - kTagSize;  // 1376
inline constexpr std::size_t kMaxStr8 = 255;

inline constexpr std::uint16_t kMagic = 0x464C;  // the bytes 'L' 'F'
inline constexpr std::uint8_t kVersion = 3;

// Offsets of the header fields that the tag step reads and writes on raw bytes.
inline constexpr std::size_t kPayloadLenOffset = 12;
inline constexpr std::size_t kFlagsOffset = 14;

// Header flag bits.
inline constexpr std::uint16_t kFlagAckRequested = 0x0001;
inline constexpr std::uint16_t kFlagTagged = 0x0002;

// UDP ports: props send to the controller's port, the controller sends to the props' port.
inline constexpr std::uint16_t kControllerUdpPort = 45455;
inline constexpr std::uint16_t kDeviceUdpPort = 45454;

// Message kinds (the header's kind byte). Any other value is a valid, unknown kind.
namespace kind {
inline constexpr std::uint8_t HELLO = 0x01;       // prop to controller
inline constexpr std::uint8_t SYNC_REQ = 0x02;    // prop to controller
inline constexpr std::uint8_t SYNC_RESP = 0x03;   // controller to prop
inline constexpr std::uint8_t BEACON = 0x04;      // controller to prop
inline constexpr std::uint8_t SUBSCRIBE = 0x05;   // controller to prop
inline constexpr std::uint8_t CMD = 0x10;         // controller to prop
inline constexpr std::uint8_t ACK = 0x11;         // prop to controller
inline constexpr std::uint8_t LIVE_FRAME = 0x20;  // controller to prop
inline constexpr std::uint8_t LIVE_END = 0x21;    // controller to prop
}  // namespace kind

// True when T, without const and references, is one of the alternatives of the variant V. The
// variant wrappers of the message bodies (CmdArgs, LegacyMessage) convert implicitly from each of
// their alternatives and from nothing else. The error types are base::VariantError.
template <class T, class V>
struct IsAlternativeOf : std::false_type {};
template <class T, class... Ts>
struct IsAlternativeOf<T, std::variant<Ts...>> : std::bool_constant<(std::is_same_v<T, Ts> || ...)> {};
template <class T, class V>
concept AlternativeOf = IsAlternativeOf<std::remove_cvref_t<T>, V>::value;

// ---- Errors ---------------------------------------------------------------------------------

// Why bytes did not decode. Offsets count from the start of the range being read: the datagram for
// the header, the payload for message bodies, the first argument byte for CMD arguments.
struct DecodeErrorKinds {
  struct Truncated {
    std::size_t needed;
    std::size_t available;
    std::size_t offset;
    friend bool operator==(const Truncated&, const Truncated&) = default;
  };
  struct BadMagic {
    std::uint16_t found;
    friend bool operator==(const BadMagic&, const BadMagic&) = default;
  };
  struct UnsupportedVersion {
    std::uint8_t found;
    friend bool operator==(const UnsupportedVersion&, const UnsupportedVersion&) = default;
  };
  struct LengthMismatch {
    std::size_t datagram_len;
    std::size_t payload_len;
    friend bool operator==(const LengthMismatch&, const LengthMismatch&) = default;
  };
  struct PacketTooLarge {
    std::size_t size;
    friend bool operator==(const PacketTooLarge&, const PacketTooLarge&) = default;
  };
  struct InvalidUtf8 {
    std::size_t offset;  // of the string's length byte
    friend bool operator==(const InvalidUtf8&, const InvalidUtf8&) = default;
  };
  struct InvalidValue {
    std::string_view name;  // "DeviceState", "TransportState" or "test.mode"; always a literal
    std::uint64_t value;
    friend bool operator==(const InvalidValue&, const InvalidValue&) = default;
  };
  struct CmdArgLen {
    std::size_t arg_len;
    std::size_t remaining;
    friend bool operator==(const CmdArgLen&, const CmdArgLen&) = default;
  };
  struct BadFrameData {
    std::size_t data_len;
    std::uint16_t px_count;
    std::uint8_t format;
    friend bool operator==(const BadFrameData&, const BadFrameData&) = default;
  };
  struct LegacyUnrecognised {
    friend bool operator==(const LegacyUnrecognised&, const LegacyUnrecognised&) = default;
  };
};
struct DecodeError
    : DecodeErrorKinds,
      base::VariantError<DecodeError, DecodeErrorKinds::Truncated, DecodeErrorKinds::BadMagic,
                         DecodeErrorKinds::UnsupportedVersion, DecodeErrorKinds::LengthMismatch,
                         DecodeErrorKinds::PacketTooLarge, DecodeErrorKinds::InvalidUtf8,
                         DecodeErrorKinds::InvalidValue, DecodeErrorKinds::CmdArgLen,
                         DecodeErrorKinds::BadFrameData, DecodeErrorKinds::LegacyUnrecognised> {
  using VariantError::VariantError;
};

// Why a message could not be encoded. Nothing is sent for it.
struct EncodeErrorKinds {
  struct StringTooLong {
    std::string_view field;  // "name", "profile_id", "fw_build" or "message"; always a literal
    std::size_t len;
    friend bool operator==(const StringTooLong&, const StringTooLong&) = default;
  };
  struct TooLarge {
    std::size_t size;  // the size the datagram would have had
    friend bool operator==(const TooLarge&, const TooLarge&) = default;
  };
  struct ArgsTooLong {
    std::size_t len;
    friend bool operator==(const ArgsTooLong&, const ArgsTooLong&) = default;
  };
  struct BadFrameData {
    std::uint16_t px_count;
    std::size_t data_len;
    friend bool operator==(const BadFrameData&, const BadFrameData&) = default;
  };
};
struct EncodeError
    : EncodeErrorKinds,
      base::VariantError<EncodeError, EncodeErrorKinds::StringTooLong, EncodeErrorKinds::TooLarge,
                         EncodeErrorKinds::ArgsTooLong, EncodeErrorKinds::BadFrameData> {
  using VariantError::VariantError;
};

// Display texts, e.g. "truncated: needed 8 bytes at offset 0, only 0 available".
std::string fmt_decode_error(const DecodeError& error);
std::string fmt_encode_error(const EncodeError& error);
std::ostream& operator<<(std::ostream& out, const DecodeError& error);  // the display text
std::ostream& operator<<(std::ostream& out, const EncodeError& error);

// ---- Header ---------------------------------------------------------------------------------

// The header fields a datagram carries besides magic and version.
struct DatagramHeader {
  std::uint8_t kind = 0;
  std::uint32_t seq = 0;
  std::uint32_t sender_id = 0;
  std::uint16_t payload_len = 0;
  std::uint16_t flags = 0;

  bool tagged() const { return (flags & kFlagTagged) != 0; }
  // Header plus payload: the bytes a tag covers, and the offset at which the tag sits.
  std::size_t untagged_size() const { return kHeaderSize + payload_len; }
  std::size_t tagged_size() const { return untagged_size() + kTagSize; }
  friend bool operator==(const DatagramHeader&, const DatagramHeader&) = default;
};

// Reads the header at the start of `datagram`: magic (BadMagic), version (UnsupportedVersion), then
// kind, seq, sender_id, payload_len and flags in order; a field that does not fit fails with
// Truncated at that field. Checks neither the datagram's total length nor its flags.
std::expected<DatagramHeader, DecodeError> parse_datagram_header(std::span<const std::uint8_t> datagram);

// Appends the 16 header bytes (magic and version included) to `out`.
void put_datagram_header(std::vector<std::uint8_t>& out, const DatagramHeader& header);

// ---- Writer primitives (append little-endian to a growable buffer) -----------------------------

void put_u8(std::vector<std::uint8_t>& out, std::uint8_t v);
void put_u16(std::vector<std::uint8_t>& out, std::uint16_t v);
void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v);
void put_u64(std::vector<std::uint8_t>& out, std::uint64_t v);
void put_i8(std::vector<std::uint8_t>& out, std::int8_t v);    // two's-complement bits
void put_i64(std::vector<std::uint8_t>& out, std::int64_t v);  // two's-complement bits
void put_bytes(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> bytes);
// A length byte and the text. A text over 255 bytes fails with StringTooLong {field, len} and
// writes nothing. The text is written as given: callers pass UTF-8.
std::expected<void, EncodeError> put_str8(std::vector<std::uint8_t>& out, std::string_view field,
                                          std::string_view text);
// Overwrites two bytes already written at `pos` (pos + 2 <= out.size()).
void patch_u16(std::vector<std::uint8_t>& out, std::size_t pos, std::uint16_t v);

// ---- Reading cursor ---------------------------------------------------------------------------

// A view of bytes with a position starting at 0. Each read takes a fixed number of bytes at the
// position and advances it; when fewer remain it fails with Truncated {needed, available, offset =
// position} and the position does not move. The bytes must outlive the cursor and every span it
// returns.
class Cursor {
 public:
  explicit Cursor(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  std::size_t position() const { return pos_; }
  std::size_t remaining() const { return bytes_.size() - pos_; }
  std::span<const std::uint8_t> rest() const { return bytes_.subspan(pos_); }

  std::expected<std::uint8_t, DecodeError> read_u8();
  std::expected<std::uint16_t, DecodeError> read_u16();
  std::expected<std::uint32_t, DecodeError> read_u32();
  std::expected<std::uint64_t, DecodeError> read_u64();
  std::expected<std::int8_t, DecodeError> read_i8();
  std::expected<std::int64_t, DecodeError> read_i64();
  // A sub-range of n bytes, viewing the cursor's bytes.
  std::expected<std::span<const std::uint8_t>, DecodeError> read_bytes(std::size_t n);
  // The length byte (Truncated {1, 0, position} when none is left), then that many bytes
  // (Truncated {length, remaining after the length byte, position of the first text byte}), which
  // must be UTF-8 (InvalidUtf8 {position of the length byte}, with the cursor past the string).
  std::expected<std::string, DecodeError> read_str8();

 private:
  std::expected<std::span<const std::uint8_t>, DecodeError> take(std::size_t n);
  template <class T>
  std::expected<T, DecodeError> read_le();

  std::span<const std::uint8_t> bytes_;
  std::size_t pos_ = 0;
};

// Reads fields from a cursor in order, each by its type (unsigned and signed integers of the
// widths above, std::string as str8, std::array<std::uint8_t, N> as N raw bytes), and keeps the
// first failure: once a read has failed, later reads leave their fields alone and the cursor stays
// where the failed read found it. Typical use:
//   FieldReader f(cursor);
//   f(msg.token)(msg.status)(msg.message);
//   if (!f.ok()) return f.failure();
class FieldReader {
 public:
  explicit FieldReader(Cursor& cursor) : cursor_(cursor) {}

  template <class T>
  FieldReader& operator()(T& field) {
    if (!error_) read(field);
    return *this;
  }
  bool ok() const { return !error_.has_value(); }
  // The first failure; only when !ok().
  std::unexpected<DecodeError> failure() const { return std::unexpected(*error_); }

 private:
  template <class R, class T>
  void keep(R&& result, T& field) {
    if (result) {
      field = *std::forward<R>(result);
    } else {
      error_ = result.error();
    }
  }
  void read(std::uint8_t& f) { keep(cursor_.read_u8(), f); }
  void read(std::uint16_t& f) { keep(cursor_.read_u16(), f); }
  void read(std::uint32_t& f) { keep(cursor_.read_u32(), f); }
  void read(std::uint64_t& f) { keep(cursor_.read_u64(), f); }
  void read(std::int8_t& f) { keep(cursor_.read_i8(), f); }
  void read(std::int64_t& f) { keep(cursor_.read_i64(), f); }
  void read(std::string& f) { keep(cursor_.read_str8(), f); }
  template <std::size_t N>
  void read(std::array<std::uint8_t, N>& f) {
    const auto bytes = cursor_.read_bytes(N);
    if (!bytes) {
      error_ = bytes.error();
      return;
    }
    std::copy(bytes->begin(), bytes->end(), f.begin());
  }

  Cursor& cursor_;
  std::optional<DecodeError> error_;
};

}  // namespace proto
