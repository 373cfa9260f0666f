// Pixel counts of device profiles and the decision whether a prop's profile must be replaced.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

#include "propapi/profile_compare.hpp"
#include "records/record.hpp"

namespace propapi {
namespace {

using Json = nlohmann::json;

// The text must be valid JSON, because the result is dereferenced unchecked. Rows with a null
// `current` must therefore not reach this call.
Json parse(const char* text) {
  return *records::parse_json(text);
}

TEST(ProfileCompare, PixelCountFromProfiles) {
  struct Case {
    const char* profile;
    std::optional<std::uint64_t> count;
  };
  // A usable `pixels.count` wins over `pixelCount`; a negative or fractional one is passed over,
  // so the second row gives 60. Strips are summed and unusable entries skipped: 30, then -5, a
  // bare 7, 2.5 and an entry without a count, still gives 30. A sum of 0 counts as no information.
  const Case cases[] = {
      {R"({"pixels":{"count":144},"pixelCount":60})", 144},
      {R"({"pixels":{"count":-1},"pixelCount":60})", 60},
      {R"({"pixels":{"count":1.0},"pixelCount":60})", 60},
      {R"({"strips":[{"count":30},{"count":30}]})", 60},
      {R"({"strips":[{"count":30},{"count":-5},7,{"count":2.5},{"n":1}]})", 30},
      {R"({"strips":[]})", std::nullopt},
      {R"({"strips":[{"count":0}]})", std::nullopt},
      {R"({"pixelCount":60.0})", std::nullopt},
      {R"({"pixelCount":-60})", std::nullopt},
      {R"([1,2])", std::nullopt},
      {R"({})", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(profile_pixel_count(parse(c.profile)), c.count) << c.profile;
}

TEST(ProfileCompare, DiffersInRuleOrder) {
  struct Case {
    const char* name;
    const char* info_id;
    // It is 0 in the rows meant to get past the pixel count comparison without a wanted count.
    std::uint32_t info_pixels;
    const char* current;  // null: the profile read failed
    const char* wanted;
    bool differs;
  };
  // Rows are built so that one rule decides. In "builtin, pixels differ" both counts are 144 and
  // only `type` differs, so a builtin profile has its whole `pixels` value compared. In the row
  // before it `x` and `y` differ but `pixels` agree, which is no difference.
  const Case cases[] = {
      {"another id", "poi-a", 144, R"({"id":"poi-b"})", R"({"id":"poi-b"})", true},
      {"empty wanted id never decides", "poi-a", 0, R"({"id":""})", R"({"id":""})", false},
      {"pixel count differs", "p", 60, R"({"id":"p","pixels":{"count":144}})",
       R"({"id":"p","pixels":{"count":144}})", true},
      {"no pixel information and a failed read", "p", 0, nullptr, R"({"id":"p"})", false},
      {"failed read, wanted has pixels", "p", 144, nullptr, R"({"id":"p","pixels":{"count":144}})", true},
      {"builtin without pixels, wanted has them", "p", 144, R"({"builtin":true})",
       R"({"id":"p","pixels":{"count":144}})", true},
      {"builtin, wanted without pixels", "p", 0, R"({"builtin":true,"pixels":{"count":3}})",
       R"({"id":"p","x":1})", false},
      {"builtin, same pixels, other keys differ", "p", 144,
       R"({"builtin":true,"pixels":{"count":144},"y":2})", R"({"id":"p","pixels":{"count":144},"x":1})",
       false},
      {"builtin, pixels differ", "p", 144, R"({"builtin":true,"pixels":{"count":144,"type":"ws"}})",
       R"({"pixels":{"count":144,"type":"apa"}})", true},
      {"key order only", "p", 0, R"({"b":2,"a":{"y":1,"x":[1,2]}})", R"({"a":{"x":[1,2],"y":1},"b":2})",
       false},
      {"1 against 1.0", "p", 0, R"({"gamma":1})", R"({"gamma":1.0})", true},
      {"-1 against -1", "p", 0, R"({"gamma":-1})", R"({"gamma":-1})", false},
      {"array length", "p", 0, R"({"a":[1]})", R"({"a":[1,1]})", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The optional owns the parsed profile, so the pointer passed below stays valid for the call;
    // an empty one becomes the null pointer that means a failed read.
    const std::optional<Json> current = c.current ? std::optional(parse(c.current)) : std::nullopt;
    EXPECT_EQ(profile_differs(c.info_id, c.info_pixels, current ? &*current : nullptr, parse(c.wanted)),
              c.differs);
  }
}

TEST(ProfileCompare, IntegersMadeInCodeEqualParsedOnes) {
  EXPECT_TRUE(json_equal(Json(5), parse("5")));  // signed 5 made in code, unsigned 5 parsed
  // nlohmann's own == calls 5 and 5.0 equal. `json_equal` is stricter, so replacing it with ==
  // would break this line.
  EXPECT_FALSE(json_equal(Json(5), parse("5.0")));
  EXPECT_TRUE(json_equal(Json(-5), parse("-5")));
  EXPECT_FALSE(json_equal(Json(nullptr), Json(false)));
}

}  // namespace
}  // namespace propapi
