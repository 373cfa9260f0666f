/*
 * Turns the members of a call's JSON body into typed C++ values, or into the single line of text
 * that rejects the call. The typed readers first fetch the raw value, through required where
 * absence or null is an error and through read_value_arg where it means none, then check the JSON
 * type and convert. read_args_record does the same for a whole described record, field by field,
 * and leaves the kinds it cannot check to the field's own reader. No reader answers the call
 * itself: the text travels back as the unexpected value.
 */
#include "commands/args.hpp"

#include <fmt/format.h>

#include <limits>

namespace commands {

using nlohmann::json;

// The key comes first in this text and the command second, the reverse of the parameters. Both are
// string views, so swapped arguments would still compile.
std::string missing_state_text(std::string_view command, std::string_view key) {
  return fmt::format("state `{}` is not available yet for command `{}`", key, command);
}
std::string missing_key_text(std::string_view command, std::string_view key) {
  return fmt::format("command `{}` is missing the required key `{}`", command, key);
}
// Key before command here too. A read_u8_arg of 300 under `n` for `c` gives: invalid argument `n`
// for command `c`: invalid value: 300, expected an unsigned 8-bit integer.
std::string invalid_arg_text(std::string_view command, std::string_view key, std::string_view message) {
  return fmt::format("invalid argument `{}` for command `{}`: {}", key, command, message);
}
std::string bytes_payload_text(std::string_view command, std::string_view key) {
  return fmt::format("command `{}` received a bytes payload where a value for the key `{}` was expected",
                     command, key);
}
std::string not_found_text(std::string_view command) {
  return fmt::format("command `{}` not found", command);
}

namespace {

// Both integer kinds share one word, so a caller never sees how the library stores the sign. The
// default covers the library's binary and discarded kinds.
const char* type_word(const json& v) {
  switch (v.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return "a boolean";
    case json::value_t::string:
      return "a string";
    case json::value_t::array:
      return "an array";
    case json::value_t::object:
      return "an object";
    case json::value_t::number_float:
      return "a floating-point number";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
      return "an integer";
    default:
      return "an unsupported value";
  }
}

// A number is quoted by value, since its type may be right and only its range or sign wrong. Other
// values are named by type alone, so a long string or object is not echoed into the error.
std::string expected_text(const json& got, std::string_view what) {
  if (got.is_number()) return fmt::format("invalid value: {}, expected {}", got.dump(), what);
  return fmt::format("invalid type: {}, expected {}", type_word(got), what);
}

// The present, non-null value under `key`; the missing-key text otherwise.
std::expected<json, ArgError> required(const Call& call, std::string_view key) {
  auto value = read_value_arg(call, key);
  // A bytes body is reported as such before the key is looked at.
  if (!value) return std::unexpected(value.error());
  // An absent key and an explicit null both arrive here as JSON null, so this one test refuses
  // both.
  if (value->is_null()) return std::unexpected(missing_key_text(call.command, key));
  return value;
}

}  // namespace

std::expected<std::shared_ptr<CoreApi>, ArgError> read_core_arg(const Call& call, const ManagedState& state) {
  auto core = state.core();
  // A null core becomes an error here, so callers may dereference a successful result without
  // another test.
  if (!core) return std::unexpected(missing_state_text(call.command, "core"));
  return core;
}

std::expected<json, ArgError> read_value_arg(const Call& call, std::string_view key) {
  const json* body = std::get_if<json>(&call.body);
  // get_if yields null when the body holds something other than JSON; no key can be looked up
  // then, which is an error even for optional arguments.
  if (!body) return std::unexpected(bytes_payload_text(call.command, key));
  // JSON that is no object, such as null or an array, counts as an object without keys: optional
  // readers see none, required ones the missing-key text.
  if (!body->is_object()) return json();
  auto it = body->find(key);
  // The value is copied out, so the result does not depend on the call's body staying alive.
  return it == body->end() ? json() : *it;
}

std::expected<std::string, ArgError> read_string_command_arg(const Call& call, std::string_view key) {
  auto v = required(call, key);
  if (!v) return std::unexpected(v.error());
  if (!v->is_string())
    return std::unexpected(invalid_arg_text(call.command, key, expected_text(*v, "a string")));
  return v->get<std::string>();
}

std::expected<std::optional<std::string>, ArgError> read_optional_string_arg(const Call& call,
                                                                             std::string_view key) {
  auto v = read_value_arg(call, key);
  if (!v) return std::unexpected(v.error());
  // Null is tested before the type; otherwise an explicit null would be refused as "invalid type:
  // null".
  if (v->is_null()) return std::optional<std::string>();
  if (!v->is_string())
    return std::unexpected(invalid_arg_text(call.command, key, expected_text(*v, "a string")));
  return std::optional<std::string>(v->get<std::string>());
}

std::expected<bool, ArgError> read_bool_arg(const Call& call, std::string_view key) {
  auto v = required(call, key);
  if (!v) return std::unexpected(v.error());
  // There is no coercion: 1 and "true" are refused, only JSON true and false pass.
  if (!v->is_boolean())
    return std::unexpected(invalid_arg_text(call.command, key, expected_text(*v, "a boolean")));
  return v->get<bool>();
}

namespace {

// A JSON number without fraction, not negative, at most `max`; otherwise the invalid text.
std::expected<std::uint64_t, ArgError> unsigned_of(const Call& call, std::string_view key, const json& v,
                                                   std::uint64_t max, std::string_view what) {
  // A value built in code may hold a non-negative count as a signed integer.
  const bool whole = v.is_number_unsigned() || (v.is_number_integer() && v.get<std::int64_t>() >= 0);
  // The whole test must come first: the conversion would cut 2.5 down to 2 and let it pass. With a
  // maximum of 255, 255 is accepted while 256, -1 and 2.0 are not.
  if (whole && v.get<std::uint64_t>() <= max) return v.get<std::uint64_t>();
  return std::unexpected(invalid_arg_text(call.command, key, expected_text(v, what)));
}

constexpr std::string_view kU32 = "an unsigned 32-bit integer";

}  // namespace

std::expected<std::uint32_t, ArgError> read_u32_arg(const Call& call, std::string_view key) {
  auto v = required(call, key);
  if (!v) return std::unexpected(v.error());
  auto n = unsigned_of(call, key, *v, std::numeric_limits<std::uint32_t>::max(), kU32);
  if (!n) return std::unexpected(n.error());
  // The cast loses nothing, because unsigned_of has already refused values above the 32-bit
  // maximum.
  return static_cast<std::uint32_t>(*n);
}

std::expected<std::optional<std::uint32_t>, ArgError> read_optional_u32_arg(const Call& call,
                                                                            std::string_view key) {
  auto v = read_value_arg(call, key);
  if (!v) return std::unexpected(v.error());
  if (v->is_null()) return std::optional<std::uint32_t>();
  auto n = unsigned_of(call, key, *v, std::numeric_limits<std::uint32_t>::max(), kU32);
  if (!n) return std::unexpected(n.error());
  return std::optional<std::uint32_t>(static_cast<std::uint32_t>(*n));
}

std::expected<std::uint8_t, ArgError> read_u8_arg(const Call& call, std::string_view key) {
  auto v = required(call, key);
  if (!v) return std::unexpected(v.error());
  // The limit is the target type's own, so 256 is an error and does not wrap to 0.
  auto n = unsigned_of(call, key, *v, std::numeric_limits<std::uint8_t>::max(), "an unsigned 8-bit integer");
  if (!n) return std::unexpected(n.error());
  return static_cast<std::uint8_t>(*n);
}

std::expected<std::optional<std::uint16_t>, ArgError> read_optional_u16_arg(const Call& call,
                                                                            std::string_view key) {
  auto v = read_value_arg(call, key);
  if (!v) return std::unexpected(v.error());
  if (v->is_null()) return std::optional<std::uint16_t>();
  auto n =
      unsigned_of(call, key, *v, std::numeric_limits<std::uint16_t>::max(), "an unsigned 16-bit integer");
  if (!n) return std::unexpected(n.error());
  return std::optional<std::uint16_t>(static_cast<std::uint16_t>(*n));
}

std::expected<double, ArgError> read_f64_arg(const Call& call, std::string_view key) {
  auto v = required(call, key);
  if (!v) return std::unexpected(v.error());
  // Integers count as numbers too: 5 reads as 5.0, and integers beyond 2^53 may be rounded.
  if (!v->is_number())
    return std::unexpected(invalid_arg_text(call.command, key, expected_text(*v, "a number")));
  return v->get<double>();
}

std::expected<std::optional<double>, ArgError> read_optional_f64_arg(const Call& call, std::string_view key) {
  auto v = read_value_arg(call, key);
  if (!v) return std::unexpected(v.error());
  if (v->is_null()) return std::optional<double>();
  if (!v->is_number())
    return std::unexpected(invalid_arg_text(call.command, key, expected_text(*v, "a number")));
  return std::optional<double>(v->get<double>());
}

std::expected<std::optional<bool>, ArgError> read_optional_bool_arg(const Call& call, std::string_view key) {
  auto v = read_value_arg(call, key);
  if (!v) return std::unexpected(v.error());
  if (v->is_null()) return std::optional<bool>();
  // Keeps three outcomes apart: none, true and false. The caller decides what none stands for.
  if (!v->is_boolean())
    return std::unexpected(invalid_arg_text(call.command, key, expected_text(*v, "a boolean")));
  return std::optional<bool>(v->get<bool>());
}

std::expected<std::vector<std::string>, ArgError> read_string_list_arg(const Call& call,
                                                                       std::string_view key) {
  auto v = required(call, key);
  if (!v) return std::unexpected(v.error());
  if (!v->is_array())
    return std::unexpected(invalid_arg_text(call.command, key, expected_text(*v, "a sequence")));
  std::vector<std::string> out;
  out.reserve(v->size());
  for (const json& item : *v) {
    // One item that is not a string refuses the whole list; the text names the key but not the
    // item's position. An empty array is valid and gives an empty list.
    if (!item.is_string())
      return std::unexpected(invalid_arg_text(call.command, key, expected_text(item, "a string")));
    out.push_back(item.get<std::string>());
  }
  return out;
}

std::expected<json, ArgError> read_present_value_arg(const Call& call, std::string_view key) {
  const json* body = std::get_if<json>(&call.body);
  if (!body) return std::unexpected(bytes_payload_text(call.command, key));
  // Presence is tested with contains, not by comparing with null, so that an explicit null gets
  // through as a value.
  if (!body->is_object() || !body->contains(key)) return std::unexpected(missing_key_text(call.command, key));
  return body->at(key);
}

namespace {

// The value checked against its type in the readers' wording; the empty text when it fits, or
// when its kind is one the records reader checks itself.
std::string type_fault(const json& v, const records::Type& type) {
  using K = records::TypeKind;
  switch (type.kind) {
    case K::boolean:
      return v.is_boolean() ? "" : expected_text(v, "a boolean");
    case K::string:
      return v.is_string() ? "" : expected_text(v, "a string");
    case K::number:
      return v.is_number() ? "" : expected_text(v, "a number");
    case K::unsigned_integer: {
      // Shifting a 64-bit one by 64 is undefined, hence the separate case. For 8 bits the result
      // is 256 - 1 = 255.
      const std::uint64_t max =
          type.bits >= 64 ? std::numeric_limits<std::uint64_t>::max() : (std::uint64_t{1} << type.bits) - 1;
      // The same rule as in unsigned_of, so a record field and a single argument accept the same
      // integers.
      const bool whole = v.is_number_unsigned() || (v.is_number_integer() && v.get<std::int64_t>() >= 0);
      if (whole && v.get<std::uint64_t>() <= max) return "";
      return expected_text(v, fmt::format("an unsigned {}-bit integer", type.bits));
    }
    case K::list: {
      if (!v.is_array()) return expected_text(v, "a sequence");
      const records::Type item = type.inner();
      for (const json& element : v) {
        // The recursion also handles lists of lists; the first faulty element ends the check and
        // its text stands for the whole list.
        if (std::string fault = type_fault(element, item); !fault.empty()) return fault;
      }
      return "";
    }
    default:
      return "";
  }
}

}  // namespace

// Stops at the first failing field, by which time earlier fields are already written to `out`.
// read_args drops that partly filled object; a direct caller must not use it after an error.
std::expected<void, ArgError> read_args_record(const Call& call, const records::Record& args, void* out) {
  for (const records::Field& field : args.fields) {
    const records::Type type = field.type();
    const bool optional = type.kind == records::TypeKind::optional;
    const records::Type inner = optional ? type.inner() : type;
    // Skipped before the body is touched, so even a bytes body causes no error for such a field,
    // and its member in `out` stays as it was.
    if (optional && inner.kind == records::TypeKind::raw && field.absent != records::Absent::required)
      continue;
    // Only an optional field whose key is declared required needs the presence test; for other
    // fields null and absent are treated alike below.
    std::expected<json, ArgError> value = field.absent == records::Absent::required && optional
                                              ? read_present_value_arg(call, field.key)
                                              : read_value_arg(call, field.key);
    if (!value) return std::unexpected(value.error());
    if (value->is_null()) {
      if (!optional) return std::unexpected(missing_key_text(call.command, field.key));
      // None is expressed by not writing: the member keeps the value `out` came with, which
      // read_args value-initializes.
      continue;
    }
    // Runs before the field's own reader so that plain type errors get the same wording as in the
    // single-argument readers.
    if (std::string fault = type_fault(*value, inner); !fault.empty())
      return std::unexpected(invalid_arg_text(call.command, field.key, fault));
    records::ReadError error;
    // The cursor refers to the local `value`, which lives until the end of this pass.
    if (!field.read(out, records::Cursor(*value), error))
      return std::unexpected(invalid_arg_text(call.command, field.key, error.description));
  }
  return {};
}

// Gives other files access to the file-local required, with the same errors.
std::expected<json, ArgError> read_required_value_arg(const Call& call, std::string_view key) {
  return required(call, key);
}

}  // namespace commands
