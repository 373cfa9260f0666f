/*
 * Decides whether a device profile has to be sent again, testing simple facts first and whole JSON
 * documents last. profile_differs checks the wanted id, then the pixel count that
 * profile_pixel_count finds, then the held document through json_equal. json_equal walks arrays
 * and objects recursively and leaves pairs of numbers to same_number. An id or count that is
 * absent or of the wrong type in the wanted profile settles nothing, and the next test decides.
 */
#include "propapi/profile_compare.hpp"

#include <nlohmann/json.hpp>

#include "records/json_member.hpp"

namespace propapi {

namespace {

using Json = nlohmann::json;

std::optional<std::uint64_t> count_of(const Json* value) {
  if (value == nullptr || !value->is_number_integer()) return std::nullopt;
  // The unsigned test comes first because a parsed value above 2^63-1 would turn negative when
  // read as int64. A signed 5 made in code passes; -5 gives none.
  if (!value->is_number_unsigned() && value->get<std::int64_t>() < 0) return std::nullopt;
  return value->get<std::uint64_t>();
}

// Integers made in code are signed even when not negative; parsed ones are unsigned.
bool same_number(const Json& a, const Json& b) {
  if (a.is_number_float() || b.is_number_float()) {
    return a.is_number_float() && b.is_number_float() && a.get<double>() == b.get<double>();
  }
  const bool a_negative = a.is_number_integer() && !a.is_number_unsigned() && a.get<std::int64_t>() < 0;
  const bool b_negative = b.is_number_integer() && !b.is_number_unsigned() && b.get<std::int64_t>() < 0;
  if (a_negative != b_negative) return false;
  if (a_negative) return a.get<std::int64_t>() == b.get<std::int64_t>();
  return a.get<std::uint64_t>() == b.get<std::uint64_t>();
}

}  // namespace

bool json_equal(const Json& a, const Json& b) {
  // Numbers are handled before the type comparison because a signed 5 and an unsigned 5 have
  // different JSON types yet must be equal.
  if (a.is_number() && b.is_number()) return same_number(a, b);
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    case Json::value_t::array: {
      if (a.size() != b.size()) return false;
      for (std::size_t i = 0; i < a.size(); ++i) {
        if (!json_equal(a[i], b[i])) return false;
      }
      return true;
    }
    case Json::value_t::object: {
      if (a.size() != b.size()) return false;
      for (auto it = a.begin(); it != a.end(); ++it) {
        const auto other = b.find(it.key());
        if (other == b.end() || !json_equal(*it, *other)) return false;
      }
      return true;
    }
    default:
      return a == b;  // same kind: null, booleans, texts byte for byte, numbers by value
  }
}

std::optional<std::uint64_t> profile_pixel_count(const Json& profile) {
  if (const Json* pixels = records::json_member(profile, "pixels")) {
    if (auto n = count_of(records::json_member(*pixels, "count"))) return n;
  }
  if (auto n = count_of(records::json_member(profile, "pixelCount"))) return n;
  const Json* strips = records::json_member(profile, "strips");
  if (strips == nullptr || !strips->is_array()) return std::nullopt;
  std::uint64_t sum = 0;
  // A strip without a usable count adds 0: counts 10, "x" and 20 give 30.
  for (const Json& strip : *strips) sum += count_of(records::json_member(strip, "count")).value_or(0);
  if (sum > 0) return sum;
  return std::nullopt;
}

bool profile_differs(std::string_view info_profile_id, std::uint32_t info_pixel_count, const Json* current,
                     const Json& wanted) {
  if (const Json* id = records::json_member(wanted, "id"); id != nullptr && id->is_string()) {
    const auto& text = id->get_ref<const std::string&>();
    if (!text.empty() && text != info_profile_id) return true;
  }
  if (auto n = profile_pixel_count(wanted); n && *n != info_pixel_count) return true;
  const Json* wanted_pixels = records::json_member(wanted, "pixels");
  // Reached when neither id nor count showed a difference; with no document to compare, a wanted
  // `pixels` is reason enough to send.
  if (current == nullptr) return wanted_pixels != nullptr;
  // When the held profile says `builtin: true`, just `pixels` is compared, so a difference in
  // other members does not cause a resend.
  if (const Json* builtin = records::json_member(*current, "builtin");
      builtin != nullptr && builtin->is_boolean() && builtin->get<bool>()) {
    const Json* current_pixels = records::json_member(*current, "pixels");
    if (current_pixels == nullptr) return wanted_pixels != nullptr;
    if (wanted_pixels == nullptr) return false;
    return !json_equal(*current_pixels, *wanted_pixels);
  }
  return !json_equal(*current, wanted);
}

}  // namespace propapi
