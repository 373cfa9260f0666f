// The info and upload reply records read from JSON values, and the look-ups into their nested
// parts.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "propapi/device_replies.hpp"
#include "records/record.hpp"

namespace propapi {
namespace {

using Json = nlohmann::json;

// Empty text becomes a JSON null without reaching the parser, which is how the "null body" row
// below is made. Other text must be valid JSON, since the parse result is dereferenced unchecked.
Json parse(const std::string& text) {
  return text.empty() ? Json(nullptr) : *records::parse_json(text);
}

TEST(DeviceReplies, InfoReadsAndFailsAsTheTableSays) {
  struct Case {
    const char* name;
    std::string text;
    std::optional<std::string> error;
  };
  // A row without an error must read; a row with one must fail with exactly that text. The bounds
  // sit side by side: 4294967295 is the largest u32 and reads, while 4294967296 is refused as out
  // of range. A fraction is refused as a wrong type instead.
  const Case cases[] = {
      {"empty object", "{}", {}},
      {"mac and an unknown array", R"({"mac":"02:11:22:AA:BB:CC","zz":[1,2]})", {}},
      {"ip null", R"({"ip":null})", {}},
      {"u32 maximum", R"({"pixel_count":4294967295})", {}},
      {"security as a string", R"({"security":"yes"})", {}},
      {"name twice keeps the later", R"({"name":"a","name":"b"})", {}},
      {"array of two", R"(["02:11:22:AA:BB:CC","poi"])", {}},
      {"name null", R"({"name":null})", "invalid type: null, expected a string"},
      {"u32 one above", R"({"pixel_count":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {"u32 fraction", R"({"pixel_count":1.5})", "invalid type: floating point `1.5`, expected u32"},
      {"u64 negative", R"({"uptime_s":-3})", "invalid value: integer `-3`, expected u64"},
      {"null body", "", "invalid type: null, expected struct DeviceHttpInfo"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto info = deserialize_device_http_info_value(parse(c.text));
    if (c.error) {
      ASSERT_FALSE(info);
      EXPECT_EQ(info.error(), *c.error);
    } else {
      EXPECT_TRUE(info) << info.error();
    }
  }
  // Seventeen values that read, and one more.
  Json eighteen = parse(R"(["","","",""," ","","",0,1,2,3,4,5,null,0,6,7,8])");
  // The first seventeen elements suit their fields, so only the length can fail, and the error
  // reports the array's full length of 18.
  auto too_long = deserialize_device_http_info_value(eighteen);
  ASSERT_FALSE(too_long);
  EXPECT_EQ(too_long.error(), "invalid length 18, expected fewer elements in array");

  // An object without keys is a valid reply: absent fields keep their defaults, and the default of
  // `security` is a JSON null.
  auto empty = deserialize_device_http_info_value(Json::object());
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, DeviceHttpInfo{});
  EXPECT_TRUE(empty->security.is_null());

  // The table only shows that such texts read; from here on the values they leave in the record
  // are checked.
  auto twice = deserialize_device_http_info_value(parse(R"({"name":"a","name":"b"})"));
  EXPECT_EQ(twice->name, "b");
  // Array elements fill the fields by position, first `mac`, then `name`. Fields past the end of
  // the array keep their defaults, hence a pixel count of 0.
  auto pair = deserialize_device_http_info_value(parse(R"(["02:11:22:AA:BB:CC","poi"])"));
  EXPECT_EQ(pair->mac, "02:11:22:AA:BB:CC");
  EXPECT_EQ(pair->name, "poi");
  EXPECT_EQ(pair->pixel_count, 0u);
  // `hw` is kept as the JSON value it came as, with its nested keys and numbers intact.
  auto kept = deserialize_device_http_info_value(parse(R"({"hw":{"rev":3,"f":1.5}})"));
  EXPECT_EQ(kept->hw, parse(R"({"rev":3,"f":1.5})"));
}

TEST(DeviceReplies, UploadResponse) {
  auto empty = deserialize_upload_response_value(Json::object());
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, UploadResponse{});
  // A null `build_id` reads like an absent one, and the unknown `show_id` is ignored, so its 9
  // turns up in no member. `staged` is false rather than empty, because a value that was sent
  // stays distinct from a missing one.
  auto ok =
      deserialize_upload_response_value(parse(R"({"ok":true,"build_id":null,"show_id":9,"staged":false})"));
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, (UploadResponse{true, std::nullopt, std::nullopt, false}));
  // Three elements for four members: the last stays empty.
  auto array = deserialize_upload_response_value(parse("[true,7,true]"));
  ASSERT_TRUE(array);
  EXPECT_EQ(*array, (UploadResponse{true, 7u, true, std::nullopt}));
  // Booleans are strict: 1 is not taken for true.
  auto number = deserialize_upload_response_value(parse(R"({"ok":1})"));
  ASSERT_FALSE(number);
  EXPECT_EQ(number.error(), "invalid type: integer `1`, expected a boolean");
  auto text = deserialize_upload_response_value(Json("stored"));
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error(), "invalid type: string \"stored\", expected struct UploadResponse");
}

TEST(DeviceReplies, NestedLookUps) {
  const std::string hash(64, 'a');
  DeviceHttpInfo info;
  // nlohmann turns a brace list of string-keyed pairs into an object. The digest is upper case
  // here and `hash` lower case, so the match has to ignore case.
  info.show = {{"sha256", std::string(64, 'A')}};
  info.security = {{"net_key_set", true},
                   {"signed_ota", "yes"},
                   {"ota_pubkey", std::string(32, 'F') + std::string(32, 'z')}};
  EXPECT_TRUE(info_show_matches(info, hash));
  // 63 characters of the right digest are not a match.
  EXPECT_FALSE(info_show_matches(info, hash.substr(1)));
  EXPECT_EQ(info_net_key_set(info), true);
  EXPECT_EQ(info_signed_ota(info), std::nullopt);                               // not a boolean: not reported
  EXPECT_EQ(ota_pubkey_of(info), std::string(32, 'f') + std::string(32, 'z'));  // lowered, not checked as hex

  // One character either side of 64: a key text of another length counts as absent.
  for (std::size_t length : {63u, 65u}) {
    info.security = {{"ota_pubkey", std::string(length, 'a')}};
    EXPECT_EQ(ota_pubkey_of(info), std::nullopt) << length;
  }
  // Look-ups into a value that is no object come back empty instead of throwing.
  info.security = "not an object";
  EXPECT_EQ(ota_pubkey_of(info), std::nullopt);
  EXPECT_EQ(info_net_key_set(info), std::nullopt);
  info.show = nullptr;
  EXPECT_FALSE(info_show_matches(info, hash));
}

}  // namespace
}  // namespace propapi
