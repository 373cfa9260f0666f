/*
 * Keeps the set lists in memory and mirrors them to one JSON file, with a second small file for
 * the resume position. The loader reads the list file once and hands the result to the
 * constructor; from then on readers get copies from memory. A change copies the list under the
 * mutex, edits the copy, writes it and only then moves it into memory. The resume position has no
 * copy in memory: it is read from disk on each request and checked against the stored lists.
 */
#include "gig/setlist_store.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <utility>

#include "base/file.hpp"
#include "gig/damaged_file.hpp"

namespace gig {

SetListStore::SetListStore(std::filesystem::path data_dir, std::vector<SetList> lists, StoreEnv env)
    : path_(data_dir / kSetListsFileName),
      run_path_(data_dir / kSetListRunFileName),
      env_(env),
      lists_(std::move(lists)) {}

std::vector<SetList> SetListStore::setlists_snapshot() const {
  std::lock_guard lock(mutex_);
  return lists_;
}

std::optional<SetList> SetListStore::find_setlist(std::string_view id) const {
  std::lock_guard lock(mutex_);
  for (const SetList& s : lists_) {
    if (s.id == id) return s;
  }
  return std::nullopt;
}

std::string setlists_file_text(const std::vector<SetList>& lists) {
  return records::to_pretty(lists);
}

// The caller holds mutex_. The list is a parameter so that a candidate can be written before it
// replaces lists_.
std::expected<void, core::AppError> SetListStore::write_locked(const std::vector<SetList>& lists) const {
  records::WriteOptions options;
  options.ops = env_.file_ops;
  auto written = records::write_json_atomic(path_, setlists_file_text(lists), options);
  if (!written) return std::unexpected(core::AppError::io(written.error().os_text()));
  return {};
}

std::expected<SetList, core::AppError> SetListStore::upsert_setlist(SetList set) {
  auto valid = validate_setlist(std::move(set));
  if (!valid) return std::unexpected(std::move(valid.error()));
  SetList stored = std::move(*valid);

  std::lock_guard lock(mutex_);
  const std::uint64_t now =
      base::unix_time_ms(env_.wall_clock ? *env_.wall_clock : base::system_wall_clock());
  std::vector<SetList> next = lists_;
  auto same = next.end();
  // An empty id is not searched for: `same` stays at the end and the set list counts as new.
  if (!stored.id.empty()) {
    same = std::find_if(next.begin(), next.end(), [&](const SetList& s) { return s.id == stored.id; });
  }
  // The creation time comes from the stored record: created at 1000 and saved again at 5000, it is
  // kept with created_at 1000 and updated_at 5000, whatever times the caller sent.
  if (same != next.end()) {
    stored.created_at = same->created_at;
    stored.updated_at = now;
    *same = stored;
  } else {
    if (!is_valid_set_id(stored.id)) stored.id = make_setlist_item_id();
    stored.created_at = now;
    stored.updated_at = now;
    next.push_back(stored);
  }
  if (auto written = write_locked(next); !written) return std::unexpected(std::move(written.error()));
  lists_ = std::move(next);
  return stored;
}

std::expected<bool, core::AppError> SetListStore::delete_setlist(std::string_view id) {
  std::lock_guard lock(mutex_);
  std::vector<SetList> next = lists_;
  const auto removed = std::erase_if(next, [&](const SetList& s) { return s.id == id; });
  if (removed == 0) return false;
  if (auto written = write_locked(next); !written) return std::unexpected(std::move(written.error()));
  lists_ = std::move(next);
  return true;
}

std::expected<void, core::AppError> SetListStore::save_setlists() const {
  std::lock_guard lock(mutex_);
  return write_locked(lists_);
}

// Must not be called with mutex_ held: find_setlist takes it, and std::mutex is not recursive. For
// a set list of three items a hint with index 2 is returned and one with index 3 is dropped, as
// happens after items were removed; an empty set list never yields a hint.
std::optional<ResumeHint> SetListStore::read_setlist_run() const {
  auto text = base::read_file(run_path_);
  if (!text) return std::nullopt;
  auto hint = records::read_text<ResumeHint>(*text);
  if (!hint) return std::nullopt;
  const auto set = find_setlist(hint->set_id);
  if (!set || hint->index >= set->items.size()) return std::nullopt;
  return *hint;
}

void SetListStore::save_setlist_run(const std::optional<ResumeHint>& hint) const {
  if (hint) {
    records::WriteOptions options;
    options.ops = env_.file_ops;
    auto written = records::write_json_atomic(run_path_, records::to_compact(*hint), options);
    if (!written) spdlog::warn("set list position: {}", written.error().message());
    return;
  }
  records::FileOps& ops = env_.file_ops ? *env_.file_ops : records::FileOps::system();
  // ENOENT means there was no file to delete, which is the state asked for, so it is not logged.
  if (ops.unlink(run_path_.c_str()) != 0 && errno != ENOENT) {
    spdlog::warn("set list position: {}: {}", run_path_.string(),
                 std::error_code(errno, std::generic_category()).message());
  }
}

std::vector<SetList> read_setlists_file(const std::filesystem::path& data_dir,
                                        std::vector<std::string>& warnings, records::FileOps* ops) {
  const std::filesystem::path path = data_dir / kSetListsFileName;
  records::remove_leftover_temporaries(path);
  records::remove_leftover_temporaries(data_dir / kSetListRunFileName);
  auto text = base::read_file(path);
  if (!text) {
    // With any other read error there is no content to hand over, hence nullopt; the branch below
    // passes the text it did read.
    if (!text.error().not_found())
      keep_damaged_file(path, std::nullopt, "set lists", text.error().message(), warnings, ops);
    return {};
  }
  auto lists = records::read_text<std::vector<SetList>>(*text);
  if (!lists) {
    keep_damaged_file(path, *text, "set lists", lists.error().message(), warnings, ops);
    return {};
  }
  return std::move(*lists);
}

}  // namespace gig

namespace gig {

// The store holds a mutex and cannot be copied or moved, so it has to be built directly in the
// return statement; a named local would not compile.
SetListStore load_setlists(const std::filesystem::path& data_dir, std::vector<std::string>& warnings,
                           StoreEnv env) {
  return SetListStore(data_dir, read_setlists_file(data_dir, warnings, env.file_ops), env);
}

}  // namespace gig
