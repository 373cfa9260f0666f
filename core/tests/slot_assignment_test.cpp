/*
 * Checks how show slots are paired with props, by fixed tables rather than a network or a Core.
 * One group of tests runs whole assignments through assign_slots, where a saved mapping comes
 * first, then the MAC in the bundle, then assignments already in force, and last the passes by
 * name, profile and kind. The other group calls the matchers those passes rest on one at a time,
 * so a failing assignment can be traced to the predicate, kind spelling or hand word behind it.
 * Rows share no state, and each failure prints its label or input.
 */
#include "core/slot_assignment.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace core {
namespace {

using library::MappingMode;

// The defaults switch matching off: an empty profile id matches no profile, and 0 pixels matches
// no kind. A slot built from number and name alone can therefore be paired only by its name, a
// saved entry or an assignment in force, which keeps a row about one rule.
SlotCandidate slot_of(std::uint32_t n, std::string name, std::string profile = "", std::string type = "",
                      std::uint16_t pixels = 0, std::optional<std::string> assigned = std::nullopt) {
  SlotCandidate s;
  s.slot = n;
  s.name = std::move(name);
  s.profile_id = std::move(profile);
  s.type = std::move(type);
  s.pixel_count = pixels;
  s.assigned_mac = std::move(assigned);
  return s;
}

// Props are online unless a row says otherwise. The passes skip an offline prop, yet it can still
// hold a slot through a saved MAC, a bundle MAC or an earlier name match.
DeviceCandidate prop_of(std::string mac, std::string name, std::string profile = "", std::uint16_t pixels = 0,
                        bool online = true) {
  return DeviceCandidate{std::move(mac), std::move(name), std::move(profile), pixels, online};
}

// Already in canonical form, upper case with colons, and ascending from kA to kC. Rows where
// several props fit equally well expect the lowest MAC to win, so changing this order changes
// their expected results.
constexpr const char* kA = "AA:00:00:00:00:01";
constexpr const char* kB = "AA:00:00:00:00:02";
constexpr const char* kC = "AA:00:00:00:00:03";

// An entry without a MAC appears with the reason unassigned: the slot is deliberately kept empty.
// A slot that merely found no prop has no entry at all.
SlotAssignment to(std::uint32_t slot, std::optional<std::string> mac, MappingMode reason) {
  return SlotAssignment{slot, std::move(mac), reason};
}

struct AssignCase {
  const char* label;
  std::vector<SlotCandidate> slots;
  std::vector<DeviceCandidate> devices;
  // Keyed by slot number. An entry holding null, or text that is no MAC, still counts as a
  // decision and keeps the passes away from that slot.
  library::SlotMapping saved;
  // The assignments in force before the call. A name match is carried over while its prop is still
  // in the device list; a manual one is not, since manual choices come from the saved mapping.
  std::vector<SlotAssignment> previous;
  // Compared as a whole list, so order matters: entries stand by ascending slot, whichever pass
  // filled them.
  std::vector<SlotAssignment> expected;
};

// Each row isolates one rule or one clash between two. In the row "exact profile beats kind", all
// three props carry the profile id of slots 0 and 1, but slot 2 takes kA by name first. Slot 0
// then gets kB, the lowest MAC left, and slot 1 gets kC, although kC is listed first.
std::vector<AssignCase> assign_cases() {
  // This pair can meet only by kind: the names and the full profile ids differ, while both sides
  // give poi, 20 pixels and left. The row with a 128-pixel prop breaks just the pixel count and
  // expects no match.
  const SlotCandidate left_poi = slot_of(0, "left poi", "show.poi-left", "poi", 20);
  const DeviceCandidate poi_l = prop_of(kA, "Poi L", "lf.poi.apa102.20", 20);
  return {
      {"saved null keeps the slot empty beside a prop named like it",
       {slot_of(1, "one"), slot_of(2, "Staff")},
       {prop_of(kA, "staff")},
       {{2, std::nullopt}},
       {},
       {to(2, std::nullopt, MappingMode::unassigned)}},
      {"a saved text that is no MAC also leaves the slot empty",
       {slot_of(2, "Staff")},
       {prop_of(kA, "staff")},
       {{2, "not-a-mac"}},
       {},
       {to(2, std::nullopt, MappingMode::unassigned)}},
      {"one MAC saved for two slots: the lower slot has it, the higher one is matched afresh",
       {slot_of(1, "one"), slot_of(2, "two")},
       {prop_of(kA, "one"), prop_of(kB, "two")},
       {{1, kA}, {2, kA}},
       {},
       {to(1, kA, MappingMode::manual), to(2, kB, MappingMode::name)}},
      {"saved and bundle MACs of props that are off or unknown are kept, in canonical form",
       {slot_of(1, "one"), slot_of(2, "two", "", "", 0, "aa-00-00-00-00-02"), slot_of(3, "three")},
       {prop_of(kA, "x", "", 0, false), prop_of(kB, "two", "", 0, false)},
       {{1, "aa.00.00.00.00.01"}, {3, " AA:00:00:00:00:09 "}},
       {},
       {to(1, kA, MappingMode::manual), to(2, kB, MappingMode::assignedMac),
        to(3, "AA:00:00:00:00:09", MappingMode::manual)}},
      {"a bundle MAC already saved for another slot leaves its slot to the passes",
       {slot_of(1, "one"), slot_of(2, "two", "", "", 0, kA)},
       {prop_of(kA, "x"), prop_of(kB, "two")},
       {{1, kA}},
       {},
       {to(1, kA, MappingMode::manual), to(2, kB, MappingMode::name)}},
      {"a name match stays with its prop while that prop is known, even offline",
       {slot_of(1, "Hoop")},
       {prop_of(kA, "hoop", "", 0, false), prop_of(kB, "hoop")},
       {},
       {to(1, kA, MappingMode::name)},
       {to(1, kA, MappingMode::name)}},
      {"once the prop is forgotten the slot is matched afresh",
       {slot_of(1, "Hoop")},
       {prop_of(kB, "hoop")},
       {},
       {to(1, kA, MappingMode::name)},
       {to(1, kB, MappingMode::name)}},
      {"assignments in force: manual ones and slots the show lacks are not carried over",
       {slot_of(1, "one")},
       {prop_of(kA, "x"), prop_of(kB, "y")},
       {},
       {to(1, kA, MappingMode::manual), to(7, kB, MappingMode::profile)},
       {}},
      {"Poi L matches a left poi of another profile id by kind, pixels and hand",
       {left_poi},
       {poi_l},
       {},
       {},
       {to(0, kA, MappingMode::profile)}},
      {"Poi L does not match a right poi",
       {slot_of(0, "right poi", "show.poi-right", "poi", 20)},
       {poi_l},
       {},
       {},
       {}},
      {"a poi without side accepts Poi L",
       {slot_of(0, "poi", "show.poi", "poi", 20)},
       {poi_l},
       {},
       {},
       {to(0, kA, MappingMode::profile)}},
      {"a kind typed \"custom\" never matches by kind",
       {slot_of(0, "thing", "show.custom", "custom", 20)},
       {prop_of(kA, "prop", "lf.custom.x", 20)},
       {},
       {},
       {}},
      {"a slot of 0 pixels never matches by kind",
       {slot_of(0, "poi", "show.poi", "poi", 0)},
       {prop_of(kA, "prop", "lf.poi.x", 0)},
       {},
       {},
       {}},
      {"the kind pass needs the same pixel count",
       {left_poi},
       {prop_of(kA, "Poi L", "lf.poi.apa102.128", 128)},
       {},
       {},
       {}},
      {"the kind spellings of a dragon staff meet",
       {slot_of(0, "staff", "x", "Dragon-Staff", 60)},
       {prop_of(kA, "prop", "lf.dragon staff.60", 60), prop_of(kB, "prop", "lf.DRAGON.60", 60)},
       {},
       {},
       {to(0, kA, MappingMode::profile)}},
      {"left and right in one name is no side and matches either",
       {slot_of(0, "left right poi", "x", "poi", 20)},
       {prop_of(kA, "Poi R", "lf.poi.apa102.20", 20)},
       {},
       {},
       {to(0, kA, MappingMode::profile)}},
      {"offline props are never taken by the passes",
       {slot_of(0, "hoop", "lf.hoop.60", "", 60)},
       {prop_of(kA, "hoop", "lf.hoop.60", 60, false)},
       {},
       {},
       {}},
      {"exact profile beats kind, name beats profile, lower slot and lower MAC first",
       {slot_of(0, "a", "lf.poi.apa102.20", "", 20), slot_of(1, "b", "lf.poi.apa102.20", "", 20),
        slot_of(2, "named", "lf.poi.x", "", 20)},
       {prop_of(kC, "p3", "lf.poi.apa102.20", 20), prop_of(kB, "p2", "lf.poi.apa102.20", 20),
        prop_of(kA, "NAMED", "lf.poi.apa102.20", 20)},
       {},
       {},
       {to(0, kB, MappingMode::profile), to(1, kC, MappingMode::profile), to(2, kA, MappingMode::name)}},
      {"Czech side words: Levá takes the left poi, not PRAVÁ",
       {slot_of(0, "Levá poi", "x", "poi", 20), slot_of(1, "PRAVÁ hůl", "y", "staff", 60)},
       {prop_of(kA, "poi PRAVÁ", "lf.poi.a", 20), prop_of(kB, "poi levá", "lf.poi.b", 20),
        prop_of(kC, "pravá HŮL", "lf.other.c", 1)},
       {},
       {},
       {to(0, kB, MappingMode::profile), to(1, kC, MappingMode::name)}},
      {"names compare trimmed in full Unicode lower case; a blank name matches nothing",
       {slot_of(0, "  ŽLUTÁ Hůl "), slot_of(1, "   ")},
       {prop_of(kA, "žlutá hůl"), prop_of(kB, "")},
       {},
       {},
       {to(0, kA, MappingMode::name)}},
  };
}

TEST(AssignSlots, Table) {
  for (const AssignCase& c : assign_cases()) {
    EXPECT_EQ(assign_slots(c.slots, c.devices, c.saved, c.previous), c.expected) << c.label;
  }
}

// The result must not depend on the order in which props are listed. The expected lists stay the
// same, so a tie settled by list position instead of by MAC would fail here.
TEST(AssignSlots, ShuffledPropsGiveTheSameList) {
  for (const AssignCase& c : assign_cases()) {
    std::vector<DeviceCandidate> devices = c.devices;
    // A fixed seed, started anew for each row, repeats the same shuffles on every run, so a
    // failure can be reproduced.
    std::mt19937 random(7);
    for (int round = 0; round < 8; ++round) {
      std::ranges::shuffle(devices, random);
      EXPECT_EQ(assign_slots(c.slots, devices, c.saved, c.previous), c.expected) << c.label;
    }
  }
}

// Both slots fit both entries by profile, but the entries are one prop. Slot 0 takes it and slot 1
// stays out of the list, because a MAC is used up once given.
TEST(AssignSlots, SameMacTwiceInTheTableIsGivenOnce) {
  const std::vector<SlotCandidate> slots{slot_of(0, "x", "lf.poi.a", "", 20),
                                         slot_of(1, "y", "lf.poi.a", "", 20)};
  const std::vector<DeviceCandidate> devices{prop_of(kA, "a", "lf.poi.a", 20),
                                             prop_of(kA, "b", "lf.poi.a", 20)};
  EXPECT_EQ(assign_slots(slots, devices, {}, {}), (std::vector{to(0, kA, MappingMode::profile)}));
}

// The three predicates are independent: each is asked about every pair, with no precedence between
// them. An equal profile id with equal pixels, for instance, is true for profile and kind alike.
TEST(SlotMatchers, Predicates) {
  struct Case {
    const char* label;
    SlotCandidate slot;
    DeviceCandidate device;
    bool name, profile, kind;
  };
  const Case cases[] = {
      {"same name any case", slot_of(0, "Fan A"), prop_of(kA, " fan a"), true, false, false},
      {"empty profile ids do not match", slot_of(0, "x"), prop_of(kA, "y"), false, false, false},
      {"profile byte for byte", slot_of(0, "x", "lf.poi.a"), prop_of(kA, "y", "LF.poi.a"), false, false,
       false},
      {"profile and kind", slot_of(0, "x", "lf.poi.a", "", 20), prop_of(kA, "y", "lf.poi.a", 20), false, true,
       true},
      {"type wins over the slot's profile id", slot_of(0, "x", "lf.hoop.a", "Visual Poi", 20),
       prop_of(kA, "y", "lf.visualpoi.b", 20), false, false, true},
      {"a blank type falls back to the profile id", slot_of(0, "x", "lf.hoop.a", "  ", 20),
       prop_of(kA, "y", "lf.hoop.b", 20), false, false, true},
      {"device without kind", slot_of(0, "x", "", "poi", 20), prop_of(kA, "y", "nodots", 20), false, false,
       false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(match_slot_name(c.slot, c.device), c.name) << c.label;
    EXPECT_EQ(match_slot_profile(c.slot, c.device), c.profile) << c.label;
    EXPECT_EQ(match_slot_kind(c.slot, c.device), c.kind) << c.label;
  }
}

// Spelling is folded first: case, outer blanks, and hyphens or spaces become one form, and
// "DRAGON" alone means the dragon staff. "custom" passes through unchanged; it is the kind match
// that refuses it.
TEST(SlotMatchers, Kinds) {
  const std::pair<const char*, const char*> canonical[] = {
      {"Dragon-Staff", "dragon_staff"},
      {"dragon staff", "dragon_staff"},
      {"DRAGON", "dragon_staff"},
      {"Visual Poi", "visual_poi"},
      {"LED hoop", "led_hoop"},
      {"polygon-frame", "polygon_frame"},
      {" Static Object ", "static_object"},
      {"poi", "poi"},
      {"custom", "custom"},
  };
  for (const auto& [in, out] : canonical) EXPECT_EQ(canonical_prop_kind(in), out) << in;

  // The kind is the second dot-separated part of the id, so "lf.poi.apa102.20" gives "poi". The
  // first part may be empty, as in ".hoop"; a missing or blank second part gives no kind.
  const std::pair<const char*, std::optional<std::string>> of_profile[] = {
      {"lf.poi.apa102.20", "poi"}, {"lf.Dragon-Staff", "dragon_staff"},
      {"nodots", std::nullopt},    {"lf. .20", std::nullopt},
      {"lf.", std::nullopt},       {".hoop", "hoop"},
  };
  for (const auto& [in, out] : of_profile) EXPECT_EQ(prop_kind_of_profile(in), out) << in;
}

// Names are read word by word, split at spaces, hyphens and underscores but not at digits, so
// "poi_l" is left and "poi2l" has no side. The Czech stems "lev" and "prav" count as word
// beginnings, whereas "left" must be the whole word. Repeating one side is harmless, but naming
// both gives unknown, even when one occurs more often, as in "L R L".
TEST(SlotMatchers, Hands) {
  const std::pair<const char*, Hand> cases[] = {
      {"Poi L", Hand::left},
      {"poi-r", Hand::right},
      {"LH staff", Hand::left},
      {"staff rh", Hand::right},
      {"Left", Hand::left},
      {"RIGHT fan", Hand::right},
      {"Levá poi", Hand::left},
      {"PRAVÁ hůl", Hand::right},
      {"lev", Hand::left},
      {"prav", Hand::right},
      {"pra", Hand::unknown},
      {"le", Hand::unknown},
      // A word starting "lev" is read as the Czech left even in English: kept on purpose.
      {"Level", Hand::left},
      {"left right", Hand::unknown},
      {"left poi left", Hand::left},
      {"L R L", Hand::unknown},
      {"leftover", Hand::unknown},
      {"poi2l", Hand::unknown},
      {"poi_l", Hand::left},
      {"", Hand::unknown},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(hand_of_name(in), out) << in;
}

}  // namespace
}  // namespace core
