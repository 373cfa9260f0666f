// The radio records as the props' replies and the front end's argument give them: defaults, the
// array forms, the enumeration's two spellings, a key given twice, the reader's texts, the PUT
// body and the two views.
#include <gtest/gtest.h>

#include <span>
#include <string>
#include <type_traits>

#include <nlohmann/json.hpp>

#include "provision/radio_records.hpp"
#include "records/record.hpp"

namespace provision {
namespace {

using controller::RadioMode;

// Text that fails to parse is a non-fatal failure and yields a null value, so the calling test
// goes on and its reader is then handed null.
nlohmann::json value_of(const std::string& text) {
  auto parsed = records::parse_json(text);
  EXPECT_TRUE(parsed) << text;
  return parsed ? *parsed : nlohmann::json();
}

// One reading case: the JSON text given, and the record read or the reader's text.
template <class T>
struct ReadCase {
  const char* given;
  // Empty means the reader must refuse the text, and only then is `error` compared; rows that
  // succeed leave it as "".
  std::optional<T> read;
  const char* error;
};

// Each case's text as a JSON value, read by `reader`; the error as its description.
template <class T, class Reader>
void expect_reads(std::span<const ReadCase<T>> cases, Reader reader) {
  for (const ReadCase<T>& c : cases) {
    SCOPED_TRACE(c.given);
    auto read = reader(value_of(c.given));
    if (c.read) {
      // A fatal failure returns from this helper, so the cases after the failing one are not run.
      ASSERT_TRUE(read);
      EXPECT_EQ(*read, *c.read);
    } else {
      ASSERT_FALSE(read);
      // Readers fail either with a bare string or with an object holding a `description`. The
      // choice has to be made at compile time, because std::string has no such member and a plain
      // `if` would not compile for it.
      if constexpr (std::is_same_v<std::decay_t<decltype(read.error())>, std::string>) {
        EXPECT_EQ(read.error(), c.error);
      } else {
        EXPECT_EQ(read.error().description, c.error);
      }
    }
  }
}

// Members left out keep their defaults, which the duplicate-key row spells out: wifi, channel 9 as
// given, group 0, both flags false. An array may stop early, as ["espnow",6] does, but a sixth
// element is refused since the record has five. Unknown keys such as "extra" are skipped.
TEST(RadioRecords, SettingsReplies) {
  using Case = ReadCase<RadioSettings>;
  const Case cases[] = {
      {"{}", RadioSettings{}, ""},
      {R"({"mode":"showbox","channel":11,"group":3,"espnow_up":true,"hub":true,"extra":[1]})",
       RadioSettings{RadioMode::Showbox, 11, 3, true, true}, ""},
      {R"({"mode":{"espnow":null}})", RadioSettings{RadioMode::Espnow, 1, 0, false, false}, ""},
      {R"(["espnow",6])", RadioSettings{RadioMode::Espnow, 6, 0, false, false}, ""},
      // The text's later value counts.
      {R"({"channel":3,"channel":9})", RadioSettings{RadioMode::Wifi, 9, 0, false, false}, ""},
      {R"({"channel":300})", std::nullopt, "invalid value: integer `300`, expected u8"},
      {R"({"mode":"bluetooth"})", std::nullopt,
       "unknown variant `bluetooth`, expected one of `wifi`, `espnow`, `showbox`"},
      {R"({"mode":"WIFI"})", std::nullopt,
       "unknown variant `WIFI`, expected one of `wifi`, `espnow`, `showbox`"},
      {R"({"hub":1})", std::nullopt, "invalid type: integer `1`, expected a boolean"},
      {"null", std::nullopt, "invalid type: null, expected struct RadioSettings"},
      {R"("OK")", std::nullopt, "invalid type: string \"OK\", expected struct RadioSettings"},
      {R"(["wifi",1,0,false,false,1])", std::nullopt, "invalid length 6, expected fewer elements in array"},
  };
  expect_reads<RadioSettings>(cases, deserialize_radio_settings_value);
}

TEST(RadioRecords, PutResultReplies) {
  using Case = ReadCase<RadioPutResult>;
  const Case cases[] = {
      {"{}", RadioPutResult{}, ""},
      {R"({"ok":true,"reboot_required":true})", RadioPutResult{true, true}, ""},
      {R"([true,false])", RadioPutResult{true, false}, ""},
      {R"({"reboot_required":false,"reboot_required":true})", RadioPutResult{false, true}, ""},
      {"null", std::nullopt, "invalid type: null, expected struct RadioPutResult"},
      {R"({"ok":"yes"})", std::nullopt, "invalid type: string \"yes\", expected a boolean"},
  };
  expect_reads<RadioPutResult>(cases, deserialize_radio_put_result_value);
}

// The initializers go mode, channel, group, while the text comes out channel, group, mode. An
// unset member is written as null rather than left out, so {nullopt, 6, nullopt} still yields
// three keys. 65535 is the largest u16 a group can hold.
TEST(RadioRecords, PutBodyCarriesEveryKeyInAscendingOrder) {
  EXPECT_EQ(serialize_radio_settings_value({std::nullopt, 6, std::nullopt}),
            R"({"channel":6,"group":null,"mode":null})");
  EXPECT_EQ(serialize_radio_settings_value({RadioMode::Espnow, 13, 65535}),
            R"({"channel":13,"group":65535,"mode":"espnow"})");
  EXPECT_EQ(serialize_radio_settings_value({}), R"({"channel":null,"group":null,"mode":null})");
}

// Here the mode stays text, unlike in RadioSettings. An object may omit keys and null equals
// absent, but an array must have exactly three elements, so [null,6] fails where the settings
// reader takes a short one. 256 is one past u8, and 6.0 is refused although it is whole.
TEST(RadioRecords, ChangeArgument) {
  using Case = ReadCase<RadioChange>;
  const Case cases[] = {
      {"{}", RadioChange{}, ""},
      {R"({"mode":"espnow","channel":6})", RadioChange{"espnow", 6, std::nullopt}, ""},
      {R"({"mode":null,"channel":null,"group":null})", RadioChange{}, ""},
      {R"([null,6,null])", RadioChange{std::nullopt, 6, std::nullopt}, ""},
      {R"([null,6])", std::nullopt, "invalid length 2, expected struct RadioChange with 3 elements"},
      {R"({"channel":256})", std::nullopt, "invalid value: integer `256`, expected u8"},
      {R"({"channel":6.0})", std::nullopt, "invalid type: floating point `6.0`, expected u8"},
      {R"({"group":-1})", std::nullopt, "invalid value: integer `-1`, expected u16"},
      {"null", std::nullopt, "invalid type: null, expected struct RadioChange"},
  };
  expect_reads<RadioChange>(cases, radio_change_from_value);
}

// Views use camelCase keys in member order, not the sorted keys of the PUT body.
TEST(RadioRecords, ViewsAreCompactInDeclaredOrder) {
  EXPECT_EQ(radio_status_to_json({}),
            R"({"supported":false,"mode":"wifi","channel":1,"group":0,"espnowUp":false,"hub":false})");
  EXPECT_EQ(radio_status_to_json({true, RadioMode::Showbox, 6, 9, true, true}),
            R"({"supported":true,"mode":"showbox","channel":6,"group":9,"espnowUp":true,"hub":true})");
  // The two flags differ so that swapping the members would show.
  EXPECT_EQ(radio_put_result_to_json({true, false}), R"({"rebootRequired":true,"rebooted":false})");
}

}  // namespace
}  // namespace provision
