// The set-list store: saving keeps order and creation times, a failed or killed write changes
// nothing, a damaged file is kept aside, and the resume hint reads only while it is current.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/clock.hpp"
#include "gig/gig_state.hpp"
#include "gig/setlist_store.hpp"
#include "gig/tests/gig_fixture.hpp"
#include "records/testing/kill_during_writes.hpp"

namespace gig {
namespace {

using testing::named;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Runs the store against real files in temporary directories and compares what a call returned,
// the snapshot in memory and the text on disk. The fixture builds a GigState over one directory
// with a fake clock, so times and restarts can be checked exactly. Tests that need a failing or
// dying writer load a state of their own kind, passing a file-operations object in GigEnv: a
// normal save gives a known file, the next writes are disturbed, and the outcome is held against
// that start. This helper parses the file without going through the store; if the text does not
// read, it records a failure and returns an empty list, so the caller goes on.
std::vector<SetList> file_lists(const TempDir& dir) {
  auto read = records::read_text<std::vector<SetList>>(read_file(dir / "setlists.json"));
  EXPECT_TRUE(read) << read_file(dir / "setlists.json");
  return read.value_or(std::vector<SetList>{});
}

class SetListStoreTest : public ::testing::Test {
 protected:
  // Looked up through state_ at each use, because reload() and the failed-save test replace the
  // whole GigState; a reference kept across that would belong to the old one.
  SetListStore& store() { return state_->setlists; }
  // Stands in for a restart: a second state is loaded from the same directory, so what the store
  // returns afterwards was read back from disk.
  void reload() {
    state_ = load_gig_settings(dir_.path(), {}, GigEnv{nullptr, &clock_, nullptr, nullptr, {}, {}, {}});
  }

  // Must stay above state_, as must the clock: members are initialised in declaration order and
  // the initialiser of state_ uses both. Destruction runs the other way, so the state goes first.
  TempDir dir_;
  // Counts microseconds, while the stored times are milliseconds: this start gives a created_at of
  // 1'700'000'000'000.
  base::FakeWallClock clock_{1'700'000'000'000'000};
  std::shared_ptr<GigState> state_ =
      load_gig_settings(dir_.path(), {}, GigEnv{nullptr, &clock_, nullptr, nullptr, {}, {}, {}});
};

// Saving under an id that is already stored replaces that entry where it stands instead of
// appending it.
TEST_F(SetListStoreTest, ANewSetGetsAnIdAndTimesAndASecondSaveKeepsItsPlace) {
  auto first = store().upsert_setlist(named("First"));
  auto second = store().upsert_setlist(named("Second", 0, "keep_me-1"));
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->id.size(), 12u);
  EXPECT_EQ(first->created_at, 1'700'000'000'000u);
  EXPECT_EQ(first->updated_at, first->created_at);
  EXPECT_EQ(second->id, "keep_me-1");

  // 5'000'000 microseconds are 5000 ms, so updated_at moves to 1'700'000'005'000 while created_at
  // stays.
  clock_.advance_us(5'000'000);
  SetList again = *first;
  again.name = "First, renamed";
  again.created_at = 1;  // the caller's times are ignored
  again.updated_at = 2;
  auto saved = store().upsert_setlist(again);
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->created_at, first->created_at);
  EXPECT_EQ(saved->updated_at, first->created_at + 5000);

  const auto lists = store().setlists_snapshot();
  ASSERT_EQ(lists.size(), 2u);
  EXPECT_EQ(lists[0], *saved) << "the saved set keeps its position";
  EXPECT_EQ(lists[1], *second);
  EXPECT_EQ(file_lists(dir_), lists);
  reload();
  EXPECT_EQ(store().setlists_snapshot(), lists) << "a restart reads the same set lists";
}

// The space breaks the id rule. Since no stored set has this id, the save counts as a new set and
// generates a 12-character id rather than refusing.
TEST_F(SetListStoreTest, AnInvalidIdThatNoStoredSetHasGetsANewOne) {
  auto stored = store().upsert_setlist(named("A", 0, "has space"));
  ASSERT_TRUE(stored);
  EXPECT_NE(stored->id, "has space");
  EXPECT_EQ(stored->id.size(), 12u);
  EXPECT_EQ(store().setlists_snapshot().size(), 1u);
}

// The answer has two layers: the outer one tells whether the operation worked, the bool inside
// whether a set was removed. An unknown id is therefore a success holding false.
TEST_F(SetListStoreTest, DeletingAnUnknownIdWritesNothing) {
  ASSERT_TRUE(store().upsert_setlist(named("A", 0, "a")));
  struct stat before {};
  // Inode and modification time together reveal a rewrite even when the bytes come out equal:
  // renaming a new file into place changes the inode, writing in place changes the time.
  ASSERT_EQ(::stat((dir_ / "setlists.json").c_str(), &before), 0);
  auto removed = store().delete_setlist("b");
  ASSERT_TRUE(removed);
  EXPECT_FALSE(*removed);
  struct stat after {};
  ASSERT_EQ(::stat((dir_ / "setlists.json").c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);

  removed = store().delete_setlist("a");
  ASSERT_TRUE(removed);
  EXPECT_TRUE(*removed);
  // Removing the last set leaves a file with an empty array, not a missing file.
  EXPECT_EQ(read_file(dir_ / "setlists.json"), "[]");
}

TEST_F(SetListStoreTest, AFailedSaveChangesNeitherMemoryNorFile) {
  net::testing::RecordingFileOps ops;
  state_ = load_gig_settings(dir_.path(), {}, GigEnv{&ops, &clock_, nullptr, nullptr, {}, {}, {}});
  auto kept = store().upsert_setlist(named("Kept", 2, "kept"));
  ASSERT_TRUE(kept);
  const std::string file = read_file(dir_ / "setlists.json");

  // Failing the rename stops a save at the moment the new file would take over the name
  // setlists.json.
  ops.fail_renames(true);
  SetList changed = *kept;
  changed.name = "Changed";
  // The store calls return different value types, so each lambda drops the value and passes on the
  // error; one loop can then check replacing, adding and deleting alike.
  const std::function<std::expected<void, core::AppError>()> attempts[] = {
      [&]() -> std::expected<void, core::AppError> {
        auto r = store().upsert_setlist(changed);
        if (!r) return std::unexpected(r.error());
        return {};
      },
      [&]() -> std::expected<void, core::AppError> {
        auto r = store().upsert_setlist(named("New"));
        if (!r) return std::unexpected(r.error());
        return {};
      },
      [&]() -> std::expected<void, core::AppError> {
        auto r = store().delete_setlist("kept");
        if (!r) return std::unexpected(r.error());
        return {};
      },
  };
  for (const auto& attempt : attempts) {
    auto r = attempt();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, core::AppError::Kind::io);
    // A store that changed memory before the write had succeeded would show the renamed set, a
    // second set or an empty list here.
    EXPECT_EQ(store().setlists_snapshot(), std::vector<SetList>{*kept});
    EXPECT_EQ(read_file(dir_ / "setlists.json"), file);
  }
  // The next successful save stores only what it was given.
  ops.fail_renames(false);
  ASSERT_TRUE(store().upsert_setlist(named("Other", 0, "other")));
  const auto lists = file_lists(dir_);
  // "Kept" and "Other" make two. A third entry would be the refused "New", and a renamed or
  // missing first one would come from the other two attempts.
  ASSERT_EQ(lists.size(), 2u);
  EXPECT_EQ(lists[0], *kept);
  EXPECT_EQ(lists[1].id, "other");
}

// Marks every system call of the writer, so that a kill lands just after each one in turn.
class MarkingOps final : public records::FileOps {
 public:
  explicit MarkingOps(std::function<void()> mark) : mark_(std::move(mark)) {}
  // The real call runs first, as the argument of marked(), so its effect is already there when the
  // mark gives the chance to kill.
  int open(const char* p, int f, mode_t m) override { return marked(FileOps::open(p, f, m)); }
  ssize_t write(int fd, const void* d, std::size_t n) override { return marked(FileOps::write(fd, d, n)); }
  int fsync(int fd) override { return marked(FileOps::fsync(fd)); }
  int close(int fd) override { return marked(FileOps::close(fd)); }
  int rename(const char* a, const char* b) override { return marked(FileOps::rename(a, b)); }
  int unlink(const char* p) override { return marked(FileOps::unlink(p)); }
  int flock(int fd, int op) override { return marked(FileOps::flock(fd, op)); }

 private:
  // Hands the result through unchanged, so the writer takes the same path as it would without
  // marks.
  template <class R>
  R marked(R result) {
    mark_();
    return result;
  }
  std::function<void()> mark_;
};

// Each round writes a one-item set normally, kills a run of two-item saves at the place chosen by
// marks, and loads the directory again.
TEST(SetListStoreKilled, AWriteKilledAtAnyStepLeavesAWholeFile) {
  // One save makes a bounded number of calls; every one of them is a place to die.
  for (std::uint64_t marks = 1; marks <= 16; ++marks) {
    SCOPED_TRACE(marks);
    TempDir dir;
    {
      auto state = load_gig_settings(dir.path(), {});
      // This state is released at the end of the block, so the killed run and the later load have
      // nothing but the file to work from.
      ASSERT_TRUE(state->setlists.upsert_setlist(named("v-start", 1, "same")));
    }
    const bool killed = records::testing::kill_during_writes(
        [&](std::uint64_t i, const std::function<void()>& mark) {
          MarkingOps ops(mark);
          // The saves share the id "same", so a pass replaces the set and the file holds one set
          // whichever pass was cut.
          auto state = load_gig_settings(dir.path(), {}, GigEnv{&ops, nullptr, nullptr, nullptr, {}, {}, {}});
          (void)state->setlists.upsert_setlist(named("v" + std::to_string(i), 2, "same"));
        },
        marks);
    // A run that was not killed would say nothing about interrupted writes, so it fails the round.
    ASSERT_TRUE(killed);
    const auto state = load_gig_settings(dir.path(), {});
    // The message is evaluated only when the check fails, so front() is reached only with a
    // warning present.
    EXPECT_TRUE(state->load_warnings.empty()) << state->load_warnings.front();
    const auto lists = state->setlists.setlists_snapshot();
    ASSERT_EQ(lists.size(), 1u);
    EXPECT_EQ(lists[0].id, "same");
    // The item count has to fit the name. A "v3" with one item would be a mixture of two writes.
    EXPECT_EQ(lists[0].items.size(), lists[0].name == "v-start" ? 1u : 2u) << lists[0].name;
    EXPECT_FALSE(std::filesystem::exists(dir / "setlists.json.bad"));
  }
}

TEST(SetListFile, ADamagedFileIsKeptAsideBeforeTheFirstSave) {
  // Three kinds of damage: JSON that stops inside a string, valid JSON with an object where the
  // list belongs, and an item kind whose capital letter the reader does not accept.
  const char* const texts[] = {
      "[{\"id\":\"a\",\"name\":\"Cut off",
      "{\"id\":\"a\"}",
      "[{\"items\":[{\"kind\":\"Show\"}]}]",
  };
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    TempDir dir;
    write_file(dir / "setlists.json", text);
    auto state = load_gig_settings(dir.path(), {});
    EXPECT_TRUE(state->setlists.setlists_snapshot().empty());
    ASSERT_EQ(state->load_warnings.size(), 2u);
    EXPECT_TRUE(state->load_warnings[0].starts_with("set lists: setlists.json does not read ("));
    EXPECT_EQ(state->load_warnings[1], "set lists: the file as it was is kept as setlists.json.bad");
    // This save writes a new setlists.json, which is what would destroy the damaged text if it had
    // not been set aside at load.
    ASSERT_TRUE(state->setlists.upsert_setlist(named("New")));
    EXPECT_EQ(read_file(dir / "setlists.json.bad"), text) << "the old bytes survive the save";
    EXPECT_EQ(file_lists(dir).size(), 1u);
  }
}

TEST(SetListStoreLoad, AStoreOfItsOwnRewritesTheFileAsItStands) {
  TempDir dir;
  // The outer blanks and a gap above 600000 would both change under validate_setlist, so they show
  // whether loading or save_setlists normalises.
  const std::string text = R"([{"id":"a","name":"  Untrimmed  ","items":[{"gapMs":900000}],"createdAt":5}])";
  write_file(dir / "setlists.json", text);
  std::vector<std::string> warnings;
  const SetListStore store = load_setlists(dir.path(), warnings);
  EXPECT_TRUE(warnings.empty());
  const auto lists = store.setlists_snapshot();
  ASSERT_EQ(lists.size(), 1u);
  EXPECT_EQ(lists[0].name, "  Untrimmed  ") << "taken as read, not normalised";
  EXPECT_EQ(lists[0].items[0].gap_ms, 900000u);
  ASSERT_TRUE(store.save_setlists());
  // Compared with text made from the snapshot, not with the original text: absent keys such as
  // updatedAt are written with their defaults.
  EXPECT_EQ(read_file(dir / "setlists.json"), setlists_file_text(lists));
  EXPECT_EQ(store.find_setlist("a"), lists[0]);
  EXPECT_EQ(store.find_setlist("b"), std::nullopt);
}

TEST_F(SetListStoreTest, AResumeHintReadsOnlyWhileItIsCurrent) {
  ASSERT_TRUE(store().upsert_setlist(named("Four", 4, "four")));
  ASSERT_TRUE(store().upsert_setlist(named("Gone", 4, "gone")));
  struct ResumeCase {
    const char* file;  // null: none
    std::optional<ResumeHint> read;
  };
  // "four" has four items, so index 3 is the last one and 4 is past the end. The array form gives
  // the fields by position. Incomplete, unknown and unreadable hints give no hint instead of an
  // error.
  const ResumeCase cases[] = {
      {nullptr, std::nullopt},
      {R"({"setId":"four","index":3})", ResumeHint{"four", 3}},
      {R"(["four",3])", ResumeHint{"four", 3}},
      {R"({"setId":"four","index":4})", std::nullopt},
      {R"({"setId":"four"})", std::nullopt},
      {R"(["four"])", std::nullopt},
      {R"({"setId":"nobody","index":0})", std::nullopt},
      {R"({"setId":"gone","index":0})", std::nullopt},  // deleted below
      {"garbage", std::nullopt},
  };
  // Index 0 was valid for this set until now, so the deletion alone makes that hint stale.
  ASSERT_TRUE(store().delete_setlist("gone"));
  for (const auto& c : cases) {
    // Clears the previous case's hint, so the null case finds no file. Removing a path that does
    // not exist is not an error.
    std::filesystem::remove(dir_ / "setlist-run.json");
    if (c.file) write_file(dir_ / "setlist-run.json", c.file);
    EXPECT_EQ(store().read_setlist_run(), c.read) << (c.file ? c.file : "no file");
  }
  // Writing uses the form with keys, although the array form is read as well.
  store().save_setlist_run(ResumeHint{"four", 2});
  EXPECT_EQ(read_file(dir_ / "setlist-run.json"), R"({"setId":"four","index":2})");
  EXPECT_EQ(store().read_setlist_run(), (ResumeHint{"four", 2}));
  store().save_setlist_run(std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "setlist-run.json"));
  store().save_setlist_run(std::nullopt);  // already gone: no failure
  EXPECT_EQ(store().read_setlist_run(), std::nullopt);
}

}  // namespace
}  // namespace gig
