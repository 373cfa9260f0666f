/*
 * Exercises the show library on a real temporary folder: importing, naming, listing, renaming,
 * deleting, slot mappings and the store for front-end documents. Tests act through the library and
 * then read the files it wrote, so both the answers and the stored text are checked. Time comes
 * from a settable clock shared with the library, which makes import and open times exact. Opening
 * the folder a second time plays the part of a new program start. Tests that involve an open show
 * add FakeHost and compare its log.
 */
#include "library/show_library.hpp"
#include "base/ascii.hpp"
#include "library/ui_store.hpp"

#include "base/clock.hpp"
#include "base/file.hpp"
#include "base/utf8.hpp"
#include "bundle/testing/bundle_builder.hpp"
#include "library/tests/fake_host.hpp"
#include "library/tests/show_fixtures.hpp"
#include "net/testing/temp_dir.hpp"
#include "records/atomic_file.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace library {
namespace {

namespace fs = std::filesystem;
using bundle::testing::ShowFixture;
using testing::show_bytes;
using Bytes = std::vector<std::uint8_t>;

// The library reads `clock` through a pointer and its warning callback writes to `warnings`, so a
// library must not outlive the fixture. The tests keep it in a local variable, which is destroyed
// first.
class ShowLibraryTest : public ::testing::Test {
 protected:
  // Can be called again in a test: the folder stays, so the next library reads what the earlier
  // one saved. Warnings from all openings collect in the same list.
  std::unique_ptr<ShowLibrary> open() {
    auto lib = ShowLibrary::open_library(
        folder.path(), LibraryOptions{&clock, [this](std::string_view w) { warnings.emplace_back(w); }});
    EXPECT_TRUE(lib) << lib.error().message();
    return lib ? std::move(*lib) : nullptr;
  }
  // A failed import is reported but does not end the test; the caller then gets an empty entry.
  ShowEntry import(ShowLibrary& lib, const Bytes& bytes, std::string_view file_name = "show.lfshow",
                   std::string_view source = kSourceFile) {
    auto entry = lib.import_show_bytes(bytes, file_name, source);
    EXPECT_TRUE(entry) << entry.error().message();
    return entry ? *entry : ShowEntry{};
  }
  fs::path index_path() const { return folder.path() / "shows" / "index.json"; }

  net::testing::TempDir folder;
  // Takes milliseconds, the unit of the entries' times, and sets the clock in microseconds:
  // at(5000) sets 5,000,000.
  void at(std::uint64_t ms) { clock.set_us(static_cast<std::int64_t>(ms) * 1000); }
  // 1,000,000 microseconds, so an import before the first at() is stamped 1000.
  base::FakeWallClock clock{1000 * 1000};
  std::vector<std::string> warnings;
};

TEST_F(ShowLibraryTest, ImportingTwiceKeepsOneEntryWithANewerImportTime) {
  auto lib = open();
  const Bytes bytes = show_bytes("Opening night");
  const ShowEntry first = import(*lib, bytes, "opening.lfshow", kSourceFile);
  // The id is the first 16 hexadecimal digits of the SHA-256 of the bundle's bytes. Equal bytes
  // therefore meet the same entry, whatever the file is called.
  EXPECT_EQ(first.id, bundle::sha256_hex(bytes).substr(0, 16));
  EXPECT_EQ(first.importedAt, 1000u);

  at(5000);
  // Renamed before the second import, to show that importing again does not bring back the
  // manifest's name.
  ASSERT_TRUE(lib->rename_library_entry(first.id, "Renamed"));
  const ShowEntry again = import(*lib, bytes, "other.lfshow", kSourceUrl);
  EXPECT_EQ(again.id, first.id);
  EXPECT_EQ(again.importedAt, 5000u);
  // Apart from the import time the entry stays as it was: the user's name, and the file name and
  // source of the first import, although the second gave others.
  EXPECT_EQ(again.name, "Renamed");
  EXPECT_EQ(again.fileName, "opening.lfshow");
  EXPECT_EQ(again.source, "file");
  EXPECT_EQ(lib->list_library_entries(), std::vector<ShowEntry>{again});

  // The bytes are stored exactly as given, the index holds the one entry pretty-printed.
  EXPECT_EQ(net::testing::read_file(folder.path() / "shows" / (first.id + ".lfshow")),
            std::string(bytes.begin(), bytes.end()));
  const std::string index = net::testing::read_file(index_path());
  EXPECT_TRUE(index.starts_with("[\n  {\n    \"id\": \"" + first.id + "\",\n    \"name\": \"Renamed\","))
      << index;
  EXPECT_EQ(read_index_text(index).entries, std::vector<ShowEntry>{again});

  // A new start reads the same library.
  lib.reset();
  // The first library is released before the folder is opened again, so the list can come from the
  // disk alone.
  EXPECT_EQ(open()->list_library_entries(), std::vector<ShowEntry>{again});
  EXPECT_TRUE(warnings.empty());
}

TEST_F(ShowLibraryTest, EntryFieldsAndNameAndDurationFallbacks) {
  auto lib = open();
  struct Case {
    std::string manifest_name;
    std::string file_name;
    std::string expected;
  };
  // A manifest name with visible text is kept as it is, outer spaces included. A blank one gives
  // way to the last part of the file's path without its `.lfshow`: `dir/sub/Late.show.lfshow`
  // gives `Late.show`. A file called just `.lfshow` keeps that name, and without a file name the
  // result is `Show`. The byte ff is not valid UTF-8 and becomes the three bytes of the
  // replacement character.
  const std::vector<Case> cases = {
      {"   ", "Night set.lfshow", "Night set"},
      {" \t\n", "", "Show"},
      {"", "dir/sub/Late.show.lfshow", "Late.show"},
      {"", ".lfshow", ".lfshow"},
      {"", "dir/", "Show"},
      {"", "bad\xff name.lfshow", "bad\xef\xbf\xbd name"},
      {" Real name ", "x.lfshow", " Real name "},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // The index goes in as salt because several cases share an empty manifest name. Without it
    // their bytes and ids would be equal, and later cases would get the first one's entry back.
    const ShowEntry e =
        import(*lib, show_bytes(cases[i].manifest_name, std::to_string(i)), cases[i].file_name);
    EXPECT_EQ(e.name, cases[i].expected) << i;
    // The file name is stored as given, with its folders and even the invalid byte; the clean-up
    // applies to the display name.
    EXPECT_EQ(e.fileName, cases[i].file_name) << i;
  }

  // A duration of 0 counts as not stated, so the blob's own length is taken.
  const Bytes zero = show_bytes("z", "", {{"durationMs", "0"}});
  const ShowEntry from_blob = import(*lib, zero, "z.lfshow", kSourceLink);
  EXPECT_EQ(from_blob.durationMs, 10000u);  // the fixture blob's clip
  EXPECT_EQ(from_blob.deviceCount, 1u);
  EXPECT_FALSE(from_blob.hasAudio);
  EXPECT_EQ(from_blob.sizeBytes, zero.size());
  EXPECT_EQ(from_blob.showId, "781a8188");
  // 0 means not opened yet; importing does not count as opening.
  EXPECT_EQ(from_blob.lastOpenedAt, 0u);
  EXPECT_EQ(from_blob.source, "link");

  const Bytes stated =
      ShowFixture().device({}).device({.slot = 4, .name = "b"}).audio({}).set("durationMs", "777").build();
  // A stated duration wins over the blob's, here 777 against 10000.
  const ShowEntry manifest_duration = import(*lib, stated);
  EXPECT_EQ(manifest_duration.durationMs, 777u);
  EXPECT_EQ(manifest_duration.deviceCount, 2u);
  EXPECT_TRUE(manifest_duration.hasAudio);
}

TEST_F(ShowLibraryTest, ABundleThatIsNoShowStoresNothing) {
  auto lib = open();
  auto entry = lib->import_show_bytes(Bytes{'n', 'o', 'p', 'e'}, "x.lfshow", kSourceFile);
  ASSERT_FALSE(entry);
  EXPECT_EQ(entry.error().code, LibraryError::Code::invalid_show);
  EXPECT_TRUE(lib->list_library_entries().empty());
  EXPECT_FALSE(fs::exists(index_path()));
  // Counts everything in the folder, so a leftover temporary file would fail the test too.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder.path() / "shows"), fs::directory_iterator()), 0);
}

TEST_F(ShowLibraryTest, WriteFailures) {
  auto lib = open();
  const ShowEntry first = import(*lib, show_bytes("first"));

  // The bundle file cannot be written (a folder stands in its place): no entry is added.
  const Bytes blocked = show_bytes("blocked");
  const fs::path blocked_file =
      folder.path() / "shows" / (bundle::sha256_hex(blocked).substr(0, 16) + ".lfshow");
  // A folder with something in it cannot be replaced by the finished file, which makes the write
  // fail without touching permissions.
  fs::create_directories(blocked_file / "x");
  auto refused = lib->import_show_bytes(blocked, "b.lfshow", kSourceFile);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, LibraryError::Code::io);
  // Still one: the bundle is stored before the entry is added, so a failure there leaves the list
  // alone.
  EXPECT_EQ(lib->list_library_entries().size(), 1u);

  // The index cannot be written: the error is returned, the change stays in memory and is saved
  // with the next write that succeeds.
  fs::remove(index_path());
  // The index file had to be removed first, since a folder cannot be created where a file stands.
  fs::create_directories(index_path() / "x");
  auto second = lib->import_show_bytes(show_bytes("second"), "s.lfshow", kSourceFile);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().code, LibraryError::Code::io);
  // The call returned an error, yet the entry is listed: a failed index write does not undo the
  // change in memory. A caller must not read the error as "nothing happened".
  EXPECT_EQ(lib->list_library_entries().size(), 2u);
  EXPECT_FALSE(lib->rename_library_entry(first.id, "renamed"));
  EXPECT_EQ(lib->find_library_entry(first.id)->name, "renamed");
  fs::remove_all(index_path());
  // With the way clear, one write saves everything pending, so the index holds both entries
  // although this call concerns one.
  ASSERT_TRUE(lib->rename_library_entry(first.id, "again"));
  EXPECT_EQ(read_index_text(net::testing::read_file(index_path())).entries.size(), 2u);
}

// An entry is ranked by the later of its import and last opening. Here "last week" was imported at
// 100 and opened at 400, so it comes after "d" and "e" at 500 but before "c" at 300 and "b" at
// 200.
TEST_F(ShowLibraryTest, ListIsNewestFirstByTheLaterTimeAndStable) {
  auto lib = open();
  at(100);
  const ShowEntry last_week = import(*lib, show_bytes("last week"));
  at(200);
  const ShowEntry b = import(*lib, show_bytes("b"));
  at(300);
  const ShowEntry c = import(*lib, show_bytes("c"));
  at(400);
  // Loading stamps the entry with the clock's time, and the returned entry already carries it.
  auto opened = lib->load_library_show(last_week.id);  // opened yesterday
  ASSERT_TRUE(opened) << opened.error().message();
  EXPECT_EQ(opened->entry.lastOpenedAt, 400u);
  EXPECT_EQ(opened->show.bundle.devices.size(), 1u);
  at(500);
  const ShowEntry d = import(*lib, show_bytes("d"));
  // Same time as "d", so the order of these two rests on the index order.
  const ShowEntry e = import(*lib, show_bytes("e"));
  auto names = [&] {
    std::vector<std::string> out;
    for (const ShowEntry& entry : lib->list_library_entries()) out.push_back(entry.name);
    return out;
  };
  EXPECT_EQ(names(), (std::vector<std::string>{"d", "e", "last week", "c", "b"}));
  // More than 20 entries with equal keys keep their index order too.
  for (int i = 0; i < 25; ++i) import(*lib, show_bytes("same", std::to_string(i)));
  const auto list = lib->list_library_entries();
  // The five from before and the 25 new ones.
  ASSERT_EQ(list.size(), 30u);
  for (int i = 0; i < 25; ++i) {
    // The clock still stands at 500, so the new entries tie with "d" and "e" and follow them in
    // import order, from position 2 to 26.
    EXPECT_EQ(list[2 + static_cast<std::size_t>(i)].id,
              bundle::sha256_hex(show_bytes("same", std::to_string(i))).substr(0, 16));
  }
  // The index keeps import order.
  EXPECT_EQ(read_index_text(net::testing::read_file(index_path())).entries.front().id, last_week.id);
}

TEST_F(ShowLibraryTest, IdRule) {
  auto lib = open();
  struct Case {
    std::string id;
    bool valid;
  };
  // An id is 1 to 64 hexadecimal digits in either case, which leaves no room for separators or
  // dots. The entry with a NUL byte needs its explicit length: without it the text would end at
  // `ab`, which is valid.
  const std::vector<Case> cases = {
      {"ABC", true},
      {std::string(64, '7'), true},
      {"0123456789abcdefABCDEF", true},
      {"", false},
      {std::string(65, '7'), false},
      {"abcg", false},
      {"../x", false},
      {"a/b", false},
      {"ab.c", false},
      {std::string("ab\0c", 4), false},
      {" ab", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_library_id(c.id), c.valid) << c.id;
    auto path = lib->show_file_path(c.id);
    EXPECT_EQ(path.has_value(), c.valid) << c.id;
    if (path) {
      EXPECT_EQ(*path, folder.path() / "shows" / (c.id + ".lfshow"));
    } else {
      // A malformed id is answered like an unknown one, with the same code and message, by each
      // operation tried here.
      EXPECT_EQ(path.error().message(), "show not found: " + c.id);
      EXPECT_EQ(lib->delete_library_entry(c.id).error().code, LibraryError::Code::show_not_found) << c.id;
      EXPECT_EQ(lib->save_show_mapping(c.id, {}).error().code, LibraryError::Code::show_not_found) << c.id;
      EXPECT_EQ(lib->load_library_show(c.id).error().code, LibraryError::Code::show_not_found) << c.id;
    }
  }
  // Look-ups compare the text exactly.
  const ShowEntry e = import(*lib, show_bytes("x"));
  const std::string upper = base::ascii_upper(e.id);
  // Guards the test itself: an id made of digits alone would have no upper-case form to tell
  // apart.
  ASSERT_NE(upper, e.id);
  // The upper-case id is well formed but matches no entry, because the rule accepts both cases and
  // the look-up does not fold them.
  EXPECT_FALSE(lib->find_library_entry(upper));
  EXPECT_EQ(lib->read_library_show_bytes(upper).error().message(), "show not found: " + upper);
  EXPECT_TRUE(lib->find_library_entry(e.id));
}

TEST_F(ShowLibraryTest, RenameTrimsAndUnknownIdsAreNotFound) {
  auto lib = open();
  const ShowEntry e = import(*lib, show_bytes("x"));
  EXPECT_EQ(lib->rename_library_entry(e.id, "  Encore \t")->name, "Encore");
  // Trimming may leave nothing, and the empty name is kept; the fallback to the file name belongs
  // to importing.
  EXPECT_EQ(lib->rename_library_entry(e.id, "   ")->name, "");
  EXPECT_EQ(lib->rename_library_entry("abcdef", "n").error().message(), "show not found: abcdef");
  EXPECT_EQ(read_index_text(net::testing::read_file(index_path())).entries.at(0).name, "");
}

TEST_F(ShowLibraryTest, MissingBundleFiles) {
  auto lib = open();
  const ShowEntry kept = import(*lib, show_bytes("kept"));
  const ShowEntry gone = import(*lib, show_bytes("gone"));
  fs::remove(folder.path() / "shows" / (gone.id + ".lfshow"));
  // The entry is still in memory at this point; the missing file is noticed when it is read, and
  // reported as an unknown show.
  EXPECT_EQ(lib->read_library_show_bytes(gone.id).error().message(), "show not found: " + gone.id);
  EXPECT_EQ(lib->load_library_show(gone.id).error().message(), "show not found: " + gone.id);

  // Gone after the next start (with a warning), and from index.json with the next write.
  lib = open();
  EXPECT_EQ(lib->list_library_entries(), std::vector<ShowEntry>{kept});
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find(gone.id), std::string::npos) << warnings[0];
  // Opening drops the entry in memory and leaves the file alone, so two are still stored until the
  // rename below writes the index.
  EXPECT_EQ(read_index_text(net::testing::read_file(index_path())).entries.size(), 2u);
  ASSERT_TRUE(lib->rename_library_entry(kept.id, "k"));
  EXPECT_EQ(read_index_text(net::testing::read_file(index_path())).entries.size(), 1u);
}

TEST_F(ShowLibraryTest, DeletingTheOpenShowClosesItFirst) {
  auto lib = open();
  testing::FakeHost host;
  const Bytes bytes = show_bytes("open one");
  // Goes through the function that also tells the host, unlike the fixture's helper; the event it
  // sends is cleared below.
  auto imported = import_show_into_library(*lib, host, bytes, "a.lfshow", kSourceFile);
  ASSERT_TRUE(imported);
  const ShowEntry other = import(*lib, show_bytes("other"));
  // Saved so that the delete has a mapping file to remove as well.
  ASSERT_TRUE(lib->save_show_mapping(imported->id, {{0, "02:11:22:AA:BB:CC"}}));
  auto opened = lib->load_library_show(imported->id);
  ASSERT_TRUE(opened);
  host.open.emplace(imported->id, std::move(opened->show));
  // Cleared after the set-up, so the log starts with the delete.
  host.log.clear();
  host.events.clear();

  ASSERT_TRUE(delete_library_show(*lib, host, imported->id));
  // The whole closing sequence comes first and the library event last, when the show is out of the
  // list. Deleting first would take the files from under a show still in use.
  EXPECT_EQ(host.calls(), (std::vector<std::string>{
                              "jam_end", "clone_controller_handle", "controller_stop",
                              "clear_show_mode_active", "controller_set_clock", "controller_load_show 0 0",
                              "controller_release", "drop_session", "gig_refresh_after_show_change",
                              "emit lf://session", "emit_transport_event", "emit lf://library"}));
  EXPECT_FALSE(host.open);
  ASSERT_EQ(host.events.size(), 2u);
  // The session event carries null for "no show open"; the library event after it carries the
  // remaining list.
  EXPECT_TRUE(host.events[0].second.is_null());
  EXPECT_EQ(host.events[1].second, library_event_payload({other}));
  EXPECT_FALSE(fs::exists(folder.path() / "shows" / (imported->id + ".lfshow")));
  EXPECT_FALSE(fs::exists(folder.path() / "mappings" / (imported->id + ".json")));
  EXPECT_EQ(lib->list_library_entries(), std::vector<ShowEntry>{other});

  // A show that is not open is deleted without closing anything; an unknown id is no error and
  // still rewrites the index and tells the front end.
  host.log.clear();
  // Well formed but unknown: no closing calls, just the library event.
  ASSERT_TRUE(delete_library_show(*lib, host, "0123456789abcdef"));
  EXPECT_EQ(host.calls(), (std::vector<std::string>{"emit lf://library"}));
  ASSERT_TRUE(delete_library_show(*lib, host, other.id));
  EXPECT_EQ(net::testing::read_file(index_path()), "[]");
  EXPECT_EQ(host.events.back().second, nlohmann::json::array());
  // A malformed id is an error here, while an unknown one is not.
  EXPECT_EQ(delete_library_show(*lib, host, "../x").error().message(), "show not found: ../x");
}

TEST_F(ShowLibraryTest, JamModeThatCannotEndStopsTheDelete) {
  auto lib = open();
  testing::FakeHost host;
  const ShowEntry e = import(*lib, show_bytes("x"));
  auto opened = lib->load_library_show(e.id);
  ASSERT_TRUE(opened);
  host.open.emplace(e.id, std::move(opened->show));
  // Wrapped in std::string because any_cast needs the exact type; a plain literal would be stored
  // as a character pointer and the cast below would throw.
  host.jam_error = LibraryError{LibraryError::Code::passed_on, "jam: busy", std::string("core error")};
  auto deleted = delete_library_show(*lib, host, e.id);
  ASSERT_FALSE(deleted);
  EXPECT_EQ(deleted.error().message(), "jam: busy");
  EXPECT_EQ(std::any_cast<std::string>(deleted.error().core_error), "core error");
  EXPECT_TRUE(host.open);
  // The delete gives up before touching the library, so the show stays both open and listed.
  EXPECT_TRUE(lib->find_library_entry(e.id));
}

TEST_F(ShowLibraryTest, LibraryEventPayloadIsTheList) {
  auto lib = open();
  testing::FakeHost host;
  at(10);
  ASSERT_TRUE(import_show_into_library(*lib, host, show_bytes("a"), "a.lfshow", kSourceLink));
  at(20);
  ASSERT_TRUE(import_show_into_library(*lib, host, show_bytes("b"), "b.lfshow", kSourceUrl));
  ASSERT_EQ(host.events.size(), 2u);
  EXPECT_EQ(host.events[1].first, "lf://library");
  EXPECT_EQ(host.events[1].second, records::to_value(lib->list_library_entries()));
  // The keys come out in alphabetical order because the JSON value sorts them, whereas the index
  // text starts with `id`. The newer import, "b", leads the list.
  const std::string text = records::dump_compact(host.events[1].second);
  EXPECT_TRUE(
      text.starts_with(R"([{"deviceCount":1,"durationMs":10000,"fileName":"b.lfshow","hasAudio":false,)"))
      << text;
  // A failed import sends nothing.
  EXPECT_FALSE(import_show_into_library(*lib, host, Bytes{1, 2, 3}, "c.lfshow", kSourceLink));
  EXPECT_EQ(host.events.size(), 2u);
}

TEST_F(ShowLibraryTest, MappingRoundTripWithNull) {
  auto lib = open();
  const std::string id = "0123456789abcdef";
  // Slot 2 is present without a prop, which is stored as null and must come back as such rather
  // than vanish. Slot 10 shows that the keys are written in numeric order; as text, "10" would
  // come before "2".
  const SlotMapping mapping = {{0, "02:11:22:AA:BB:CC"}, {2, std::nullopt}, {10, "02:11:22:AA:BB:CD"}};
  ASSERT_TRUE(lib->save_show_mapping(id, mapping));
  EXPECT_EQ(net::testing::read_file(folder.path() / "mappings" / (id + ".json")),
            "{\n  \"0\": \"02:11:22:AA:BB:CC\",\n  \"2\": null,\n  \"10\": \"02:11:22:AA:BB:CD\"\n}");
  EXPECT_EQ(lib->load_show_mapping(id), mapping);
  ASSERT_TRUE(lib->save_show_mapping(id, {}));
  EXPECT_EQ(net::testing::read_file(folder.path() / "mappings" / (id + ".json")), "{}");
  EXPECT_EQ(lib->load_show_mapping(id), SlotMapping{});
  EXPECT_EQ(lib->load_show_mapping("../mappings/" + id), SlotMapping{});
  EXPECT_EQ(lib->load_show_mapping("abc"), SlotMapping{});  // no file

  // One fault makes the whole mapping empty rather than dropping a single slot. 4294967296 is one
  // more than a 32-bit slot number can hold, and "1" and "01" name the same slot twice.
  for (const char* bad :
       {"[]", R"({"x": null})", R"({"-1": null})", R"({"4294967296": null})", R"({"1": 5})",
        R"({"1": null, "01": null})", R"({"1": null, "1": "a"})", "{", R"({"1": null} x)"}) {
    ASSERT_TRUE(
        records::write_json_atomic(folder.path() / "mappings" / (id + ".json"), std::string_view(bad)));
    EXPECT_EQ(lib->load_show_mapping(id), SlotMapping{}) << bad;
  }
  // The largest slot number that fits.
  EXPECT_EQ(read_slot_mapping_text(R"({"4294967295": "m"})"), (SlotMapping{{4294967295u, "m"}}));
}

// Keys become file names, so they are limited to 1 to 64 ASCII letters, digits, dots, hyphens and
// underscores, and may not start with a dot.
TEST(UiStore, KeyRuleAndDocuments) {
  net::testing::TempDir folder;
  const fs::path& root = folder.path();
  struct Case {
    std::string key;
    bool valid;
  };
  const std::vector<Case> cases = {
      {"layout.main", true},
      {"a-b_C9", true},
      {std::string(64, 'k'), true},
      {".hidden", false},
      {"a/b", false},
      {"..", false},
      {std::string(65, 'k'), false},
      {"", false},
      {"sp ace", false},
      {"caf\xc3\xa9", false},
      {"a\\b", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_ui_store_key(c.key), c.valid) << c.key;
    auto path = ui_store_path(root, c.key);
    EXPECT_EQ(path.has_value(), c.valid) << c.key;
    if (!path) {
      EXPECT_EQ(path.error().code, LibraryError::Code::other);
      EXPECT_EQ(path.error().message(), "invalid store key " + base::quote_text(c.key));
      // Reading and writing refuse the key as well, so a caller need not check it beforehand.
      EXPECT_FALSE(ui_store_set(root, c.key, 1));
      EXPECT_FALSE(ui_store_get(root, c.key));
    }
  }
  EXPECT_EQ(ui_store_path(root, "a\"b").error().message(), R"(invalid store key "a\"b")");

  // A key without a document reads as null, and storing null removes the document, so doing that
  // to an absent one succeeds.
  EXPECT_EQ(ui_store_get(root, "never").value(), nullptr);
  EXPECT_TRUE(ui_store_set(root, "never", nullptr));

  const nlohmann::json doc = {{"b", {1, 2}}, {"a", "x"}};
  ASSERT_TRUE(ui_store_set(root, "layout.main", doc));
  // Stored compactly with sorted keys, whatever order the document was built in.
  EXPECT_EQ(net::testing::read_file(root / "ui" / "layout.main.json"), R"({"a":"x","b":[1,2]})");
  EXPECT_EQ(ui_store_get(root, "layout.main").value(), doc);
  ASSERT_TRUE(ui_store_set(root, "layout.main", nullptr));
  EXPECT_FALSE(fs::exists(root / "ui" / "layout.main.json"));

  // A string document of exactly the limit is stored; one byte more is refused.
  const nlohmann::json at_limit = std::string(kMaxUiDocumentBytes - 2, 'x');
  ASSERT_TRUE(ui_store_set(root, "big", at_limit));
  EXPECT_EQ(fs::file_size(root / "ui" / "big.json"), kMaxUiDocumentBytes);
  EXPECT_EQ(ui_store_get(root, "big").value(), at_limit);
  auto refused = ui_store_set(root, "big", std::string(kMaxUiDocumentBytes - 1, 'y'));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "document big is too large (1048577 bytes)");
  // The size is checked before anything is replaced, so the earlier document survives a refusal.
  EXPECT_EQ(ui_store_get(root, "big").value(), at_limit);

  // A file that is not JSON reads as null.
  ASSERT_TRUE(records::write_json_atomic(root / "ui" / "junk.json", std::string_view("{not json")));
  EXPECT_EQ(ui_store_get(root, "junk").value(), nullptr);
  // A document that cannot be read is an I/O error.
  fs::create_directories(root / "ui" / "dir.json");
  // A folder in the file's place makes reading fail, and that is reported. Text that was read but
  // cannot be parsed gives null instead.
  EXPECT_EQ(ui_store_get(root, "dir").error().code, LibraryError::Code::io);
}

}  // namespace
}  // namespace library
