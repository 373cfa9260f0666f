// The bundle's DMX setup record: defaults, required keys, the array form and the type texts.
#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "live/showctl_dmx_config.hpp"

namespace live {
namespace {

// Pins how a DMX setup in JSON becomes a DmxConfig, both in object form and as positional arrays.
// A table feeds small texts through the generic record reader and checks either that they read or
// the exact error text. The dedicated entry point, deserialize_dmx_config_value, has to reach the
// same verdict on each. A second test then compares the values themselves: defaults for absent
// keys, element order in arrays and the spellings of a curve shape.
struct DmxReadCase {
  const char* name;
  const char* text;
  const char* error;  // nullptr: reads
};

TEST(DmxConfig, ReadTable) {
  // In the "invalid length" texts the number is the position of the first required element that is
  // absent, not the array's own length. An empty config array says 1 because element 0 may be left
  // out but the output at 1 may not. A fixture of just ["f"] says 2, since the name at 1 has a
  // default and the address at 2 has none.
  const DmxReadCase cases[] = {
      {"only the output kind", R"({"output":{"kind":"artnet"}})", nullptr},
      {"empty object", "{}", "missing field `output`"},
      {"empty array", "[]", "invalid length 1, expected struct DmxConfig with 5 elements"},
      {"array form, all five", R"([true,["sacn","10.0.0.1",7,150,true],[],[],true])", nullptr},
      {"curve null",
       R"({"output":{"kind":"artnet"},"tracks":[{"id":"t","fixtureId":"f","channel":0,"curve":null}]})",
       "invalid type: null, expected struct Curve"},
      {"empty points",
       R"({"output":{"kind":"artnet"},"tracks":[{"id":"t","fixtureId":"f","channel":0,"curve":{"points":[]}}]})",
       nullptr},
      {"shape in lower case",
       R"({"output":{"kind":"artnet"},"tracks":[{"id":"t","fixtureId":"f","channel":0,)"
       R"("curve":{"points":[{"t":0,"v":1,"shape":"easein"}]}}]})",
       "unknown variant `easein`, expected one of `hold`, `linear`, `smooth`, `easeIn`, `easeOut`"},
      {"shape a number",
       R"({"output":{"kind":"artnet"},"tracks":[{"id":"t","fixtureId":"f","channel":0,)"
       R"("curve":{"points":[{"t":0,"v":1,"shape":3}]}}]})",
       "invalid type: integer `3`, expected string or map"},
      {"point without v",
       R"({"output":{"kind":"artnet"},"tracks":[{"id":"t","fixtureId":"f","channel":0,)"
       R"("curve":{"points":[{"t":0}]}}]})",
       "missing field `v`"},
      {"point a text",
       R"({"output":{"kind":"artnet"},"tracks":[{"id":"t","fixtureId":"f","channel":0,)"
       R"("curve":{"points":["x"]}}]})",
       "invalid type: string \"x\", expected struct CurvePoint"},
      {"curve a number",
       R"({"output":{"kind":"artnet"},"tracks":[{"id":"t","fixtureId":"f","channel":0,"curve":1}]})",
       "invalid type: integer `1`, expected struct Curve"},
      {"channel a text",
       R"({"output":{"kind":"artnet"},"fixtures":[{"id":"f","address":1,"channels":["x"]}]})",
       "invalid type: string \"x\", expected struct DmxChannel"},
      {"channel the name alone",
       R"({"output":{"kind":"artnet"},"fixtures":[{"id":"f","address":1,"channels":[["dim"]]}]})", nullptr},
      {"fixture the id alone", R"({"output":{"kind":"artnet"},"fixtures":[["f"]]})",
       "invalid length 2, expected struct DmxFixture with 4 elements"},
      {"fixture without address", R"({"output":{"kind":"artnet"},"fixtures":[{"id":"f","channels":[]}]})",
       "missing field `address`"},
      {"fixture a number", R"({"output":{"kind":"artnet"},"fixtures":[5]})",
       "invalid type: integer `5`, expected struct DmxFixture"},
      {"track a boolean", R"({"output":{"kind":"artnet"},"tracks":[true]})",
       "invalid type: boolean `true`, expected struct DmxTrack"},
      {"address a fraction",
       R"({"output":{"kind":"artnet"},"fixtures":[{"id":"f","address":1.5,"channels":[]}]})",
       "invalid type: floating point `1.5`, expected u16"},
      {"priority too big", R"({"output":{"kind":"sacn","priority":256}})",
       "invalid value: integer `256`, expected u8"},
      {"host null", R"({"output":{"kind":"sacn","host":null}})", "invalid type: null, expected a string"},
      {"default a text",
       R"({"output":{"kind":"artnet"},"fixtures":[{"id":"f","address":1,"channels":[{"name":"d","default":"1"}]}]})",
       "invalid type: string \"1\", expected f64"},
      {"unknown kind reads", R"({"output":{"kind":"dmx512"}})", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Parsing throws on malformed JSON, so a row has to be well-formed text; what is under test is
    // the step from JSON value to record.
    auto value = nlohmann::json::parse(c.text);
    auto read = records::read_value<DmxConfig>(value);
    // A wrong verdict ends the whole test here, so later rows are not run. It also guards the
    // block below, which may ask for the error only when the read failed.
    ASSERT_EQ(read.has_value(), c.error == nullptr) << (read ? "" : read.error().message());
    if (!read) {
      EXPECT_EQ(read.error().description, c.error);
    }
    // Only success or failure is compared for this entry point; the error text is checked on the
    // generic reader above.
    EXPECT_EQ(deserialize_dmx_config_value(value).has_value(), c.error == nullptr);
  }
}

TEST(DmxConfig, DefaultsAndTheArrayForm) {
  auto only = deserialize_dmx_config_value(nlohmann::json::parse(R"({"output":{"kind":"artnet"}})"));
  ASSERT_TRUE(only);
  // Starts from a default-constructed record and sets just the kind, so keys absent from the JSON
  // must read as the record's own initial values.
  DmxConfig want;
  want.output.kind = "artnet";
  EXPECT_EQ(*only, want);

  // Elements go by position: enabled, output, fixtures, tracks, armed. Reordering the record's
  // fields would change what this text means.
  auto arr = deserialize_dmx_config_value(nlohmann::json::parse(
      R"([true,["sacn","10.0.0.1:5568",7,150,true],[["f","Par",10,[["dim",255,0],["red"]]]],)"
      R"([["t","f",1,[[[0,0],[1000,255,{"easeOut":null}],[2000,3,"hold"]]]]],true])"));
  ASSERT_TRUE(arr);
  EXPECT_TRUE(arr->enabled);
  EXPECT_TRUE(arr->armed);
  EXPECT_EQ(arr->output, (DmxOutputCfg{"sacn", "10.0.0.1:5568", 7, 150, true}));
  // The size is asserted before indexing, so a short result fails the test instead of reading past
  // the end.
  ASSERT_EQ(arr->fixtures.size(), 1u);
  EXPECT_EQ(arr->fixtures[0].channels[0], (DmxChannel{"dim", 255, 0}));
  // ["red"] gives only the name; the two numbers left out read as 0.
  EXPECT_EQ(arr->fixtures[0].channels[1], (DmxChannel{"red", 0, 0}));
  EXPECT_EQ(dmx_channel_count(*arr), 2u);
  ASSERT_EQ(arr->tracks.size(), 1u);
  // Three ways to give a shape: left out it is linear, {"easeOut":null} is the map form of a
  // variant, and "hold" is the plain string form.
  EXPECT_EQ(arr->tracks[0].curve.points,
            (std::vector<CurvePoint>{
                {0, 0, CurveShape::linear}, {1000, 255, CurveShape::ease_out}, {2000, 3, CurveShape::hold}}));

  // The top level has to be an object or an array; null and bare scalars are refused, not read as
  // a default setup.
  for (const char* other : {"null", "true", "3", "\"dmx\""})
    EXPECT_FALSE(deserialize_dmx_config_value(nlohmann::json::parse(other))) << other;
}

}  // namespace
}  // namespace live
