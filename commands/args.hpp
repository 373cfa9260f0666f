// Reading a command's arguments from its call. Every reader stops the command at the first
// missing or mistyped argument with the shell's own text (a JSON string), before the operation
// runs. Optional arguments that are absent or null read as none.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/call.hpp"
#include "records/record.hpp"

namespace commands {

// The rejection value of an argument error: a plain text.
using ArgError = std::string;

// Answers `call` with an argument error.
inline void reject_arg(Call& call, const ArgError& error) {
  call.answer->reject(error);
}

std::string missing_state_text(std::string_view command, std::string_view key);
std::string missing_key_text(std::string_view command, std::string_view key);
std::string invalid_arg_text(std::string_view command, std::string_view key, std::string_view message);
std::string bytes_payload_text(std::string_view command, std::string_view key);
std::string not_found_text(std::string_view command);

// The `core` argument from the managed state.
std::expected<std::shared_ptr<CoreApi>, ArgError> read_core_arg(const Call& call, const ManagedState& state);

// The JSON value under `key` (null when absent), or the bytes-payload error.
std::expected<nlohmann::json, ArgError> read_value_arg(const Call& call, std::string_view key);

std::expected<std::string, ArgError> read_string_command_arg(const Call& call, std::string_view key);
std::expected<std::optional<std::string>, ArgError> read_optional_string_arg(const Call& call,
                                                                             std::string_view key);
std::expected<bool, ArgError> read_bool_arg(const Call& call, std::string_view key);
// Integers must be JSON numbers without fraction that fit the width and sign.
std::expected<std::uint32_t, ArgError> read_u32_arg(const Call& call, std::string_view key);
std::expected<std::optional<std::uint32_t>, ArgError> read_optional_u32_arg(const Call& call,
                                                                            std::string_view key);
std::expected<std::uint8_t, ArgError> read_u8_arg(const Call& call, std::string_view key);
std::expected<std::optional<std::uint16_t>, ArgError> read_optional_u16_arg(const Call& call,
                                                                            std::string_view key);
std::expected<double, ArgError> read_f64_arg(const Call& call, std::string_view key);
std::expected<std::optional<double>, ArgError> read_optional_f64_arg(const Call& call, std::string_view key);
std::expected<std::optional<bool>, ArgError> read_optional_bool_arg(const Call& call, std::string_view key);
// A JSON array of strings.
std::expected<std::vector<std::string>, ArgError> read_string_list_arg(const Call& call,
                                                                       std::string_view key);
// Any JSON value, null included, under a key that must be present.
std::expected<nlohmann::json, ArgError> read_present_value_arg(const Call& call, std::string_view key);
// Any JSON value that is present and not null (records read later by their own readers).
std::expected<nlohmann::json, ArgError> read_required_value_arg(const Call& call, std::string_view key);

// Reads a command's argument record (keys in declared order) into `out`, an object of the record's
// type, with the texts above: a member that is not optional is required (absent or null: the
// missing-key text); an optional one may be absent or null, unless its key is declared
// `required`, which makes the key itself required (null is then none). A key that takes any value
// or none is taken as given, without a look at the body.
std::expected<void, ArgError> read_args_record(const Call& call, const records::Record& args, void* out);

template <class Args>
std::expected<Args, ArgError> read_args(const Call& call) {
  Args out{};
  if (auto read = read_args_record(call, describe_record(records::Tag<Args>{}), &out); !read)
    return std::unexpected(std::move(read.error()));
  return out;
}

}  // namespace commands
