// The records toolkit: a record is declared once, and its readers and written forms follow from
// that one declaration. No record is read or written by hand, key by key.
//
// Declaring a record: a plain struct whose member initialisers are the values that absent keys
// take, and one function `describe_record(records::Tag<T>)` beside it (found by argument-dependent
// lookup) that lists its keys in declared order. Enumerations are declared the same way with
// `describe_enum`; their enumerators must be numbered 0, 1, 2, ... in the order of the names.
//
//   enum class CurveShape { hold, linear, smooth };
//   inline records::Enumeration describe_enum(records::Tag<CurveShape>) {
//     static constexpr std::string_view kNames[] = {"hold", "linear", "smooth"};
//     return {kNames};
//   }
//
//   struct CurvePoint {
//     double t = 0;
//     double v = 0;
//     CurveShape shape = CurveShape::linear;
//     std::optional<std::uint32_t> show_id;
//   };
//   inline records::Record describe_record(records::Tag<CurvePoint>) {
//     using R = CurvePoint;
//     static constexpr records::Field kFields[] = {
//         records::required<&R::t>("t"),                   // missing: "missing field `t`"
//         records::required<&R::v>("v"),
//         records::field<&R::shape>("shape"),              // missing: keeps CurveShape::linear
//         records::field<&R::show_id, records::Hex32>("showId"),  // "0000abcd" or null
//     };
//     return {"CurvePoint", kFields};
//   }
//
//   auto point = records::read_value<CurvePoint>(json);   // std::expected<CurvePoint, ReadError>
//   auto again = records::read_text<CurvePoint>(text);     // text order, duplicate keys fail
//   std::string result = records::to_compact(*point);      // {"t":1.0,"v":2.5,"shape":"linear",...}
//   std::string file = records::to_pretty(*point);         // two-space indent, declared order
//   nlohmann::json event = records::to_value(*point);      // members sorted by key
//
// Tagged unions: a std::variant of declared records, declared with `describe_union` (see Union
// below). Written as one object whose tag key comes first, then the alternative's own keys; read
// from an object whose tag key may stand anywhere ("missing field `t`" when absent, "duplicate
// field `t`" when given twice in text) or from an array whose first element is the kind word and
// whose further elements are the alternative's values in declared order.
//
//   struct Go {};
//   struct Blackout { bool on = false; };
//   using Command = std::variant<Go, Blackout>;
//   inline records::Record describe_record(records::Tag<Go>) { return {"variant Command::Go", {}}; }
//   inline records::Record describe_record(records::Tag<Blackout>) { ... }
//   inline records::Union describe_union(records::Tag<Command>) {
//     static constexpr records::Alternative kKinds[] = {records::alternative<Command, Go>("go"),
//                                                       records::alternative<Command, Blackout>("blackout")};
//     return {"Command", "cmd", kKinds};
//   }
//   records::to_compact(Command{Blackout{true}})   // {"cmd":"blackout","on":true}
//
// Kinds follow from the member's type: bool, std::string, std::uint8_t..std::uint64_t,
// std::int8_t..std::int64_t, double, float, nlohmann::json (a raw value, kept unchanged),
// std::optional<X> (null is none), std::vector<X> (a list), std::array<X, N> (exactly N elements),
// std::map<std::string, X> (an object of X), a declared record, a declared enumeration, a declared
// tagged union. A codec given as the second template argument (Hex32, or your own
// with static `read(const Cursor&, M&, ReadError&)` and `write(Writer&, M)`) replaces how the
// innermost value is read and written; optional and list wrappers keep their own rules around it.
//
// Keys of a record:
//   field<&R::m>("key")      absent (object or array form): m keeps its initial value.
//   required<&R::m>("key")   absent: "missing field `key`" (object form), or an invalid length
//                            "struct R with N elements" (array form, too few elements).
//   omittable<&R::m>("key")  absent in object form: m keeps its initial value; the array form
//                            still needs the element.
//   ....omitted_when_none()  on writing, the key is left out when the optional member is none
//                            (otherwise every key is always written, none as null).
//
// Reading rules. A JSON object is read by key: keys are matched exactly (case-sensitive), keys the
// record does not have are skipped with their values, the first value that fails ends the read with
// its error. A JSON array is read by position in declared key order; elements left off at the end
// take their defaults where the key has one, more elements than keys fail with "fewer elements in
// array". Any other kind fails with an invalid type expected "struct <Name>". Reading from a JSON
// value visits members in ascending byte order of their keys (a value holds one member per key);
// reading from JSON text visits them in text order, fails on a record key given twice with
// "duplicate field `key`", allows white space around the value and nothing else after it, refuses
// nesting deeper than kMaxDepth, and puts the line and column of the fault on every error.
//
// Written forms. to_compact: no white space, keys in declared order (command results).
// to_pretty: two-space indent, one key per line, ": " between key and value, "[]" and "{}" for
// empty containers, no line break after the last brace (state files). to_value: a JSON value, whose
// objects keep their members sorted by key (event payloads; dump_compact writes it). In every form a
// none or a non-finite number is null, a double is its shortest round-trip decimal with ".0" when
// whole, a float the shortest decimal that reads back as the same float, an enumeration its name.
//
// Types: every key also describes its value's type (Field::type, records::type_of<T>()), so that a
// tool can describe the written form to another language: the kind, the integer width, the
// element type of optional, list, array and map values, and the declaration of a record,
// enumeration or tagged union. A codec describes its value with a static `records::Type type()`;
// one without it is described as a raw JSON value.
//
// Errors: one ReadError per failed read, and nothing of the record survives it; its message() is
// the description, followed by " at line L column C" when it was read from text.
//
// Everything here is pure and shares no state; any thread may call it at any time. Errors are
// values; no exception leaves this module. A Cursor borrows the value or text it reads: it must not
// outlive it. Outside input should become a value through parse_json (or be read with read_text),
// which bound its nesting; the readers recurse once per level of nesting.
#pragma once

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace records {

// Arrays and objects may nest at most this deep in text that is read (the outermost value is
// level 1); deeper text fails with kDepthLimitText as the error's description.
inline constexpr std::size_t kMaxDepth = 127;
inline constexpr std::string_view kDepthLimitText = "recursion limit exceeded";

// A failed read: one text in the reader's standard wording, and where the fault lies when the
// value was read from JSON text: the line (from 1) and the column (bytes into that line up to and
// including the last byte read). Line 0 means "no position", as for every read from a JSON value.
struct ReadError {
  std::string description;
  std::size_t line = 0;
  std::size_t column = 0;

  // The description, followed by " at line L column C" when the error has a position.
  std::string message() const;

  friend bool operator==(const ReadError&, const ReadError&) = default;
};

namespace detail {
struct TextNodes;
struct CursorAccess;
}  // namespace detail

// A read-only view of one JSON value: either inside a nlohmann::json value or inside parsed text
// (TextDoc). Cheap to copy; borrows what it views.
class Cursor {
 public:
  enum class Kind : std::uint8_t {
    null,
    boolean,
    unsigned_integer,
    negative_integer,
    floating,
    string,
    array,
    object
  };

  explicit Cursor(const nlohmann::json& value) : value_(&value) {}
  explicit Cursor(const nlohmann::json&& value) = delete;  // would outlive the value

  Kind kind() const;
  bool is_null() const { return kind() == Kind::null; }
  bool boolean() const;                     // kind boolean
  std::uint64_t unsigned_integer() const;   // kind unsigned_integer (every integer >= 0)
  std::int64_t negative_integer() const;    // kind negative_integer (every integer < 0)
  double number() const;                    // any of the three number kinds, as a double
  std::string_view string() const;          // kind string
  std::size_t size() const;                 // elements of an array, members of an object, else 0
  Cursor element(std::size_t index) const;  // kind array, index < size()
  // Members of an object in visiting order: text order for parsed text, key order for a value.
  std::vector<std::pair<std::string_view, Cursor>> members() const;
  nlohmann::json to_json() const;  // a copy of the viewed value

  // The texts of a failed read, with this value's position when it comes from text. A string is
  // quoted as base::text_excerpt gives it (at most about 200 bytes).
  std::string unexpected() const;  // "null", "boolean `true`", "integer `5`", "string \"x\"", ...
  ReadError error(std::string description) const;
  ReadError invalid_type(
      std::string_view expected) const;  // "invalid type: <unexpected>, expected <expected>"
  ReadError invalid_value(
      std::string_view expected) const;  // "invalid value: <unexpected>, expected <expected>"

 private:
  friend struct detail::CursorAccess;
  Cursor(const detail::TextNodes* doc, std::uint32_t node) : doc_(doc), node_(node) {}

  const nlohmann::json* value_ = nullptr;
  const detail::TextNodes* doc_ = nullptr;
  std::uint32_t node_ = 0;
};

// JSON text parsed for reading records: every value keeps its place in the text, objects keep
// their members in text order with repeated keys. Move-only. It borrows the text (for the line and
// column of errors): the text must outlive it. Cursors into it stay valid while it lives, also
// across a move.
class TextDoc {
 public:
  // Fails with the parser's description (or "recursion limit exceeded") and the fault's position.
  static std::expected<TextDoc, ReadError> parse(std::string_view text);

  TextDoc(TextDoc&&) noexcept;
  TextDoc& operator=(TextDoc&&) noexcept;
  ~TextDoc();

  Cursor root() const;

 private:
  explicit TextDoc(std::unique_ptr<detail::TextNodes> nodes);
  std::unique_ptr<detail::TextNodes> nodes_;
};

// JSON text into a JSON value: white space around the value only, at most kMaxDepth levels, a key
// given twice keeps the later member. Errors carry line and column.
std::expected<nlohmann::json, ReadError> parse_json(std::string_view text);

// A JSON value as text by the writing rules above (members in the value's key order).
std::string dump_compact(const nlohmann::json& value);
std::string dump_pretty(const nlohmann::json& value);

// The receiving end of a written record; the three written forms are three implementations.
class Writer {
 public:
  virtual ~Writer() = default;
  virtual void null() = 0;
  virtual void boolean(bool value) = 0;
  virtual void unsigned_integer(std::uint64_t value) = 0;
  virtual void signed_integer(std::int64_t value) = 0;
  virtual void number(double value) = 0;           // non-finite: null
  virtual void number32(float value) = 0;          // non-finite: null; shortest float form
  virtual void string(std::string_view utf8) = 0;  // ill-formed UTF-8 is written as U+FFFD
  virtual void raw(const nlohmann::json& value) = 0;
  virtual void begin_array() = 0;
  virtual void end_array() = 0;
  virtual void begin_object() = 0;
  virtual void key(std::string_view key) = 0;
  virtual void end_object() = 0;
};

// ---- Declarations ------------------------------------------------------------------------------

template <class T>
struct Tag {};

struct Type;

enum class Absent : std::uint8_t { use_default, required, omittable };

// One key of a record. Built by field / required / omittable below, never by hand.
struct Field {
  std::string_view key;
  Absent absent = Absent::use_default;
  bool omit_when_none = false;
  bool (*read)(void* record, const Cursor& value, ReadError& error) = nullptr;
  void (*write)(const void* record, Writer& out) = nullptr;
  bool (*is_none)(const void* record) = nullptr;  // set for optional members only
  Type (*type)() = nullptr;                       // the member's type as written

  constexpr Field omitted_when_none() const {
    Field copy = *this;
    copy.omit_when_none = true;
    return copy;
  }
};

struct Record {
  std::string_view name;  // the type name in "struct <name>"
  std::span<const Field> fields;
};

struct Enumeration {
  std::span<const std::string_view> names;  // variant names; enumerator i is names[i]
};

// One alternative of a tagged union: its kind word and how to reach the alternative inside the
// variant. Built by `alternative` below.
struct Alternative {
  std::string_view kind;
  Record (*record)() = nullptr;
  void* (*emplace)(void* variant) = nullptr;          // makes this alternative the held one
  const void* (*get)(const void* variant) = nullptr;  // the held alternative, or null
};

struct Union {
  std::string_view name;                      // in "internally tagged enum <name>"
  std::string_view tag_key;                   // "t", "cmd"
  std::span<const Alternative> alternatives;  // any order; kind words in the order listed
};

// What a value is, as the written form shows it.
enum class TypeKind : std::uint8_t {
  boolean,
  unsigned_integer,
  signed_integer,
  number,  // double or float
  string,
  raw,   // any JSON value, kept as it is
  null,  // always null (a result of nothing)
  optional,
  list,
  array,  // exactly `length` elements
  map,    // an object of string keys
  record,
  enumeration,
  tagged_union,
};

struct Type {
  TypeKind kind = TypeKind::raw;
  std::uint8_t bits = 0;      // integers: 8, 16, 32 or 64; numbers: 32 or 64
  std::size_t length = 0;     // array
  Type (*inner)() = nullptr;  // optional, list, array, map: the element's type
  Record (*record)() = nullptr;
  Enumeration (*enumeration)() = nullptr;
  Union (*tagged_union)() = nullptr;
};

// The default codec: the kind follows from the member's type.
struct Auto {};

// A 32-bit id written as exactly 8 lower-case hexadecimal digits ("00000000"); read back from a
// string of exactly 8 hexadecimal digits of either case.
struct Hex32 {
  static bool read(const Cursor& value, std::uint32_t& out, ReadError& error);
  static void write(Writer& out, std::uint32_t value);
  static Type type() { return Type{TypeKind::string}; }
};

namespace detail {

template <class T>
struct MemberOf;
template <class C, class M>
struct MemberOf<M C::*> {
  using Class = C;
  using Type = M;
};

template <class T>
inline constexpr bool kIsOptional = false;
template <class T>
inline constexpr bool kIsOptional<std::optional<T>> = true;
template <class T>
inline constexpr bool kIsVector = false;
template <class T, class A>
inline constexpr bool kIsVector<std::vector<T, A>> = true;
template <class T>
inline constexpr bool kIsArray = false;
template <class T, std::size_t N>
inline constexpr bool kIsArray<std::array<T, N>> = true;
template <class T>
inline constexpr bool kIsStringMap = false;
template <class T, class C, class A>
inline constexpr bool kIsStringMap<std::map<std::string, T, C, A>> = true;

template <class T>
concept DeclaredRecord = requires {
  { describe_record(Tag<T>{}) } -> std::same_as<Record>;
};
template <class T>
concept DeclaredEnum = std::is_enum_v<T> && requires {
  { describe_enum(Tag<T>{}) } -> std::same_as<Enumeration>;
};
template <class T>
concept DeclaredUnion = requires {
  { describe_union(Tag<T>{}) } -> std::same_as<Union>;
};
template <class T>
concept RawJson = std::is_same_v<T, nlohmann::json>;

// Non-template primitives (record.cpp).
bool read_record(const Record& record, void* out, const Cursor& value, ReadError& error);
void write_record(const Record& record, const void* in, Writer& out);
bool read_union(const Union& u, void* out, const Cursor& value, ReadError& error);
void write_union(const Union& u, const void* in, Writer& out);
bool read_enum(const Enumeration& e, const Cursor& value, std::size_t& index, ReadError& error);
void write_enum(const Enumeration& e, std::size_t index, Writer& out);
bool read_bool(const Cursor& value, bool& out, ReadError& error);
bool read_string(const Cursor& value, std::string& out, ReadError& error);
bool read_unsigned(const Cursor& value, std::uint64_t max, std::string_view name, std::uint64_t& out,
                   ReadError& error);
bool read_signed(const Cursor& value, std::int64_t min, std::int64_t max, std::string_view name,
                 std::int64_t& out, ReadError& error);
bool read_double(const Cursor& value, double& out, ReadError& error);
bool read_float(const Cursor& value, float& out, ReadError& error);
void read_raw(const Cursor& value, nlohmann::json& out);
// Checks that value is an array (else invalid type expected `expected`).
bool expect_array(const Cursor& value, std::string_view expected, ReadError& error);
// Checks that an array read as a fixed-length sequence has exactly `length` elements.
bool expect_length(const Cursor& value, std::size_t length, ReadError& error);
// Reads a JSON object member by member into a string-keyed map, calling read_one for each.
bool read_object_members(const Cursor& value, void* out,
                         bool (*read_one)(void* out, std::string_view key, const Cursor& v, ReadError& e),
                         ReadError& error);

std::string write_text(bool pretty, void (*write)(Writer&, const void*), const void* in);
nlohmann::json write_json_value(void (*write)(Writer&, const void*), const void* in);

template <class T>
constexpr std::string_view integer_name() {
  constexpr bool s = std::is_signed_v<T>;
  switch (sizeof(T)) {
    case 1:
      return s ? "i8" : "u8";
    case 2:
      return s ? "i16" : "u16";
    case 4:
      return s ? "i32" : "u32";
    default:
      return s ? "i64" : "u64";
  }
}

template <class Codec, class M>
bool read_as(const Cursor& value, M& out, ReadError& error);
template <class Codec, class M>
void write_as(Writer& w, const M& in);

template <class Codec, class T>
bool read_map_member(void* out, std::string_view key, const Cursor& v, ReadError& e) {
  T item{};
  if (!read_as<Codec>(v, item, e)) return false;
  (*static_cast<std::map<std::string, T>*>(out))[std::string(key)] = std::move(item);
  return true;
}

template <class Codec, class M>
bool read_as(const Cursor& value, M& out, ReadError& error) {
  if constexpr (kIsOptional<M>) {
    if (value.is_null()) {
      out.reset();
      return true;
    }
    typename M::value_type item{};
    if (!read_as<Codec>(value, item, error)) return false;
    out = std::move(item);
    return true;
  } else if constexpr (kIsVector<M>) {
    if (!expect_array(value, "a sequence", error)) return false;
    const std::size_t n = value.size();
    out.clear();
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
      typename M::value_type item{};
      if (!read_as<Codec>(value.element(i), item, error)) return false;
      out.push_back(std::move(item));
    }
    return true;
  } else if constexpr (kIsArray<M>) {
    if (!expect_array(value, "an array of length " + std::to_string(std::tuple_size_v<M>), error))
      return false;
    const std::size_t n = value.size();
    for (std::size_t i = 0; i < std::tuple_size_v<M> && i < n; ++i) {
      if (!read_as<Codec>(value.element(i), out[i], error)) return false;
    }
    return expect_length(value, std::tuple_size_v<M>, error);
  } else if constexpr (kIsStringMap<M>) {
    out.clear();
    return read_object_members(value, &out, &read_map_member<Codec, typename M::mapped_type>, error);
  } else if constexpr (!std::is_same_v<Codec, Auto>) {
    return Codec::read(value, out, error);
  } else if constexpr (std::is_same_v<M, bool>) {
    return read_bool(value, out, error);
  } else if constexpr (std::is_same_v<M, std::string>) {
    return read_string(value, out, error);
  } else if constexpr (std::is_integral_v<M> && std::is_unsigned_v<M>) {
    std::uint64_t v = 0;
    if (!read_unsigned(value, std::numeric_limits<M>::max(), integer_name<M>(), v, error)) return false;
    out = static_cast<M>(v);
    return true;
  } else if constexpr (std::is_integral_v<M>) {
    std::int64_t v = 0;
    if (!read_signed(value, std::numeric_limits<M>::min(), std::numeric_limits<M>::max(), integer_name<M>(),
                     v, error)) {
      return false;
    }
    out = static_cast<M>(v);
    return true;
  } else if constexpr (std::is_same_v<M, double>) {
    return read_double(value, out, error);
  } else if constexpr (std::is_same_v<M, float>) {
    return read_float(value, out, error);
  } else if constexpr (RawJson<M>) {
    read_raw(value, out);
    return true;
  } else if constexpr (DeclaredRecord<M>) {
    return read_record(describe_record(Tag<M>{}), &out, value, error);
  } else if constexpr (DeclaredUnion<M>) {
    return read_union(describe_union(Tag<M>{}), &out, value, error);
  } else if constexpr (DeclaredEnum<M>) {
    std::size_t index = 0;
    if (!read_enum(describe_enum(Tag<M>{}), value, index, error)) return false;
    out = static_cast<M>(index);
    return true;
  } else {
    static_assert(sizeof(M) == 0,
                  "records: no reading rule for this member type (declare it or give a codec)");
    return false;
  }
}

template <class Codec, class M>
void write_as(Writer& w, const M& in) {
  if constexpr (kIsOptional<M>) {
    if (in.has_value()) {
      write_as<Codec>(w, *in);
    } else {
      w.null();
    }
  } else if constexpr (kIsVector<M> || kIsArray<M>) {
    w.begin_array();
    for (const auto& item : in) write_as<Codec>(w, item);
    w.end_array();
  } else if constexpr (kIsStringMap<M>) {
    w.begin_object();
    for (const auto& [k, item] : in) {
      w.key(k);
      write_as<Codec>(w, item);
    }
    w.end_object();
  } else if constexpr (!std::is_same_v<Codec, Auto>) {
    Codec::write(w, in);
  } else if constexpr (std::is_same_v<M, bool>) {
    w.boolean(in);
  } else if constexpr (std::is_same_v<M, std::string>) {
    w.string(in);
  } else if constexpr (std::is_integral_v<M> && std::is_unsigned_v<M>) {
    w.unsigned_integer(in);
  } else if constexpr (std::is_integral_v<M>) {
    w.signed_integer(in);
  } else if constexpr (std::is_same_v<M, double>) {
    w.number(in);
  } else if constexpr (std::is_same_v<M, float>) {
    w.number32(in);
  } else if constexpr (RawJson<M>) {
    w.raw(in);
  } else if constexpr (DeclaredRecord<M>) {
    write_record(describe_record(Tag<M>{}), &in, w);
  } else if constexpr (DeclaredUnion<M>) {
    write_union(describe_union(Tag<M>{}), &in, w);
  } else if constexpr (DeclaredEnum<M>) {
    write_enum(describe_enum(Tag<M>{}), static_cast<std::size_t>(in), w);
  } else {
    static_assert(sizeof(M) == 0,
                  "records: no writing rule for this member type (declare it or give a codec)");
  }
}

template <class A>
Record record_of() {
  return describe_record(Tag<A>{});
}
template <class U>
Union union_of() {
  return describe_union(Tag<U>{});
}
template <class E>
Enumeration enumeration_of() {
  return describe_enum(Tag<E>{});
}

template <class Codec>
concept DescribedCodec = requires {
  { Codec::type() } -> std::same_as<Type>;
};

template <class Codec, class M>
Type type_as() {
  if constexpr (kIsOptional<M>) {
    return Type{.kind = TypeKind::optional, .inner = &type_as<Codec, typename M::value_type>};
  } else if constexpr (kIsVector<M>) {
    return Type{.kind = TypeKind::list, .inner = &type_as<Codec, typename M::value_type>};
  } else if constexpr (kIsArray<M>) {
    return Type{.kind = TypeKind::array,
                .length = std::tuple_size_v<M>,
                .inner = &type_as<Codec, typename M::value_type>};
  } else if constexpr (kIsStringMap<M>) {
    return Type{.kind = TypeKind::map, .inner = &type_as<Codec, typename M::mapped_type>};
  } else if constexpr (!std::is_same_v<Codec, Auto>) {
    if constexpr (DescribedCodec<Codec>) {
      return Codec::type();
    } else {
      return Type{TypeKind::raw};
    }
  } else if constexpr (std::is_same_v<M, bool>) {
    return Type{TypeKind::boolean};
  } else if constexpr (std::is_same_v<M, std::string>) {
    return Type{TypeKind::string};
  } else if constexpr (std::is_same_v<M, std::nullptr_t>) {
    return Type{TypeKind::null};
  } else if constexpr (std::is_integral_v<M>) {
    return Type{.kind = std::is_signed_v<M> ? TypeKind::signed_integer : TypeKind::unsigned_integer,
                .bits = static_cast<std::uint8_t>(8 * sizeof(M))};
  } else if constexpr (std::is_floating_point_v<M>) {
    return Type{.kind = TypeKind::number, .bits = static_cast<std::uint8_t>(8 * sizeof(M))};
  } else if constexpr (RawJson<M>) {
    return Type{TypeKind::raw};
  } else if constexpr (DeclaredRecord<M>) {
    return Type{.kind = TypeKind::record, .record = &record_of<M>};
  } else if constexpr (DeclaredUnion<M>) {
    return Type{.kind = TypeKind::tagged_union, .tagged_union = &union_of<M>};
  } else if constexpr (DeclaredEnum<M>) {
    return Type{.kind = TypeKind::enumeration, .enumeration = &enumeration_of<M>};
  } else {
    static_assert(sizeof(M) == 0, "records: no type for this member type (declare it or give a codec)");
    return Type{};
  }
}

template <auto Member, class Codec>
bool read_member(void* record, const Cursor& value, ReadError& error) {
  using M = MemberOf<decltype(Member)>;
  return read_as<Codec>(value, static_cast<typename M::Class*>(record)->*Member, error);
}

template <auto Member, class Codec>
void write_member(const void* record, Writer& out) {
  using M = MemberOf<decltype(Member)>;
  write_as<Codec>(out, static_cast<const typename M::Class*>(record)->*Member);
}

template <auto Member>
bool member_is_none(const void* record) {
  using M = MemberOf<decltype(Member)>;
  return !(static_cast<const typename M::Class*>(record)->*Member).has_value();
}

template <auto Member, class Codec>
constexpr Field make_field(std::string_view key, Absent absent) {
  using M = MemberOf<decltype(Member)>;
  Field f;
  f.key = key;
  f.absent = absent;
  f.read = &read_member<Member, Codec>;
  f.write = &write_member<Member, Codec>;
  if constexpr (kIsOptional<typename M::Type>) f.is_none = &member_is_none<Member>;
  f.type = &type_as<Codec, typename M::Type>;
  return f;
}

template <class V, class A>
void* emplace_alternative(void* variant) {
  return &static_cast<V*>(variant)->template emplace<A>();
}

template <class V, class A>
const void* get_alternative(const void* variant) {
  return std::get_if<A>(static_cast<const V*>(variant));
}

template <class T, class Codec>
void write_erased(Writer& w, const void* in) {
  write_as<Codec>(w, *static_cast<const T*>(in));
}

}  // namespace detail

template <auto Member, class Codec = Auto>
constexpr Field field(std::string_view key) {
  return detail::make_field<Member, Codec>(key, Absent::use_default);
}

template <auto Member, class Codec = Auto>
constexpr Field required(std::string_view key) {
  return detail::make_field<Member, Codec>(key, Absent::required);
}

template <auto Member, class Codec = Auto>
constexpr Field omittable(std::string_view key) {
  return detail::make_field<Member, Codec>(key, Absent::omittable);
}

template <class V, class A>
constexpr Alternative alternative(std::string_view kind) {
  static_assert(detail::DeclaredRecord<A>, "records: an alternative must be a declared record");
  return Alternative{kind, &detail::record_of<A>, &detail::emplace_alternative<V, A>,
                     &detail::get_alternative<V, A>};
}

// The type of T (a declared record, or any supported kind) as written.
template <class T, class Codec = Auto>
Type type_of() {
  return detail::type_as<Codec, T>();
}

// ---- Reading -----------------------------------------------------------------------------------

// Reads T (a declared record, or any supported kind) from a viewed value.
template <class T, class Codec = Auto>
std::expected<T, ReadError> read_cursor(const Cursor& value) {
  T out{};
  ReadError error;
  if (!detail::read_as<Codec>(value, out, error)) return std::unexpected(std::move(error));
  return out;
}

// Reads T from a JSON value: members in key order, no positions on errors.
template <class T, class Codec = Auto>
std::expected<T, ReadError> read_value(const nlohmann::json& value) {
  return read_cursor<T, Codec>(Cursor(value));
}

// Reads T straight from JSON text: members in text order, a record key given twice fails, errors
// carry line and column.
template <class T, class Codec = Auto>
std::expected<T, ReadError> read_text(std::string_view text) {
  auto doc = TextDoc::parse(text);
  if (!doc) return std::unexpected(std::move(doc.error()));
  return read_cursor<T, Codec>(doc->root());
}

// ---- Writing -----------------------------------------------------------------------------------

// Writes T into any Writer (for codecs and composite documents).
template <class T, class Codec = Auto>
void write_to(Writer& out, const T& value) {
  detail::write_as<Codec>(out, value);
}

// Command-result form: compact, declared key order.
template <class T, class Codec = Auto>
std::string to_compact(const T& value) {
  return detail::write_text(false, &detail::write_erased<T, Codec>, &value);
}

// State-file form: pretty, two-space indent, declared key order.
template <class T, class Codec = Auto>
std::string to_pretty(const T& value) {
  return detail::write_text(true, &detail::write_erased<T, Codec>, &value);
}

// Event-payload form: a JSON value (its objects sorted by key).
template <class T, class Codec = Auto>
auto to_value(const T& value) {
  return detail::write_json_value(&detail::write_erased<T, Codec>, &value);
}

}  // namespace records
