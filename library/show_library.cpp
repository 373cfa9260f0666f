/*
 * Keeps imported show bundles as files named by a hash of their bytes, with an in-memory list
 * mirrored to index.json and a slot mapping per show in a second folder. open_library builds the
 * list from the index and the bundle files it finds. From then on the list leads: import, rename,
 * delete and load change it under the mutex and rewrite the whole index before letting go. Bundles
 * are read and parsed outside that lock. The free functions at the end join the library to the
 * host: they close an open show before deleting it and emit the new list.
 */
#include "library/show_library.hpp"

#include "base/file.hpp"
#include "base/hex.hpp"
#include "base/utf8.hpp"
#include "bundle/show_bundle.hpp"
#include "bundle/show_name.hpp"
#include "records/atomic_file.hpp"
#include "records/record.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <system_error>

namespace library {

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

LibraryError write_error(const records::WriteError& e) {
  return LibraryError::io(e.os_text());
}

// The manifest's name when it holds more than white space; else the file name's stem; else "Show".
std::string entry_name(const std::string& manifest_name, std::string_view file_name) {
  if (!base::trim_unicode_whitespace(manifest_name).empty()) return manifest_name;
  const fs::path stem = fs::path(file_name).filename().stem();
  if (!stem.empty()) {
    std::string name = bundle::show_name_from_stem(stem);
    if (!name.empty()) return name;
  }
  return bundle::default_show_name();
}

// The later of import and last open, so a show never opened (0) still ranks by its import time.
std::uint64_t sort_key(const ShowEntry& e) {
  return std::max(e.importedAt, e.lastOpenedAt);
}

// Decimal digits only, within 32 bits.
std::optional<std::uint32_t> slot_number(std::string_view key) {
  // Ten digits are enough for 4294967295 and keep the sum well inside 64 bits, so one range check
  // at the end suffices: 4294967296 passes here and fails there.
  if (key.empty() || key.size() > 10) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : key) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (value > 0xFFFFFFFFu) return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

// The mapping file: an object of decimal slot numbers (ascending) to MAC text or null.
struct SlotMappingCodec {
  static bool read(const records::Cursor& value, SlotMapping& out, records::ReadError& error) {
    if (value.kind() != records::Cursor::Kind::object) {
      error = value.invalid_type("a map of slot numbers");
      return false;
    }
    for (const auto& [key, mac] : value.members()) {
      const auto slot = slot_number(key);
      if (!slot) {
        error = value.error("invalid slot " + base::quote_text(key));
        return false;
      }
      // A null stays in the mapping as a slot without a target, which differs from a slot the file
      // does not mention; write puts the null back.
      std::optional<std::string> target;
      if (mac.kind() == records::Cursor::Kind::string) {
        target = std::string(mac.string());
      } else if (!mac.is_null()) {
        error = mac.invalid_type("a MAC text or null");
        return false;
      }
      // Different keys can name the same slot because leading zeros are accepted: "1" and "01"
      // both give 1, and the second is refused.
      if (!out.emplace(*slot, std::move(target)).second) {
        error = value.error("duplicate slot " + std::to_string(*slot));
        return false;
      }
    }
    return true;
  }
  static void write(records::Writer& w, const SlotMapping& mapping) {
    w.begin_object();
    for (const auto& [slot, mac] : mapping) {
      w.key(std::to_string(slot));
      if (mac) {
        w.string(*mac);
      } else {
        w.null();
      }
    }
    w.end_object();
  }
};

}  // namespace

std::string slot_mapping_text(const SlotMapping& mapping) {
  return records::to_pretty<SlotMapping, SlotMappingCodec>(mapping);
}

// One bad slot or value gives up the whole mapping; the reason is dropped and the caller gets no
// partial result.
std::optional<SlotMapping> read_slot_mapping_text(std::string_view text) {
  auto mapping = records::read_text<SlotMapping, SlotMappingCodec>(text);
  if (!mapping) return std::nullopt;
  return std::move(*mapping);
}

nlohmann::json library_event_payload(const std::vector<ShowEntry>& entries) {
  return records::to_value(entries);
}

ShowLibrary::ShowLibrary(fs::path shows, fs::path mappings, LibraryOptions options)
    : shows_(std::move(shows)), mappings_(std::move(mappings)), options_(std::move(options)) {}

std::uint64_t ShowLibrary::now() const {
  return base::unix_time_ms(options_.wall_clock ? *options_.wall_clock : base::system_wall_clock());
}

// Damage to the index does not fail the opening; only a folder that cannot be created does.
// Nothing is written to the index here: a damaged file is noted in aside_ and stays in place until
// the first change.
std::expected<std::unique_ptr<ShowLibrary>, LibraryError> ShowLibrary::open_library(const fs::path& root,
                                                                                    LibraryOptions options) {
  const fs::path shows = root / "shows";
  const fs::path mappings = root / "mappings";
  for (const fs::path& folder : {shows, mappings}) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return std::unexpected(LibraryError::io(ec.message()));
    records::remove_leftover_temporaries_in(folder);
  }
  std::unique_ptr<ShowLibrary> library(new ShowLibrary(shows, mappings, std::move(options)));

  const fs::path index = shows / "index.json";
  std::vector<ShowEntry> entries;
  std::vector<std::string> problems;
  std::optional<std::string> original;
  if (auto bytes = base::read_file(index)) {
    IndexRead read = read_index_text(*bytes);
    entries = std::move(read.entries);
    problems = std::move(read.problems);
    // The text is kept in case the file cannot be renamed later and has to be written out as a
    // copy.
    if (!problems.empty()) original = *bytes;
  } else if (!bytes.error().not_found()) {
    // A missing index is a normal empty library, but one that exists and cannot be read counts as
    // damaged, so the next write does not simply replace it. With no text to keep, only a rename
    // can preserve it.
    problems.push_back(bytes.error().code.message());
  }
  if (!problems.empty()) {
    fs::path aside = index;
    aside += ".bad-" + std::to_string(library->now());
    std::string line = index.string() + " is damaged (";
    for (std::size_t i = 0; i < problems.size(); ++i) line += (i ? "; " : "") + problems[i];
    // Counts the entries that could be read; the check for bundle files below may still leave some
    // of them out.
    line += "); " + std::to_string(entries.size()) + " entries kept, the file is moved to " +
            aside.filename().string() + " before the index is written again";
    log_warn(library->options_.warn, line);
    library->aside_ = Aside{std::move(aside), std::move(original)};
  }

  // Entries without a bundle file are dropped from memory only; index.json loses them at the next
  // write.
  for (ShowEntry& entry : entries) {
    std::error_code ec;
    if (fs::exists(shows / (entry.id + ".lfshow"), ec)) {
      library->entries_.push_back(std::move(entry));
    } else {
      log_warn(library->options_.warn, "show " + entry.id + " " + base::quote_text(entry.name) +
                                           " left out of the library: its bundle file " + entry.id +
                                           ".lfshow is missing");
    }
  }
  return library;
}

// The caller holds mutex_, as both entries_ and aside_ are used here. A failure leaves the changes
// already made to entries_ in place.
std::expected<void, LibraryError> ShowLibrary::write_index_locked() {
  const fs::path index = shows_ / "index.json";
  if (aside_) {
    // The damaged file goes aside whole before it is replaced, so nothing it held is lost.
    std::error_code ec;
    fs::rename(index, aside_->path, ec);
    // If the index no longer exists there is nothing to set aside. After another rename error the
    // kept text is written to the aside path instead; without that text the write stops here, with
    // the old index untouched.
    if (ec && ec != std::errc::no_such_file_or_directory) {
      if (!aside_->original) return std::unexpected(LibraryError::io(ec.message()));
      if (auto kept = records::write_json_atomic(aside_->path, *aside_->original); !kept) {
        return std::unexpected(write_error(kept.error()));
      }
    }
    // Reached only once the old file is dealt with, so an earlier failure leaves aside_ set and
    // the next write tries again.
    aside_.reset();
  }
  if (auto written = records::write_json_atomic(index, index_file_text(entries_)); !written) {
    return std::unexpected(write_error(written.error()));
  }
  return {};
}

// Checks the form of the id, not whether the show exists. Only hexadecimal digits pass, so an id
// such as "../x" cannot lead out of the shows folder.
std::expected<fs::path, LibraryError> ShowLibrary::show_file_path(std::string_view id) const {
  if (!is_library_id(id)) return std::unexpected(LibraryError::show_not_found(id));
  return shows_ / (std::string(id) + ".lfshow");
}

std::expected<ShowEntry, LibraryError> ShowLibrary::import_show_bytes(std::span<const std::uint8_t> bytes,
                                                                      std::string_view file_name,
                                                                      std::string_view source) {
  auto show = read_show_file(bytes, options_.warn);
  if (!show) return std::unexpected(std::move(show.error()));
  // The id depends on the bytes alone, so importing the same bundle under another file name finds
  // the existing entry. Parsing and hashing are done before the lock is taken.
  const std::string id = bundle::sha256_hex(bytes).substr(0, 16);
  auto path = show_file_path(id);
  if (!path) return std::unexpected(std::move(path.error()));

  std::lock_guard lock(mutex_);
  const auto existing =
      std::find_if(entries_.begin(), entries_.end(), [&](const ShowEntry& e) { return e.id == id; });
  if (existing != entries_.end()) {
    // A repeated import renews only the time; the name, file name and source of the first import
    // stay, as does a name given by rename.
    existing->importedAt = now();
    ShowEntry copy = *existing;
    if (auto written = write_index_locked(); !written) return std::unexpected(std::move(written.error()));
    return copy;
  }
  // The bundle is stored before the index names it. A stop between the two leaves a file without
  // an entry, not an entry without its file, which open_library would drop.
  if (auto stored = records::write_json_atomic(*path, bytes); !stored) {
    return std::unexpected(write_error(stored.error()));
  }
  const bundle::ShowBundle& b = show->bundle;
  ShowEntry entry;
  entry.id = id;
  entry.name = entry_name(b.manifest.name, file_name);
  entry.fileName = std::string(file_name);
  entry.showId = base::hex_number(bundle::bundle_show_id(b), 8);
  // A manifest duration of 0 counts as not given, and the value then comes from the blobs.
  entry.durationMs = b.manifest.durationMs != 0 ? b.manifest.durationMs : max_blob_duration(b);
  entry.deviceCount = static_cast<std::uint32_t>(b.devices.size());
  entry.hasAudio = b.audio.has_value();
  entry.sizeBytes = bytes.size();
  entry.importedAt = now();
  entry.lastOpenedAt = 0;
  entry.source = std::string(source);
  entries_.push_back(entry);
  if (auto written = write_index_locked(); !written) return std::unexpected(std::move(written.error()));
  return entry;
}

std::optional<ShowEntry> ShowLibrary::find_library_entry(std::string_view id) const {
  std::lock_guard lock(mutex_);
  for (const ShowEntry& e : entries_) {
    if (e.id == id) return e;
  }
  return std::nullopt;
}

std::vector<ShowEntry> ShowLibrary::list_library_entries() const {
  std::vector<ShowEntry> list;
  {
    std::lock_guard lock(mutex_);
    list = entries_;
  }
  // Sorted on the copy, after the lock is released. A show imported at 100 and opened at 500 comes
  // before one imported at 300 and never opened; equal keys keep their index order.
  std::stable_sort(list.begin(), list.end(),
                   [](const ShowEntry& a, const ShowEntry& b) { return sort_key(a) > sort_key(b); });
  return list;
}

std::expected<ShowEntry, LibraryError> ShowLibrary::rename_library_entry(std::string_view id,
                                                                         std::string_view name) {
  std::lock_guard lock(mutex_);
  const auto it =
      std::find_if(entries_.begin(), entries_.end(), [&](const ShowEntry& e) { return e.id == id; });
  if (it == entries_.end()) return std::unexpected(LibraryError::show_not_found(id));
  it->name = std::string(base::trim_unicode_whitespace(name));
  ShowEntry copy = *it;
  if (auto written = write_index_locked(); !written) return std::unexpected(std::move(written.error()));
  return copy;
}

std::expected<std::vector<std::uint8_t>, LibraryError> ShowLibrary::read_library_show_bytes(
    std::string_view id) const {
  if (!find_library_entry(id)) return std::unexpected(LibraryError::show_not_found(id));
  auto path = show_file_path(id);
  if (!path) return std::unexpected(std::move(path.error()));
  auto bytes = base::read_file(*path);
  // The lock is free again by now, so the file may have gone since the lookup; any read error is
  // reported as show_not_found.
  if (!bytes) return std::unexpected(LibraryError::show_not_found(id));
  return std::vector<std::uint8_t>(bytes->begin(), bytes->end());
}

// An id of valid form without an entry is no error: the index is written again and leftover files
// of that id are removed.
std::expected<void, LibraryError> ShowLibrary::delete_library_entry(std::string_view id) {
  auto path = show_file_path(id);
  if (!path) return std::unexpected(std::move(path.error()));
  std::lock_guard lock(mutex_);
  std::erase_if(entries_, [&](const ShowEntry& e) { return e.id == id; });
  if (auto written = write_index_locked(); !written) return std::unexpected(std::move(written.error()));
  // Removed under the lock, so that an import of the same bytes cannot store its file in between.
  std::error_code ignored;
  // The index no longer names the show, so a file that cannot be removed does not bring it back:
  // open_library goes by the index, not by the folder's contents.
  fs::remove(*path, ignored);
  fs::remove(mappings_ / (std::string(id) + ".json"), ignored);
  return {};
}

std::expected<OpenedShow, LibraryError> ShowLibrary::load_library_show(std::string_view id) {
  auto path = show_file_path(id);
  if (!path) return std::unexpected(std::move(path.error()));
  // Starts as an error only so that it can be assigned inside the block, whose end frees the raw
  // file bytes before the lock is taken.
  std::expected<LoadedShow, LibraryError> show = std::unexpected(LibraryError::show_not_found(id));
  {
    auto bytes = base::read_file(*path);
    if (!bytes) return std::unexpected(LibraryError::show_not_found(id));
    show = read_show_file(std::span(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()),
                          options_.warn);
  }
  if (!show) return std::unexpected(std::move(show.error()));

  std::lock_guard lock(mutex_);
  // Looked up only after the slow read, so a show deleted in the meantime gives show_not_found and
  // not a stale entry.
  const auto it =
      std::find_if(entries_.begin(), entries_.end(), [&](const ShowEntry& e) { return e.id == id; });
  if (it == entries_.end()) return std::unexpected(LibraryError::show_not_found(id));
  it->lastOpenedAt = now();
  ShowEntry copy = *it;
  if (auto written = write_index_locked(); !written) return std::unexpected(std::move(written.error()));
  return OpenedShow{std::move(copy), std::move(*show)};
}

// An invalid id, a missing or unreadable file and a malformed text all give an empty mapping, so
// callers cannot tell these from a show that has none.
SlotMapping ShowLibrary::load_show_mapping(std::string_view id) const {
  if (!is_library_id(id)) return {};
  auto bytes = base::read_file(mappings_ / (std::string(id) + ".json"));
  if (!bytes) return {};
  return read_slot_mapping_text(*bytes).value_or(SlotMapping{});
}

std::expected<void, LibraryError> ShowLibrary::save_show_mapping(std::string_view id,
                                                                 const SlotMapping& mapping) const {
  if (!is_library_id(id)) return std::unexpected(LibraryError::show_not_found(id));
  if (auto written =
          records::write_json_atomic(mappings_ / (std::string(id) + ".json"), slot_mapping_text(mapping));
      !written) {
    return std::unexpected(write_error(written.error()));
  }
  return {};
}

std::expected<ShowEntry, LibraryError> import_show_into_library(ShowLibrary& library, ShowHost& host,
                                                                std::span<const std::uint8_t> bytes,
                                                                std::string_view file_name,
                                                                std::string_view source) {
  auto entry = library.import_show_bytes(bytes, file_name, source);
  // Emitted only after a successful import, whose lock is already released; list_library_entries
  // takes the same mutex again.
  if (entry) host.emit_event("lf://library", library_event_payload(library.list_library_entries()));
  return entry;
}

std::expected<void, LibraryError> delete_library_show(ShowLibrary& library, ShowHost& host,
                                                      std::string_view id) {
  bool is_open = false;
  // The visit only notes the answer. Closing waits until it returns, because drop_session takes
  // the session lock that is held during the visit.
  host.with_open_show([&](const OpenShow* open) { is_open = open != nullptr && open->library_id == id; });
  if (is_open) {
    // If the show cannot be closed, nothing is deleted and no event is sent.
    if (auto closed = close_current_show(host); !closed) return closed;
  }
  if (auto deleted = library.delete_library_entry(id); !deleted) return deleted;
  host.emit_event("lf://library", library_event_payload(library.list_library_entries()));
  return {};
}

}  // namespace library
