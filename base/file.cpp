#include "base/file.hpp"

#include "base/buffer_pages.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

namespace base {

std::string ReadFileError::message() const {
  return path.string() + ": " + code.message();
}

std::expected<std::string, ReadFileError> read_file(const std::filesystem::path& path) {
  const auto fail = [&](int error) {
    return std::unexpected(ReadFileError{path, std::error_code(error, std::system_category())});
  };
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(errno);
  std::string text;
  char buffer[8192];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      ::close(fd);
      return fail(error);
    }
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return text;
}

namespace {

// One read step: large enough that the system calls cost nothing beside the copying, small
// enough that a cancellation is seen within milliseconds.
constexpr std::size_t kReadStep = std::size_t{4} << 20;

struct FdCloser {
  int fd;
  ~FdCloser() { ::close(fd); }
};

}  // namespace

std::expected<FileBytes, std::string> read_regular_file(const std::filesystem::path& path,
                                                        std::uint64_t max_bytes, std::stop_token stop) {
  const auto fail = [&](std::string_view text) {
    return std::unexpected(path.string() + ": " + std::string(text));
  };
  const auto fail_errno = [&](int error) {
    return fail(std::error_code(error, std::system_category()).message());
  };
  const auto too_large = [&] {
    return fail("file too large (the limit is " + std::to_string(max_bytes) + " bytes)");
  };

  // O_NONBLOCK: opening a FIFO must not wait for a writer; O_NOCTTY: a terminal named here does
  // not become ours. Neither changes how a regular file reads.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return fail_errno(errno);
  const FdCloser closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail_errno(errno);
  if (!S_ISREG(st.st_mode)) return fail("not a regular file");
  const auto stated = static_cast<std::uint64_t>(st.st_size);
  if (stated > max_bytes) return too_large();

  // Reserved at one byte more than stated, so that a file that grew is seen without a second
  // buffer; filled a step at a time, its pages made present just ahead of the bytes.
  FileBytes bytes;
  try {
    bytes.reserve(static_cast<std::size_t>(stated) + 1);
  } catch (const std::bad_alloc&) {
    return fail_errno(ENOMEM);
  }
  const std::size_t capacity = static_cast<std::size_t>(stated) + 1;
  BufferPages pages(bytes.data(), capacity);
  std::size_t have = 0;
  for (;;) {
    if (stop.stop_requested()) return fail("the read was cancelled");
    if (have == capacity) {
      if (have > max_bytes) return too_large();
      break;  // more than stated: the file grew
    }
    if (have == bytes.size()) {
      const std::size_t step = std::min(kReadStep, capacity - have);
      pages.prepare(have + step);
      bytes.resize(have + step);
    }
    const ssize_t n = ::read(fd, bytes.data() + have, bytes.size() - have);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail_errno(errno);
    }
    if (n == 0) break;
    have += static_cast<std::size_t>(n);
  }
  if (have != stated) return fail("the file changed while it was read");
  bytes.resize(have);
  return bytes;
}

}  // namespace base
