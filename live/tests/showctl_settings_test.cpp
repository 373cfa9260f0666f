// The show-control settings record: defaults, exact enum spellings, integer widths and the float
// key's written form.
#include <gtest/gtest.h>

#include <string>

#include "live/showctl_settings.hpp"

namespace live {
namespace {

TEST(ShowCtlSettings, AnEmptyObjectOrArrayIsTheDefaultRecord) {
  for (const char* text : {"{}", "[]"}) {
    auto read = records::read_text<ShowCtlSettings>(text);
    ASSERT_TRUE(read) << text;
    EXPECT_EQ(*read, ShowCtlSettings{}) << text;
  }
  EXPECT_EQ(records::to_compact(ShowCtlSettings{}),
            R"({"timecodeOut":"bundle","timecodeTarget":"255.255.255.255","timecodeFps":null,)"
            R"("timecodeOffsetMs":null,"chase":"bundle","chasePort":6454,"chaseFreewheelMs":8000,)"
            R"("chaseOnLoss":"continue","osc":{"enabled":false,"port":9000,"feedback":[]},"dmx":"bundle",)"
            R"("dmxHost":null})");
}

struct ReadCase {
  const char* text;
  bool reads;
};

TEST(ShowCtlSettings, ReadsOnlyExactSpellingsAndWidths) {
  const ReadCase cases[] = {
      {R"({"timecodeOut":"ON"})", false},
      {R"({"timecodeout":"on"})", true},  // an unknown key, skipped
      {R"({"timecodeOut":null})", false},
      {R"({"chaseOnLoss":{"pause":null}})", true},
      {R"({"chasePort":70000})", false},
      {R"({"chasePort":65535})", true},
      {R"({"chaseFreewheelMs":4294967296})", false},
      {R"({"timecodeOffsetMs":1.5})", false},
      {R"({"timecodeOffsetMs":-500})", true},
      {R"({"timecodeOffsetMs":null})", true},
      {R"({"osc":{"feedback":null}})", false},
      {R"({"osc":[true,9001,["10.0.0.2:9000"]]})", true},
      {R"({"osc":[true,9001,[],4]})", false},
      {R"(["on"])", true},
      {R"([1,2,3,4,5,6,7,8,9,10,11,12])", false},
      {R"({"dmx":"on","dmx":"off"})", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(records::read_text<ShowCtlSettings>(c.text).has_value(), c.reads) << c.text;
}

TEST(ShowCtlSettings, KeepsWhatItReadAndWritesAWholeFpsWithAFraction) {
  // Values that showctl_set would change are taken as read.
  auto read =
      records::read_text<ShowCtlSettings>(R"({"timecodeFps":25,"dmx":"on","chaseFreewheelMs":90000})");
  ASSERT_TRUE(read);
  EXPECT_EQ(read->timecode_fps, 25.0);
  EXPECT_EQ(read->dmx, Source::on);
  EXPECT_EQ(read->chase_freewheel_ms, 90000u);
  const std::string written = records::to_compact(*read);
  EXPECT_NE(written.find(R"("timecodeFps":25.0,)"), std::string::npos) << written;
  auto again = records::read_text<ShowCtlSettings>(written);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *read);
}

}  // namespace
}  // namespace live
