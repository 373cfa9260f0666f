// The three written forms of one record, byte for byte, and the number and string rules they
// share.
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "records/record.hpp"
#include "records/tests/sample_records.hpp"

namespace records::sample {
namespace {

// Fills one record with awkward defaults and compares its compact text, its indented text and its
// sorted-key value with exact strings. Tables of doubles and floats then pin where plain decimals
// give way to exponents, and finite values are read back to show that no bits were lost. The
// string tests compare escaping with nlohmann's own writer where the text is valid UTF-8, and with
// hand-built text where bytes must be replaced. The last tests send library entries through the
// written forms and back.
enum class Mode { show, jam };
inline Enumeration describe_enum(Tag<Mode>) {
  // jam is enumerator 1, so it is written with the second name; the two orders must stay in step.
  static constexpr std::string_view kNames[] = {"show", "jam"};
  return {kNames};
}

struct Status {
  std::string name = "Tab\there \"quoted\" \\ \x01 \xC3\xA9";
  std::uint32_t show_id = 0x12345678;
  std::optional<std::uint32_t> session_id;
  Mode mode = Mode::jam;
  double position_ms = 1234.5;
  double duration_ms = 3.0;
  // JSON has no number for NaN or infinity, so this and the next field are expected as null.
  double stalled_ms = std::numeric_limits<double>::quiet_NaN();
  double peak_ms = std::numeric_limits<double>::infinity();
  // Widened to a double, 0.1f is 0.10000000149011612. Writing 0.1 takes the shortest decimal that
  // still reads back as the same float.
  float brightness = 0.1f;
  std::int8_t rssi = -60;
  // 18446744073709551615 fits neither a signed 64-bit integer nor, exactly, a double, so it has to
  // stay unsigned all the way to the text.
  std::uint64_t uptime_s = std::numeric_limits<std::uint64_t>::max();
  std::vector<std::string> devices = {"aa", "bb"};
  std::vector<std::uint8_t> empty;
  Output output{"sacn", "", 1, std::nullopt, true};
  std::optional<std::string> label;
  // Each inner list starts with a string, so nlohmann builds an object, not an array. That object
  // sorts its keys, which puts `a` before `z` even in the forms that follow declared order.
  nlohmann::json extra = {{"z", 1}, {"a", nlohmann::json::object()}};
};

inline Record describe_record(Tag<Status>) {
  using R = Status;
  // This order is the key order of the compact and pretty forms. sessionId and label are both
  // empty by default, yet the first is written as null while the second leaves its key out.
  static constexpr Field kFields[] = {
      field<&R::name>("name"),
      field<&R::show_id, Hex32>("showId"),
      field<&R::session_id, Hex32>("sessionId"),
      field<&R::mode>("mode"),
      field<&R::position_ms>("positionMs"),
      field<&R::duration_ms>("durationMs"),
      field<&R::stalled_ms>("stalledMs"),
      field<&R::peak_ms>("peakMs"),
      field<&R::brightness>("brightness"),
      field<&R::rssi>("rssi"),
      field<&R::uptime_s>("uptimeS"),
      field<&R::devices>("devices"),
      field<&R::empty>("empty"),
      field<&R::output>("output"),
      field<&R::label>("label").omitted_when_none(),
      field<&R::extra>("extra"),
  };
  return {"Status", kFields};
}

TEST(RecordWrite, CompactInDeclaredOrder) {
  EXPECT_EQ(
      to_compact(Status{}),
      R"({"name":"Tab\there \"quoted\" \\ \u0001 é","showId":"12345678","sessionId":null,"mode":"jam",)"
      R"("positionMs":1234.5,"durationMs":3.0,"stalledMs":null,"peakMs":null,"brightness":0.1,"rssi":-60,)"
      R"("uptimeS":18446744073709551615,"devices":["aa","bb"],"empty":[],)"
      R"("output":{"kind":"sacn","host":"","universe":1,"priority":null,"multicast":true},)"
      R"("extra":{"a":{},"z":1}})");
}

TEST(RecordWrite, PrettyWithTwoSpaceIndent) {
  EXPECT_EQ(to_pretty(Status{}),
            "{\n"
            "  \"name\": \"Tab\\there \\\"quoted\\\" \\\\ \\u0001 \xC3\xA9\",\n"
            "  \"showId\": \"12345678\",\n"
            "  \"sessionId\": null,\n"
            "  \"mode\": \"jam\",\n"
            "  \"positionMs\": 1234.5,\n"
            "  \"durationMs\": 3.0,\n"
            "  \"stalledMs\": null,\n"
            "  \"peakMs\": null,\n"
            "  \"brightness\": 0.1,\n"
            "  \"rssi\": -60,\n"
            "  \"uptimeS\": 18446744073709551615,\n"
            "  \"devices\": [\n"
            "    \"aa\",\n"
            "    \"bb\"\n"
            "  ],\n"
            "  \"empty\": [],\n"
            "  \"output\": {\n"
            "    \"kind\": \"sacn\",\n"
            "    \"host\": \"\",\n"
            "    \"universe\": 1,\n"
            "    \"priority\": null,\n"
            "    \"multicast\": true\n"
            "  },\n"
            "  \"extra\": {\n"
            "    \"a\": {},\n"
            "    \"z\": 1\n"
            "  }\n"
            "}");
}

TEST(RecordWrite, EventValueWithSortedKeys) {
  // A value loses the declared order at every level: inside output, host now comes before kind. As
  // the value is const, operator[] below cannot insert, so the keys it names must exist.
  const nlohmann::json value = to_value(Status{});
  EXPECT_EQ(
      dump_compact(value),
      R"({"brightness":0.1,"devices":["aa","bb"],"durationMs":3.0,"empty":[],"extra":{"a":{},"z":1},)"
      R"("mode":"jam","name":"Tab\there \"quoted\" \\ \u0001 é",)"
      R"("output":{"host":"","kind":"sacn","multicast":true,"priority":null,"universe":1},"peakMs":null,)"
      R"("positionMs":1234.5,"rssi":-60,"sessionId":null,"showId":"12345678","stalledMs":null,)"
      R"("uptimeS":18446744073709551615})");
  EXPECT_EQ(value["brightness"].get<double>(), 0.1);  // the float's shortest decimal, as a double
  EXPECT_TRUE(value["stalledMs"].is_null());
}

TEST(RecordWrite, OmittedKeyWrittenWhenPresent) {
  Status s;
  s.label = "encore";
  s.session_id = 0xab;
  const std::string text = to_compact(s);
  // Hex32 pads to eight digits, so 0xab becomes 000000ab.
  EXPECT_NE(text.find(R"("sessionId":"000000ab")"), std::string::npos);
  // Searching for label and extra together also pins the place of the key: right before extra, as
  // declared.
  EXPECT_NE(text.find(R"("label":"encore","extra")"), std::string::npos);
}

struct NumberCase {
  double value;
  const char* text;
};

// Whole numbers keep a trailing .0, so they still read as floating point. 1e15 is written out in
// full and 1e16 takes an exponent; on the small side 0.00001 stays plain and 0.000001 becomes
// 1e-6. The rows include the smallest and largest positive finite doubles, 5e-324 and
// 1.7976931348623157e308.
const NumberCase kDoubles[] = {
    {0.0, "0.0"},
    {-0.0, "-0.0"},
    {1.0, "1.0"},
    {0.1, "0.1"},
    {-2.5, "-2.5"},
    {123456789.125, "123456789.125"},
    {1e15, "1000000000000000.0"},
    {1e16, "1e16"},
    {1.5e16, "1.5e16"},
    {0.0001, "0.0001"},
    {0.00001, "0.00001"},
    {0.000001, "1e-6"},
    {1.5e-7, "1.5e-7"},
    {1e300, "1e300"},
    {5e-324, "5e-324"},
    {1.7976931348623157e308, "1.7976931348623157e308"},
    {-std::numeric_limits<double>::infinity(), "null"},
};

TEST(RecordWrite, DoublesShortestRoundTrip) {
  for (const NumberCase& c : kDoubles) {
    EXPECT_EQ(to_compact(c.value), c.text) << c.text;
    EXPECT_EQ(dump_compact(to_value(c.value)), c.text) << c.text;
    // Rows written as null hold no number to read back.
    if (std::isfinite(c.value)) {
      auto back = read_text<double>(c.text);
      ASSERT_TRUE(back.has_value());
      // Equality treats 0.0 and -0.0 as the same, so the sign of zero is pinned by the text
      // comparisons above.
      EXPECT_EQ(*back, c.value) << c.text;
    }
  }
}

struct FloatCase {
  float value;
  const char* text;
};

// Digits are the fewest that single out the float: a third needs 0.33333334, not the longer
// decimal of its double. The switch to an exponent comes one step later than for doubles, as 1e-6f
// is still plain and 1e-7f is not.
const FloatCase kFloats[] = {
    {0.1f, "0.1"},
    {16777216.0f, "16777216.0"},
    {1.0f / 3.0f, "0.33333334"},
    {3.4028235e38f, "3.4028235e38"},
    {1e-6f, "0.000001"},
    {1e-7f, "1e-7"},
    {std::numeric_limits<float>::quiet_NaN(), "null"},
};

TEST(RecordWrite, FloatsInTheirShortestForm) {
  for (const FloatCase& c : kFloats) {
    EXPECT_EQ(to_compact(c.value), c.text) << c.text;
    if (std::isfinite(c.value)) {
      auto back = read_text<float>(c.text);
      ASSERT_TRUE(back.has_value());
      EXPECT_EQ(*back, c.value) << c.text;
    }
  }
}

TEST(RecordWrite, IllFormedTextIsRepaired) {
  // The literal is split because `b` is a hex digit and would otherwise be taken into the \xFF
  // escape. The bad byte becomes U+FFFD, whose UTF-8 bytes are EF BF BD.
  EXPECT_EQ(to_compact(std::string("a\xFF"
                                   "b")),
            "\"a\xEF\xBF\xBD"
            "b\"");
  // These three bytes encode a surrogate, which UTF-8 forbids. The whole sequence gives one
  // replacement character, not three.
  EXPECT_EQ(dump_compact(to_value(std::string("\xED\xA0\x80"))), "\"\xEF\xBF\xBD\"");
}

// Every byte that needs escaping, at every place within and across 16-byte blocks, in texts of
// every length up to three blocks: the same text nlohmann's writer gives. An ill-formed byte deep
// in a long text is repaired as it is at the start.
TEST(RecordWrite, EscapesAtEveryPlaceOfLongTexts) {
  // The zero byte is added separately because building a std::string from a literal stops at the
  // first zero.
  const std::string specials = std::string("\"\\\b\f\n\r\t\x01\x1F") + '\0';
  for (std::size_t length = 1; length <= 48; ++length) {
    for (std::size_t at = 0; at < length; ++at) {
      for (char special : specials) {
        std::string text(length, 'x');
        text[at] = special;
        // With length 20 and place 5 the specials sit at 5 and 19, in the first and second block.
        // When the place is already the last one, the text holds a single special.
        if (length > 3) text[length - 1] = special;  // a second one, in the last block
        // ASSERT ends the test at the first mismatch; the loops make 11760 texts, and one cause
        // could fail thousands of them.
        ASSERT_EQ(to_compact(text), nlohmann::json(text).dump()) << "length " << length << " at " << at;
      }
    }
  }
  // Short texts and texts past a quarter of a megabyte take different paths.
  for (std::size_t size : {std::size_t{40}, std::size_t{300} << 10}) {
    const std::string plain(size, 'a');
    EXPECT_EQ(to_compact(plain + "\xC3\xA9\n" + plain), nlohmann::json(plain + "\xC3\xA9\n" + plain).dump());
    // The expected text is built by hand, since nlohmann's dump throws on ill-formed UTF-8 by
    // default. The quote right after the bad byte must still be escaped.
    EXPECT_EQ(to_compact(plain + "\xFF\"" + plain), "\"" + plain + "\xEF\xBF\xBD\\\"" + plain + "\"");
    // A second element shows that writing goes on correctly after a long text that needed repair.
    EXPECT_EQ(to_compact(std::vector<std::string>{plain + "\xFF", "\x01"}),
              "[\"" + plain + "\xEF\xBF\xBD\",\"\\u0001\"]");
  }
}

TEST(RecordWrite, IntegersAtTheirLimits) {
  EXPECT_EQ(to_compact(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808");
  // Above the signed 64-bit maximum, so a detour through a signed type would print -1.
  EXPECT_EQ(to_compact(std::numeric_limits<std::uint64_t>::max()), "18446744073709551615");
  EXPECT_EQ(dump_compact(nlohmann::json{{"a", -1}, {"b", 0u}}), R"({"a":-1,"b":0})");
}

// An empty list or object stays on one line in the indented form, with no break between its
// brackets.
TEST(RecordWrite, EmptyContainersPretty) {
  EXPECT_EQ(to_pretty(std::vector<Entry>{}), "[]");
  EXPECT_EQ(dump_pretty(nlohmann::json::object()), "{}");
  EXPECT_EQ(to_pretty(Curve{}), "{\n  \"points\": []\n}");
}

TEST(RecordWrite, LibraryIndexShape) {
  const std::string text = to_pretty(std::vector<Entry>{make_entry(0)});
  // The first 20 characters run up to the id's first three digits; entry 0's id begins with 9e3.
  EXPECT_EQ(text.substr(0, 20), "[\n  {\n    \"id\": \"9e3");
  // The last 7 characters start with the quote that closes source, the last declared key.
  EXPECT_EQ(text.substr(text.size() - 7), "\"\n  }\n]");
  auto back = read_text<std::vector<Entry>>(text);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->at(0), make_entry(0));
}

TEST(RecordWrite, EveryFormReadsBackTheSameRecord) {
  // Eight entries cover both values of has_audio and source, and last_opened_at both zero and set.
  for (std::uint32_t i = 0; i < 8; ++i) {
    const Entry e = make_entry(i);
    // The third form has sorted keys, so reading must not depend on the declared order.
    for (const std::string& text : {to_compact(e), to_pretty(e), dump_compact(to_value(e))}) {
      auto back = read_text<Entry>(text);
      ASSERT_TRUE(back.has_value()) << back.error().message();
      EXPECT_EQ(*back, e);
    }
  }
}

}  // namespace
}  // namespace records::sample
