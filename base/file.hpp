// Reading a whole file into memory, with one error behaviour for every caller: the error keeps
// the path and the system's error code, so that a caller can treat a missing file as empty and
// report any other failure as "<path>: <system text>". Blocking; call it off the task runtime's
// threads for large files.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <stop_token>
#include <string>
#include <system_error>
#include <type_traits>
#include <utility>
#include <vector>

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

// An allocator whose elements are default-initialised: a byte buffer grown by resize() is not
// zeroed first, for buffers that a read fills at once.
template <class T>
struct DefaultInitAllocator : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = DefaultInitAllocator<U>;
  };
  DefaultInitAllocator() = default;
  template <class U>
  DefaultInitAllocator(const DefaultInitAllocator<U>&) noexcept {}

  template <class U>
  void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>) {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};

// The bytes of a file as read_regular_file gives them.
using FileBytes = std::vector<std::uint8_t, DefaultInitAllocator<std::uint8_t>>;

// Every byte of the regular file at `path`, for files another party names (a path the user gave):
// the read is bounded in size, in kind and in time.
// - Only a regular file is read. It is opened without waiting (a FIFO with no writer opens at
//   once) and checked by its open descriptor, so a FIFO, a device such as /dev/zero, a socket or
//   a folder is refused before a byte is read: "<path>: not a regular file".
// - A file whose stated size is above `max_bytes`, or that yields more than `max_bytes` while it
//   is read (it grew), is refused: "<path>: file too large (the limit is <max_bytes> bytes)".
// - A file that ends before its stated size or goes on past it was changed during the read:
//   "<path>: the file changed while it was read".
// - The read goes in steps of a few MiB and stops at the next step once `stop` is requested:
//   "<path>: the read was cancelled".
// Other failures are "<path>: <system text>". Interrupted reads are resumed.
std::expected<FileBytes, std::string> read_regular_file(const std::filesystem::path& path,
                                                        std::uint64_t max_bytes, std::stop_token stop = {});

}  // namespace base
