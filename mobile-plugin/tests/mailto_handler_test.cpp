// The mail share against a real desktop handler: a recording program, made the default handler of
// mailto: links with `gio mime` in XDG folders of the test's own, is started by share with exactly
// one argument, the whole link with its query. GIO reads the XDG folders once per process, so the
// environment is set before the suite's first look-up.
#include "mobile-plugin/mailto_share.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

#include "base/file.hpp"
#include "base/testing/eventually.hpp"
#include "mobile-plugin/tests/plugin_rig.hpp"
#include "net/testing/temp_dir.hpp"

namespace mobile_plugin {
namespace {

namespace fs = std::filesystem;
using commands::testing::Answered;

class MailtoHandler : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir = new net::testing::TempDir();
    const fs::path root = dir->path();
    fs::create_directories(root / "data" / "applications");
    fs::create_directories(root / "config");
    fs::create_directories(root / "nothing");
    const fs::path recorder = root / "record-mail.sh";
    // One line with the count of arguments, then one line per argument.
    std::ofstream(recorder) << "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > \"" << (root / "args.tmp").string()
                            << "\"\nmv \"" << (root / "args.tmp").string() << "\" \""
                            << (root / "args").string() << "\"\n";
    fs::permissions(recorder, fs::perms::owner_all);
    std::ofstream(root / "data" / "applications" / "lf-test-mail.desktop")
        << "[Desktop Entry]\nType=Application\nName=Recording mail handler\nExec=" << recorder.string()
        << " %u\nMimeType=x-scheme-handler/mailto;\nNoDisplay=true\n";
    ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    ::setenv("XDG_DATA_DIRS", (root / "nothing").c_str(), 1);
    ::setenv("XDG_CONFIG_DIRS", (root / "nothing").c_str(), 1);
    // No session bus: GIO's launch notice goes nowhere instead of starting one.
    ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (root / "no-bus").string()).c_str(), 1);
    const std::string gio = "gio mime x-scheme-handler/mailto lf-test-mail.desktop > /dev/null";
    ASSERT_EQ(std::system(gio.c_str()), 0);
  }
  static void TearDownTestSuite() {
    delete dir;
    dir = nullptr;
  }

  static fs::path args_file() { return dir->path() / "args"; }

  static inline net::testing::TempDir* dir = nullptr;
};

TEST_F(MailtoHandler, ShareStartsTheDefaultHandlerWithTheWholeLinkAsOneArgument) {
  fs::remove(args_file());
  testing::PluginRig rig;
  // The real launcher: the rig's recording one is replaced by GIO's.
  rig.plugin = collect_open_files_from_args(rig.app, std::vector<std::string>{"lf-stagehand"});
  const Answered a = rig.call("share", {{"text", "a b; rm -rf / & echo"},
                                        {"subject", "Hi & bye"},
                                        {"email", "jana.novak@example.cz"},
                                        {"title", "unused"}});
  ASSERT_EQ(a.how, Answered::How::value) << a.value;
  EXPECT_EQ(a.text, R"({"shared":true})");
  ASSERT_TRUE(base::testing::eventually([] { return fs::exists(args_file()); }));
  auto recorded = base::read_file(args_file());
  ASSERT_TRUE(recorded);
  EXPECT_EQ(
      *recorded,
      "1\nmailto:jana.novak@example.cz?subject=Hi%20%26%20bye&body=a%20b%3B%20rm%20-rf%20%2F%20%26%20echo\n");
}

TEST_F(MailtoHandler, ALaunchWithoutAHandlerFails) {
  EXPECT_FALSE(launch_with_default_handler("x-lf-nobody-handles-this:abc"));
  testing::PluginRig rig;
  rig.launch_result = false;
  EXPECT_EQ(rig.call("share", {{"text", "x"}, {"email", "a@b.c"}}).text, R"({"shared":false})");
  EXPECT_EQ(rig.links(), std::vector<std::string>{"mailto:a@b.c?body=x"});
}

}  // namespace
}  // namespace mobile_plugin
