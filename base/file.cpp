#include "base/file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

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

}  // namespace base
