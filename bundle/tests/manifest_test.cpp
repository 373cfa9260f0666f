/*
 * Pins down what parse_manifest accepts, which defaults it fills in and how its errors read, then
 * checks parse_numeric_id and parse_hex8 on their own. The JSON is written inline and parsed
 * directly, so no archive takes part. The larger tests loop over a table whose rows pair an input
 * with the expected value or error text. Error wording is compared, in full or in part, so
 * rewording a message in the parser means changing the rows here.
 */
#include "bundle/manifest.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace bundle {
namespace {

// A manifest with one device entry whose `buildId` is the given JSON text.
std::string with_build_id(const std::string& json) {
  // The value is pasted in as it stands, so a caller who wants a JSON string must supply the
  // quotes. The text before it is 65 characters long, which puts the value at column 66.
  return R"({"devices": [{"slot": 1, "file": "devices/01-a.lfsb", "buildId": )" + json + "}]}";
}

TEST(Manifest, EmptyObjectTakesEveryDefault) {
  const auto m = parse_manifest("{}");
  ASSERT_TRUE(m) << m.error().message();
  // Equality with a default-built Manifest would still hold if a default changed in the struct, so
  // the lines below also pin the values themselves.
  EXPECT_EQ(*m, Manifest{});
  EXPECT_EQ(m->format, "lfshow");
  EXPECT_EQ(m->version, 1u);
  EXPECT_TRUE(m->devices.empty());
  EXPECT_FALSE(m->audio);
}

TEST(Manifest, ReadsEveryKeyAndSkipsOthers) {
  // Unknown keys sit at the top level, in the audio record and in a device, with nested values
  // among them, so skipping has to work at every depth.
  const auto m = parse_manifest(R"({
 "format": "lfshow",
 "version": 1,
 "projectId": {"ignored": [1, 2, {"deep": null}]},
 "showId": "1ed5a1cd",
 "name": "Fire\u0020show",
 "durationMs": 18446744073709551615,
 "audio": {"file": "audio/x.mp3", "sha256": "AB", "durationMs": 5, "offsetMs": -20, "gainDb": 1.5},
 "devices": [
  {"slot": 7, "deviceId": "d7", "name": "Poi L", "profileId": "poi-36", "pixelCount": 36,
   "file": "devices/07-poi-l.lfsb", "buildId": "0000002a", "sha256": "cd", "assignedMac": "AA:BB:CC:DD:EE:FF",
   "hand": "L", "performer": null},
  {"slot": 2, "assignedMac": null}
 ],
 "tempo": {"bpm": 120, "beatsPerBar": 4},
 "timecode": null,
 "dmx": [true, {"x": 1}],
 "markers": []
})");
  ASSERT_TRUE(m) << m.error().message();
  EXPECT_EQ(m->showId, "1ed5a1cd");
  // The raw literal hands the parser a real JSON escape, which must be decoded to a space.
  EXPECT_EQ(m->name, "Fire show");
  // This is the largest unsigned 64-bit value; a reader that went through a double would round it.
  EXPECT_EQ(m->durationMs, 18446744073709551615u);
  ASSERT_TRUE(m->audio);
  EXPECT_EQ(*m->audio, (AudioEntry{"audio/x.mp3", "AB", 5}));
  ASSERT_EQ(m->devices.size(), 2u);
  EXPECT_EQ(m->devices[0], (DeviceEntry{7, "d7", "Poi L", "poi-36", 36, "devices/07-poi-l.lfsb", 42, "cd",
                                        "AA:BB:CC:DD:EE:FF"}));
  EXPECT_EQ(m->devices[1].slot, 2u);
  EXPECT_FALSE(m->devices[1].assignedMac);
  // Free-form values are kept as compact JSON text with sorted keys: bpm comes first in the input,
  // beatsPerBar in the result. A null, as for timecode, counts as absent.
  EXPECT_EQ(m->tempo, R"({"beatsPerBar":4,"bpm":120})");
  EXPECT_FALSE(m->timecode);
  EXPECT_EQ(m->dmx, R"([true,{"x":1}])");
}

// A record may also be an array, matched to fields by position. The array may stop early: the
// device here gives seven values, so its sha256 stays empty. Too many values are refused, as with
// four for the three audio fields.
TEST(Manifest, RecordsAsArraysOfTheirValues) {
  const auto m = parse_manifest(
      R"(["lfshow", 1, "s", "n", 9, ["audio/a.wav"], [[3, "id", "nm", "p", 12, "devices/a.lfsb", "0x0000002a"]]])");
  ASSERT_TRUE(m) << m.error().message();
  EXPECT_EQ(m->name, "n");
  EXPECT_EQ(m->audio->file, "audio/a.wav");
  ASSERT_EQ(m->devices.size(), 1u);
  EXPECT_EQ(m->devices[0].slot, 3u);
  EXPECT_EQ(m->devices[0].buildId, 42u);
  EXPECT_EQ(m->devices[0].sha256, "");

  const auto surplus = parse_manifest(R"({"audio": ["a", "b", 1, 2]})");
  ASSERT_FALSE(surplus);
  EXPECT_NE(surplus.error().message().find("invalid length 4"), std::string::npos)
      << surplus.error().message();
}

TEST(Manifest, BuildIdForms) {
  // Exactly eight hex digits, with or without 0x, are read as hexadecimal; other text must be a
  // decimal number that fits 32 bits. So "42" gives 42 but "00000042" gives 66. A bare JSON number
  // is taken at its value.
  const struct {
    const char* json;
    std::uint32_t value;  // when `error` is empty
    const char* error;
  } cases[] = {
      {R"("0000002a")", 42, ""},
      {R"("0x0000002a")", 42, ""},
      {R"("0000002A")", 42, ""},
      {"42", 42, ""},
      {R"("00000042")", 0x42, ""},  // 8 decimal digits read as hexadecimal
      {R"("42")", 42, ""},
      {R"("+42")", 42, ""},
      {R"("4294967295")", 0xFFFFFFFF, ""},
      {"4294967295", 0xFFFFFFFF, ""},
      {"null", 0, ""},
      {R"("00000000")", 0, ""},
      {R"("0X0000002a")", 0, R"(invalid buildId "0X0000002a")"},
      {R"("4294967296")", 0, R"(invalid buildId "4294967296")"},
      {R"("0000002a ")", 0, R"(invalid buildId "0000002a ")"},
      {R"("")", 0, R"(invalid buildId "")"},
      {R"("a\"b\\c\nd\u0001")", 0, R"(invalid buildId "a\"b\\c\nd\u{1}")"},
      {"-1", 0, "buildId out of range"},
      {"1.5", 0, "buildId out of range"},
      {"4294967296", 0, "buildId out of range"},
      {"1e3", 0, "buildId out of range"},
      {"true", 0, "buildId must be a hex string or number"},
      {"[1]", 0, "buildId must be a hex string or number"},
      {"{}", 0, "buildId must be a hex string or number"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    const auto m = parse_manifest(with_build_id(c.json));
    if (std::string(c.error).empty()) {
      ASSERT_TRUE(m) << m.error().message();
      EXPECT_EQ(m->devices.at(0).buildId, c.value);
    } else {
      ASSERT_FALSE(m);
      // The description holds the bare reason; the position is kept apart in line and column.
      EXPECT_EQ(m.error().description, c.error);
      EXPECT_EQ(m.error().line, 1u);  // the error carries the value's position
      // The device entry opens at column 14, so a column above 60 shows that the error points at
      // the value and not at the entry.
      EXPECT_GT(m.error().column, 60u);
    }
  }
}

TEST(Manifest, ShowIdOfAnyValueIsText) {
  // A string loses its quotes, null becomes empty text, and other values are written back as
  // compact JSON.
  const struct {
    const char* json;
    const char* text;
  } cases[] = {
      {R"("abc")", "abc"}, {"null", ""},   {"12345678901", "12345678901"},
      {"true", "true"},    {"1.5", "1.5"}, {R"([1, "a", {"k": null}])", R"([1,"a",{"k":null}])"},
  };
  for (const auto& c : cases) {
    const auto m = parse_manifest(std::string(R"({"showId": )") + c.json + "}");
    ASSERT_TRUE(m) << c.json << ": " << m.error().message();
    EXPECT_EQ(m->showId, c.text) << c.json;
  }
}

TEST(Manifest, Refusals) {
  // Where a row states a column, it is exact: in the first row the value spans columns 13 to 15,
  // and the error points at its closing quote.
  const struct {
    const char* what;
    std::string text;
    const char* contains;  // in the message
  } cases[] = {
      {"version as text", R"({"version": "1"})",
       "invalid type: string \"1\", expected u32 at line 1 column 15"},
      {"key given twice", "{\"name\": \"a\",\n \"name\": \"b\"}", "duplicate field `name` at line 2"},
      {"key twice in a device", R"({"devices": [{"slot": 1, "slot": 1}]})", "duplicate field `slot`"},
      {"key twice in audio", R"({"audio": {"file": "a", "file": "b"}})", "duplicate field `file`"},
      {"null devices", R"({"devices": null})", "invalid type: null"},
      {"null name", R"({"name": null})", "invalid type: null"},
      {"negative duration", R"({"durationMs": -1})", "invalid"},
      {"fractional slot", R"({"devices": [{"slot": 1.0}]})", "invalid type: floating point"},
      {"slot too large", R"({"devices": [{"slot": 4294967296}]})", "invalid value: integer `4294967296`"},
      {"pixelCount null", R"({"devices": [{"pixelCount": null}]})", "invalid type: null"},
      {"device entry not a record", R"({"devices": [5]})", "expected struct DeviceEntry"},
      {"manifest not a record", "\"lfshow\"", "expected struct Manifest"},
      {"byte-order mark", "\xEF\xBB\xBF{}", "line 1 column 1"},
      {"trailing text", "{} {}", "at line 1 column"},
      {"empty text", "", "at line 1 column"},
      {"unknown key with bad JSON", R"({"extra": [1, }])", "at line 1 column"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto m = parse_manifest(c.text);
    ASSERT_FALSE(m);
    EXPECT_NE(m.error().message().find(c.contains), std::string::npos) << m.error().message();
    // Lines count from 1 even for the empty text, where nothing was read.
    EXPECT_GE(m.error().line, 1u);
  }
}

TEST(Manifest, NestingDepthLimitCountsTheManifestAsLevelOne) {
  auto nested = [](int arrays) {
    return R"({"tempo": )" + std::string(static_cast<std::size_t>(arrays), '[') +
           std::string(static_cast<std::size_t>(arrays), ']') + "}";
  };
  // With the manifest as level one, 126 arrays make 127 levels, the deepest accepted; one more
  // array reaches 128 and is refused.
  EXPECT_TRUE(parse_manifest(nested(126)));
  const auto deep = parse_manifest(nested(127));
  ASSERT_FALSE(deep);
  EXPECT_NE(deep.error().message().find("recursion limit"), std::string::npos);
  // Also inside keys the reader skips.
  EXPECT_FALSE(parse_manifest(R"({"markers": )" + std::string(200000, '[')));
}

TEST(Manifest, DeviceEntryLimit) {
  std::string three = R"({"devices": [{}, {}, {}]})";
  // The limit is inclusive: three entries pass a limit of 3 and fail a limit of 2. The array form
  // below must meet the same limit, so it cannot be a way round it.
  EXPECT_TRUE(parse_manifest(three, 3));
  const auto over = parse_manifest(three, 2);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().description, "more than 2 device entries");
  const auto as_array = parse_manifest(R"(["lfshow", 1, "", "", 0, null, [{}, {}, {}]])", 2);
  ASSERT_FALSE(as_array);
  EXPECT_EQ(as_array.error().description, "more than 2 device entries");
}

TEST(NumericId, ReadsHexOrDecimalAndHashesAnyOtherText) {
  EXPECT_EQ(parse_numeric_id("12345678"), 0x12345678u);  // hexadecimal, not decimal
  EXPECT_EQ(parse_numeric_id("0x1234abCD"), 0x1234ABCDu);
  // Nine digits are too many for the eight-digit hexadecimal form, so this one is decimal.
  EXPECT_EQ(parse_numeric_id("123456789"), 123456789u);
  EXPECT_EQ(parse_numeric_id("+7"), 7u);
  EXPECT_EQ(parse_numeric_id(""), 0x811c9dc5u);
  // FNV-1a of the text: "foobar" has the published value 0xbf9cf968.
  EXPECT_EQ(parse_numeric_id("foobar"), 0xbf9cf968u);
  // Each text just misses both number forms: one past the 32-bit maximum, a minus sign, an
  // upper-case X, a leading space. All must fall through to the hash.
  for (const char* text : {"4294967296", "-5", "0X12345678", " 42"}) {
    std::uint32_t h = 0x811c9dc5u;
    // Unsigned arithmetic wraps modulo 2^32, as the hash requires.
    for (const char* p = text; *p != 0; ++p) h = (h ^ static_cast<std::uint8_t>(*p)) * 16777619u;
    EXPECT_EQ(parse_numeric_id(text), h) << text;
  }
}

TEST(Hex8, TakesExactlyEightHexDigitsAfterAnOptionalLowerCase0x) {
  EXPECT_EQ(parse_hex8("deadBEEF"), 0xDEADBEEFu);
  EXPECT_EQ(parse_hex8("0xdeadbeef"), 0xDEADBEEFu);
  // Only the prefix is case-sensitive; the digits may mix cases. Longer text is refused, not cut
  // to its first eight digits.
  EXPECT_FALSE(parse_hex8("0Xdeadbeef"));
  EXPECT_FALSE(parse_hex8("0xdeadbee"));
  EXPECT_FALSE(parse_hex8("deadbee"));
  EXPECT_FALSE(parse_hex8("deadbeefa"));
  EXPECT_FALSE(parse_hex8("deadbeeg"));
  EXPECT_FALSE(parse_hex8("0x"));
}

}  // namespace
}  // namespace bundle
