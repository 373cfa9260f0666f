// The show id as the show files and the commands give it: a u32 written as a JSON number or as a
// text, read through the records toolkit.
//
// Accepted: an integer 0..4294967295, or a string holding a decimal or "0x"-prefixed hexadecimal
// u32 (trimmed of Unicode white space, one leading "+" allowed). Fails with "show_id out of range"
// (other numbers) or "show_id must be a u32" (anything else). Written as a number. Pure functions;
// safe on any thread.
#pragma once

#include <cstdint>
#include <expected>

#include "records/record.hpp"

namespace bundle {

// The show-id reader on its own.
std::expected<std::uint32_t, records::ReadError> read_show_id(const records::Cursor& value);

// read_show_id as a records field codec: records::field<&R::show_id, bundle::LenientShowId>("show_id").
struct LenientShowId {
  static bool read(const records::Cursor& value, std::uint32_t& out, records::ReadError& error);
  static void write(records::Writer& out, std::uint32_t value);
  static records::Type type() { return {.kind = records::TypeKind::unsigned_integer, .bits = 32}; }
};

}  // namespace bundle
