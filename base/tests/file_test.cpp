#include "base/file.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

namespace base {
namespace {

namespace fs = std::filesystem;

class ReadFile : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("base_read_file_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(ReadFile, ReadsEveryByte) {
  std::string bytes(20000, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
  std::ofstream(dir_ / "f", std::ios::binary) << bytes;
  EXPECT_EQ(read_file(dir_ / "f"), bytes);
  std::ofstream(dir_ / "empty", std::ios::binary).flush();
  EXPECT_EQ(read_file(dir_ / "empty"), "");
}

TEST_F(ReadFile, MissingFileAndFolderAreErrorsWithTheirPath) {
  const auto missing = read_file(dir_ / "none");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().not_found());
  EXPECT_EQ(missing.error().message(), (dir_ / "none").string() + ": No such file or directory");

  const auto folder = read_file(dir_);
  ASSERT_FALSE(folder);
  EXPECT_FALSE(folder.error().not_found());
  EXPECT_EQ(folder.error().message(), dir_.string() + ": Is a directory");
}

}  // namespace
}  // namespace base
