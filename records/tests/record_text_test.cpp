// Reading straight from JSON text: text order, repeated keys, what may follow the value, nesting
// depth, and the line and column on every error. Also parse_json, the depth-limited value parser.
#include <string>
#include <string_view>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "records/record.hpp"
#include "records/tests/sample_records.hpp"

namespace records::sample {
namespace {

// Runs rows of JSON text through the text readers and compares one string per row: the compact
// form of the record that was read, or "error: " and the message. Because both outcomes share one
// string, a row pins values, defaults, wording and position alike. Readers are held as function
// pointers, so several record types share one table. Further tests set reading from text beside
// reading from a parsed value, and drive the depth-limited value parser and a moved document
// directly.
template <class T>
std::string from_text(std::string_view text) {
  auto read = read_text<T>(text);
  if (!read) return "error: " + read.error().message();
  return to_compact(*read);
}

// The innermost pair is an empty array, so the depth counts levels: 2 gives [[]]. A depth of 0
// gives empty text, which is not valid JSON.
std::string nested_arrays(std::size_t depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

struct TextCase {
  const char* what;
  std::string (*reader)(std::string_view);
  std::string input;
  std::string outcome;
};

const TextCase kTextCases[] = {
    {"a record key given twice fails", from_text<Output>, R"({"kind":"artnet","kind":"sacn"})",
     "error: duplicate field `kind` at line 1 column 23"},
    {"an unknown key given twice is skipped", from_text<Output>, R"({"kind":"a","x":1,"x":2})",
     R"({"kind":"a","host":"","universe":0,"priority":null,"multicast":null})"},
    {"a key twice inside a raw value keeps the later", from_text<DeviceInfo>, R"({"hw":{"a":1,"a":2}})",
     R"({"mac":"","name":"","fw":"","fw_build":"","hw":{"a":2},"board":"","profile_id":"","pixel_count":0,)"
     R"("led":null,"show":null,"storage":null,"battery":null,"rssi":null,"ip":null,"uptime_s":0,"sync":null,)"
     R"("security":null})"},
    {"text order decides which error is met first", from_text<DeviceInfo>, R"({"name":true,"fw":5})",
     "error: invalid type: boolean `true`, expected a string at line 1 column 12"},
    {"white space around the value", from_text<Curve>, " \n\t{\"points\":[]}\r\n ", R"({"points":[]})"},
    {"anything after the value fails", from_text<Curve>, R"({"points":[]} x)",
     "error: syntax error while parsing value - invalid literal; last read: '\"points\":[]} x'; expected end "
     "of input at line 1 "
     "column 15"},
    {"a second value after the first fails", from_text<Curve>, R"({"points":[]}{})",
     "error: syntax error while parsing value - unexpected '{'; expected end of input at line 1 column 14"},
    {"line and column of a value", from_text<Output>, "{\n  \"kind\": 5\n}",
     "error: invalid type: integer `5`, expected a string at line 2 column 11"},
    {"line and column of a number followed by more text", from_text<Output>,
     "{\"kind\":\"k\",\n\"universe\":70000 }",
     "error: invalid value: integer `70000`, expected u16 at line 2 column 16"},
    {"missing field at the object's end", from_text<Section>, "{\n  \"enabled\": true\n}",
     "error: missing field `output` at line 3 column 1"},
    {"nesting at the limit reads", from_text<DeviceInfo>,
     "[\"m\",\"n\",\"f\",\"b\"," + nested_arrays(126) + "]",
     from_text<DeviceInfo>("[\"m\",\"n\",\"f\",\"b\"," + nested_arrays(126) + "]")},
    {"nesting past the limit fails", from_text<DeviceInfo>, "{\"hw\":" + nested_arrays(127) + "}",
     "error: recursion limit exceeded at line 1 column 133"},
    {"empty text", from_text<Curve>, "",
     "error: syntax error while parsing value - unexpected end of input; expected '[', '{', or a literal at "
     "line 1 "
     "column 0"},
    {"ill-formed UTF-8 in a string", from_text<Output>, "{\"kind\":\"\xFF\"}",
     "error: syntax error while parsing value - invalid string: ill-formed UTF-8 byte; last read: '\"\xFF' "
     "at line 1 "
     "column 10"},
};

TEST(RecordText, RulesAndPositions) {
  for (const TextCase& c : kTextCases) {
    EXPECT_EQ(c.reader(c.input), c.outcome) << c.what;
  }
}

// The table's row for this depth takes its expected text from the same read, so success and the
// value itself are asserted here on their own.
TEST(RecordText, NestingAtTheLimitReadsItsValue) {
  // 127 levels in all: the record's array is the first.
  auto read = read_text<DeviceInfo>("[\"m\",\"n\",\"f\",\"b\"," + nested_arrays(126) + "]");
  ASSERT_TRUE(read.has_value()) << read.error().message();
  // hw is the fifth declared field and takes the fifth array element. Its 126 opening and 126
  // closing brackets make 252 characters.
  EXPECT_EQ(read->hw.dump().size(), 2 * 126u);
}

TEST(RecordText, SameRecordFromTextAndFromValue) {
  const std::string text = to_pretty(make_entry(7));
  auto from_text_read = read_text<Entry>(text);
  // nlohmann's object keeps its keys sorted, so this read meets them in another order than the
  // text has, and must still give an equal record.
  auto from_value_read = read_value<Entry>(nlohmann::json::parse(text));
  ASSERT_TRUE(from_text_read.has_value());
  ASSERT_TRUE(from_value_read.has_value());
  EXPECT_EQ(*from_text_read, make_entry(7));
  EXPECT_EQ(*from_value_read, make_entry(7));
}

TEST(RecordText, ListsOfRecordsFromText) {
  const std::vector<Entry> entries = {make_entry(1), make_entry(2), make_entry(3)};
  auto read = read_text<std::vector<Entry>>(to_pretty(entries));
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(*read, entries);
  auto bad = read_text<std::vector<Entry>>("[\n" + to_compact(make_entry(1)) + ",\n{\"id\":\"x\"}\n]");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message(), "missing field `name` at line 3 column 10");
}

struct ParseCase {
  std::string input;
  std::string outcome;  // the value's compact form, or "error: " and the message
};

const ParseCase kParses[] = {
    {R"({"b":1,"a":[true,null,"x"],"b":2})", R"({"a":[true,null,"x"],"b":2})"},
    {" 3.5 ", "3.5"},
    {"[1] 2",
     "error: syntax error while parsing value - unexpected number literal; expected end of input at line 1 "
     "column 5"},
    {nested_arrays(127), nested_arrays(127)},
    {nested_arrays(128), "error: recursion limit exceeded at line 1 column 128"},
    {"{\"a\":\n1e400}", "error: number overflow parsing '1e400' at line 2 column 5"},
};

TEST(RecordText, ParseJson) {
  for (const ParseCase& c : kParses) {
    auto parsed = parse_json(c.input);
    const std::string got = parsed ? dump_compact(*parsed) : "error: " + parsed.error().message();
    // The cut keeps the nesting inputs, 254 and 256 characters long, from flooding a failure
    // message.
    EXPECT_EQ(got, c.outcome) << c.input.substr(0, 40);
  }
}

TEST(RecordText, DocumentCursorsSurviveAMove) {
  auto doc = TextDoc::parse(R"({"points":[{"t":1,"v":2}]})");
  ASSERT_TRUE(doc.has_value());
  TextDoc moved = std::move(*doc);
  // The root is taken after the move, so the cursor comes from the new owner; `doc` is not used
  // again.
  auto read = read_cursor<Curve>(moved.root());
  ASSERT_TRUE(read.has_value());
  ASSERT_EQ(read->points.size(), 1u);
  EXPECT_EQ(read->points[0].v, 2.0);
}

}  // namespace
}  // namespace records::sample
