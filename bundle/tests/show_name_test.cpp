#include "bundle/show_name.hpp"

#include <gtest/gtest.h>

namespace bundle {
namespace {

struct StemCase {
  const char* stem;
  const char* name;
};

const StemCase kStems[] = {
    {"fire-poi", "fire-poi"},
    {"\xC5\xBDlu\xC5\xA5ou\xC4\x8Dk\xC3\xBD", "\xC5\xBDlu\xC5\xA5ou\xC4\x8Dk\xC3\xBD"},  // copied unchanged
    {"set\xED\xA0\x80list", "set\xEF\xBF\xBDlist"},  // an unpaired surrogate: one U+FFFD
    {"a\xFF"
     "b",
     "a\xEF\xBF\xBD"
     "b"},
    {"cut\xE2\x82", "cut\xEF\xBF\xBD"},  // a character cut short at the end
    {".hidden", ".hidden"},
};

TEST(ShowName, StemIsCopiedWithIllFormedPartsReplaced) {
  for (const StemCase& c : kStems) EXPECT_EQ(show_name_from_stem(c.stem), c.name) << c.stem;
  EXPECT_EQ(default_show_name(), "Show");
}

}  // namespace
}  // namespace bundle
