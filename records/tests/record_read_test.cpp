// Reading records from JSON values: the forms a record may take, absent keys, and the exact error
// texts, as a table of inputs and outcomes.
#include <string>
#include <string_view>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "records/record.hpp"
#include "records/tests/sample_records.hpp"

namespace records::sample {
namespace {

// The outcome of reading `text` (parsed into a JSON value first) as T: the record's compact form,
// or "error: " and the error's message.
template <class T>
std::string from_value(std::string_view text) {
  // The parser throws on malformed text, so an input must be valid JSON even where the case is
  // about a bad body; that one is passed as a JSON string. Parsing also settles two things before
  // the reader starts: of a repeated key the later member stays, and an object's members are held
  // sorted by key.
  auto read = read_value<T>(nlohmann::json::parse(text));
  // The prefix keeps a failure from being mistaken for a record, whose compact form starts with a
  // brace.
  if (!read) return "error: " + read.error().message();
  // Writing the record back lets one string check every field at once, with the defaults filled
  // in. The keys come out in the record's own order, not in the order of the input.
  return to_compact(*read);
}

using Reader = std::string (*)(std::string_view);

// One row of the table. `reader` is an instance of from_value, so the record type is fixed inside
// a plain function pointer and rows for different records can share one array.
struct ReadCase {
  // Printed only when the row fails, to tell it from the others.
  const char* what;
  Reader reader;
  const char* input;
  // Compared character for character, so spacing, key order and the form of a number count: an f64
  // read from 3 must come back as 3.0.
  const char* outcome;
};

// What DeviceInfo looks like when the input gives nothing: 17 keys, with absent optional ones
// written as null, not left out. The adjacent literals join into one string, so the comma at the
// end of a piece is part of the JSON.
constexpr const char* kEmptyInfo =
    R"({"mac":"","name":"","fw":"","fw_build":"","hw":null,"board":"","profile_id":"","pixel_count":0,)"
    R"("led":null,"show":null,"storage":null,"battery":null,"rssi":null,"ip":null,"uptime_s":0,"sync":null,)"
    R"("security":null})";

// Rows are independent, so their order is free. In the array form elements are read by position,
// and the length in a "too short" error is the index of the first key that cannot be left off, not
// always the number given: [] for Section reports 1, since key 0 has a default and key 1 does not.
// Entry with 8 elements lacks key 8 and fails, while 9 pass and the last two take defaults.
// Surplus elements are noticed last: 18 zeros for the 17 keys of DeviceInfo fail on the type of
// the first zero, 18 well-typed ones on the length.
const ReadCase kReadCases[] = {
    // Object form.
    {"empty object takes every default", from_value<DeviceInfo>, "{}", kEmptyInfo},
    {"unknown key is skipped with its value", from_value<Output>, R"({"bogus":[1,{"x":2}],"kind":"artnet"})",
     R"({"kind":"artnet","host":"","universe":0,"priority":null,"multicast":null})"},
    {"key twice in a value: the later member", from_value<Output>, R"({"kind":"artnet","kind":"sacn"})",
     R"({"kind":"sacn","host":"","universe":0,"priority":null,"multicast":null})"},
    {"letter case differs: an unknown key", from_value<Output>, R"({"Kind":"artnet"})",
     "error: missing field `kind`"},
    {"the error names the value of the key that sorts first", from_value<DeviceInfo>,
     R"({"name":true,"fw":5})", "error: invalid type: integer `5`, expected a string"},
    {"text given a number", from_value<DeviceInfo>, R"({"name":5})",
     "error: invalid type: integer `5`, expected a string"},
    {"text given null", from_value<DeviceInfo>, R"({"name":null})",
     "error: invalid type: null, expected a string"},
    {"optional text given null", from_value<DeviceInfo>, R"({"ip":null,"mac":"aa"})",
     R"({"mac":"aa","name":"","fw":"","fw_build":"","hw":null,"board":"","profile_id":"","pixel_count":0,)"
     R"("led":null,"show":null,"storage":null,"battery":null,"rssi":null,"ip":null,"uptime_s":0,"sync":null,)"
     R"("security":null})"},
    {"string escaped in the error", from_value<Output>, R"({"kind":"a","universe":"q\"\\\n\u0001"})",
     R"(error: invalid type: string "q\"\\\n\u{1}", expected u16)"},
    {"raw values are held unchanged", from_value<DeviceInfo>,
     R"({"hw":{"rev":3,"f":1.5,"n":[true,null]},"security":"x"})",
     R"({"mac":"","name":"","fw":"","fw_build":"","hw":{"f":1.5,"n":[true,null],"rev":3},"board":"","profile_id":"",)"
     R"("pixel_count":0,"led":null,"show":null,"storage":null,"battery":null,"rssi":null,"ip":null,"uptime_s":0,)"
     R"("sync":null,"security":"x"})"},
    {"required nested record missing", from_value<Section>, R"({"enabled":true})",
     "error: missing field `output`"},
    {"required key of a nested record missing", from_value<Section>, R"({"output":{"host":"h"}})",
     "error: missing field `kind`"},
    {"nested record given null", from_value<Section>, R"({"output":{"kind":"k"},"curves":[null]})",
     "error: invalid type: null, expected struct Curve"},
    {"list given null", from_value<Curve>, R"({"points":null})",
     "error: invalid type: null, expected a sequence"},
    {"list given an object", from_value<Curve>, R"({"points":{}})",
     "error: invalid type: map, expected a sequence"},
    {"an element of a list fails", from_value<Curve>, R"({"points":[{"t":1,"v":2},{"t":1}]})",
     "error: missing field `v`"},
    {"empty list", from_value<Curve>, R"({"points":[]})", R"({"points":[]})"},

    // Numbers.
    {"u8 given 255", from_value<Output>, R"({"kind":"","priority":255})",
     R"({"kind":"","host":"","universe":0,"priority":255,"multicast":null})"},
    {"u8 given 256", from_value<Output>, R"({"kind":"","priority":256})",
     "error: invalid value: integer `256`, expected u8"},
    {"u8 given 2.5", from_value<Output>, R"({"kind":"","priority":2.5})",
     "error: invalid type: floating point `2.5`, expected u8"},
    {"u8 given -1", from_value<Output>, R"({"kind":"","priority":-1})",
     "error: invalid value: integer `-1`, expected u8"},
    {"u16 given 3.0", from_value<Output>, R"({"kind":"","universe":3.0})",
     "error: invalid type: floating point `3.0`, expected u16"},
    {"u16 given a text", from_value<Output>, R"({"kind":"","universe":"3"})",
     R"(error: invalid type: string "3", expected u16)"},
    {"u32 at its maximum", from_value<DeviceInfo>, R"({"pixel_count":4294967295,"fw":"1"})",
     R"({"mac":"","name":"","fw":"1","fw_build":"","hw":null,"board":"","profile_id":"","pixel_count":4294967295,)"
     R"("led":null,"show":null,"storage":null,"battery":null,"rssi":null,"ip":null,"uptime_s":0,"sync":null,)"
     R"("security":null})"},
    {"u32 one above", from_value<DeviceInfo>, R"({"pixel_count":4294967296})",
     "error: invalid value: integer `4294967296`, expected u32"},
    {"u64 given a fraction", from_value<DeviceInfo>, R"({"uptime_s":1.5})",
     "error: invalid type: floating point `1.5`, expected u64"},
    {"u64 given a negative", from_value<DeviceInfo>, R"({"uptime_s":-3})",
     "error: invalid value: integer `-3`, expected u64"},
    {"f64 given an integer reads it as a float", from_value<Point>, R"({"t":3,"v":-2})",
     R"({"t":3.0,"v":-2.0,"shape":"linear"})"},
    {"f64 given a text", from_value<Point>, R"({"t":"3","v":0})",
     R"(error: invalid type: string "3", expected f64)"},
    {"f64 given a boolean", from_value<Point>, R"({"t":0,"v":false})",
     "error: invalid type: boolean `false`, expected f64"},
    {"boolean given 1", from_value<Entry>,
     R"({"id":"a","name":"b","fileName":"c","showId":"00000001","durationMs":1,"deviceCount":1,"hasAudio":1,)"
     R"("sizeBytes":1,"importedAt":1})",
     "error: invalid type: integer `1`, expected a boolean"},
    {"hex id in upper case", from_value<Entry>,
     R"({"id":"a","name":"b","fileName":"c","showId":"0000ABCD","durationMs":1,"deviceCount":1,"hasAudio":true,)"
     R"("sizeBytes":1,"importedAt":1})",
     R"({"id":"a","name":"b","fileName":"c","showId":"0000abcd","durationMs":1,"deviceCount":1,"hasAudio":true,)"
     R"("sizeBytes":1,"importedAt":1,"lastOpenedAt":0,"source":""})"},
    {"hex id given a number", from_value<Entry>, R"({"showId":12})",
     "error: invalid type: integer `12`, expected 8 hexadecimal digits"},
    {"hex id too short", from_value<Entry>, R"({"showId":"abc"})",
     R"(error: invalid value: string "abc", expected 8 hexadecimal digits)"},

    // Enumerations.
    {"enumeration as a string", from_value<Point>, R"({"t":0,"v":0,"shape":"easeIn"})",
     R"({"t":0.0,"v":0.0,"shape":"easeIn"})"},
    {"enumeration as a single-key object", from_value<Point>, R"({"t":0,"v":0,"shape":{"smooth":null}})",
     R"({"t":0.0,"v":0.0,"shape":"smooth"})"},
    {"enumeration as an object with two members", from_value<Point>,
     R"({"t":0,"v":0,"shape":{"smooth":null,"hold":null}})",
     "error: invalid value: map, expected map with a single key"},
    {"enumeration as an empty object", from_value<Point>, R"({"t":0,"v":0,"shape":{}})",
     "error: invalid value: map, expected map with a single key"},
    {"enumeration given a number", from_value<Point>, R"({"t":0,"v":0,"shape":7})",
     "error: invalid type: integer `7`, expected string or map"},
    {"enumeration given null", from_value<Point>, R"({"t":0,"v":0,"shape":null})",
     "error: invalid type: null, expected string or map"},
    {"enumeration names are case-sensitive", from_value<Point>, R"({"t":0,"v":0,"shape":"easein"})",
     "error: unknown variant `easein`, expected one of `hold`, `linear`, `smooth`, `easeIn`, `easeOut`"},
    {"unknown variant as the object's key", from_value<Point>, R"({"t":0,"v":0,"shape":{"bounce":null}})",
     "error: unknown variant `bounce`, expected one of `hold`, `linear`, `smooth`, `easeIn`, `easeOut`"},
    {"data-less variant with a value", from_value<Point>, R"({"t":0,"v":0,"shape":{"hold":1}})",
     "error: invalid type: integer `1`, expected unit"},

    // Array form.
    {"array of two strings", from_value<DeviceInfo>, R"(["aa:bb","prop"])",
     R"({"mac":"aa:bb","name":"prop","fw":"","fw_build":"","hw":null,"board":"","profile_id":"","pixel_count":0,)"
     R"("led":null,"show":null,"storage":null,"battery":null,"rssi":null,"ip":null,"uptime_s":0,"sync":null,)"
     R"("security":null})"},
    {"elements are read before the length is checked", from_value<DeviceInfo>,
     "[0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0]", "error: invalid type: integer `0`, expected a string"},
    {"array too long", from_value<DeviceInfo>,
     R"(["","","","",null,"","",0,null,null,null,null,null,null,0,null,null,1])",
     "error: invalid length 18, expected fewer elements in array"},
    {"array shorter than the required keys", from_value<Entry>, R"(["a","b","c","00000001",1,1,true,1])",
     "error: invalid length 8, expected struct ShowEntry with 11 elements"},
    {"array leaving off keys with defaults", from_value<Entry>, R"(["a","b","c","00000001",1,1,true,1,2])",
     R"({"id":"a","name":"b","fileName":"c","showId":"00000001","durationMs":1,"deviceCount":1,"hasAudio":true,)"
     R"("sizeBytes":1,"importedAt":2,"lastOpenedAt":0,"source":""})"},
    {"empty array: first key without default", from_value<Section>, "[]",
     "error: invalid length 1, expected struct DmxConfig with 4 elements"},
    {"one-key record's array text", from_value<Curve>, "[]",
     "error: invalid length 0, expected struct Curve with 1 element"},
    {"omittable keys in an object", from_value<RadioChange>, "{}",
     R"({"mode":null,"channel":null,"group":null})"},
    {"omittable keys are needed in an array", from_value<RadioChange>, R"(["wifi",3])",
     "error: invalid length 2, expected struct RadioChange with 3 elements"},
    {"omittable keys given in an array", from_value<RadioChange>, R"(["wifi",3,null])",
     R"({"mode":"wifi","channel":3,"group":null})"},

    // Neither object nor array.
    {"a number", from_value<Output>, "5", "error: invalid type: integer `5`, expected struct DmxOutputCfg"},
    {"null", from_value<DeviceInfo>, "null", "error: invalid type: null, expected struct DeviceHttpInfo"},
    {"a body that was no JSON, held as a string", from_value<DeviceInfo>, R"("<html>oops</html>")",
     R"(error: invalid type: string "<html>oops</html>", expected struct DeviceHttpInfo)"},
};

// Runs every row through its own reader. A new rule needs only a new row, as long as its input
// parses; otherwise the parser's exception ends the test and the rows after it are not run.
TEST(RecordRead, RulesAndErrorTexts) {
  for (const ReadCase& c : kReadCases) {
    // EXPECT, not ASSERT, so one wrong row does not hide the rest. The left side is a std::string,
    // so this compares the characters and not the two pointers.
    EXPECT_EQ(c.reader(c.input), c.outcome) << c.what << "\n  input: " << c.input;
  }
}

TEST(RecordRead, ValueErrorsCarryNoPosition) {
  auto read = read_value<Output>(nlohmann::json::parse(R"({"kind":5})"));
  // Must stop the test here, since the lines below use the error, which exists only if the read
  // failed.
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().line, 0u);
  EXPECT_EQ(read.error().message(), read.error().description);
}

// A record local to this test that brings in two field types, a fixed-size array inside an
// optional and a map with signed values.
struct Pairs {
  // The length is part of the type, so the reader takes exactly two elements, neither fewer nor
  // more.
  std::optional<std::array<std::uint32_t, 2>> region;
  // An ordered map: its entries are written back sorted by key, whatever order the input had.
  std::map<std::string, std::int32_t> offsets;
};
// Stands in the same namespace as Pairs, so that a template given Tag<Pairs> can find this
// overload by argument-dependent lookup, although it is declared after the headers.
inline Record describe_record(Tag<Pairs>) {
  // Static, so the array outlives the call and the returned Record may refer to it. The order here
  // is the order of the keys in the compact form: `region` comes first although `offsets` sorts
  // before it.
  static constexpr Field kFields[] = {field<&Pairs::region>("region"), field<&Pairs::offsets>("offsets")};
  return {"Pairs", kFields};
}

TEST(RecordRead, FixedArraysAndMaps) {
  // The input names "b" before "a" and the outcome has them the other way round, while the array
  // keeps its order.
  EXPECT_EQ(from_value<Pairs>(R"({"region":[1,2],"offsets":{"b":-2,"a":1}})"),
            R"({"region":[1,2],"offsets":{"a":1,"b":-2}})");
  // Too short: the error gives the number of elements found, 1, and the length needed.
  EXPECT_EQ(from_value<Pairs>(R"({"region":[1]})"), "error: invalid length 1, expected an array of length 2");
  // Too long: the text is the same as for a record's array form with surplus elements, and it does
  // not name the length wanted.
  EXPECT_EQ(from_value<Pairs>(R"({"region":[1,2,3]})"),
            "error: invalid length 3, expected fewer elements in array");
  // The optional does not show in the error: a value that is not null is judged as the array
  // itself would be.
  EXPECT_EQ(from_value<Pairs>(R"({"region":5})"),
            "error: invalid type: integer `5`, expected an array of length 2");
  // An empty array is not taken for an empty map; the kind of the JSON value decides, not its
  // having no members.
  EXPECT_EQ(from_value<Pairs>(R"({"offsets":[]})"), "error: invalid type: sequence, expected a map");
  // One above the i32 maximum of 2147483647. It is still an integer, so the error is an invalid
  // value and not an invalid type, as with 256 for a u8.
  EXPECT_EQ(from_value<Pairs>(R"({"offsets":{"a":2147483648}})"),
            "error: invalid value: integer `2147483648`, expected i32");
}

}  // namespace
}  // namespace records::sample
