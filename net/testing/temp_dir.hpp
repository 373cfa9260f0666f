// Test fixtures for files: a fresh temporary folder removed with everything in it at the end,
// whole-file reads and writes, and a FileOps that counts, records and fails the writer's steps.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include "base/file.hpp"
#include "records/atomic_file.hpp"

namespace net::testing {

class TempDir {
 public:
  // Where the folder is made: the temporary folder, or memory (tmpfs) where the machine has one,
  // for tests whose fsyncs would otherwise cost more than what they measure.
  enum class Place { disk, memory };

  explicit TempDir(Place place = Place::disk) {
    std::error_code ec;
    const std::filesystem::path shm = "/dev/shm";
    const std::filesystem::path base = place == Place::memory && std::filesystem::is_directory(shm, ec)
                                           ? shm
                                           : std::filesystem::temp_directory_path();
    std::string pattern = (base / "stagehand-net-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// The file's bytes, empty when it cannot be read (the test's own checks then fail on the content).
inline std::string read_file(const std::filesystem::path& path) {
  return base::read_file(path).value_or("");
}

inline void write_file(const std::filesystem::path& path, std::string_view text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

// Permission bits of a file or folder (for example 0600).
inline unsigned mode_of(const std::filesystem::path& path) {
  return static_cast<unsigned>(std::filesystem::status(path).permissions()) & 0777;
}

// The real file system, with every rename over a target counted and the bytes it puts in place
// recorded, in the order the renames happen; renames can be made to fail.
class RecordingFileOps : public records::FileOps {
 public:
  // Notes the permission bits every newly created file has right after it is opened.
  int open(const char* path, int flags, mode_t mode) override {
    const int fd = records::FileOps::open(path, flags, mode);
    struct stat st {};
    if (fd >= 0 && (flags & O_CREAT) != 0 && ::fstat(fd, &st) == 0) {
      std::lock_guard lock(mutex_);
      created_modes_.push_back({path, static_cast<unsigned>(st.st_mode & 0777)});
    }
    return fd;
  }
  int rename(const char* from, const char* to) override {
    std::lock_guard lock(mutex_);
    if (fail_renames_) {
      errno = EIO;
      return -1;
    }
    const std::string bytes = read_file(from);
    const int rc = records::FileOps::rename(from, to);
    if (rc == 0) written_.push_back({to, bytes});
    return rc;
  }

  void fail_renames(bool fail) {
    std::lock_guard lock(mutex_);
    fail_renames_ = fail;
  }
  std::size_t writes() const {
    std::lock_guard lock(mutex_);
    return written_.size();
  }
  // Every file put in place so far: (target, bytes), oldest first.
  std::vector<std::pair<std::string, std::string>> written() const {
    std::lock_guard lock(mutex_);
    return written_;
  }
  // (path, permission bits) of every file created so far.
  std::vector<std::pair<std::string, unsigned>> created_modes() const {
    std::lock_guard lock(mutex_);
    return created_modes_;
  }
  // How many files with this name were put in place.
  std::size_t writes_of(const std::string& file_name) const {
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    for (const auto& [to, bytes] : written_) n += std::filesystem::path(to).filename() == file_name;
    return n;
  }

 private:
  mutable std::mutex mutex_;
  bool fail_renames_ = false;
  std::vector<std::pair<std::string, std::string>> written_;
  std::vector<std::pair<std::string, unsigned>> created_modes_;
};

}  // namespace net::testing
