// Reading a bundle from a file that another process changes meanwhile: the read may fail, but it
// never brings the reader down and never returns a show that is not the file's.
#include "bundle/show_bundle.hpp"
#include "bundle/testing/bundle_builder.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace bundle {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Each test gets a scratch directory with the process id in its name, so two test processes
// running at once don't touch each other's files. TearDown removes it with all it holds, also
// after a failed assertion.
class BundleFile : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("bundle_file_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path write(const std::string& name, const Bytes& bytes) {
    const fs::path path = dir_ / name;
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before its path is handed out.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path;
  }
  fs::path dir_;
};

// A process that cuts the last MiB off the file at `path` and writes it back, over and over, until
// it is killed.
pid_t start_truncating(const fs::path& path, const Bytes& bytes) {
  const pid_t pid = fork();
  // Only the parent returns. The child stays in the loop below until SIGKILL or leaves by _exit,
  // so it never runs the rest of the test or the fixture's teardown.
  if (pid != 0) return pid;
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) _exit(1);
  // The kept length, all but the last 1,048,576 bytes; `bytes` must be at least that long or the
  // subtraction wraps.
  const std::size_t half = bytes.size() - (std::size_t{1} << 20);
  for (;;) {
    if (::ftruncate(fd, static_cast<off_t>(half)) != 0) _exit(1);
    // Writing at the kept length extends the file back to full size with its old bytes, so a
    // reader meets either the whole file or one that is cut or partly restored.
    if (::pwrite(fd, bytes.data() + half, bytes.size() - half, static_cast<off_t>(half)) < 0) _exit(1);
  }
}

TEST_F(BundleFile, CutWhileReadIsAnErrorOrTheWholeShow) {
  Bytes audio(20'000'000);
  for (std::size_t i = 0; i < audio.size(); ++i) audio[i] = static_cast<std::uint8_t>((i * 7919) >> 5);
  const Bytes bytes = testing::ShowFixture().device({}).audio({.bytes = audio}).build();
  const fs::path path = write("show.lfshow", bytes);
  // The undisturbed file has to read first, so that failures in the loop come from the cutting
  // alone.
  ASSERT_TRUE(read_show_bundle_file(path));

  const pid_t cutter = start_truncating(path, bytes);
  ASSERT_GT(cutter, 0);
  int failed = 0;
  // Either outcome is allowed, as it depends on timing; failures are counted and reported but not
  // asserted.
  for (int i = 0; i < 20; ++i) {
    const auto show = read_show_bundle_file(path);
    if (!show) {
      ++failed;
      continue;
    }
    ASSERT_EQ(show->devices.size(), 1u);
    ASSERT_TRUE(show->audio);
    EXPECT_TRUE(*show->audio == audio) << "read " << i << " returned other audio bytes";
  }
  ::kill(cutter, SIGKILL);
  int status = 0;
  // A child that had already left through _exit(1) reports an exit instead of a signal, which
  // would mean some reads were not disturbed at all.
  ASSERT_EQ(::waitpid(cutter, &status, 0), cutter);
  EXPECT_TRUE(WIFSIGNALED(status)) << "the cutting process stopped on its own";
  RecordProperty("failed_reads", failed);
  std::printf("%d of 20 reads failed\n", failed);
}

TEST_F(BundleFile, WhatIsNotABundleFileIsAnIoError) {
  // A blocking open of a FIFO for reading waits for a writer, and there is none here, so a reader
  // that opened it that way would hang the test.
  const fs::path fifo = dir_ / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    fs::path path;
    std::string text;
  };
  const Case cases[] = {
      {dir_ / "none.lfshow", (dir_ / "none.lfshow").string() + ": No such file or directory"},
      {dir_, dir_.string() + ": not a regular file"},
      {fifo, fifo.string() + ": not a regular file"},
      {"/dev/zero", "/dev/zero: not a regular file"},
  };
  for (const Case& c : cases) {
    const auto show = read_show_bundle_file(c.path);
    ASSERT_FALSE(show) << c.path;
    EXPECT_EQ(show.error().text(), "io: " + c.text);
  }
}

}  // namespace
}  // namespace bundle
