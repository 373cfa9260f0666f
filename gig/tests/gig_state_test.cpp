// The gig state: the safety section's writer, the shared writer lock of gig.json, and the start
// that ties the state to the Core.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <thread>
#include <vector>

#include "gig/gig_state.hpp"
#include "gig/tests/gig_fixture.hpp"

namespace gig {
namespace {

using testing::read_file;
using testing::TempDir;

// Parses the file afresh instead of trusting the state in memory. ASSERT cannot be used in a
// function that returns a value, so a failed read is recorded and the defaults are returned.
GigSettings file_settings(const TempDir& dir) {
  auto read = read_gig_file_text(read_file(dir / "gig.json"));
  EXPECT_TRUE(read);
  return read.value_or(GigSettings{});
}

TEST(SetlistSafetySet, WritesTheFileThenMemory) {
  TempDir dir;
  auto state = load_gig_settings(dir.path(), {});
  EXPECT_FALSE(std::filesystem::exists(dir / "gig.json")) << "loading writes no gig.json";
  auto set = setlist_safety_set_body(*state, false);
  ASSERT_TRUE(set);
  EXPECT_FALSE(set->hold_on_failed_prepare);
  EXPECT_FALSE(gig_settings_snapshot(*state).setlist.hold_on_failed_prepare);
  // Defaults with one field changed: the writer stores the complete file, not just the section
  // that was set.
  GigSettings expected;
  expected.setlist.hold_on_failed_prepare = false;
  EXPECT_EQ(read_file(dir / "gig.json"), gig_file_text(expected));
  EXPECT_EQ(gig_settings_snapshot(*load_gig_settings(dir.path(), {})), expected) << "after a restart";
}

TEST(SetlistSafetySet, AReadOnlyFolderGivesIoAndChangesNothing) {
  TempDir dir;
  auto state = load_gig_settings(dir.path(), {});
  // Writes once while the folder still allows it, so that there is a file to compare with and a
  // known value of true in memory.
  ASSERT_TRUE(setlist_safety_set_body(*state, true));
  const std::string before = read_file(dir / "gig.json");
  // Declared after `dir` so that it is destroyed first, which lifts the protection before the
  // temporary folder itself goes away.
  testing::ReadOnlyDir read_only(dir.path());
  if (!read_only.ok()) GTEST_SKIP() << "cannot make a folder read-only here";
  auto set = setlist_safety_set_body(*state, false);
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error().kind, core::AppError::Kind::io);
  // The file is written before memory changes, so a failed write leaves both at the old value. The
  // other order would show a setting that is lost at the next start.
  EXPECT_TRUE(gig_settings_snapshot(*state).setlist.hold_on_failed_prepare);
  EXPECT_EQ(read_file(dir / "gig.json"), before);
}

// Each writer changes a field of its own, but each change rewrites the whole file. If a writer
// started from a copy taken outside the shared lock, it would put back old values of the other two
// fields.
TEST(ChangeGigSettings, ThreeWritersInParallelKeepEachOnesLastValue) {
  TempDir dir;
  auto state = load_gig_settings(dir.path(), {});
  constexpr int kChanges = 200;
  std::vector<std::thread> writers;
  writers.emplace_back([&] {
    for (int i = 1; i <= kChanges; ++i)
      ASSERT_TRUE(change_gig_settings(
          *state, [&](GigSettings& s) { s.showctl.chase_port = static_cast<std::uint16_t>(i); }));
  });
  writers.emplace_back([&] {
    for (int i = 1; i <= kChanges; ++i)
      ASSERT_TRUE(change_gig_settings(
          *state, [&](GigSettings& s) { s.remote.port = static_cast<std::uint16_t>(1000 + i); }));
  });
  writers.emplace_back([&] {
    for (int i = 1; i <= kChanges; ++i) ASSERT_TRUE(setlist_safety_set_body(*state, i % 2 == 1));
  });
  for (auto& w : writers) w.join();
  const GigSettings memory = gig_settings_snapshot(*state);
  // The last round has i = 200, which gives chase port 200, remote port 1200 and, as 200 is even,
  // a hold of false.
  EXPECT_EQ(memory.showctl.chase_port, kChanges);
  EXPECT_EQ(memory.remote.port, 1000 + kChanges);
  EXPECT_FALSE(memory.setlist.hold_on_failed_prepare);
  // Holds only if file and memory take the changes in the same order.
  EXPECT_EQ(file_settings(dir), memory);
}

TEST(GigStart, TiesTheStateToTheCoreOnceAndReportsTheLoad) {
  TempDir dir;
  testing::write_file(dir / "gig.json", "{oops");
  // The load runs before there is a Core to report to, so its two warnings wait in the state until
  // gig_start sends them as log events.
  auto state = load_gig_settings(dir.path(), {});
  auto log = std::make_shared<testing::EventLog>();
  auto core = testing::bare_core(dir.path(), log);
  EXPECT_FALSE(state->host.filled());
  gig_start(state, core);
  EXPECT_EQ(&gig_state(*core), state.get());
  ASSERT_TRUE(state->host.filled());
  EXPECT_EQ(state->host.get()->core(), core);
  EXPECT_EQ(state->core.get().lock(), core);

  const auto logs = log->payloads("lf://log");
  ASSERT_EQ(logs.size(), 2u);
  EXPECT_EQ(logs[0]["level"], "warn");
  EXPECT_TRUE(logs[0]["message"].get<std::string>().starts_with("gig settings: gig.json does not read"));

  // A second start changes nothing.
  auto other = testing::bare_core(dir.path(), log);
  // The first start wins: the state stays with its Core, and the second Core gets no gig state at
  // all.
  gig_start(state, other);
  EXPECT_EQ(state->host.get()->core(), core);
  EXPECT_EQ(other->gig, nullptr);

  // The handle holds the Core weakly.
  const auto host = state->host.get();
  // Drops the last owner. A strong pointer in the handle would keep the Core alive here, and the
  // check below would fail.
  core.reset();
  EXPECT_EQ(host->core(), nullptr);
}

TEST(GigStart, ASetOnceSlotReadBeforeItIsFilledEndsTheProgram) {
  TempDir dir;
  auto state = load_gig_settings(dir.path(), {});
  // The death test runs its statement in a child process, so this test goes on afterwards with its
  // own state unharmed.
  EXPECT_DEATH((void)state->host.get(), "gig_start not called");
  auto core = testing::bare_core(dir.path(), std::make_shared<testing::EventLog>());
  EXPECT_DEATH((void)gig_state(*core), "gig_start not called");
}

TEST(EmitSetlists, SendsEveryListWithSortedKeys) {
  TempDir dir;
  auto state = load_gig_settings(dir.path(), {});
  auto log = std::make_shared<testing::EventLog>();
  auto core = testing::bare_core(dir.path(), log);
  gig_start(state, core);
  SetList s;
  s.id = "one";
  s.name = "One";
  s.items.push_back(testing::item_with("i1", "abc"));
  ASSERT_TRUE(state->setlists.upsert_setlist(s));
  emit_setlists(*core);
  const auto sent = log->payloads("lf://setlists");
  // Exactly one event: storing the list sends nothing by itself, so a caller that changes the
  // lists has to call emit_setlists.
  ASSERT_EQ(sent.size(), 1u);
  ASSERT_TRUE(sent[0].is_array());
  ASSERT_EQ(sent[0].size(), 1u);
  // The item was given just an id and a show id. The other keys are sent with their defaults,
  // brightness as null, instead of being left out.
  EXPECT_EQ(sent[0][0]["items"][0].dump(),
            R"({"after":"go","brightness":null,"gapMs":5000,"id":"i1","kind":"show","latencyAdjustMs":0,)"
            R"("notes":"","showId":"abc"})");
}

}  // namespace
}  // namespace gig
