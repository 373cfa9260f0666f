/*
 * Checks how the firmware folder is chosen and how the command line is parsed. The folder tests
 * build a resources tree and a data tree under a temporary root, call resolve_firmware_folder() on
 * them, and check that no firmware folder appears in the data tree. The option tests run a table
 * of argument lists through parse_options().
 */
#include "shell/app.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "crypto/sha256.hpp"

namespace shell {
namespace {

namespace fs = std::filesystem;

class FirmwareFolderTest : public ::testing::Test {
 protected:
  // The process id and test name keep parallel runs apart, and remove_all clears what an aborted
  // run with the same name left behind.
  void SetUp() override {
    root = fs::temp_directory_path() / ("lf-fw-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root);
    resources = root / "res";
    data = root / "data";
    fs::create_directories(resources / "resources" / "firmware");
    fs::create_directories(data);
  }
  void TearDown() override { fs::remove_all(root); }

  // The parent folder must exist: ofstream creates no directories, and a failed open is not
  // reported here.
  static void put(const fs::path& p, const std::string& bytes) {
    std::ofstream(p, std::ios::binary) << bytes;
  }
  static std::string get(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  static std::string hash(const std::string& s) {
    return crypto::sha256_hex(std::span(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()));
  }

  fs::path root;
  fs::path resources;
  fs::path data;
  fs::path source() const { return resources / "resources" / "firmware"; }
};

TEST_F(FirmwareFolderTest, AManifestInTheResourcesIsUsedAsItIs) {
  put(source() / "manifest.json", R"({"version":"1.0.0","images":[]})");
  EXPECT_EQ(resolve_firmware_folder(resources, data), source());
  EXPECT_FALSE(fs::exists(data / "firmware"));
}

// The source folder exists but is empty, so the manifest decides, not the folder. A missing
// resources path gives the same answer.
TEST_F(FirmwareFolderTest, NoManifestAnywhereGivesNone) {
  EXPECT_EQ(resolve_firmware_folder(resources, data), std::nullopt);
  EXPECT_EQ(resolve_firmware_folder(std::nullopt, data), std::nullopt);
  EXPECT_FALSE(fs::exists(data / "firmware"));
}

}  // namespace

// Arguments come without the program name. Port 70000 must fail because it exceeds 65535; cut to
// 16 bits it would pass as 4464. "12x" must fail although it starts with digits. The link keeps
// its capitals, and the show file after it is no error.
TEST(Options, CommandLines) {
  struct Case {
    std::vector<std::string> args;
    bool ok;
    bool loopback;
    std::uint16_t port;
    std::optional<std::string> link;
  } cases[] = {
      {{}, true, false, 0, std::nullopt},
      {{"--loopback"}, true, true, 0, std::nullopt},
      {{"--loopback", "--loopback-port", "8123"}, true, true, 8123, std::nullopt},
      {{"--loopback-port"}, false, false, 0, std::nullopt},
      {{"--loopback-port", "70000"}, false, false, 0, std::nullopt},
      {{"--loopback-port", "12x"}, false, false, 0, std::nullopt},
      {{"LumaForge://show/abc", "show.lfshow"}, true, false, 0, "LumaForge://show/abc"},
  };
  for (const Case& c : cases) {
    std::string error;
    auto options = parse_options(c.args, error);
    ASSERT_EQ(options.has_value(), c.ok) << error;
    // A refused line has no options to compare, but it must carry an error text.
    if (!options) {
      EXPECT_FALSE(error.empty());
      continue;
    }
    EXPECT_EQ(options->loopback, c.loopback);
    EXPECT_EQ(options->loopback_port, c.port);
    EXPECT_EQ(options->deep_link, c.link);
  }
}

}  // namespace shell
