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

namespace live {
namespace {

struct NormalizeCase {
  const char* name;
  const char* settings;  // JSON text of the argument
  const char* expected;  // compact JSON of the result, or the error text
  bool ok;
};

TEST(NormalizeShowCtlSettings, Table) {
  const NormalizeCase cases[] = {
      {"defaults pass", "{}", nullptr, true},
      {"29.97 passes unchanged", R"({"timecodeFps":29.97})", nullptr, true},
      {"24.005 passes unchanged", R"({"timecodeFps":24.005})", nullptr, true},
      {"29.976 passes unchanged", R"({"timecodeFps":29.976})", nullptr, true},
      {"30 passes", R"({"timecodeFps":30})", nullptr, true},
      {"23.976 fails", R"({"timecodeFps":23.976})", "unsupported timecode fps 23.976 (24, 25, 29.97, 30)",
       false},
      {"a whole fps is written without a fraction", R"({"timecodeFps":50})",
       "unsupported timecode fps 50 (24, 25, 29.97, 30)", false},
      {"24.01 is just outside", R"({"timecodeFps":24.01})",
       "unsupported timecode fps 24.01 (24, 25, 29.97, 30)", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto in = records::read_text<ShowCtlSettings>(c.settings);
    ASSERT_TRUE(in);
    auto out = normalize_showctl_settings(*in);
    ASSERT_EQ(out.has_value(), c.ok);
    if (c.ok)
      EXPECT_EQ(*out, *in);
    else
      EXPECT_EQ(out.error(), live_other(c.expected));
  }
}

TEST(NormalizeShowCtlSettings, MendsTheFieldsShowControlCannotUse) {
  auto in = records::read_text<ShowCtlSettings>(
      R"({"chaseFreewheelMs":90000,"chasePort":0,"timecodeTarget":"  10.0.0.9 \t","dmxHost":"   ","dmx":"on",)"
      R"("osc":{"enabled":true,"port":0,"feedback":[" nonsense "]}})");
  ASSERT_TRUE(in);
  auto out = normalize_showctl_settings(*in);
  ASSERT_TRUE(out);
  ShowCtlSettings want = *in;
  want.chase_freewheel_ms = 60000;
  want.chase_port = 6454;
  want.timecode_target = "10.0.0.9";
  want.dmx_host = std::nullopt;
  want.dmx = Source::bundle;
  EXPECT_EQ(*out, want);  // osc untouched, its feedback text too

  struct {
    std::uint32_t freewheel;
    std::uint32_t kept;
  } const caps[] = {{60000, 60000}, {60001, 60000}, {0, 0}, {4294967295u, 60000}};
  for (const auto& c : caps) {
    ShowCtlSettings s;
    s.chase_freewheel_ms = c.freewheel;
    EXPECT_EQ(normalize_showctl_settings(s)->chase_freewheel_ms, c.kept) << c.freewheel;
  }
  for (Source dmx : {Source::bundle, Source::off}) {
    ShowCtlSettings s;
    s.dmx = dmx;
    s.dmx_host = " 10.0.0.7:6454 ";
    auto n = normalize_showctl_settings(s);
    EXPECT_EQ(n->dmx, dmx);
    EXPECT_EQ(n->dmx_host, "10.0.0.7:6454");
  }
}

TEST(ShowCtlSettings, TimecodeOffsetReadsWholeNumbersOrNull) {
  struct {
    const char* text;
    std::optional<std::optional<std::int64_t>> offset;  // outer none: the read fails
  } const cases[] = {
      {R"({"timecodeOffsetMs":-500})", std::optional<std::int64_t>(-500)},
      {R"({"timecodeOffsetMs":null})", std::optional<std::int64_t>()},
      {R"({"timecodeOffsetMs":12.5})", std::nullopt},
  };
  for (const auto& c : cases) {
    auto read = records::read_text<ShowCtlSettings>(c.text);
    ASSERT_EQ(read.has_value(), c.offset.has_value()) << c.text;
    if (read) {
      EXPECT_EQ(read->timecode_offset_ms, *c.offset) << c.text;
    }
  }
}

}  // namespace
}  // namespace live
