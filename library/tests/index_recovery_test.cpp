// A damaged or hostile index.json costs only what is damaged in it, and an import killed at any
// moment leaves a library that lists every import that had finished.
#include "library/show_library.hpp"

#include "base/clock.hpp"

#include "bundle/testing/bundle_builder.hpp"
#include "library/tests/show_fixtures.hpp"
#include "net/testing/temp_dir.hpp"
#include "records/atomic_file.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace library {
namespace {

namespace fs = std::filesystem;
using testing::show_bytes;
using Bytes = std::vector<std::uint8_t>;

// Looks for `part` anywhere in the file name, in this folder alone and not below it. The order of
// the result is the file system's, so callers compare at most one path or just the count. A
// missing folder throws.
std::vector<fs::path> files_named(const fs::path& folder, std::string_view part) {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(folder)) {
    if (e.path().filename().string().find(part) != std::string::npos) out.push_back(e.path());
  }
  return out;
}

std::vector<std::string> ids_of(const std::vector<ShowEntry>& entries) {
  std::vector<std::string> out;
  for (const ShowEntry& e : entries) out.push_back(e.id);
  return out;
}

// Each case writes an index text, opens the library on it and checks three moments: what is listed
// after opening, that opening left the files untouched, and what the first and second write do to
// the damaged file.
TEST(IndexRecovery, DamagedIndexKeepsEveryValidEntryAndIsMovedAside) {
  // Three good entries, as the library writes them.
  std::vector<ShowEntry> good;
  {
    // The seed library and its folder go away at the end of this block; the entries in `good` are
    // copies and stay usable.
    net::testing::TempDir seed;
    auto lib = ShowLibrary::open_library(seed.path()).value();
    for (const char* name : {"one", "two", "three"})
      good.push_back(lib->import_show_bytes(show_bytes(name), "x.lfshow", "file").value());
  }
  const std::string g0 = records::to_pretty(good[0]);
  const std::string g1 = records::to_pretty(good[1]);
  const std::string g2 = records::to_pretty(good[2]);
  const std::string whole = records::to_pretty(good);
  std::string bad_entry = records::to_pretty(good[1]);
  // The quoted key is 12 characters long, quotes included. Renaming it leaves valid JSON whose
  // entry lacks its import time, so that one entry is unusable while its neighbours are not.
  bad_entry.replace(bad_entry.find("\"importedAt\""), 12, "\"importedAtX\"");

  struct Case {
    std::string what;
    std::string text;
    std::vector<std::size_t> kept;  // indices into `good`
    bool damaged;
  };
  // `damaged` and `kept` are independent: trailing text after the array loses no entry but still
  // counts as damage. The first truncation stops five characters into the second id, so one whole
  // entry remains. The second steps back 12 characters from the third id, over `"id": "`, its
  // indentation and the line break, so the text ends with the third entry's opening brace. The
  // duplicate-key text has no third entry, which is why it keeps the first alone.
  const std::vector<Case> cases = {
      {"clean", whole, {0, 1, 2}, false},
      {"one bad entry among good ones", "[" + g0 + "," + bad_entry + "," + g2 + "]", {0, 2}, true},
      {"wrong type in one entry", "[" + g0 + ", {\"id\": 5}, " + g2 + "]", {0, 2}, true},
      {"array form among objects",
       "[" + g0 + R"(, ["0123456789abcdef", "n", "f", "00000000", 1, 1, false, 1],)" + g2 + "]",
       {0, 2},
       true},
      {"not an array", "{\"entries\": " + whole + "}", {}, true},
      {"not JSON at all", "garbage", {}, true},
      {"empty file", "", {}, true},
      {"truncated inside the second entry", whole.substr(0, whole.find(good[1].id) + 5), {0}, true},
      {"truncated after the second entry", whole.substr(0, whole.find(good[2].id) - 12), {0, 1}, true},
      {"trailing text after the array", whole + "\n]", {0, 1, 2}, true},
      {"path-escaping id",
       "[" + g0 + R"(, {"id": "../x", "name": "n", "fileName": "f", "showId": "00000000",
          "durationMs": 1, "deviceCount": 1, "hasAudio": false, "sizeBytes": 1, "importedAt": 1})" +
           "," + g2 + "]",
       {0, 2},
       true},
      {"duplicate key",
       "[" + g0 + ", " + g1.substr(0, g1.size() - 2) + ",\n\"name\": \"again\"}]",
       {0},
       true},
  };

  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    net::testing::TempDir folder;
    const fs::path shows = folder.path() / "shows";
    fs::create_directories(shows);
    // Opening drops an entry whose bundle file is missing, so each good entry needs a file here or
    // the test would measure that rule instead. The content does not matter for listing.
    for (const ShowEntry& e : good)
      ASSERT_TRUE(records::write_json_atomic(shows / (e.id + ".lfshow"), std::string_view("x")));
    // What a path-escaping id would name: it must never be looked at or removed.
    ASSERT_TRUE(records::write_json_atomic(folder.path() / "x.lfshow", std::string_view("outside")));
    ASSERT_TRUE(records::write_json_atomic(shows / "index.json", c.text));

    std::vector<std::string> warnings;
    // The clock counts microseconds and the name of the moved file uses milliseconds: 777'000
    // gives `index.json.bad-777`.
    const base::FakeWallClock wall_clock(777'000);
    auto opened = ShowLibrary::open_library(
        folder.path(), {&wall_clock, [&](std::string_view w) { warnings.emplace_back(w); }});
    ASSERT_TRUE(opened);
    ShowLibrary& lib = **opened;
    std::vector<std::string> expected;
    for (std::size_t i : c.kept) expected.push_back(good[i].id);
    // The library lists newest first, so the copy is sorted by import time to compare it with the
    // order of the index.
    auto in_index_order = lib.list_library_entries();
    std::sort(in_index_order.begin(), in_index_order.end(),
              [](const ShowEntry& a, const ShowEntry& b) { return a.importedAt < b.importedAt; });
    EXPECT_EQ(ids_of(in_index_order), expected);
    // The whole entry must survive, not just its id.
    for (std::size_t i : c.kept) EXPECT_EQ(lib.find_library_entry(good[i].id), good[i]);

    EXPECT_EQ(warnings.size(), c.damaged ? 1u : 0u);
    if (c.damaged && !warnings.empty()) {
      EXPECT_NE(warnings[0].find("index.json.bad-777"), std::string::npos) << warnings[0];
    }
    // Nothing is moved or rewritten at start.
    EXPECT_EQ(net::testing::read_file(shows / "index.json"), c.text);
    EXPECT_TRUE(files_named(shows, ".bad-").empty());

    // The first write moves the damaged file aside whole; later writes leave it alone.
    ASSERT_TRUE(lib.delete_library_entry("fedcba9876543210"));
    // Both ids are well formed but unknown. Such a delete succeeds and still writes the index, so
    // it triggers a write without changing the entries. The second one would expose a second move.
    ASSERT_TRUE(lib.delete_library_entry("fedcba9876543211"));
    if (c.damaged) {
      EXPECT_EQ(files_named(shows, ".bad-"), std::vector<fs::path>{shows / "index.json.bad-777"});
      EXPECT_EQ(net::testing::read_file(shows / "index.json.bad-777"), c.text);
    } else {
      EXPECT_TRUE(files_named(shows, ".bad-").empty());
    }
    EXPECT_EQ(ids_of(read_index_text(net::testing::read_file(shows / "index.json")).entries), expected);
    EXPECT_EQ(net::testing::read_file(folder.path() / "x.lfshow"), "outside");
    // From the shows folder this id would lead to the `x.lfshow` beside it, so the refusal has to
    // come before a path is used.
    EXPECT_EQ(lib.delete_library_entry("../x").error().code, LibraryError::Code::show_not_found);
    EXPECT_TRUE(fs::exists(folder.path() / "x.lfshow"));
    EXPECT_EQ(warnings.size(), c.damaged ? 1u : 0u) << "the warning is given once";
  }
}

TEST(IndexRecovery, UnreadableIndexIsMovedAsideToo) {
  net::testing::TempDir folder;
  fs::create_directories(folder.path() / "shows" / "index.json");  // a folder: open succeeds, read fails
  std::vector<std::string> warnings;
  // 5'000 microseconds are 5 ms, hence the suffix `bad-5` below.
  const base::FakeWallClock wall_clock(5'000);
  auto lib = ShowLibrary::open_library(folder.path(),
                                       {&wall_clock, [&](std::string_view w) { warnings.emplace_back(w); }})
                 .value();
  EXPECT_TRUE(lib->list_library_entries().empty());
  ASSERT_EQ(warnings.size(), 1u);
  // The import's index write needs the name free, so the folder standing there is renamed first,
  // as a damaged file would be.
  ASSERT_TRUE(lib->import_show_bytes(show_bytes("a"), "a.lfshow", "file"));
  EXPECT_TRUE(fs::is_directory(folder.path() / "shows" / "index.json.bad-5"));
  EXPECT_EQ(read_index_text(net::testing::read_file(folder.path() / "shows" / "index.json")).entries.size(),
            1u);
}

// The child imports the bundles over and over (from bundle `first` on) from a fresh start and reports each
// finished import's id on the pipe; the parent kills it at a random moment, then checks the library.
[[noreturn]] void import_loop(const fs::path& root, const std::vector<Bytes>& bundles, std::size_t first,
                              int report) {
  // No clock is passed, and the warnings are dropped.
  auto opened = ShowLibrary::open_library(root, {nullptr, [](std::string_view) {}});
  // `_exit` ends the child without running the exit handlers or flushing the buffers it inherited
  // from the test process. The distinct codes show in the parent's message which step failed.
  if (!opened) _exit(3);
  // Wraps round without end, so a kill is the expected way out: with 12 bundles, round 13 starts
  // at bundle 1.
  for (std::size_t i = first % bundles.size();; i = (i + 1) % bundles.size()) {
    auto entry = (*opened)->import_show_bytes(bundles[i], "loop.lfshow", "file");
    if (!entry) _exit(4);
    const std::string line = entry->id + "\n";
    // The id is reported after the import has returned, so a reported id is a promise the library
    // must keep. A line is 17 bytes, small enough for a pipe to take in one piece.
    if (::write(report, line.data(), line.size()) != static_cast<ssize_t>(line.size())) _exit(5);
  }
}

// The rounds share one folder and `finished` keeps growing, so each round also checks that earlier
// imports survived the later kills.
TEST(IndexRecovery, KilledImportsLoseNothingThatFinished) {
  net::testing::TempDir folder;
  std::vector<Bytes> bundles;
  for (int i = 0; i < 12; ++i) bundles.push_back(show_bytes("loop " + std::to_string(i)));
  std::set<std::string> finished;
  // The fixed seed repeats the sequence of delays, though where a kill lands still depends on
  // scheduling.
  std::mt19937 random(20261215);
  std::uniform_int_distribution<int> delay_us(0, 35000);
  int children_that_ran = 0;

  for (int kill_round = 0; kill_round < 200; ++kill_round) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(fds[0]);
      // Does not return, so the child cannot run on into the parent's checks. Starting at another
      // bundle each round gives every bundle a turn as the first import.
      import_loop(folder.path(), bundles, static_cast<std::size_t>(kill_round), fds[1]);
    }
    ::close(fds[1]);
    // Once the loop runs (its first import reported, or the child gone), kill it a random moment later.
    std::string reported;
    char buffer[4096];
    // Stops at the first whole line or at the end of the pipe. The end can be seen because the
    // parent has closed its own writing end.
    for (ssize_t n;
         reported.find('\n') == std::string::npos && (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) {
      reported.append(buffer, static_cast<std::size_t>(n));
    }
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A child that left through `_exit` was not killed by a signal and fails here.
    ASSERT_TRUE(WIFSIGNALED(status)) << "the import loop stopped by itself: " << status;
    // Everything the child reported before it died is in the pipe.
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;)
      reported.append(buffer, static_cast<std::size_t>(n));
    ::close(fds[0]);
    // Takes complete lines; a rest without a line break is ignored.
    for (std::size_t pos = 0, end; (end = reported.find('\n', pos)) != std::string::npos; pos = end + 1) {
      finished.insert(reported.substr(pos, end - pos));
    }
    if (!reported.empty()) ++children_that_ran;

    auto lib = ShowLibrary::open_library(folder.path(), {nullptr, [](std::string_view) {}});
    ASSERT_TRUE(lib);
    std::set<std::string> listed;
    for (const ShowEntry& e : (*lib)->list_library_entries()) listed.insert(e.id);
    // Checked in one direction: an import may be in the index although the child died before
    // reporting it.
    for (const std::string& id : finished)
      ASSERT_TRUE(listed.count(id)) << "round " << kill_round << ": " << id << " lost";
    // Opening swept what the killed writer left; at most the files of the bundles themselves remain.
    ASSERT_TRUE(files_named(folder.path() / "shows", ".tmp").empty()) << "round " << kill_round;
    ASSERT_TRUE(files_named(folder.path() / "mappings", ".tmp").empty());
    // The id comes from the content, so importing a bundle again reuses its file.
    ASSERT_LE(files_named(folder.path() / "shows", ".lfshow").size(), bundles.size());
  }
  // Each round waits for its first import, so 12 rounds are enough to finish all the bundles.
  EXPECT_EQ(finished.size(), bundles.size());
  EXPECT_EQ(children_that_ran, 200);
}

}  // namespace
}  // namespace library
