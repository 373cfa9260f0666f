// Tagged unions: the kind key first on writing, anywhere on reading, missing and repeated kind
// keys, unknown kinds, and the array form with the kind word first.
#include <string>
#include <variant>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "records/record.hpp"
#include "records/tests/sample_records.hpp"

namespace records::sample {
namespace {

// Reads commands from JSON and writes them back compactly, so one string shows both which
// alternative was chosen and what its fields hold. Each table input takes two paths, straight from
// text and through a parsed nlohmann value. Errors on the text path end in a position, which the
// value path cannot give. The paths also part on repeated keys, since the parsed value has already
// dropped the earlier one. Writing, and unions inside a list, are tested separately.
std::string from_text(std::string_view text) {
  auto read = read_text<Command>(text);
  return read ? to_compact(*read) : "error: " + read.error().message();
}

std::string from_value(std::string_view text) {
  // nlohmann's parse throws on malformed text, so the inputs must be valid JSON. A mismatch with
  // the union comes back as an error value instead.
  auto read = read_value<Command>(nlohmann::json::parse(text));
  return read ? to_compact(*read) : "error: " + read.error().message();
}

TEST(RecordUnion, WrittenWithTheKindFirst) {
  EXPECT_EQ(to_compact(Command{Go{}}), R"({"cmd":"go"})");
  EXPECT_EQ(to_compact(Command{Blackout{true}}), R"({"cmd":"blackout","on":true})");
  // An empty note is still written, as null, because its field is not declared as omitted.
  EXPECT_EQ(to_compact(Command{Brightness{1.0, std::nullopt}}),
            R"({"cmd":"brightness","value":1.0,"note":null})");
  // Keys are sorted in a value: cmd leads here because it sorts before note and value, not because
  // it is the kind key.
  EXPECT_EQ(dump_compact(to_value(Command{Brightness{0.5, "dim"}})),
            R"({"cmd":"brightness","note":"dim","value":0.5})");
  EXPECT_EQ(
      to_pretty(Batch{{Go{}, Blackout{false}}}),
      "{\n  \"commands\": [\n    {\n      \"cmd\": \"go\"\n    },\n    {\n      \"cmd\": \"blackout\",\n"
      "      \"on\": false\n    }\n  ]\n}");
}

struct UnionCase {
  const char* input;
  const char* text_outcome;   // read straight from text
  const char* value_outcome;  // read from the parsed value (null: same as text, without position)
};

// In an object the kind may follow the fields, and unknown keys are skipped: `on` beside go
// changes nothing. In an array the kind comes first and is not counted in the lengths, so ["go",1]
// has length 1 where nothing may follow, and ["blackout"] has length 0 where 1 is needed. Kind
// words match by exact case, which makes Go unknown. A second `cmd`, at columns 13 to 17, fails
// from text at column 17.
const UnionCase kUnionCases[] = {
    {R"({"on":true,"cmd":"blackout"})", R"({"cmd":"blackout","on":true})", nullptr},
    {R"({"cmd":"go","on":true})", R"({"cmd":"go"})", nullptr},
    {R"({"cmd":"brightness","value":1})", R"({"cmd":"brightness","value":1.0,"note":null})", nullptr},
    {R"({"cmd":"blackout"})", "error: missing field `on` at line 1 column 18", "error: missing field `on`"},
    {R"({"cmd":"brightness","value":"1"})",
     R"(error: invalid type: string "1", expected f64 at line 1 column 31)",
     R"(error: invalid type: string "1", expected f64)"},
    {R"({"cmd":"Go"})",
     "error: unknown variant `Go`, expected one of `go`, `blackout`, `brightness` at line 1 column 11",
     "error: unknown variant `Go`, expected one of `go`, `blackout`, `brightness`"},
    {R"({"on":true})", "error: missing field `cmd` at line 1 column 11", "error: missing field `cmd`"},
    {R"({"cmd":"go","cmd":"go"})", "error: duplicate field `cmd` at line 1 column 17", R"({"cmd":"go"})"},
    {R"({"cmd":"blackout","on":true,"on":false})", "error: duplicate field `on` at line 1 column 32",
     R"({"cmd":"blackout","on":false})"},
    {R"({"cmd":1})", "error: invalid type: integer `1`, expected variant identifier at line 1 column 8",
     "error: invalid type: integer `1`, expected variant identifier"},
    {R"("go")",
     R"(error: invalid type: string "go", expected internally tagged enum Command at line 1 column 4)",
     R"(error: invalid type: string "go", expected internally tagged enum Command)"},
    {R"(["go"])", R"({"cmd":"go"})", nullptr},
    {R"(["blackout",true])", R"({"cmd":"blackout","on":true})", nullptr},
    {R"(["go",1])", "error: invalid length 1, expected fewer elements in array at line 1 column 8",
     "error: invalid length 1, expected fewer elements in array"},
    {R"(["blackout"])",
     "error: invalid length 0, expected struct variant Command::Blackout with 1 element at line 1 column 12",
     "error: invalid length 0, expected struct variant Command::Blackout with 1 element"},
    {"[]", "error: missing field `cmd` at line 1 column 2", "error: missing field `cmd`"},
};

TEST(RecordUnion, ReadingRules) {
  for (const UnionCase& c : kUnionCases) {
    EXPECT_EQ(from_text(c.input), c.text_outcome) << c.input;
    std::string value_outcome = c.value_outcome ? c.value_outcome : c.text_outcome;
    EXPECT_EQ(from_value(c.input), value_outcome) << c.input;
  }
}

TEST(RecordUnion, InsideRecordsAndLists) {
  // The first element uses the array form and the second an object with its kind last, so one list
  // may mix both forms.
  auto read = read_text<Batch>(R"({"commands":[["go"],{"value":0.25,"cmd":"brightness"}]})");
  ASSERT_TRUE(read.has_value()) << read.error().message();
  ASSERT_EQ(read->commands.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<Go>(read->commands[0]));
  // std::get throws if another alternative is held. 0.25 has an exact binary form, so plain
  // equality is enough.
  EXPECT_EQ(std::get<Brightness>(read->commands[1]).value, 0.25);
}

}  // namespace
}  // namespace records::sample
