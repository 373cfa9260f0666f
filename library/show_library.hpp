// The show library: every imported show bundle on disk below the application data folder, the
// index of the shows, and the slot mapping of each show.
//
//   shows/index.json    the index: a JSON array of ShowEntry, pretty-printed, "[]" when empty
//   shows/<id>.lfshow   the bundle bytes exactly as imported
//   mappings/<id>.json  the slot mapping of show <id>
//
// Every file is written through records::write_json_atomic, so a crash leaves each file old or
// new, never torn. An id becomes a file name only after it passed is_library_id, also an id read
// from index.json, so no operation reaches outside shows/ and mappings/. A damaged index keeps
// every entry that still reads; the damaged file is moved aside (index.json.bad-<unix ms>) before
// the index is first written again, with one warning.
//
// The core owns one ShowLibrary from start-up to exit. Thread-safe: one mutex (the library lock)
// guards the entries and is held across every change including its index write, and during an
// import across writing the bundle file; reading and checking bundles happens outside it. The
// library lock is never held together with the core's session lock. Blocking (disk).
#pragma once

#include "base/clock.hpp"
#include "library/index_file.hpp"
#include "library/library_error.hpp"
#include "library/show_entry.hpp"
#include "library/show_host.hpp"
#include "library/show_loading.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace library {

struct LibraryOptions {
  const base::WallClock* wall_clock = nullptr;  // must outlive the library; null: the system clock
  Warn warn;                                    // empty: standard error
};

// A show's slot mapping: device slot to the MAC text of its prop, or none when the slot was
// explicitly set to no prop; slots without a key are left to the automatic assignment.
using SlotMapping = std::map<std::uint32_t, std::optional<std::string>>;

// A stored show read for opening; `entry` already carries the new lastOpenedAt.
struct OpenedShow {
  ShowEntry entry;
  LoadedShow show;
};

class ShowLibrary {
 public:
  // Creates shows/ and mappings/ below `root` (with parents), removes the temporary files an
  // interrupted write left there, reads the index and keeps the entries whose bundle file exists
  // (an entry left out is reported as a warning). The index file is not rewritten here.
  static std::expected<std::unique_ptr<ShowLibrary>, LibraryError> open_library(
      const std::filesystem::path& root, LibraryOptions options = {});

  ShowLibrary(const ShowLibrary&) = delete;
  ShowLibrary& operator=(const ShowLibrary&) = delete;

  // Reads and checks the bundle (read_show_file's errors unchanged), stores it under its id and
  // appends its entry. The same bytes again: the existing entry with a new importedAt, nothing
  // else changed. An index write failure is returned, but the entry stays in memory.
  std::expected<ShowEntry, LibraryError> import_show_bytes(std::span<const std::uint8_t> bytes,
                                                           std::string_view file_name,
                                                           std::string_view source);

  // Exact, case-sensitive comparison of the id.
  std::optional<ShowEntry> find_library_entry(std::string_view id) const;
  // Newest first by the later of importedAt and lastOpenedAt; equal keys keep index order.
  std::vector<ShowEntry> list_library_entries() const;
  // The name stored without white space at either end; show_not_found for an unknown id.
  std::expected<ShowEntry, LibraryError> rename_library_entry(std::string_view id, std::string_view name);
  // The stored bundle bytes; show_not_found for an unknown id or an unreadable file.
  std::expected<std::vector<std::uint8_t>, LibraryError> read_library_show_bytes(std::string_view id) const;
  // Removes every entry with the id (none is no error), writes the index, then removes the bundle
  // and the mapping file. show_not_found for an id that breaks the id rule.
  std::expected<void, LibraryError> delete_library_entry(std::string_view id);
  // Reads and checks the stored bundle and records the open.
  std::expected<OpenedShow, LibraryError> load_library_show(std::string_view id);
  // shows/<id>.lfshow; show_not_found for an id that breaks the id rule.
  std::expected<std::filesystem::path, LibraryError> show_file_path(std::string_view id) const;

  // The mapping of show `id`; empty on any problem (bad id, no file, bad content).
  SlotMapping load_show_mapping(std::string_view id) const;
  // show_not_found for an id that breaks the id rule; io when the file cannot be written.
  std::expected<void, LibraryError> save_show_mapping(std::string_view id, const SlotMapping& mapping) const;

  const std::filesystem::path& shows_folder() const { return shows_; }
  const std::filesystem::path& mappings_folder() const { return mappings_; }

 private:
  ShowLibrary(std::filesystem::path shows, std::filesystem::path mappings, LibraryOptions options);
  std::uint64_t now() const;
  std::expected<void, LibraryError> write_index_locked();  // mutex_ held

  const std::filesystem::path shows_;
  const std::filesystem::path mappings_;
  const LibraryOptions options_;

  mutable std::mutex mutex_;        // the library lock; never held with the core's session lock
  std::vector<ShowEntry> entries_;  // index order
  // A damaged index to move aside before the index is first written again.
  struct Aside {
    std::filesystem::path path;
    std::optional<std::string> original;  // its bytes, when they could be read
  };
  std::optional<Aside> aside_;
};

// The library's own operations on the core: import then `lf://library`; delete (closing the show
// first when it is the open one) then `lf://library`.
std::expected<ShowEntry, LibraryError> import_show_into_library(ShowLibrary& library, ShowHost& host,
                                                                std::span<const std::uint8_t> bytes,
                                                                std::string_view file_name,
                                                                std::string_view source);
std::expected<void, LibraryError> delete_library_show(ShowLibrary& library, ShowHost& host,
                                                      std::string_view id);

// The `lf://library` payload: the list as an event value (keys sorted).
nlohmann::json library_event_payload(const std::vector<ShowEntry>& entries);

// The slot mapping file's text: keys in ascending slot order, pretty-printed, "{}" when empty;
// and its reader (none for anything but an object of decimal slots to text or null).
std::string slot_mapping_text(const SlotMapping& mapping);
std::optional<SlotMapping> read_slot_mapping_text(std::string_view text);

}  // namespace library
