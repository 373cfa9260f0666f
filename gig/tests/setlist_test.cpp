// Set-list records as read and written, and the normalisation a set list gets on save.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "gig/setlist.hpp"
#include "gig/tests/gig_fixture.hpp"

namespace gig {
namespace {

// Checks validate_setlist on sets built in memory, and the JSON reading and writing of SetItem,
// SetList and ResumeHint on literal texts. The two are separate steps: reading enforces structure,
// types and integer ranges, while limits on names, notes, item counts and values are applied by
// validation, which refuses, replaces, clamps or cuts. Tables pair an input with its stored result
// or with whether it is accepted. A generated id cannot be predicted, so this helper knows one by
// its shape: twelve lowercase hexadecimal digits.
bool is_new_id(const std::string& id) {
  return id.size() == 12 && std::all_of(id.begin(), id.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

using testing::item_with;
using testing::named;

struct SetNameCase {
  std::string given;
  std::string stored;  // empty: refused with the name message
};

TEST(ValidateSetlist, TrimsAndCutsTheName) {
  // One byte over the 80-byte limit, so exactly one letter is lost.
  const std::string a81(81, 'a');
  // 79 ASCII bytes, then "é" (2 bytes) across the 80-byte limit: cut before it.
  const std::string across = std::string(79, 'x') + "\xC3\xA9";
  // A name of exactly 80 bytes ending in a whole 3-byte character stays whole.
  const std::string whole = std::string(77, 'y') + "\xE2\x82\xAC";
  // The limit counts bytes but respects characters. The 81 bytes of across cut at 80 would leave a
  // lone \xC3, which is not valid UTF-8, so the whole character goes and 79 bytes remain.
  const SetNameCase cases[] = {
      {"   ", ""},
      {"\xE2\x80\x83\t\n", ""},  // em space, tab, newline: all white space
      {"  Friday gig  ", "Friday gig"},
      {"\xC2\xA0Late\xE3\x80\x80", "Late"},  // no-break space, ideographic space
      {a81, std::string(80, 'a')},
      {across, std::string(79, 'x')},
      {whole, whole},
  };
  for (const auto& c : cases) {
    auto v = validate_setlist(named(c.given));
    // An empty stored name can mark a refusal because a name that is empty after trimming is never
    // accepted.
    if (c.stored.empty()) {
      ASSERT_FALSE(v) << c.given;
      EXPECT_EQ(v.error().kind, core::AppError::Kind::other);
      EXPECT_EQ(core::fmt_app_error(v.error()), "the set list needs a name");
    } else {
      ASSERT_TRUE(v) << c.given;
      EXPECT_EQ(v->name, c.stored);
    }
  }
}

struct ItemCountCase {
  const char* name;
  std::size_t items;
  const char* refused;  // null: accepted
};

TEST(ValidateSetlist, HoldsAtMost200ItemsAndTheNameMessageWins) {
  // The limit is inclusive: 200 items pass and 201 do not. The row with a blank name and 201 items
  // has both faults and must report the name.
  const ItemCountCase cases[] = {
      {"Set", 200, nullptr},
      {"Set", 201, "a set list holds at most 200 shows"},
      {"  ", 201, "the set list needs a name"},
      {"  ", 0, "the set list needs a name"},
  };
  for (const auto& c : cases) {
    auto v = validate_setlist(named(c.name, c.items));
    if (!c.refused) {
      ASSERT_TRUE(v);
      EXPECT_EQ(v->items.size(), c.items);
    } else {
      ASSERT_FALSE(v);
      EXPECT_EQ(core::fmt_app_error(v.error()), c.refused) << c.name << " " << c.items;
    }
  }
}

TEST(ValidateSetlist, ReplacesBadAndRepeatedItemIds) {
  // 62 letters and two signs make 64 characters, the longest id that is kept; id65 is one too
  // long.
  const std::string id64 = std::string(62, 'A') + "-_";
  const std::string id65(65, 'z');
  struct ItemIdCase {
    std::string given;
    bool kept;
  };
  // The order of the rows matters: the second "a" is replaced because the first has already taken
  // it. Kept ids consist of ASCII letters, digits, hyphens and underscores; a space, a dot, a
  // non-ASCII letter or an empty id leads to a new one.
  const ItemIdCase cases[] = {
      {"a", true},   {"a", false},           {"", false},    {"x y", false}, {id64, true},
      {id65, false}, {"caf\xC3\xA9", false}, {"a.b", false}, {"Z9-_", true},
  };
  SetList set = named("Set");
  for (const auto& c : cases) set.items.push_back(item_with(c.given));
  auto v = validate_setlist(set);
  ASSERT_TRUE(v);
  std::vector<std::string> ids;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const std::string& id = v->items[i].id;
    ids.push_back(id);
    if (cases[i].kept) {
      EXPECT_EQ(id, cases[i].given) << i;
    } else {
      EXPECT_TRUE(is_new_id(id)) << i << ": " << id;
    }
  }
  // Sorting puts equal ids side by side, so finding no equal neighbours proves that no two items
  // share an id, generated ones included.
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end()) << "ids are unique within the set list";
}

TEST(ValidateSetlist, AGeneratedIdIsNotTakenByALaterItem) {
  // The second item repeats the id the first one got: it gets its own.
  SetList set = named("Set");
  // Validation runs twice because a generated id is not known beforehand: the first run yields
  // one, the second gets it back on both items.
  set.items = {item_with("bad id"), SetItem{}};
  auto first = validate_setlist(set);
  ASSERT_TRUE(first);
  set.items[1].id = first->items[0].id;
  set.items[0].id = first->items[0].id;  // now a repeat of a valid id
  auto v = validate_setlist(set);
  ASSERT_TRUE(v);
  // A generated id is as valid as a given one when it comes back, so the earlier item keeps it and
  // the later one has to give way.
  EXPECT_EQ(v->items[0].id, first->items[0].id);
  EXPECT_NE(v->items[1].id, v->items[0].id);
}

TEST(ValidateSetlist, ClampsNumbersAndCutsNotes) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct ClampCase {
    std::optional<double> brightness;
    std::int32_t latency;
    std::uint32_t gap;
    std::optional<double> stored_brightness;
    std::int32_t stored_latency;
    std::uint32_t stored_gap;
  };
  // Brightness is held to 0 to 1, latency to -2000 to 2000 and the gap to at most 600000. So 1.5
  // becomes 1.0, but infinity is not clamped to 1.0: like NaN it is dropped, which leaves the item
  // without a brightness of its own. Values on a limit stay as they are.
  const ClampCase cases[] = {
      {1.5, -5000, 900000, 1.0, -2000, 600000},
      {-0.2, 2500, 600000, 0.0, 2000, 600000},
      {0.25, -2000, 0, 0.25, -2000, 0},
      {nan, 0, 5000, std::nullopt, 0, 5000},
      {inf, 0, 5000, std::nullopt, 0, 5000},
      {std::nullopt, std::numeric_limits<std::int32_t>::min(), 5000, std::nullopt, -2000, 5000},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SetList set = named("Set", 1);
    set.items[0].brightness = cases[i].brightness;
    set.items[0].latency_adjust_ms = cases[i].latency;
    set.items[0].gap_ms = cases[i].gap;
    auto v = validate_setlist(set);
    ASSERT_TRUE(v);
    EXPECT_EQ(v->items[0].brightness, cases[i].stored_brightness) << i;
    EXPECT_EQ(v->items[0].latency_adjust_ms, cases[i].stored_latency) << i;
    EXPECT_EQ(v->items[0].gap_ms, cases[i].stored_gap) << i;
  }
  SetList set = named("Set");
  set.notes = std::string(1999, 'n') + "\xC3\xA9";  // 2001 bytes: the cut falls inside "é"
  set.items.resize(1);
  // Two blanks and 1100 letters are 1102 bytes. The cut at 1000 counts the blanks, which leaves
  // 998 letters.
  set.items[0].notes = "  " + std::string(1100, 'm');
  auto v = validate_setlist(set);
  ASSERT_TRUE(v);
  EXPECT_EQ(v->notes, std::string(1999, 'n'));
  EXPECT_EQ(v->items[0].notes, "  " + std::string(998, 'm')) << "notes are cut, not trimmed";
}

// Serves the SetList and the ResumeHint table. It tells whether a text is accepted, not which
// values come out.
struct SetReadCase {
  const char* text;
  bool reads;
};

TEST(SetListRecords, ReadOnlyWhatTheirTypesAllow) {
  // A kind may be a bare name or an object with that name as key and null as value. 4294967296 is
  // one more than an unsigned 32-bit gap holds, and 2147483648 one more than a signed latency
  // holds, while -2147483648 just fits. An array may stop early, but seven elements are one more
  // than the record's six fields. A repeated key is refused.
  const SetReadCase cases[] = {
      {R"({"items":[{"kind":"jam"}]})", true},
      {R"({"items":[{"kind":{"jam":null}}]})", true},
      {R"({"items":[{"kind":"Show"}]})", false},
      {R"({"items":[{"kind":null}]})", false},
      {R"({"items":[{"after":"later"}]})", false},
      {R"({"items":[{"gapMs":-1}]})", false},
      {R"({"items":[{"gapMs":4294967296}]})", false},
      {R"({"items":[{"gapMs":2.5}]})", false},
      {R"({"items":[{"latencyAdjustMs":2147483648}]})", false},
      {R"({"items":[{"latencyAdjustMs":-2147483648}]})", true},
      {R"({"items":[{"brightness":"1"}]})", false},
      {R"({"items":[5]})", false},
      {R"({"name":"a","name":"b"})", false},
      {R"(["id","name"])", true},
      {R"(["id","name","",[],0,0,0])", false},
      {R"({"createdAt":18446744073709551615})", true},
      {R"({"createdAt":-1})", false},
  };
  for (const auto& c : cases) EXPECT_EQ(records::read_text<SetList>(c.text).has_value(), c.reads) << c.text;
}

TEST(SetListRecords, EmptyFormsReadAsDefaultsAndWriteEveryKey) {
  auto item = records::read_text<SetItem>("{}");
  ASSERT_TRUE(item);
  EXPECT_EQ(*item, SetItem{});
  EXPECT_EQ(item->gap_ms, 5000u);
  // A missing brightness is written as null, not left out.
  EXPECT_EQ(records::to_compact(*item),
            R"({"id":"","showId":"","kind":"show","notes":"","brightness":null,"latencyAdjustMs":0,)"
            R"("after":"go","gapMs":5000})");
  // The integer 1 is accepted for the floating-point brightness and comes back as 1.0. The unknown
  // key is skipped on reading and does not return on writing.
  auto bright = records::read_text<SetItem>(R"({"brightness":1,"after":"auto","unknown":[1,2]})");
  ASSERT_TRUE(bright);
  EXPECT_EQ(records::to_compact(*bright),
            R"({"id":"","showId":"","kind":"show","notes":"","brightness":1.0,"latencyAdjustMs":0,)"
            R"("after":"auto","gapMs":5000})");
  // Two elements fill id and name in field order; the other four fields take their defaults.
  auto list = records::read_text<SetList>(R"(["s1","Show night"])");
  ASSERT_TRUE(list);
  EXPECT_EQ(records::to_compact(*list),
            R"({"id":"s1","name":"Show night","notes":"","items":[],"createdAt":0,"updatedAt":0})");
}

TEST(ResumeHint, NeedsBothKeysAndWritesCompactly) {
  // Unlike a SetList, a hint has no defaults to fall back on, so an object or array that stops
  // after the set id is refused. Whether the index lies within the set is not decided here but
  // when the store reads the hint.
  const SetReadCase cases[] = {
      {R"({"setId":"a","index":3})", true},
      {R"({"setId":"a"})", false},
      {R"(["a"])", false},
      {R"(["a",3])", true},
      {R"(["a",3,4])", false},
      {R"({"setId":"a","index":-1})", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(records::read_text<ResumeHint>(c.text).has_value(), c.reads) << c.text;
  EXPECT_EQ(records::to_compact(ResumeHint{"abc", 3}), R"({"setId":"abc","index":3})");
}

}  // namespace
}  // namespace gig
