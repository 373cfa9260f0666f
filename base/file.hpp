// Reading a whole file into memory, with one error behaviour for every caller: the error keeps
// the path and the system's error code, so that a caller can treat a missing file as empty and
// report any other failure as "<path>: <system text>". Blocking; call it off the task runtime's
// threads for large files.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <system_error>

namespace base {

struct ReadFileError {
  std::filesystem::path path;
  std::error_code code;

  // The file (or a folder on its path) does not exist.
  bool not_found() const { return code == std::errc::no_such_file_or_directory; }
  // "<path>: <system text>", e.g. "/x/keys.json: Permission denied".
  std::string message() const;
  friend bool operator==(const ReadFileError&, const ReadFileError&) = default;
};

// Every byte of the file at `path`. Interrupted reads are resumed; a folder fails with EISDIR.
std::expected<std::string, ReadFileError> read_file(const std::filesystem::path& path);

}  // namespace base
