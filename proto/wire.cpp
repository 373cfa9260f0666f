#include "proto/wire.hpp"

#include <array>
#include <ostream>

namespace proto {

namespace {

template <class... Fs>
struct Overloaded : Fs... {
  using Fs::operator()...;
};
template <class... Fs>
Overloaded(Fs...) -> Overloaded<Fs...>;

std::string hex4(std::uint16_t v) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(4, '0');
  for (int i = 3; i >= 0; --i) {
    out[static_cast<std::size_t>(i)] = kDigits[v & 0xF];
    v = static_cast<std::uint16_t>(v >> 4);
  }
  return out;
}

template <class T>
T load_le(std::span<const std::uint8_t> bytes) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < sizeof(T); ++i) v |= std::uint64_t{bytes[i]} << (8 * i);
  return static_cast<T>(v);
}

template <class T>
void store_le(std::vector<std::uint8_t>& out, T value) {
  const auto v = static_cast<std::make_unsigned_t<T>>(value);
  for (std::size_t i = 0; i < sizeof(T); ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

}  // namespace

// ---- Errors ---------------------------------------------------------------------------------

std::string fmt_decode_error(const DecodeError& error) {
  using std::to_string;
  using E = DecodeError;
  return std::visit(
      Overloaded{
          [](const E::Truncated& e) {
            return "truncated: needed " + to_string(e.needed) + " bytes at offset " + to_string(e.offset) +
                   ", only " + to_string(e.available) + " available";
          },
          [](const E::BadMagic& e) { return "bad magic 0x" + hex4(e.found); },
          [](const E::UnsupportedVersion& e) { return "unsupported protocol version " + to_string(e.found); },
          [](const E::LengthMismatch& e) {
            return "datagram length " + to_string(e.datagram_len) +
                   " does not match header (16 + payload_len " + to_string(e.payload_len) + ")";
          },
          [](const E::PacketTooLarge& e) {
            return "packet too large: " + to_string(e.size) + " bytes (max 1400)";
          },
          [](const E::InvalidUtf8& e) { return "invalid UTF-8 in str8 at offset " + to_string(e.offset); },
          [](const E::InvalidValue& e) {
            return "invalid value for " + std::string(e.name) + ": " + to_string(e.value);
          },
          [](const E::CmdArgLen& e) {
            return "CMD arg_len " + to_string(e.arg_len) + " exceeds remaining payload " +
                   to_string(e.remaining);
          },
          [](const E::BadFrameData& e) {
            return "LIVE_FRAME data length " + to_string(e.data_len) + " does not match px_count " +
                   to_string(e.px_count) + " for format " + to_string(e.format);
          },
          [](const E::LegacyUnrecognised&) { return std::string("legacy message not recognised"); },
      },
      error.value);
}

std::string fmt_encode_error(const EncodeError& error) {
  using std::to_string;
  using E = EncodeError;
  return std::visit(
      Overloaded{
          [](const E::StringTooLong& e) {
            return "string field `" + std::string(e.field) + "` is " + to_string(e.len) + " bytes (max 255)";
          },
          [](const E::TooLarge& e) { return "packet would be " + to_string(e.size) + " bytes (max 1400)"; },
          [](const E::ArgsTooLong& e) { return "CMD args are " + to_string(e.len) + " bytes (max 65535)"; },
          [](const E::BadFrameData& e) {
            return "LIVE_FRAME data length " + to_string(e.data_len) + " does not match px_count " +
                   to_string(e.px_count);
          },
      },
      error.value);
}

std::ostream& operator<<(std::ostream& out, const DecodeError& error) {
  return out << fmt_decode_error(error);
}
std::ostream& operator<<(std::ostream& out, const EncodeError& error) {
  return out << fmt_encode_error(error);
}

// ---- Header ---------------------------------------------------------------------------------

std::expected<DatagramHeader, DecodeError> parse_datagram_header(std::span<const std::uint8_t> datagram) {
  Cursor cur(datagram);
  const auto magic = cur.read_u16();
  if (!magic) return std::unexpected(magic.error());
  if (*magic != kMagic) return std::unexpected(DecodeError::BadMagic{*magic});
  const auto version = cur.read_u8();
  if (!version) return std::unexpected(version.error());
  if (*version != kVersion) return std::unexpected(DecodeError::UnsupportedVersion{*version});

  DatagramHeader h;
  FieldReader f(cur);
  f(h.kind)(h.seq)(h.sender_id)(h.payload_len)(h.flags);
  if (!f.ok()) return f.failure();
  return h;
}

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
void put_u16(std::vector<std::uint8_t>& out, std::uint16_t v) {
  store_le(out, v);
}
void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  store_le(out, v);
}
void put_u64(std::vector<std::uint8_t>& out, std::uint64_t v) {
  store_le(out, v);
}
void put_i8(std::vector<std::uint8_t>& out, std::int8_t v) {
  store_le(out, v);
}
void put_i64(std::vector<std::uint8_t>& out, std::int64_t v) {
  store_le(out, v);
}

void put_bytes(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> bytes) {
  out.insert(out.end(), bytes.begin(), bytes.end());
}

std::expected<void, EncodeError> put_str8(std::vector<std::uint8_t>& out, std::string_view field,
                                          std::string_view text) {
  if (text.size() > kMaxStr8) return std::unexpected(EncodeError::StringTooLong{field, text.size()});
  out.push_back(static_cast<std::uint8_t>(text.size()));
  out.insert(out.end(), text.begin(), text.end());
  return {};
}

void patch_u16(std::vector<std::uint8_t>& out, std::size_t pos, std::uint16_t v) {
  out[pos] = static_cast<std::uint8_t>(v);
  out[pos + 1] = static_cast<std::uint8_t>(v >> 8);
}

// ---- Reading cursor -------------------------------------------------------------------------

std::expected<std::span<const std::uint8_t>, DecodeError> Cursor::take(std::size_t n) {
  if (remaining() < n) return std::unexpected(DecodeError::Truncated{n, remaining(), pos_});
  const auto bytes = bytes_.subspan(pos_, n);
  pos_ += n;
  return bytes;
}

template <class T>
std::expected<T, DecodeError> Cursor::read_le() {
  const auto bytes = take(sizeof(T));
  if (!bytes) return std::unexpected(bytes.error());
  return load_le<T>(*bytes);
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
  const std::size_t length_at = pos_;
  const auto len = read_u8();
  if (!len) return std::unexpected(len.error());
  const auto text = take(*len);
  if (!text) return std::unexpected(text.error());
  if (!is_valid_utf8(*text)) return std::unexpected(DecodeError::InvalidUtf8{length_at});
  return std::string(text->begin(), text->end());
}

// ---- Text helpers -----------------------------------------------------------------------------

bool is_valid_utf8(std::span<const std::uint8_t> bytes) {
  std::size_t i = 0;
  const std::size_t n = bytes.size();
  while (i < n) {
    const std::uint8_t b = bytes[i];
    if (b < 0x80) {
      ++i;
      continue;
    }
    std::size_t len = 0;
    std::uint8_t lo = 0x80;  // allowed range of the second byte
    std::uint8_t hi = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
      len = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
      len = 3;
      if (b == 0xE0) lo = 0xA0;  // no overlong forms
      if (b == 0xED) hi = 0x9F;  // no surrogates
    } else if (b >= 0xF0 && b <= 0xF4) {
      len = 4;
      if (b == 0xF0) lo = 0x90;  // no overlong forms
      if (b == 0xF4) hi = 0x8F;  // nothing past U+10FFFF
    } else {
      return false;
    }
    if (n - i < len) return false;
    if (bytes[i + 1] < lo || bytes[i + 1] > hi) return false;
    for (std::size_t k = 2; k < len; ++k) {
      if ((bytes[i + k] & 0xC0) != 0x80) return false;
    }
    i += len;
  }
  return true;
}

bool is_valid_utf8(std::string_view text) {
  return is_valid_utf8(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

namespace {

// The encoded forms of the characters with the Unicode White_Space property beyond ASCII. Since
// the lead bytes among them never occur as continuation bytes, a match at either end of a UTF-8
// text is always a whole character.
constexpr std::array<std::string_view, 19> kWideSpaces = {
    "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81",
    "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86",
    "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8",
    "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80",
};

bool is_ascii_space(char c, bool also_nul) {
  return c == ' ' || (c >= '\t' && c <= '\r') || (also_nul && c == '\0');
}

// Length of the white-space character at the front (or back) of `text`, 0 when there is none.
std::size_t space_at(std::string_view text, bool at_back, bool also_nul) {
  if (text.empty()) return 0;
  if (is_ascii_space(at_back ? text.back() : text.front(), also_nul)) return 1;
  const auto matches = [&](std::string_view s) { return at_back ? text.ends_with(s) : text.starts_with(s); };
  for (const auto s : kWideSpaces) {
    if (matches(s)) return s.size();
  }
  return 0;
}

}  // namespace

std::string_view trim_unicode_whitespace(std::string_view text, bool also_nul) {
  while (const std::size_t n = space_at(text, false, also_nul)) text.remove_prefix(n);
  while (const std::size_t n = space_at(text, true, also_nul)) text.remove_suffix(n);
  return text;
}

}  // namespace proto
