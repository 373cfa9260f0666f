/*
 * Converts header fields, integers and short strings to little-endian bytes and back, and turns
 * codec errors into text. Writers append to the caller's vector, except patch_u16, which
 * overwrites bytes in place. Reads all go through Cursor::take, the one place that checks bounds
 * and advances the position. Failures are returned as values, and a reader hands the error from
 * take on unchanged.
 */
#include "proto/wire.hpp"

#include "base/endian.hpp"
#include "base/hex.hpp"
#include "base/overloaded.hpp"
#include "base/utf8.hpp"

#include <array>
#include <ostream>

namespace proto {

using base::Overloaded;

// ---- Errors ---------------------------------------------------------------------------------

std::string fmt_decode_error(const DecodeError& error) {
  using std::to_string;
  using E = DecodeError;
  // There is no catch-all lambda, so a new error kind needs its own lambda here. They all return
  // std::string, which is why the last one wraps its literal.
  return error.visit(Overloaded{
      [](const E::Truncated& e) {
        return "truncated: needed " + to_string(e.needed) + " bytes at offset " + to_string(e.offset) +
               ", only " + to_string(e.available) + " available";
      },
      [](const E::BadMagic& e) { return "bad magic 0x" + base::hex_number(e.found, 4); },
      [](const E::UnsupportedVersion& e) { return "unsupported protocol version " + to_string(e.found); },
      [](const E::LengthMismatch& e) {
        return "datagram length " + to_string(e.datagram_len) + " does not match header (16 + payload_len " +
               to_string(e.payload_len) + ")";
      },
      [](const E::PacketTooLarge& e) {
        // The limit is spelled out in the text and does not follow MAX_DATAGRAM; a change of that
        // constant also has to be made here and in fmt_encode_error.
        return "packet too large: " + to_string(e.size) + " bytes (max 1400)";
      },
      [](const E::InvalidUtf8& e) { return "invalid UTF-8 in str8 at offset " + to_string(e.offset); },
      [](const E::InvalidValue& e) {
        return "invalid value for " + std::string(e.name) + ": " + to_string(e.value);
      },
      [](const E::CmdArgLen& e) {
        return "CMD arg_len " + to_string(e.arg_len) + " exceeds remaining payload " + to_string(e.remaining);
      },
      [](const E::BadFrameData& e) {
        // to_string promotes the 8-bit format to int, so it is printed as a number and not as a
        // character.
        return "LIVE_FRAME data length " + to_string(e.data_len) + " does not match px_count " +
               to_string(e.px_count) + " for format " + to_string(e.format);
      },
      [](const E::LegacyUnrecognised&) { return std::string("legacy message not recognised"); },
  });
}

std::string fmt_encode_error(const EncodeError& error) {
  using std::to_string;
  using E = EncodeError;
  return error.visit(Overloaded{
      [](const E::StringTooLong& e) {
        return "string field `" + std::string(e.field) + "` is " + to_string(e.len) + " bytes (max 255)";
      },
      [](const E::TooLarge& e) { return "packet would be " + to_string(e.size) + " bytes (max 1400)"; },
      [](const E::ArgsTooLong& e) { return "CMD args are " + to_string(e.len) + " bytes (max 65535)"; },
      [](const E::BadFrameData& e) {
        return "LIVE_FRAME data length " + to_string(e.data_len) + " does not match px_count " +
               to_string(e.px_count);
      },
  });
}

std::ostream& operator<<(std::ostream& out, const DecodeError& error) {
  return out << fmt_decode_error(error);
}
std::ostream& operator<<(std::ostream& out, const EncodeError& error) {
  return out << fmt_encode_error(error);
}

// ---- Header ---------------------------------------------------------------------------------

std::expected<DatagramHeader, DecodeError> parse_datagram_header(std::span<const std::uint8_t> datagram) {
  // Magic and version are checked before the other fields are read, so a datagram of another
  // protocol is reported as BadMagic even when it is shorter than a header. Three bytes with the
  // right magic and version get as far as kind and fail with Truncated {1, 0, 3}.
  Cursor cur(datagram);
  const auto magic = cur.read_u16();
  if (!magic) return std::unexpected(magic.error());
  if (*magic != kMagic) return std::unexpected(DecodeError::BadMagic{*magic});
  const auto version = cur.read_u8();
  if (!version) return std::unexpected(version.error());
  if (*version != kVersion) return std::unexpected(DecodeError::UnsupportedVersion{*version});

  DatagramHeader h;
  // The reader shares `cur` and goes on at offset 3. The order of the calls is the wire order and
  // must match put_datagram_header; the five fields take 1 + 4 + 4 + 2 + 2 = 13 bytes, ending at
  // 16.
  FieldReader f(cur);
  f(h.kind)(h.seq)(h.sender_id)(h.payload_len)(h.flags);
  if (!f.ok()) return f.failure();
  return h;
}

// The order and widths fix the offsets: 2 + 1 + 1 + 4 + 4 puts payload_len at 12 and flags at 14,
// where kPayloadLenOffset and kFlagsOffset expect them. payload_len is written as given and not
// compared with what follows.
void put_datagram_header(std::vector<std::uint8_t>& out, const DatagramHeader& header) {
  put_u16(out, kMagic);
  put_u8(out, kVersion);
  put_u8(out, header.kind);
  put_u32(out, header.seq);
  put_u32(out, header.sender_id);
  put_u16(out, header.payload_len);
  put_u16(out, header.flags);
}

// ---- Writer primitives ----------------------------------------------------------------------

void put_u8(std::vector<std::uint8_t>& out, std::uint8_t v) {
  out.push_back(v);
}
// The parameter type sets the number of bytes written. The low byte goes first: kMagic 0x464C
// becomes 4C 46, the letters L and F.
void put_u16(std::vector<std::uint8_t>& out, std::uint16_t v) {
  base::append_le(out, v);
}
void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  base::append_le(out, v);
}
void put_u64(std::vector<std::uint8_t>& out, std::uint64_t v) {
  base::append_le(out, v);
}
void put_i8(std::vector<std::uint8_t>& out, std::int8_t v) {
  base::append_le(out, v);
}
void put_i64(std::vector<std::uint8_t>& out, std::int64_t v) {
  base::append_le(out, v);
}

void put_bytes(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> bytes) {
  out.insert(out.end(), bytes.begin(), bytes.end());
}

std::expected<void, EncodeError> put_str8(std::vector<std::uint8_t>& out, std::string_view field,
                                          std::string_view text) {
  // Checked before anything is appended, so a failure leaves `out` unchanged and the cast below
  // cannot lose bits. A length of 255 still fits; an empty text becomes a single zero byte.
  if (text.size() > kMaxStr8) return std::unexpected(EncodeError::StringTooLong{field, text.size()});
  out.push_back(static_cast<std::uint8_t>(text.size()));
  out.insert(out.end(), text.begin(), text.end());
  return {};
}

// Works inside the existing bytes and does not grow the buffer, so it suits a length known only
// after the data behind it has been written.
void patch_u16(std::vector<std::uint8_t>& out, std::size_t pos, std::uint16_t v) {
  base::store_le(std::span(out).subspan(pos, 2), v);
}

// ---- Reading cursor -------------------------------------------------------------------------

std::expected<std::span<const std::uint8_t>, DecodeError> Cursor::take(std::size_t n) {
  // Comparing with remaining() avoids computing pos_ + n, which could wrap for a huge n. Because
  // pos_ moves only after this check, it never passes the end and remaining() cannot underflow.
  // Taking 0 bytes at the end succeeds with an empty span.
  if (remaining() < n) return std::unexpected(DecodeError::Truncated{n, remaining(), pos_});
  const auto bytes = bytes_.subspan(pos_, n);
  pos_ += n;
  return bytes;
}

// The template can be defined here and not in the header because it is private and used only by
// the integer reads below.
template <class T>
std::expected<T, DecodeError> Cursor::read_le() {
  const auto bytes = take(sizeof(T));
  if (!bytes) return std::unexpected(bytes.error());
  return base::load_le<T>(*bytes);
}

std::expected<std::uint8_t, DecodeError> Cursor::read_u8() {
  return read_le<std::uint8_t>();
}
std::expected<std::uint16_t, DecodeError> Cursor::read_u16() {
  return read_le<std::uint16_t>();
}
std::expected<std::uint32_t, DecodeError> Cursor::read_u32() {
  return read_le<std::uint32_t>();
}
std::expected<std::uint64_t, DecodeError> Cursor::read_u64() {
  return read_le<std::uint64_t>();
}
std::expected<std::int8_t, DecodeError> Cursor::read_i8() {
  return read_le<std::int8_t>();
}
std::expected<std::int64_t, DecodeError> Cursor::read_i64() {
  return read_le<std::int64_t>();
}

std::expected<std::span<const std::uint8_t>, DecodeError> Cursor::read_bytes(std::size_t n) {
  return take(n);
}

std::expected<std::string, DecodeError> Cursor::read_str8() {
  // Kept because InvalidUtf8 reports the length byte, which pos_ has passed by then. For a string
  // at offset 4 with length 3, bad UTF-8 gives offset 4 and leaves the cursor at 8. If only 2 text
  // bytes remain, the error is Truncated {3, 2, 5} and the cursor stays at 5, behind the length
  // byte.
  const std::size_t length_at = pos_;
  const auto len = read_u8();
  if (!len) return std::unexpected(len.error());
  const auto text = take(*len);
  if (!text) return std::unexpected(text.error());
  if (!base::is_valid_utf8(*text)) return std::unexpected(DecodeError::InvalidUtf8{length_at});
  // Copies the text, so unlike the span from read_bytes the result may outlive the datagram.
  return std::string(text->begin(), text->end());
}

}  // namespace proto
