// Radio modes read from the props' /api/info replies.
#include "controller/radio_mode.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace controller {
namespace {

// The match is case-sensitive, unlike that of the port owners' names: "WiFi" gives no mode.
TEST(RadioMode, ReadFromInfoOnlyAsOneOfTheThreeExactTexts) {
  struct Case {
    const char* json;
    std::optional<RadioMode> mode;
  };
  // The last five rows have the wrong shape: a number as mode, a string as radio, mode at the top
  // level, an array and null. Each must give nullopt, not an exception from the JSON library.
  const Case cases[] = {
      {R"({"radio":{"mode":"wifi"}})", RadioMode::Wifi},
      {R"({"radio":{"mode":"espnow","ch":1},"fw":"x"})", RadioMode::Espnow},
      {R"({"radio":{"mode":"showbox"}})", RadioMode::Showbox},
      {R"({"radio":{"mode":"WiFi"}})", std::nullopt},
      {R"({"radio":{"mode":"lora"}})", std::nullopt},
      {R"({"radio":{"mode":1}})", std::nullopt},
      {R"({"radio":"wifi"})", std::nullopt},
      {R"({"mode":"wifi"})", std::nullopt},
      {R"(["radio"])", std::nullopt},
      {R"(null)", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    // parse throws on malformed text, so each row has to be valid JSON.
    EXPECT_EQ(radio_mode_of_info(nlohmann::json::parse(c.json)), c.mode);
  }
  EXPECT_EQ(radio_mode_text(RadioMode::Espnow), "espnow");
}

}  // namespace
}  // namespace controller
