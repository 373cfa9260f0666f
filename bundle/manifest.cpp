/*
 * Reads a show manifest from JSON text into typed records. parse_manifest parses the text, bounds
 * the device list and then hands the root to the record reader, which works from the field tables
 * given by the describe_record overloads; codecs in those tables handle fields that accept several
 * JSON types. The text-to-number functions at the end serve the buildId codec and can also be
 * called on their own, and parse_numeric_id builds on the other two.
 */
#include "bundle/manifest.hpp"

#include "base/hash.hpp"
#include "base/hex.hpp"
#include "base/utf8.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <cstdio>

namespace bundle {

namespace {

using records::Cursor;
using records::ReadError;
using Kind = records::Cursor::Kind;

// Lets a codec store its error and refuse in a single return statement.
bool fail(ReadError& error, ReadError e) {
  error = std::move(e);
  return false;
}

// `buildId`: an integer 0..0xFFFFFFFF, a text of 8 hexadecimal digits (optionally after "0x") or
// of a decimal u32, or null for 0. Only written for round trips in tests.
struct BuildIdCodec {
  static bool read(const Cursor& value, std::uint32_t& out, ReadError& error) {
    switch (value.kind()) {
      case Kind::unsigned_integer:
        // Tested before the cast, which would otherwise turn 0x100000000 into 0.
        if (value.unsigned_integer() > 0xFFFFFFFFu) return fail(error, value.error("buildId out of range"));
        out = static_cast<std::uint32_t>(value.unsigned_integer());
        return true;
      case Kind::negative_integer:
      // A number the cursor classes as floating is refused whatever its value, with the same
      // message as one out of range.
      case Kind::floating:
        return fail(error, value.error("buildId out of range"));
      case Kind::string: {
        const std::string_view text = value.string();
        // Hexadecimal is tried first, so eight decimal digits count as hex: "12345678" gives
        // 0x12345678, while the seven digits "1234567" are read as decimal. "0x1234" fails both
        // ways, being too short for hex and holding an x.
        if (auto v = parse_hex8(text)) {
          out = *v;
        } else if (auto d = parse_decimal_u32(text)) {
          out = *d;
        } else {
          return fail(error, value.error("invalid buildId " + base::quote_text(text)));
        }
        return true;
      }
      case Kind::null:
        out = 0;
        return true;
      default:
        return fail(error, value.error("buildId must be a hex string or number"));
    }
  }
  static void write(records::Writer& w, std::uint32_t value) { w.unsigned_integer(value); }
};

// `showId`: any value as text; a text unchanged, null empty, anything else its compact JSON text.
struct AnyAsTextCodec {
  // Never refuses a value. The number 42 becomes "42", and null ends up the same as an empty text.
  static bool read(const Cursor& value, std::string& out, ReadError&) {
    if (value.kind() == Kind::string) {
      out = value.string();
    } else if (value.is_null()) {
      out.clear();
    } else {
      out = records::dump_compact(value.to_json());
    }
    return true;
  }
  static void write(records::Writer& w, const std::string& value) { w.string(value); }
};

// `tempo`, `timecode`, `dmx`: any value, kept as its compact JSON text.
struct JsonTextCodec {
  // Unlike the codec above, a text keeps its JSON quotes and null becomes the word null, so the
  // result is JSON that write() can parse again.
  static bool read(const Cursor& value, std::string& out, ReadError&) {
    out = records::dump_compact(value.to_json());
    return true;
  }
  // The value must be valid JSON text, as json::parse throws on anything else.
  static void write(records::Writer& w, const std::string& value) { w.raw(nlohmann::json::parse(value)); }
};

// Refuses a manifest with more device entries than `max` before any entry is read, so the
// entries' memory stays proportional to the bound, not to the manifest's size.
std::optional<ReadError> check_device_count(const Cursor& root, std::size_t max) {
  // Only arrays are counted; a value of another kind passes, as its type is not judged here.
  auto check = [max](const Cursor& devices) -> std::optional<ReadError> {
    if (devices.kind() == Kind::array && devices.size() > max) {
      return devices.error("more than " + std::to_string(max) + " device entries");
    }
    return std::nullopt;
  };
  if (root.kind() == Kind::object) {
    // The loop goes on after a "devices" member that passes, so if the key comes up again that
    // list is held to the bound too.
    for (const auto& [key, value] : root.members()) {
      if (key != "devices") continue;
      if (auto e = check(value)) return e;
    }
  } else if (root.kind() == Kind::array && root.size() > 6) {
    // A manifest may also come as an array of values by position. Index 6 is the place of devices
    // in the Manifest field table, counted from 0, so reordering that table means changing this
    // index.
    return check(root.element(6));
  }
  return std::nullopt;
}

}  // namespace

records::Record describe_record(records::Tag<AudioEntry>) {
  using R = AudioEntry;
  // Static, so the table outlives the call and the returned Record may refer to it.
  static constexpr records::Field kFields[] = {
      records::field<&R::file>("file"),
      records::field<&R::sha256>("sha256"),
      records::field<&R::durationMs>("durationMs"),
  };
  return {"AudioEntry", kFields};
}

records::Record describe_record(records::Tag<DeviceEntry>) {
  using R = DeviceEntry;
  static constexpr records::Field kFields[] = {
      records::field<&R::slot>("slot"),
      records::field<&R::deviceId>("deviceId"),
      records::field<&R::name>("name"),
      records::field<&R::profileId>("profileId"),
      records::field<&R::pixelCount>("pixelCount"),
      records::field<&R::file>("file"),
      records::field<&R::buildId, BuildIdCodec>("buildId"),
      records::field<&R::sha256>("sha256"),
      records::field<&R::assignedMac>("assignedMac"),
  };
  return {"DeviceEntry", kFields};
}

records::Record describe_record(records::Tag<Manifest>) {
  using R = Manifest;
  static constexpr records::Field kFields[] = {
      records::field<&R::format>("format"),
      records::field<&R::version>("version"),
      records::field<&R::showId, AnyAsTextCodec>("showId"),
      records::field<&R::name>("name"),
      records::field<&R::durationMs>("durationMs"),
      records::field<&R::audio>("audio"),
      records::field<&R::devices>("devices"),
      records::field<&R::tempo, JsonTextCodec>("tempo"),
      records::field<&R::timecode, JsonTextCodec>("timecode"),
      records::field<&R::dmx, JsonTextCodec>("dmx"),
  };
  return {"Manifest", kFields};
}

std::expected<Manifest, records::ReadError> parse_manifest(std::string_view text,
                                                           std::size_t max_device_entries) {
  // The JSON parser underneath would pass over a byte-order mark; a manifest must not carry one.
  if (text.starts_with("\xEF\xBB\xBF")) {
    return std::unexpected(records::ReadError{"expected value, found a byte-order mark", 1, 1});
  }
  auto doc = records::TextDoc::parse(text);
  if (!doc) return std::unexpected(std::move(doc.error()));
  // Has to come before read_cursor, which builds the typed entries.
  if (auto e = check_device_count(doc->root(), max_device_entries)) return std::unexpected(std::move(*e));
  return records::read_cursor<Manifest>(doc->root());
}

std::optional<std::uint32_t> parse_hex8(std::string_view text) {
  // Once "0x" is seen, eight more digits must follow, so "0x123456" is refused although it has
  // eight characters. An upper-case "0X" is not taken as a prefix.
  if (text.starts_with("0x")) {
    if (text.size() != 10) return std::nullopt;
    text.remove_prefix(2);
  } else if (text.size() != 8) {
    return std::nullopt;
  }
  std::uint32_t v = 0;
  for (const char c : text) {
    const int digit = base::hex_digit(c);
    if (digit < 0) return std::nullopt;
    // Exactly eight digits of four bits fill the 32 bits, so no set bit is shifted out. "0000001f"
    // gives 1 * 16 + 15 = 31.
    v = v << 4 | static_cast<std::uint32_t>(digit);
  }
  return v;
}

std::optional<std::uint32_t> parse_decimal_u32(std::string_view text) {
  // One plus sign is allowed, but a lone "+" leaves nothing and is refused.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
    // Tested after each digit, so v stays below 2^32 before the next multiplication and the 64-bit
    // sum cannot overflow, however long the text. Leading zeros are accepted.
    if (v > 0xFFFFFFFFu) return std::nullopt;
  }
  return static_cast<std::uint32_t>(v);
}

// Gives a number for any text, trying hex, then decimal, then a hash. "00000010" gives 16, "10"
// gives 10, and "4294967296" is too large for a u32 and gets hashed. Different texts can share an
// id, as "10" and "+10" do. Changing the order would change the ids of existing texts.
std::uint32_t parse_numeric_id(std::string_view text) {
  if (auto v = parse_hex8(text)) return *v;
  if (text.empty()) return base::kFnv1a32Basis;
  if (auto v = parse_decimal_u32(text)) return *v;
  return base::fnv1a32(text);
}

}  // namespace bundle
