// The slot mapping operations on an opened show: what they pin, what they write to the show's
// mapping file, and what they refuse.
#include "core/mapping_ops.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "core/tests/show_rig.hpp"

namespace core {
namespace {

using testing::show_with_slots;
using testing::ShowRig;

// A three-slot show, imported and opened afresh for each test. The flag is cleared after opening,
// so when a test finds session_changed set, the operation it ran has set it.
struct MappingRig : ShowRig {
  std::string id;
  MappingRig() {
    id = import(show_with_slots(3));
    EXPECT_TRUE(open_show_session(core(), id));
    core().session_changed = false;
  }
  // Loads the pins through the library and not from the session, so a test sees what was stored
  // and not just what is held in memory.
  library::SlotMapping stored() const { return rig->core->library->load_show_mapping(id); }
  // Searches the session's current assignments, pinned or automatic; a slot with no entry gives
  // nullopt.
  std::optional<std::string> mac_of(std::uint32_t slot) {
    const auto s = session();
    for (const auto& a : s->assignments)
      if (a.slot == slot) return a.mac;
    return std::nullopt;
  }
};

TEST(MappingOps, SetNormalisesTheMacAndUnpinsItsOtherSlot) {
  MappingRig m;
  // Dashes and lower case come back as colons and upper case, in the view and in the stored
  // mapping alike. With a single stored form, a later call that spells the address differently
  // still meets the same prop.
  auto view = core_mapping_set(m.core(), 0, "0a-1b-2c-3d-4e-5f");
  ASSERT_TRUE(view) << fmt_app_error(view.error());
  EXPECT_EQ(view->slots[0].mac, "0A:1B:2C:3D:4E:5F");
  EXPECT_EQ(view->slots[0].reason, library::MappingMode::manual);
  EXPECT_TRUE(m.core().session_changed.load());
  EXPECT_EQ(m.stored(), (library::SlotMapping{{0, "0A:1B:2C:3D:4E:5F"}}));

  // The same prop, spelled otherwise, pinned to another slot: the first slot loses its pin.
  view = core_mapping_set(m.core(), 2, "0a:1b:2c:3d:4e:5f");
  ASSERT_TRUE(view);
  EXPECT_EQ(view->slots[0].mac, std::nullopt);
  EXPECT_EQ(view->slots[2].mac, "0A:1B:2C:3D:4E:5F");
  // The whole map is compared because slot 0 must have no entry at all. An entry holding null
  // would mean something else: pinned to no prop.
  EXPECT_EQ(m.stored(), (library::SlotMapping{{2, "0A:1B:2C:3D:4E:5F"}}));
}

// A slot has three states in the stored mapping: an entry with a MAC, an entry with null (kept
// empty on purpose), and no entry (left to automatic assignment). The test takes slot 1 through
// them in that order.
TEST(MappingOps, NullPinsToNoPropAndAutoGivesTheSlotBack) {
  MappingRig m;
  ASSERT_TRUE(core_mapping_set(m.core(), 1, "02:00:00:00:00:01"));
  auto view = core_mapping_set(m.core(), 1, std::nullopt);
  ASSERT_TRUE(view);
  EXPECT_EQ(view->slots[1].mac, std::nullopt);
  EXPECT_EQ(view->slots[1].reason, library::MappingMode::unassigned);
  EXPECT_EQ(m.stored(), (library::SlotMapping{{1, std::nullopt}}));
  // Pinned to no prop, it stays empty on every recomputation.
  EXPECT_FALSE(resolve_slot_assignments(m.core()));
  EXPECT_EQ(m.mac_of(1), std::nullopt);

  view = core_mapping_set(m.core(), 1, "auto");
  ASSERT_TRUE(view);
  EXPECT_TRUE(m.stored().empty());
  // "auto" on a slot without a pin still writes the file.
  std::filesystem::remove(m.core().library->mappings_folder() / (m.id + ".json"));
  // Slot 2 was never pinned, so the mapping itself does not change. The file was deleted just
  // before, so its presence afterwards shows that this call wrote it.
  ASSERT_TRUE(core_mapping_set(m.core(), 2, "auto"));
  EXPECT_TRUE(std::filesystem::exists(m.core().library->mappings_folder() / (m.id + ".json")));
}

TEST(MappingOps, RefusalsChangeNothing) {
  MappingRig m;
  // A pin is made first so that a refused call has something it could wrongly overwrite or drop.
  ASSERT_TRUE(core_mapping_set(m.core(), 0, "02:00:00:00:00:01"));
  struct Bad {
    const char* mac;
  };
  // The word "auto" is matched by exact case, so "AUTO" and "Auto" are taken for addresses and
  // refused, like an address of five bytes or an empty text. The error carries the text as it was
  // given, not a normalised form.
  for (const Bad b : {Bad{"AUTO"}, Bad{"Auto"}, Bad{"02:00:00:00:00"}, Bad{""}}) {
    const auto refused = core_mapping_set(m.core(), 0, b.mac);
    ASSERT_FALSE(refused) << b.mac;
    EXPECT_EQ(refused.error().kind, AppError::Kind::unknown_device) << b.mac;
    EXPECT_EQ(refused.error().text, b.mac);
  }
  EXPECT_EQ(m.stored(), (library::SlotMapping{{0, "02:00:00:00:00:01"}}));
  EXPECT_EQ(m.mac_of(0), "02:00:00:00:00:01");
}

// Both kinds of pin are set, a MAC and a null, since reset has to remove the null entry too. The
// view is checked as well, so that a MAC once pinned does not linger as an assignment.
TEST(MappingOps, ResetDropsEveryPin) {
  MappingRig m;
  ASSERT_TRUE(core_mapping_set(m.core(), 0, "02:00:00:00:00:01"));
  ASSERT_TRUE(core_mapping_set(m.core(), 1, std::nullopt));
  const auto view = core_mapping_reset(m.core());
  ASSERT_TRUE(view);
  EXPECT_TRUE(m.stored().empty());
  for (const auto& row : view->slots) EXPECT_EQ(row.mac, std::nullopt);
}

// Confirming takes whatever prop the slot holds now and turns it into a manual pin. An empty slot
// has nothing to confirm and gives an error that names the slot.
TEST(MappingOps, ConfirmProfilePinsTheSlotsCurrentProp) {
  MappingRig m;
  const auto none = core_mapping_confirm_profile(m.core(), 1);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().kind, AppError::Kind::other);
  EXPECT_EQ(none.error().text, "slot 1 has no device assigned");
  {
    // An automatic assignment, as the matching would make it.
    std::lock_guard lock(m.core().session_mutex);
    // The list is edited under session_mutex, and the block ends the lock before the confirm call
    // works on the same session. The slot's old row is erased before the new one is added, and the
    // sort restores slot order, so the list keeps one row per slot.
    auto& list = m.core().session->assignments;
    std::erase_if(list, [](const SlotAssignment& a) { return a.slot == 1; });
    list.push_back({1, "02:00:00:00:00:07", library::MappingMode::name});
    std::ranges::sort(list, {}, &SlotAssignment::slot);
  }
  const auto view = core_mapping_confirm_profile(m.core(), 1);
  ASSERT_TRUE(view);
  EXPECT_EQ(view->slots[1].mac, "02:00:00:00:00:07");
  EXPECT_EQ(view->slots[1].reason, library::MappingMode::manual);
  EXPECT_EQ(m.stored(), (library::SlotMapping{{1, "02:00:00:00:00:07"}}));
}

TEST(MappingOps, NoShowOpen) {
  ShowRig s;
  // "auto" is valid input, so the error can come from the missing show alone and not from a
  // refused address.
  EXPECT_EQ(core_mapping_set(s.core(), 0, "auto").error().kind, AppError::Kind::no_show);
  EXPECT_EQ(core_mapping_reset(s.core()).error().kind, AppError::Kind::no_show);
  EXPECT_EQ(core_mapping_confirm_profile(s.core(), 0).error().kind, AppError::Kind::no_show);
}

// A mapping file that cannot be written: each operation answers the error and leaves the pins,
// the assignments and the session view as they were, also across the next recomputation.
TEST(MappingOps, AFailedWritePutsThePinsAndAssignmentsBack) {
  struct Step {
    const char* label;
    std::function<std::expected<library::ShowSummary, AppError>(Core&)> run;
  };
  const Step steps[] = {
      {"set a MAC", [](Core& c) { return core_mapping_set(c, 0, "02:00:00:00:00:01"); }},
      {"set none", [](Core& c) { return core_mapping_set(c, 2, std::nullopt); }},
      {"set auto", [](Core& c) { return core_mapping_set(c, 1, "auto"); }},
      {"reset", [](Core& c) { return core_mapping_reset(c); }},
      {"confirm", [](Core& c) { return core_mapping_confirm_profile(c, 1); }},
  };
  for (const Step& step : steps) {
    MappingRig m;
    // Pinned while the folder can still be written. The pin gives "auto" and reset something to
    // remove, and gives confirm an assigned prop; without one, confirm would fail with Kind::other
    // before reaching the write.
    ASSERT_TRUE(core_mapping_set(m.core(), 1, "02:00:00:00:00:09"));
    const library::SlotMapping pins = m.session()->mappings;
    const std::vector<SlotAssignment> assignments = m.session()->assignments;
    const auto view = core_session_get(m.core());
    const auto folder = m.core().library->mappings_folder();
    // The folder has to go first, because a file cannot be created at a path that a directory
    // holds.
    std::filesystem::remove_all(folder);
    {
      std::ofstream block(folder);  // a file where the folder was: the write cannot succeed
    }
    const auto failed = step.run(m.core());
    ASSERT_FALSE(failed) << step.label;
    EXPECT_EQ(failed.error().kind, AppError::Kind::io) << step.label;
    EXPECT_EQ(m.session()->mappings, pins) << step.label;
    EXPECT_EQ(m.session()->assignments, assignments) << step.label;
    // Recomputing builds the assignments from the pins again, so a pin left half changed by the
    // failed operation would show up here, even if the assignments had looked right just before.
    EXPECT_FALSE(resolve_slot_assignments(m.core())) << step.label;
    EXPECT_EQ(core_session_get(m.core()), view) << step.label;
  }
}

}  // namespace
}  // namespace core
