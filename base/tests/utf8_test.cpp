#include "base/utf8.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace base {
namespace {

TEST(Utf8, Validity) {
  const struct {
    std::string_view text;
    bool valid;
  } cases[] = {
      {"", true},
      {"plain ascii", true},
      {"\xC3\xA9", true},               // é
      {"\xE2\x82\xAC", true},           // €
      {"\xF0\x9F\x92\xA1", true},       // U+1F4A1
      {"\xF4\x8F\xBF\xBF", true},       // U+10FFFF
      {"\xC3", false},                  // cut short
      {"\xC1\xBF", false},              // overlong
      {"\xE0\x9F\xBF", false},          // overlong
      {"\xED\xA0\x80", false},          // surrogate
      {"\xF4\x90\x80\x80", false},      // past U+10FFFF
      {"\xF8\x88\x80\x80\x80", false},  // five-byte form
      {"\xE2\x28\xA1", false},          // bad continuation
  };
  for (const auto& c : cases) EXPECT_EQ(is_valid_utf8(c.text), c.valid) << c.text;
}

// Characters come out whole with their code points; a byte that starts no character is a unit of
// its own, its value as the code, and the next unit starts right after it.
TEST(Utf8, UnitsSplitCharactersAndLoneBytes) {
  const auto units = utf8_units("a\xC3\xA9\xF0\x9F\x92\xA1\xE2\x28\xED\xA0\x80\xC3");
  std::vector<std::string> bytes;
  std::vector<char32_t> codes;
  std::vector<bool> well_formed;
  for (const auto& u : units) {
    bytes.emplace_back(u.bytes);
    codes.push_back(u.code);
    well_formed.push_back(u.well_formed);
  }
  EXPECT_EQ(bytes, (std::vector<std::string>{"a", "\xC3\xA9", "\xF0\x9F\x92\xA1", "\xE2", "(", "\xED", "\xA0",
                                             "\x80", "\xC3"}));
  EXPECT_EQ(codes, (std::vector<char32_t>{U'a', 0xE9, 0x1F4A1, 0xE2, U'(', 0xED, 0xA0, 0x80, 0xC3}));
  EXPECT_EQ(well_formed, (std::vector<bool>{true, true, true, false, true, false, false, false, false}));
  EXPECT_TRUE(utf8_units("").empty());
}

TEST(Utf8, TrimUnicodeWhitespace) {
  using namespace std::string_literals;
  const struct {
    std::string text;
    bool also_nul;
    std::string want;
  } cases[] = {
      {" \t\r\n x y \v\f", false, "x y"},
      {"\xC2\xA0x\xE3\x80\x80", false, "x"},              // no-break space, ideographic space
      {"\xE2\x80\xA8x\xC2\x85\xE2\x81\x9F", false, "x"},  // line separator, NEL, math space
      {"\xE2\x80\x8Bx", false, "\xE2\x80\x8Bx"},          // zero-width space is not white space
      {"\0 x\0"s, false, "\0 x\0"s},
      {"\0 x \0"s, true, "x"},
      {"x\xA0", false, "x\xA0"},  // a stray byte is never removed
      {"   ", false, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(trim_unicode_whitespace(c.text, c.also_nul), c.want);
}

TEST(Utf8, LossyRepairReplacesEachIllFormedPart) {
  const struct {
    std::string_view text;
    std::string_view want;
  } cases[] = {
      {"plain \xC3\xA9", "plain \xC3\xA9"},
      {"set\xED\xA0\x80list", "set\xEF\xBF\xBDlist"},  // an encoded surrogate: one U+FFFD
      {"a\xFF"
       "b",
       "a\xEF\xBF\xBD"
       "b"},
      {"cut\xE2\x82", "cut\xEF\xBF\xBD"},                        // cut short at the end: one maximal subpart
      {"\xE0\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // overlong: every byte its own part
  };
  for (const auto& c : cases) {
    std::string out = ">";
    append_utf8_lossy(out, c.text);
    EXPECT_EQ(out, ">" + std::string(c.want)) << c.text;
  }
}

TEST(Utf8, QuoteTextEscapesQuotesBackslashesAndControls) {
  EXPECT_EQ(quote_text("LFShow"), R"("LFShow")");
  EXPECT_EQ(quote_text("a\"b\\c\n\r\t"), R"("a\"b\\c\n\r\t")");
  EXPECT_EQ(quote_text(std::string("x\0y\x1b\x7f", 5)), R"("x\0y\u{1b}\u{7f}")");
  EXPECT_EQ(quote_text("h\xC3\xA9"), "\"h\xC3\xA9\"");
}

TEST(Utf8, PrefixAndExcerptCutOnACharacterBoundary) {
  struct Case {
    std::string text;
    std::size_t max;
    std::string prefix;
  };
  const Case cases[] = {
      {"abc", 3, "abc"},
      {"abcd", 3, "abc"},
      {"a\xC3\xA9", 2, "a"},      // the cut would split the two-byte é
      {"a\xE2\x82\xAC", 3, "a"},  // and the three-byte €
      {"\xF0\x9F\x8E\x86x", 4, "\xF0\x9F\x8E\x86"},
      {"\xF0\x9F\x8E\x86", 1, ""},
      {"", 0, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(utf8_prefix(c.text, c.max), c.prefix) << c.text << " / " << c.max;
    EXPECT_EQ(text_excerpt(c.text, c.max), c.prefix == c.text ? c.text : c.prefix + "\u2026");
  }
  const std::string long_text(300'000, '{');
  EXPECT_EQ(text_excerpt(long_text), std::string(kExcerptBytes, '{') + "\u2026");
  EXPECT_EQ(text_excerpt(std::string(kExcerptBytes, 'x')), std::string(kExcerptBytes, 'x'));
}

// A given name is trimmed first and cut after: white space at its ends never takes up the limit,
// and white space that a cut brings to the end stays.
TEST(Utf8, TrimmedPrefixTrimsBeforeItCuts) {
  const struct {
    std::string_view text;
    std::size_t max;
    std::string_view want;
  } cases[] = {
      {"  Staff 2\t\n", 7, "Staff 2"},          // trimmed, then within the limit
      {"\xE3\x80\x80hoop", 4, "hoop"},          // ideographic space is white space too
      {" \xC3\xA9t\xC3\xA9 ", 4, "\xC3\xA9t"},  // cut back before the second two-byte é
      {"ab cd", 3, "ab "},                      // trailing space from the cut stays
      {" \t ", 5, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(trimmed_prefix(c.text, c.max), c.want) << c.text;
}

}  // namespace
}  // namespace base
