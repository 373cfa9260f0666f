/*
 * Checks how show ids are read from JSON, first as lone values and then as fields of a record. One
 * loop runs read_show_id over a table that pairs each input with the text it must give. The second
 * test reads a small record through from_value and writes it back, so an id that came in as text
 * must leave as a number.
 */
#include "bundle/show_id.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace bundle {
namespace {

// The outcome of reading `text` (parsed into a JSON value first) as T: the record's compact form,
// or "error: " and the error's message.
template <class T>
std::string from_value(std::string_view text) {
  auto read = records::read_value<T>(nlohmann::json::parse(text));
  if (!read) return "error: " + read.error().message();
  return records::to_compact(*read);
}

// outcome is either the id in decimal or the error's message, so accepted and refused inputs share
// one comparison.
struct ShowIdCase {
  const char* input;  // JSON text of the value
  const char* outcome;
};

// A refused text gives "must be a u32" even when it is merely too large, as "4294967296" is; "out
// of range" is kept for JSON numbers. 7.0 is refused although its value is whole, because the
// parser stores it as a floating-point number.
const ShowIdCase kShowIds[] = {
    {R"("7")", "7"},
    {R"("+7")", "7"},
    {R"("0x7")", "7"},
    {R"("0X07")", "7"},
    {R"("0x+7")", "7"},
    {R"(" 7 ")", "7"},
    {"\"\\t7\\u00a0\\u3000\"", "7"},  // Unicode white space around it
    {R"("0xFFFFFFFF")", "4294967295"},
    {R"("4294967295")", "4294967295"},
    {"7", "7"},
    {"4294967295", "4294967295"},
    {"0", "0"},
    {R"("4294967296")", "show_id must be a u32"},
    {R"("-1")", "show_id must be a u32"},
    {R"("0x")", "show_id must be a u32"},
    {R"("")", "show_id must be a u32"},
    {R"("+")", "show_id must be a u32"},
    {R"("7a")", "show_id must be a u32"},
    {R"("0x1G")", "show_id must be a u32"},
    {R"("7 8")", "show_id must be a u32"},
    {R"("++7")", "show_id must be a u32"},
    {"4294967296", "show_id out of range"},
    {"7.0", "show_id out of range"},
    {"7.5", "show_id out of range"},
    {"-1", "show_id out of range"},
    {"true", "show_id must be a u32"},
    {"null", "show_id must be a u32"},
    {"[7]", "show_id must be a u32"},
    {R"({"id":7})", "show_id must be a u32"},
};

TEST(ShowId, ReadsNumbersAndDecimalOrHexTexts) {
  for (const ShowIdCase& c : kShowIds) {
    const auto value = nlohmann::json::parse(c.input);
    auto id = read_show_id(records::Cursor(value));
    const std::string got = id ? std::to_string(*id) : id.error().message();
    EXPECT_EQ(got, c.outcome) << c.input;
  }
}

struct Cue {
  std::uint32_t show_id = 0;
  std::optional<std::uint32_t> next;
};
inline records::Record describe_record(records::Tag<Cue>) {
  // This order is also the key order of the expected texts: show_id comes before next, not sorted.
  static constexpr records::Field kFields[] = {records::required<&Cue::show_id, LenientShowId>("show_id"),
                                               records::field<&Cue::next, LenientShowId>("next")};
  return {"Cue", kFields};
}

TEST(ShowId, AsAFieldCodecWritesANumber) {
  EXPECT_EQ(from_value<Cue>(R"({"show_id":"0x10","next":null})"), R"({"show_id":16,"next":null})");
  EXPECT_EQ(from_value<Cue>(R"({"show_id":3,"next":" 9 "})"), R"({"show_id":3,"next":9})");
  EXPECT_EQ(from_value<Cue>(R"({"show_id":"abc"})"), "error: show_id must be a u32");
}

}  // namespace
}  // namespace bundle
