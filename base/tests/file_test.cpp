/*
 * Exercises the unbounded and the bounded file readers against real files, folders, a FIFO and a
 * device. Each test builds what it needs in a scratch folder that the fixture creates before it
 * and removes after it. Refusals are checked twice, by their exact error text and by the peak
 * memory of a forked child.
 */
#include "base/file.hpp"

#include "base/testing/child_memory.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

namespace base {
namespace {

namespace fs = std::filesystem;

class ReadFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at the same time out of each other's folder.
    dir_ = fs::temp_directory_path() / ("base_read_file_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(ReadFile, ReadsEveryByte) {
  std::string bytes(20000, '\0');
  // Since 7 is odd, the low byte runs through all 256 values, so zero bytes and line ends are
  // covered too.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
  // The temporary stream closes at the end of the statement, which puts the bytes in the file
  // before the read.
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

constexpr std::uint64_t kLimit = std::uint64_t{512} << 20;

// What a user may name instead of a file is refused before a byte is read: no wait on a FIFO,
// no endless read of a device, no 3 GB buffer for a sparse file. Each is shown to cost no memory.
TEST_F(ReadFile, BoundedReadRefusesWhatIsNotASmallRegularFile) {
  // Nothing opens this FIFO for writing, so an open that waited for a writer would hang the test.
  const fs::path fifo = dir_ / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path sparse = dir_ / "sparse";
  std::ofstream(sparse, std::ios::binary).flush();
  // Extends the stated size without writing data; 3,000,000,000 is above the 536,870,912 of
  // kLimit.
  fs::resize_file(sparse, 3'000'000'000);
  const fs::path link = dir_ / "zero-link";
  fs::create_symlink("/dev/zero", link);
  struct Case {
    fs::path path;
    std::string text;
  };
  const std::string too_large = ": file too large (the limit is 536870912 bytes)";
  const Case cases[] = {
      {"/dev/zero", "/dev/zero: not a regular file"},
      {link, link.string() + ": not a regular file"},
      {fifo, fifo.string() + ": not a regular file"},
      {dir_, dir_.string() + ": not a regular file"},
      {sparse, sparse.string() + too_large},
      {dir_ / "none", (dir_ / "none").string() + ": No such file or directory"},
  };
  for (const Case& c : cases) {
    const auto read = read_regular_file(c.path, kLimit);
    ASSERT_FALSE(read) << c.path;
    EXPECT_EQ(read.error(), c.text);

    const long idle = testing::child_peak_rss([] { return true; });
    // The child succeeds only if the read is refused; a read that went through would make the
    // result -1 and fail the assertion below.
    const long reading = testing::child_peak_rss([&] { return !read_regular_file(c.path, kLimit); });
    ASSERT_GT(idle, 0);
    ASSERT_GT(reading, 0) << c.path;
    // Subtracting the idle child removes the pages inherited from this process, leaving the cost
    // of the call with 4 MiB of tolerance.
    EXPECT_LT(reading - idle, 4L << 20) << c.path << ": peak grew by " << (reading - idle) << " bytes";
  }
}

TEST_F(ReadFile, BoundedReadOfARegularFile) {
  std::vector<std::uint8_t> bytes(10'000'000);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 13);
  std::ofstream(dir_ / "f", std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // FileBytes has its own allocator and so is a different vector type; the copy makes the two
  // comparable.
  const FileBytes expected(bytes.begin(), bytes.end());
  EXPECT_EQ(read_regular_file(dir_ / "f", kLimit), expected);
  // The limit itself is allowed, one byte less is not.
  EXPECT_EQ(read_regular_file(dir_ / "f", bytes.size()), expected);
  EXPECT_EQ(read_regular_file(dir_ / "f", bytes.size() - 1).error(),
            (dir_ / "f").string() + ": file too large (the limit is 9999999 bytes)");
  std::ofstream(dir_ / "empty", std::ios::binary).flush();
  EXPECT_EQ(read_regular_file(dir_ / "empty", kLimit), FileBytes{});

  // A caller that has given up ends the read at its next step.
  std::stop_source stop;
  // Requested before the call, so a file that is within the limit must still end in the cancelled
  // error.
  stop.request_stop();
  EXPECT_EQ(read_regular_file(dir_ / "f", kLimit, stop.get_token()).error(),
            (dir_ / "f").string() + ": the read was cancelled");
}

}  // namespace
}  // namespace base
