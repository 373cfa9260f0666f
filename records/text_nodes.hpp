// Internal to the records module: parsed JSON text as a flat table of nodes, each with the byte
// offset just past its end, objects with their members in text order (repeated keys kept).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "records/record.hpp"

namespace records::detail {

struct TextNode {
  Cursor::Kind kind = Cursor::Kind::null;
  std::uint32_t end = 0;    // offset just past the value's last byte
  std::uint32_t first = 0;  // array: into elements; object: into members; string: into chars
  std::uint32_t count = 0;  // elements, members, or string bytes
  union {
    bool boolean;
    std::uint64_t unsigned_integer;
    std::int64_t negative_integer;
    double floating;
  } v{};
};

struct TextMember {
  std::uint32_t key_first = 0;  // into chars
  std::uint32_t key_length = 0;
  std::uint32_t key_end = 0;  // offset just past the key's closing quote
  std::uint32_t value = 0;    // node index
};

struct TextNodes {
  std::string_view text;
  std::vector<TextNode> nodes;  // nodes[0] is the root
  std::vector<std::uint32_t> elements;
  std::vector<TextMember> members;
  std::string chars;

  std::string_view string_at(std::uint32_t first, std::uint32_t count) const {
    return std::string_view(chars).substr(first, count);
  }
  // A ReadError at `offset` (line and column of the byte just before it).
  ReadError error_at(std::size_t offset, std::string description) const;
};

// Access to a Cursor's insides for the module's own code.
struct CursorAccess {
  static const nlohmann::json* value(const Cursor& c) { return c.value_; }
  static const TextNodes* doc(const Cursor& c) { return c.doc_; }
  static std::uint32_t node(const Cursor& c) { return c.node_; }
  static Cursor make(const TextNodes* doc, std::uint32_t node) { return Cursor(doc, node); }
};

}  // namespace records::detail
