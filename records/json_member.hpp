// One member of a parsed JSON object, looked up without the exceptions of `at` and without the
// insertion of `operator[]`.
#pragma once

#include <nlohmann/json.hpp>

#include <string_view>

namespace records {

// The member `key` of `value`, or null when `value` is not an object or has no such member.
inline const nlohmann::json* json_member(const nlohmann::json& value, std::string_view key) {
  if (!value.is_object()) return nullptr;
  const auto it = value.find(key);
  return it == value.end() ? nullptr : &*it;
}

}  // namespace records
