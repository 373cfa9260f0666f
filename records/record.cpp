// The reading engine shared by every declared record: object and array forms, absent keys,
// repeated keys, enumerations, the primitive kinds and their error texts.
#include "records/record.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <optional>

#include <nlohmann/json.hpp>

#include "base/hex.hpp"
#include "records/text_nodes.hpp"

namespace records {

using detail::CursorAccess;
using detail::TextMember;
using detail::TextNode;
using detail::TextNodes;
using nlohmann::json;

namespace {

using Kind = Cursor::Kind;

std::string backquoted(std::string_view s) {
  return "`" + std::string(s) + "`";
}

std::string struct_text(std::string_view name) {
  return "struct " + std::string(name);
}

// "struct Name with N elements" ("1 element" for one).
std::string struct_with_elements(const Record& r) {
  const std::size_t n = r.fields.size();
  return struct_text(r.name) + " with " + std::to_string(n) + (n == 1 ? " element" : " elements");
}

ReadError invalid_length(const Cursor& at, std::size_t length, std::string_view expected) {
  return at.error("invalid length " + std::to_string(length) + ", expected " + std::string(expected));
}

// Which keys of a record were met; records have at most kMaxFields keys.
constexpr std::size_t kMaxFields = 256;
// A bitmap over field indexes: index 70 is bit 6 of word 1. Neither method checks its index, so
// read_object_form must turn away records above kMaxFields first.
class Seen {
 public:
  bool test(std::size_t i) const { return (bits_[i / 64] >> (i % 64)) & 1u; }
  void set(std::size_t i) { bits_[i / 64] |= std::uint64_t{1} << (i % 64); }

 private:
  std::array<std::uint64_t, kMaxFields / 64> bits_{};
};

// Calls visit(key, value, key_end) for each member in visiting order until it returns false;
// key_end is the offset just past the key in text (0 for a value). False when visit stopped it.
template <class F>
bool for_each_member(const Cursor& object, F visit) {
  // A cursor with a document walks the text's member table, where `count` entries lie in a row
  // from `first` and a repeated key keeps its own entry. Without one it walks a json object, whose
  // map holds a key once.
  if (const TextNodes* doc = CursorAccess::doc(object)) {
    const TextNode& n = doc->nodes[CursorAccess::node(object)];
    for (std::uint32_t k = 0; k < n.count; ++k) {
      const TextMember& m = doc->members[n.first + k];
      if (!visit(doc->string_at(m.key_first, m.key_length), CursorAccess::make(doc, m.value), m.key_end)) {
        return false;
      }
    }
    return true;
  }
  for (const auto& [key, value] : CursorAccess::value(object)->get_ref<const json::object_t&>()) {
    if (!visit(key, Cursor(value), 0)) return false;
  }
  return true;
}

// "duplicate field `key`", at the repeated key when the object comes from text.
ReadError duplicate_field(const Cursor& object, std::string_view key, std::uint32_t key_end) {
  std::string text = "duplicate field " + backquoted(key);
  const TextNodes* doc = CursorAccess::doc(object);
  return doc ? doc->error_at(key_end, std::move(text)) : ReadError{std::move(text)};
}

// Finds the field for `key`, starting after the last match: members usually come in declared or
// in sorted order, so the next field is the likely one.
std::size_t find_field(const Record& r, std::string_view key, std::size_t hint) {
  // Searches the whole ring once from `hint`: with 4 fields and hint 3 the order is 3, 0, 1, 2. A
  // hint equal to n wraps to 0, and with no fields the modulo by zero is not reached. The result n
  // means no match.
  const std::size_t n = r.fields.size();
  for (std::size_t k = 0; k < n; ++k) {
    const std::size_t i = (hint + k) % n;
    if (r.fields[i].key == key) return i;
  }
  return n;
}

// Object form. `key_end` gives the position of a repeated key for the duplicate-field text.
bool read_object_form(const Record& r, void* out, const Cursor& object, ReadError& error) {
  if (r.fields.size() > kMaxFields) {
    error = object.error(struct_text(r.name) + " declares more than 256 keys");
    return false;
  }
  Seen seen;
  std::size_t hint = 0;
  const auto visit = [&](std::string_view key, const Cursor& value, std::uint32_t key_end) {
    const std::size_t i = find_field(r, key, hint);
    if (i == r.fields.size()) return true;  // unknown key: skipped with its value
    // Tested before the field is read, so a repeat fails without overwriting the first value.
    if (seen.test(i)) {
      error = duplicate_field(object, key, key_end);
      return false;
    }
    seen.set(i);
    hint = i + 1;
    return r.fields[i].read(out, value, error);
  };
  if (!for_each_member(object, visit)) return false;
  // Runs after the members were visited, since keys may come in any order; the first missing field
  // in declared order is the one reported. A field with another Absent setting is passed over and
  // its `read` is not called.
  for (std::size_t i = 0; i < r.fields.size(); ++i) {
    if (!seen.test(i) && r.fields[i].absent == Absent::required) {
      error = object.error("missing field " + backquoted(r.fields[i].key));
      return false;
    }
  }
  return true;
}

// Array form; the record's values start at element `first` (1 after a union's kind word).
bool read_array_form(const Record& r, void* out, const Cursor& array, ReadError& error,
                     std::size_t first = 0) {
  // Callers make sure that size() is at least `first`, as a smaller size would wrap this unsigned
  // subtraction; read_union turns away empty arrays for that reason. Union lengths in errors
  // therefore leave out the kind word.
  const std::size_t n = array.size() - first;
  const std::size_t keys = r.fields.size();
  for (std::size_t i = 0; i < n && i < keys; ++i) {
    if (!r.fields[i].read(out, array.element(first + i), error)) return false;
  }
  // Stricter than the object form: a field past the end must be use_default, where
  // read_object_form fails just for required. The length reported is the index of the first field
  // that may not be left out: with fields A, B (use_default), C (required) and one element, the
  // text says length 2.
  for (std::size_t i = n; i < keys; ++i) {
    if (r.fields[i].absent != Absent::use_default) {
      error = invalid_length(array, i, struct_with_elements(r));
      return false;
    }
  }
  if (n > keys) {
    error = invalid_length(array, n, "fewer elements in array");
    return false;
  }
  return true;
}

// The expected part of an unknown-variant text: "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
template <class F>
std::string variant_list(std::size_t n, F name_at) {
  if (n == 0) return "there are no variants";
  if (n == 1) return backquoted(name_at(0));
  if (n == 2) return backquoted(name_at(0)) + " or " + backquoted(name_at(1));
  std::string out = "one of ";
  for (std::size_t i = 0; i < n; ++i) {
    if (i > 0) out += ", ";
    out += backquoted(name_at(i));
  }
  return out;
}

// Exact match in declared order, so the first of two equal names wins. `index` changes on success
// alone.
bool find_variant(const Enumeration& e, const Cursor& at, std::string_view name, std::size_t& index,
                  ReadError& error) {
  for (std::size_t i = 0; i < e.names.size(); ++i) {
    if (e.names[i] == name) {
      index = i;
      return true;
    }
  }
  error = at.error("unknown variant " + backquoted(name) + ", expected " +
                   variant_list(e.names.size(), [&](std::size_t i) { return e.names[i]; }));
  return false;
}

// The alternative named by `kind` (a JSON value that must be a string naming one).
const Alternative* find_alternative(const Union& u, const Cursor& kind, ReadError& error) {
  // The pointer returned on a match is into `u.alternatives`, and null means `error` is already
  // set, which lets read_union chain with `&&`.
  if (kind.kind() != Kind::string) {
    error = kind.invalid_type("variant identifier");
    return nullptr;
  }
  const std::string_view word = kind.string();
  for (const Alternative& a : u.alternatives) {
    if (a.kind == word) return &a;
  }
  error =
      kind.error("unknown variant " + backquoted(word) + ", expected " +
                 variant_list(u.alternatives.size(), [&](std::size_t i) { return u.alternatives[i].kind; }));
  return nullptr;
}

// Leaves the braces to the caller, so write_union can put its tag in the same object ahead of the
// fields.
void write_fields(const Record& record, const void* in, Writer& out) {
  for (const Field& f : record.fields) {
    // `is_none` may be null, so it is tested before the call; a none value without omit_when_none
    // is still written through `write`.
    if (f.omit_when_none && f.is_none && f.is_none(in)) continue;
    out.key(f.key);
    f.write(in, out);
  }
}

}  // namespace

namespace detail {

bool read_record(const Record& record, void* out, const Cursor& value, ReadError& error) {
  switch (value.kind()) {
    case Kind::object:
      return read_object_form(record, out, value, error);
    case Kind::array:
      return read_array_form(record, out, value, error);
    default:
      error = value.invalid_type(struct_text(record.name));
      return false;
  }
}

void write_record(const Record& record, const void* in, Writer& out) {
  out.begin_object();
  write_fields(record, in, out);
  out.end_object();
}

// Works in two stages: find the kind word, then emplace the alternative it names and read its
// record into that storage. `out` is therefore not touched until the kind is known, and may be
// partly filled if a field then fails.
bool read_union(const Union& u, void* out, const Cursor& value, ReadError& error) {
  if (value.kind() == Kind::array) {
    if (value.size() == 0) {
      error = value.error("missing field " + backquoted(u.tag_key));
      return false;
    }
    const Alternative* a = find_alternative(u, value.element(0), error);
    return a && read_array_form(a->record(), a->emplace(out), value, error, 1);
  }
  if (value.kind() != Kind::object) {
    error = value.invalid_type("internally tagged enum " + std::string(u.name));
    return false;
  }
  // The tag may stand anywhere; a second one fails (only text can hold one).
  std::optional<Cursor> tag;
  // Goes on through the members after the tag is found, so a repeated tag fails before `emplace`.
  const bool single =
      for_each_member(value, [&](std::string_view key, const Cursor& member, std::uint32_t key_end) {
        if (key != u.tag_key) return true;
        if (tag) {
          error = duplicate_field(value, key, key_end);
          return false;
        }
        tag = member;
        return true;
      });
  if (!single) return false;
  if (!tag) {
    error = value.error("missing field " + backquoted(u.tag_key));
    return false;
  }
  const Alternative* a = find_alternative(u, *tag, error);
  // The object is walked a second time with the tag still in it; the tag is skipped as an unknown
  // key unless the record declares that key itself.
  return a && read_object_form(a->record(), a->emplace(out), value, error);
}

// Asks the alternatives in turn and writes the first whose `get` gives non-null, as one flat
// object with the tag first, then the fields.
void write_union(const Union& u, const void* in, Writer& out) {
  for (const Alternative& a : u.alternatives) {
    const void* held = a.get(in);
    if (!held) continue;
    const Record r = a.record();
    out.begin_object();
    out.key(u.tag_key);
    out.string(a.kind);
    write_fields(r, held, out);
    out.end_object();
    return;
  }
  out.null();  // an alternative that was not declared
}

// Accepts a bare name or an object with that name as sole key and null as its value: "a" and {"a":
// null} both give the index of a. In the second form `index` is set before the null check, so it
// counts only when true is returned.
bool read_enum(const Enumeration& e, const Cursor& value, std::size_t& index, ReadError& error) {
  switch (value.kind()) {
    case Kind::string:
      return find_variant(e, value, value.string(), index, error);
    case Kind::object: {
      if (value.size() != 1) {
        error = value.invalid_value("map with a single key");
        return false;
      }
      const auto members = value.members();
      if (!find_variant(e, value, members[0].first, index, error)) return false;
      if (!members[0].second.is_null()) {
        error = members[0].second.invalid_type("unit");
        return false;
      }
      return true;
    }
    default:
      error = value.invalid_type("string or map");
      return false;
  }
}

void write_enum(const Enumeration& e, std::size_t index, Writer& out) {
  if (index < e.names.size()) {
    out.string(e.names[index]);
  } else {
    out.null();  // a value outside the declared variants has no spelling
  }
}

bool read_bool(const Cursor& value, bool& out, ReadError& error) {
  if (value.kind() != Kind::boolean) {
    error = value.invalid_type("a boolean");
    return false;
  }
  out = value.boolean();
  return true;
}

bool read_string(const Cursor& value, std::string& out, ReadError& error) {
  if (value.kind() != Kind::string) {
    error = value.invalid_type("a string");
    return false;
  }
  out.assign(value.string());
  return true;
}

// With max 255, 256 is an invalid value, while 1.5 or a string is an invalid type. `out` is
// assigned before the range check, so it is meaningful only when true is returned.
bool read_unsigned(const Cursor& value, std::uint64_t max, std::string_view name, std::uint64_t& out,
                   ReadError& error) {
  switch (value.kind()) {
    case Kind::unsigned_integer:
      out = value.unsigned_integer();
      if (out <= max) return true;
      [[fallthrough]];
    case Kind::negative_integer:
      error = value.invalid_value(name);
      return false;
    default:
      error = value.invalid_type(name);
      return false;
  }
}

// Non-negative and negative numbers arrive as different kinds, so each is checked against one
// bound: with -128 to 127, 200 fails against max and -129 against min.
bool read_signed(const Cursor& value, std::int64_t min, std::int64_t max, std::string_view name,
                 std::int64_t& out, ReadError& error) {
  switch (value.kind()) {
    case Kind::unsigned_integer: {
      const std::uint64_t u = value.unsigned_integer();
      // Comparing as unsigned keeps values above the int64 range from turning negative in a cast
      // first; it needs `max` to be non-negative.
      if (u <= static_cast<std::uint64_t>(max)) {
        out = static_cast<std::int64_t>(u);
        return true;
      }
      error = value.invalid_value(name);
      return false;
    }
    case Kind::negative_integer:
      out = value.negative_integer();
      if (out >= min) return true;
      error = value.invalid_value(name);
      return false;
    default:
      error = value.invalid_type(name);
      return false;
  }
}

// Integers are accepted as well, so 3 reads like 3.0; those beyond 2^53 may be rounded, as a
// double cannot hold each of them.
bool read_double(const Cursor& value, double& out, ReadError& error) {
  switch (value.kind()) {
    case Kind::unsigned_integer:
    case Kind::negative_integer:
    case Kind::floating:
      out = value.number();
      return true;
    default:
      error = value.invalid_type("f64");
      return false;
  }
}

bool read_float(const Cursor& value, float& out, ReadError& error) {
  switch (value.kind()) {
    case Kind::unsigned_integer:
    case Kind::negative_integer:
    case Kind::floating:
      out = static_cast<float>(value.number());
      return true;
    default:
      error = value.invalid_type("f32");
      return false;
  }
}

void read_raw(const Cursor& value, json& out) {
  out = value.to_json();
}

bool expect_array(const Cursor& value, std::string_view expected, ReadError& error) {
  if (value.kind() == Kind::array) return true;
  error = value.invalid_type(expected);
  return false;
}

// Expects a value already known to be an array, which expect_array can establish. For length 3,
// two elements give "an array of length 3" and four give "fewer elements in array".
bool expect_length(const Cursor& value, std::size_t length, ReadError& error) {
  const std::size_t n = value.size();
  if (n < length) {
    error = invalid_length(value, n, "an array of length " + std::to_string(length));
    return false;
  }
  if (n > length) {
    error = invalid_length(value, n, "fewer elements in array");
    return false;
  }
  return true;
}

// Reads maps with free keys: pairs go to `read_one`, which knows the type behind `out`. The first
// failure stops the loop and earlier calls are not undone. Repeated keys are not tested here,
// unlike in read_object_form.
bool read_object_members(const Cursor& value, void* out,
                         bool (*read_one)(void* out, std::string_view key, const Cursor& v, ReadError& e),
                         ReadError& error) {
  if (value.kind() != Kind::object) {
    error = value.invalid_type("a map");
    return false;
  }
  for (const auto& [key, member] : value.members()) {
    if (!read_one(out, key, member, error)) return false;
  }
  return true;
}

}  // namespace detail

// ---- Codecs ------------------------------------------------------------------------------------

bool Hex32::read(const Cursor& value, std::uint32_t& out, ReadError& error) {
  constexpr std::string_view kExpected = "8 hexadecimal digits";
  if (value.kind() != Kind::string) {
    error = value.invalid_type(kExpected);
    return false;
  }
  const std::string_view text = value.string();
  std::uint32_t v = 0;
  const auto r = std::from_chars(text.data(), text.data() + text.size(), v, 16);
  // The size test comes first, so front() is not called on an empty text. Requiring the parse to
  // end at the last character rejects "0x12ab34", which stops at the x. Eight hex digits reach at
  // most ffffffff, so a text of the right length cannot overflow.
  if (text.size() != 8 || text.front() == '+' || text.front() == '-' || r.ec != std::errc{} ||
      r.ptr != text.data() + text.size()) {
    error = value.invalid_value(kExpected);
    return false;
  }
  // Assigned on success alone: "0000002a" gives 42, while "2a" has failed for its length.
  out = v;
  return true;
}

// Asks for eight digits, the one length `read` accepts.
void Hex32::write(Writer& out, std::uint32_t value) {
  out.string(base::hex_number(value, 8));
}

}  // namespace records
