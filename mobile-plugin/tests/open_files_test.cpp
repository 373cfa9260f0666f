// Show files named on the command line, with temporary files in a working folder of the test's
// own: which arguments become pending and in what order, what is announced, and the one take.
#include "mobile-plugin/open_files.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "commands/tests/fakes.hpp"
#include "net/testing/temp_dir.hpp"

namespace mobile_plugin {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The ending alone decides, dot included: a bare ".zip" counts although nothing stands before the
// dot, while "zip" and "showlfshow" lack the dot. "a.ZIP " fails because its last character is a
// blank, so the text is not trimmed first.
TEST(ShowFileName, EndsInLfshowOrZipInAnyCase) {
  struct Case {
    const char* text;
    bool show;
  } cases[] = {
      {"Show.LFSHOW", true}, {"set.Zip", true},    {".zip", true}, {".lfshow", true}, {"/a/b/c.lfShow", true},
      {"showlfshow", false}, {"a.zip.txt", false}, {"zip", false}, {"", false},       {"notes.txt", false},
      {"a.ZIP ", false},     {"ünï.zip", true},
  };
  for (const Case& c : cases) EXPECT_EQ(is_show_file_name(c.text), c.show) << c.text;
}

class OpenFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The working directory belongs to the whole process, so the old one is kept for TearDown to
    // restore.
    old_cwd = fs::current_path();
    fs::current_path(dir.path());
    for (const char* name : {"Show.LFSHOW", "set.Zip", "notes.txt", ".zip", "showlfshow"})
      std::ofstream(name) << "x";
    // A directory with a show file's ending, for the row that expects existence to be enough,
    // whatever kind of entry it is.
    fs::create_directory("d.zip");
  }
  // Runs before the members are destroyed, so the process has left the temporary folder by the
  // time `dir` goes away.
  void TearDown() override { fs::current_path(old_cwd); }

  std::vector<std::string> announced() const {
    std::vector<std::string> out;
    for (const auto& [name, payload] : app.events) {
      // EXPECT and not ASSERT, since ASSERT can only be used in a function that returns void.
      EXPECT_EQ(name, kOpenFileEvent);
      EXPECT_TRUE(payload.is_string()) << payload;
      out.push_back(payload.get<std::string>());
    }
    return out;
  }

  net::testing::TempDir dir;
  fs::path old_cwd;
  commands::testing::FakeApp app;
};

TEST_F(OpenFilesTest, ExistingShowFilesBecomePendingOnceAsTypedAndAreAnnouncedEachTime) {
  using V = std::vector<std::string>;
  const std::string absolute = (dir.path() / "set.Zip").string();
  struct Case {
    const char* what;
    V argv;  // the program's name first
    V pending;
    V announced;
  } cases[] = {
      {"show files as typed, in order",
       {"lf", "Show.LFSHOW", "set.Zip", "notes.txt"},
       {"Show.LFSHOW", "set.Zip"},
       {"Show.LFSHOW", "set.Zip"}},
      {"the same path twice", {"lf", "set.Zip", "set.Zip"}, {"set.Zip"}, {"set.Zip", "set.Zip"}},
      {"a missing zip", {"lf", "x.zip"}, {}, {}},
      {"a directory named d.zip", {"lf", "d.zip"}, {"d.zip"}, {"d.zip"}},
      {"a file named .zip; showlfshow is no show file", {"lf", ".zip", "showlfshow"}, {".zip"}, {".zip"}},
      {"the program's name is not scanned", {"set.Zip"}, {}, {}},
      {"an absolute path and a relative one are two texts",
       {"lf", absolute, "./set.Zip"},
       {absolute, "./set.Zip"},
       {absolute, "./set.Zip"}},
      {"no arguments", {}, {}, {}},
  };
  for (const Case& c : cases) {
    // One application serves all rows, so the events of the row before must go; the plugin is new
    // in each row.
    app.events.clear();
    auto plugin = collect_open_files_from_args(app, c.argv);
    // Events keep repeats where the pending list does not: "set.Zip" given twice is announced
    // twice and pending once.
    EXPECT_EQ(announced(), c.announced) << c.what;
    EXPECT_EQ(take_pending_open_files(*plugin), c.pending) << c.what;
    // The first take empties the list, so the second finds nothing.
    EXPECT_EQ(take_pending_open_files(*plugin), V{}) << c.what;
    EXPECT_FALSE(plugin->show_mode());
    EXPECT_FALSE(plugin->keep_screen_on());
  }
}

// A repeat is dropped only while the same path is still pending. Here the take empties the list,
// then two announcements of "later.lfshow" leave one pending entry but two more events, three in
// all with the one from the arguments.
TEST_F(OpenFilesTest, AnAnnouncementAfterTheTakeIsPendingAgain) {
  auto plugin = collect_open_files_from_args(app, std::vector<std::string>{"lf", "set.Zip"});
  EXPECT_EQ(take_pending_open_files(*plugin), std::vector<std::string>{"set.Zip"});
  emit_open_file_event(*plugin, "later.lfshow");
  emit_open_file_event(*plugin, "later.lfshow");
  EXPECT_EQ(take_pending_open_files(*plugin), std::vector<std::string>{"later.lfshow"});
  EXPECT_EQ(announced(), (std::vector<std::string>{"set.Zip", "later.lfshow", "later.lfshow"}));
}

}  // namespace
}  // namespace mobile_plugin
