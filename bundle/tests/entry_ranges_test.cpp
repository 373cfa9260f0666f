// Which entries of an archive share stored bytes, from their ranges, and the ranges as the
// directory of a written archive gives them.
#include "bundle/entry_ranges.hpp"
#include "bundle/testing/raw_zip.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace bundle {
namespace {

// Ranges are half open: one that ends at 10 and one that begins at 10 lie side by side, while a
// begin of 9 shares one byte. The expected pair is the first in order of start, so of a, b and c,
// with b and c both inside a, the answer is a and b.
TEST(EntryRanges, OverlapTable) {
  struct Case {
    const char* what;
    std::vector<EntryRange> entries;
    std::optional<std::pair<std::string, std::string>> overlap;
  };
  const Case cases[] = {
      {"none", {}, {}},
      {"side by side", {{"a", 0, 10}, {"b", 10, 20}, {"c", 20, 21}}, {}},
      {"out of order, apart", {{"c", 40, 50}, {"a", 0, 10}, {"b", 10, 40}}, {}},
      {"same start", {{"a", 0, 10}, {"b", 0, 10}}, std::pair{"a", "b"}},
      {"one byte shared", {{"a", 0, 10}, {"b", 9, 20}}, std::pair{"a", "b"}},
      {"inside a long one after a short one",
       {{"a", 0, 100}, {"b", 10, 20}, {"c", 30, 40}},
       std::pair{"a", "b"}},
      {"inside an earlier one",
       {{"x", 0, 5}, {"a", 5, 100}, {"b", 10, 20}, {"c", 60, 70}},
       std::pair{"a", "b"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto found = find_overlap(c.entries);
    // Both sides must agree on whether there is an overlap before c.overlap is read below.
    ASSERT_EQ(found.has_value(), c.overlap.has_value());
    if (found) {
      EXPECT_EQ(found->first, c.overlap->first);
      EXPECT_EQ(found->second, c.overlap->second);
    }
  }
}

TEST(EntryRanges, ReadFromTheDirectory) {
  const std::vector<std::uint8_t> data = {1, 2, 3};
  const auto zip = testing::write_raw_zip(
      {testing::deflated_entry("one", data), testing::deflated_entry("two/2", data)}, {{"alias", 0}});
  const auto directories = read_entry_ranges(zip);
  ASSERT_EQ(directories.size(), 1u);
  const std::vector<EntryRange>& e = directories[0];
  ASSERT_EQ(e.size(), 3u);
  const std::uint64_t stored = testing::deflated_entry("one", data).data.size();
  EXPECT_EQ(e[0].name, "one");
  EXPECT_EQ(e[0].begin, 0u);
  // 30 bytes of fixed local header, 3 for the name "one", then the stored data.
  EXPECT_EQ(e[0].end, 30 + 3 + stored);
  EXPECT_EQ(e[1].name, "two/2");
  EXPECT_EQ(e[1].begin, e[0].end);
  EXPECT_EQ(e[1].end, e[1].begin + 30 + 5 + stored);
  EXPECT_EQ(e[2].name, "alias");
  // The alias has a five-letter name but the range of "one", so the name length that counts is the
  // one in the local header, not the directory's.
  EXPECT_EQ(e[2].begin, 0u);
  EXPECT_EQ(e[2].end, e[0].end);

  // Nothing reads from bytes that hold no end record, or a cut directory.
  EXPECT_TRUE(read_entry_ranges(std::vector<std::uint8_t>(100, 0)).empty());
  auto cut = zip;
  // e[1].end is where the directory starts, as an alias adds no local data. Ten bytes go from its
  // front while the end record stays, so the stated directory no longer fits.
  cut.erase(cut.begin() + static_cast<std::ptrdiff_t>(e[1].end),
            cut.begin() + static_cast<std::ptrdiff_t>(e[1].end + 10));
  EXPECT_TRUE(read_entry_ranges(cut).empty());
}

}  // namespace
}  // namespace bundle
