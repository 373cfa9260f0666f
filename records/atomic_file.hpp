// write_json_atomic: replaces a state file so that the old content or the new content is always
// there, complete, whatever fails or wherever the process dies.
//
// How: the bytes go to a temporary file with a unique name in the target's own folder, created
// with the caller's mode (kSecretFileMode for files that hold keys, so the file is never readable
// by others, not even for a moment), written, flushed to disk (fsync) and closed; the temporary
// file is then renamed over the target (one atomic step: readers see the old file or the new one)
// and the folder is flushed so that the rename itself survives a power loss. The target is never
// deleted first. On a failure the temporary file is removed and the target is untouched; a crash
// can leave a temporary file behind ("<name>.<16 hex digits>.tmp"), never a damaged target.
//
// Leftovers: a writer holds an advisory lock (flock) on its temporary file from the moment it is
// created until it has been renamed or removed, so a temporary file nobody holds locked belongs to
// a writer that died. Every write first removes the unlocked leftovers of its target, and owners
// call remove_leftover_temporaries when they load the target: a target has at most one leftover
// (from the last write killed since), and the temporary file of a write in flight is never removed.
// Leftovers of files that hold keys would otherwise keep replaced and cleared keys on disk.
//
// Two writers of one path never share a temporary file, so their bytes never mix: the last rename
// wins and the file holds one writer's bytes whole. Callers that need an order between writers
// serialise them themselves. Thread-safe; blocking (it waits for the disk), so never call it on a
// task that must not block.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <sys/types.h>

namespace records {

// Access for the current user only: files that hold secrets (network keys, pairing secrets).
inline constexpr mode_t kSecretFileMode = 0600;
// Ordinary state files: read and write for everyone, less the process's umask.
inline constexpr mode_t kStateFileMode = 0666;

struct WriteError {
  enum class Step : std::uint8_t {
    create_folder,    // path: the folder that could not be created
    write_temporary,  // path: the temporary file (create, write, flush, close)
    replace,          // path: the target (the rename, or flushing its folder)
  };
  Step step = Step::write_temporary;
  std::filesystem::path path;
  std::error_code error;

  // The operating system's text of the error (what an `io` error carries).
  std::string os_text() const { return error.message(); }
  // The path, ": " and the operating system's text.
  std::string message() const { return path.string() + ": " + os_text(); }
};

// The system calls the writer makes, one virtual per call, so that tests can fail or interrupt any
// single step. Each returns what the POSIX call returns and leaves errno set on failure.
class FileOps {
 public:
  virtual ~FileOps() = default;
  virtual int open(const char* path, int flags, mode_t mode);
  virtual ssize_t write(int fd, const void* data, std::size_t size);
  virtual int fsync(int fd);
  virtual int close(int fd);
  virtual int rename(const char* from, const char* to);
  virtual int unlink(const char* path);
  virtual int flock(int fd, int operation);

  // The plain POSIX calls.
  static FileOps& system();
};

struct WriteOptions {
  mode_t mode = kStateFileMode;
  FileOps* ops = nullptr;  // null: FileOps::system()
};

// Creates the target's folder (and missing parents), then replaces the target with `bytes` as
// described above. The bytes are written unchanged.
std::expected<void, WriteError> write_json_atomic(const std::filesystem::path& path,
                                                  std::span<const std::uint8_t> bytes,
                                                  const WriteOptions& options = {});
std::expected<void, WriteError> write_json_atomic(const std::filesystem::path& path, std::string_view text,
                                                  const WriteOptions& options = {});

// Removes the temporary files ("<name>.<16 hex digits>.tmp" beside `target`) that writers of
// `target` left behind when they died, skipping every one that a live writer holds locked.
// Returns how many were removed; a folder that cannot be listed or a file that cannot be removed
// is passed over (the next write or load tries again). Blocking, like the writer.
std::size_t remove_leftover_temporaries(const std::filesystem::path& target);

// The same for every target in `folder`: removes each "<name>.<16 hex digits>.tmp" there that no
// writer holds. For an owner loading a folder of files it writes, before it reads any of them.
std::size_t remove_leftover_temporaries_in(const std::filesystem::path& folder);

// The same writer, failing with WriteError::message() as its text (the key-store files use it).
std::expected<void, std::string> write_json_atomically(const std::filesystem::path& path,
                                                       std::string_view text,
                                                       const WriteOptions& options = {});

// What a loader does with a state file that exists but does not read: its bytes are kept beside
// it as "<name>.bad" before the loader falls back to its defaults, so that the next save cannot
// silently wipe what the file held.
inline constexpr std::string_view kDamagedSuffix = ".bad";

// Keeps the file aside as `path` + ".bad" and appends to `warnings`, headed "<what>: ", where the
// file went or why it could not be kept. With `text` (the bytes as read) the file is copied and
// stays in place; without it (a file that cannot be read) it is renamed, since a copy would need
// its bytes. Blocking, like the writer.
void keep_damaged_file(const std::filesystem::path& path, std::optional<std::string_view> text,
                       std::string_view what, std::vector<std::string>& warnings, FileOps* ops = nullptr);

// Makes `folder` exist (its parents too) and be accessible to the current user only (0700),
// tightening an existing folder that others could open. For folders of files that hold secrets in
// the clear. Fails with "<path>: <OS error text>". Blocking.
std::expected<void, std::string> ensure_private_folder(const std::filesystem::path& folder);

}  // namespace records
