// The set-list store: every stored set list in insertion order behind one mutex, its file
// setlists.json, and the resume hint file setlist-run.json, both in the application data folder.
//
// Changes are written first and take effect in memory only once the file holds them: a save that
// fails leaves memory and file as they were, so memory never holds a change the file lacks.
// upsert_setlist and delete_setlist hold the store mutex across the change and the write, so the
// file is written one change at a time, in the order of the changes; the snapshot readers hold it
// only for the copy. The mutex is a leaf: nothing else is locked while it is held.
//
// Thread-safe; blocking on the disk (never call it where a task must not block). The FileOps and
// the clock given at load must outlive the store.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.hpp"
#include "core/app_error.hpp"
#include "gig/setlist.hpp"
#include "records/atomic_file.hpp"

namespace gig {

inline constexpr std::string_view kSetListsFileName = "setlists.json";
inline constexpr std::string_view kSetListRunFileName = "setlist-run.json";

// What the store's file calls and timestamps go through; null: the real ones.
struct StoreEnv {
  records::FileOps* file_ops = nullptr;
  const base::WallClock* wall_clock = nullptr;
};

class SetListStore {
 public:
  SetListStore(std::filesystem::path data_dir, std::vector<SetList> lists, StoreEnv env = {});
  SetListStore(const SetListStore&) = delete;
  SetListStore& operator=(const SetListStore&) = delete;

  const std::filesystem::path& path() const { return path_; }
  const std::filesystem::path& run_path() const { return run_path_; }

  // Copies, under the mutex.
  std::vector<SetList> setlists_snapshot() const;
  std::optional<SetList> find_setlist(std::string_view id) const;

  // validate_setlist, then: replaces the stored set list of the same id in place (keeping its
  // createdAt) or appends a new one (its id kept when valid, else a new one; both times now);
  // the caller's times are ignored. Returns the record as stored, the validation error, or the
  // write's `io` error with nothing changed.
  std::expected<SetList, core::AppError> upsert_setlist(SetList set);
  // Removes every set list with that id. False without writing when there is none; the write's
  // `io` error with nothing changed.
  std::expected<bool, core::AppError> delete_setlist(std::string_view id);
  // Writes the whole list to setlists.json as it stands; the write's `io` error.
  std::expected<void, core::AppError> save_setlists() const;

  // The resume hint, when it names a stored set list and an index below its item count.
  std::optional<ResumeHint> read_setlist_run() const;
  // Writes the hint, or deletes the file for none; a failure is only logged (warning).
  void save_setlist_run(const std::optional<ResumeHint>& hint) const;

 private:
  std::expected<void, core::AppError> write_locked(const std::vector<SetList>& lists) const;

  const std::filesystem::path path_;
  const std::filesystem::path run_path_;
  const StoreEnv env_;
  mutable std::mutex mutex_;
  std::vector<SetList> lists_;
};

// The file's text: the array pretty, two-space indent, keys in declared order.
std::string setlists_file_text(const std::vector<SetList>& lists);

// A store of the set lists in `data_dir`/setlists.json (read_setlists_file; its warnings are
// appended to `warnings`).
SetListStore load_setlists(const std::filesystem::path& data_dir, std::vector<std::string>& warnings,
                           StoreEnv env = {});

// The set lists of `data_dir`/setlists.json. A missing file gives none silently; one that cannot
// be read or does not read as a whole gives none and a warning in `warnings`, and is kept aside
// as setlists.json.bad (keep_damaged_file).
std::vector<SetList> read_setlists_file(const std::filesystem::path& data_dir,
                                        std::vector<std::string>& warnings, records::FileOps* ops = nullptr);

}  // namespace gig
