#include "records/atomic_file.hpp"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <random>
#include <string_view>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/hash.hpp"
#include "base/hex.hpp"

namespace records {

int FileOps::open(const char* path, int flags, mode_t mode) {
  return ::open(path, flags, mode);
}
ssize_t FileOps::write(int fd, const void* data, std::size_t size) {
  return ::write(fd, data, size);
}
int FileOps::fsync(int fd) {
  return ::fsync(fd);
}
int FileOps::close(int fd) {
  return ::close(fd);
}
int FileOps::rename(const char* from, const char* to) {
  return ::rename(from, to);
}
int FileOps::unlink(const char* path) {
  return ::unlink(path);
}
int FileOps::flock(int fd, int operation) {
  return ::flock(fd, operation);
}

FileOps& FileOps::system() {
  static FileOps ops;
  return ops;
}

namespace {

std::error_code last_error() {
  return std::error_code(errno, std::generic_category());
}

// 64 bits that differ between calls, threads and processes.
std::uint64_t unique_bits() {
  static const std::uint64_t seed = [] {
    std::random_device rd;
    return (static_cast<std::uint64_t>(rd()) << 32) ^ rd();
  }();
  static std::atomic<std::uint64_t> counter{0};
  return base::mix64(seed ^ (static_cast<std::uint64_t>(::getpid()) << 40) ^
                     (counter.fetch_add(1) * base::kGoldenGamma));
}

std::filesystem::path temporary_path(const std::filesystem::path& target) {
  std::filesystem::path tmp = target;
  tmp += "." + base::hex_number(unique_bits(), 16) + ".tmp";
  return tmp;
}

// Retries a call interrupted by a signal.
template <class F>
auto retry(F call) {
  for (;;) {
    auto r = call();
    if (r >= 0 || errno != EINTR) return r;
  }
}

// Whether `name` is "<some name>.<16 hex digits>.tmp", with a name of at least one byte.
bool is_temporary_name(std::string_view name) {
  constexpr std::size_t kSuffix = 1 + 16 + 4;
  if (name.size() <= kSuffix || !name.ends_with(".tmp")) return false;
  const std::string_view rest = name.substr(name.size() - kSuffix);
  if (rest.front() != '.') return false;
  for (const char c : rest.substr(1, 16)) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// Whether `name` is "<target name>.<16 hex digits>.tmp".
bool is_temporary_of(std::string_view name, std::string_view target_name) {
  return name.size() == target_name.size() + 1 + 16 + 4 && name.starts_with(target_name) &&
         is_temporary_name(name);
}

// Removes `path` when no writer holds it locked. The lock is taken on a descriptor of our own and
// held while the name is removed, and the name must still be the file that was locked: a writer
// that renamed its file over the target in the meantime has left nothing under this name.
bool remove_if_abandoned(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  bool removed = false;
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
    struct stat held {};
    struct stat named {};
    if (::fstat(fd, &held) == 0 && ::lstat(path.c_str(), &named) == 0 && S_ISREG(named.st_mode) &&
        held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
      removed = ::unlink(path.c_str()) == 0;
    }
  }
  ::close(fd);
  return removed;
}

}  // namespace

std::size_t remove_leftover_temporaries(const std::filesystem::path& target) {
  const std::filesystem::path folder =
      target.parent_path().empty() ? std::filesystem::path(".") : target.parent_path();
  const std::string target_name = target.filename().string();
  std::vector<std::filesystem::path> leftovers;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (is_temporary_of(name, target_name)) leftovers.push_back(it->path());
  }
  std::size_t removed = 0;
  for (const auto& path : leftovers) {
    if (remove_if_abandoned(path)) ++removed;
  }
  return removed;
}

std::size_t remove_leftover_temporaries_in(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> leftovers;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code type_error;
    if (it->is_regular_file(type_error) && is_temporary_name(it->path().filename().string())) {
      leftovers.push_back(it->path());
    }
  }
  std::size_t removed = 0;
  for (const auto& path : leftovers) {
    if (remove_if_abandoned(path)) ++removed;
  }
  return removed;
}

std::expected<void, WriteError> write_json_atomic(const std::filesystem::path& path,
                                                  std::span<const std::uint8_t> bytes,
                                                  const WriteOptions& options) {
  FileOps& ops = options.ops ? *options.ops : FileOps::system();
  using Step = WriteError::Step;
  const std::filesystem::path folder = path.parent_path();
  if (!folder.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return std::unexpected(WriteError{Step::create_folder, folder, ec});
  }

  // What earlier writers of this target left when they died goes first, so that a target never
  // has more than the leftover of the last killed write beside it.
  remove_leftover_temporaries(path);

  // Create the temporary file; a name already taken (left by a crash, or a one-in-2^64 clash) is
  // never reused: draw another. The file is locked at once and stays locked, through a second
  // descriptor, until it has been renamed or removed; a clean-up that removed it in the moment
  // between creating and locking leaves it without a name, and another is drawn.
  std::filesystem::path tmp;
  int fd = -1;
  int lock_fd = -1;
  for (int attempt = 0; fd < 0; ++attempt) {
    tmp = temporary_path(path);
    fd = retry([&] { return ops.open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, options.mode); });
    if (fd < 0 && (errno != EEXIST || attempt >= 8)) {
      return std::unexpected(WriteError{Step::write_temporary, tmp, last_error()});
    }
    if (fd < 0) continue;
    // A file system without advisory locks still gets its write; its leftovers are then never
    // removed, since the clean-up cannot tell them from writes in flight.
    if (retry([&] { return ops.flock(fd, LOCK_EX); }) == 0) {
      struct stat st {};
      if (::fstat(fd, &st) == 0 && st.st_nlink == 0 && attempt < 8) {
        ops.close(fd);
        fd = -1;
        continue;
      }
    }
    lock_fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (lock_fd < 0) {
      WriteError error{Step::write_temporary, tmp, last_error()};
      ops.close(fd);
      ops.unlink(tmp.c_str());
      return std::unexpected(std::move(error));
    }
  }
  // The lock ends with the last descriptor, after the rename or the removal.
  struct LockRelease {
    int fd;
    ~LockRelease() { ::close(fd); }
  } lock_release{lock_fd};

  const auto fail = [&](Step step, const std::filesystem::path& where) {
    WriteError error{step, where, last_error()};
    if (fd >= 0) ops.close(fd);
    ops.unlink(tmp.c_str());
    return std::unexpected(std::move(error));
  };

  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = retry([&] { return ops.write(fd, bytes.data() + done, bytes.size() - done); });
    if (n < 0) return fail(Step::write_temporary, tmp);
    if (n == 0) {
      errno = EIO;
      return fail(Step::write_temporary, tmp);
    }
    done += static_cast<std::size_t>(n);
  }
  if (retry([&] { return ops.fsync(fd); }) != 0) return fail(Step::write_temporary, tmp);
  const int closed = ops.close(fd);
  fd = -1;
  if (closed != 0) return fail(Step::write_temporary, tmp);
  if (ops.rename(tmp.c_str(), path.c_str()) != 0) return fail(Step::replace, path);

  // Make the rename durable. File systems that cannot flush a folder say EINVAL; nothing more can
  // be done there, and the new content is in place either way.
  const std::filesystem::path dir = folder.empty() ? std::filesystem::path(".") : folder;
  const int dfd = retry([&] { return ops.open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0); });
  if (dfd < 0) return std::unexpected(WriteError{Step::replace, path, last_error()});
  const int synced = retry([&] { return ops.fsync(dfd); });
  const std::error_code sync_error = synced != 0 ? last_error() : std::error_code();
  ops.close(dfd);
  if (synced != 0 && sync_error != std::errc::invalid_argument) {
    return std::unexpected(WriteError{Step::replace, path, sync_error});
  }
  return {};
}

std::expected<void, WriteError> write_json_atomic(const std::filesystem::path& path, std::string_view text,
                                                  const WriteOptions& options) {
  return write_json_atomic(
      path, std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()),
      options);
}

std::expected<void, std::string> write_json_atomically(const std::filesystem::path& path,
                                                       std::string_view text, const WriteOptions& options) {
  auto written = write_json_atomic(path, text, options);
  if (!written) return std::unexpected(written.error().message());
  return {};
}

void keep_damaged_file(const std::filesystem::path& path, std::optional<std::string_view> text,
                       std::string_view what, std::vector<std::string>& warnings, FileOps* ops) {
  std::string head(what);
  head += ": ";
  std::filesystem::path bad = path;
  bad += kDamagedSuffix;
  if (!text) {
    FileOps& calls = ops ? *ops : FileOps::system();
    if (calls.rename(path.c_str(), bad.c_str()) == 0) {
      warnings.push_back(head + "the file is moved aside as " + bad.filename().string());
    } else {
      warnings.push_back(head + "cannot move the file aside: " + bad.string() + ": " +
                         std::error_code(errno, std::generic_category()).message());
    }
    return;
  }
  WriteOptions options;
  options.ops = ops;
  auto kept = write_json_atomic(bad, *text, options);
  if (kept) {
    warnings.push_back(head + "the file as it was is kept as " + bad.filename().string());
  } else {
    warnings.push_back(head + "cannot keep the file as it was: " + kept.error().message());
  }
}

std::expected<void, std::string> ensure_private_folder(const std::filesystem::path& folder) {
  std::error_code ec;
  if (folder.has_parent_path()) {
    std::filesystem::create_directories(folder.parent_path(), ec);
    if (ec) return std::unexpected(folder.parent_path().string() + ": " + ec.message());
  }
  if (::mkdir(folder.c_str(), 0700) == 0) return {};
  if (errno != EEXIST)
    return std::unexpected(folder.string() + ": " + std::error_code(errno, std::system_category()).message());
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0)
    return std::unexpected(folder.string() + ": " + std::error_code(errno, std::system_category()).message());
  if (!S_ISDIR(st.st_mode))
    return std::unexpected(folder.string() + ": " +
                           std::error_code(ENOTDIR, std::system_category()).message());
  if ((st.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0) {
    return std::unexpected(folder.string() + ": " + std::error_code(errno, std::system_category()).message());
  }
  return {};
}

}  // namespace records
