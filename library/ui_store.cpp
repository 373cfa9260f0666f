/*
 * Keeps JSON documents as files named after their keys. Reading and writing both go through
 * ui_store_path, which refuses a bad key before the disk is touched. Reading treats a missing or
 * unparsable file as null, and storing null deletes the file, so null means "nothing stored" in
 * both directions.
 */
#include "library/ui_store.hpp"

#include "base/file.hpp"
#include "base/utf8.hpp"

#include "records/atomic_file.hpp"
#include "records/record.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <system_error>

namespace library {

namespace fs = std::filesystem;

bool is_ui_store_key(std::string_view key) {
  // Refusing a leading dot rules out "." and ".."; as no slash is accepted below either, a key
  // can't name a path outside the ui folder.
  if (key.empty() || key.size() > 64 || key.front() == '.') return false;
  return std::all_of(key.begin(), key.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_';
  });
}

std::expected<fs::path, LibraryError> ui_store_path(const fs::path& root, std::string_view key) {
  if (!is_ui_store_key(key))
    return std::unexpected(LibraryError::other("invalid store key " + base::quote_text(key)));
  return root / "ui" / (std::string(key) + ".json");
}

std::expected<nlohmann::json, LibraryError> ui_store_get(const fs::path& root, std::string_view key) {
  auto path = ui_store_path(root, key);
  if (!path) return std::unexpected(std::move(path.error()));
  auto bytes = base::read_file(*path);
  if (!bytes) {
    if (bytes.error().not_found()) return nlohmann::json(nullptr);
    return std::unexpected(LibraryError::io(bytes.error().code.message()));
  }
  auto value = records::parse_json(*bytes);
  // A damaged file reads as null instead of failing, and a later set simply replaces it.
  if (!value) return nlohmann::json(nullptr);
  return std::move(*value);
}

std::expected<void, LibraryError> ui_store_set(const fs::path& root, std::string_view key,
                                               const nlohmann::json& value) {
  auto path = ui_store_path(root, key);
  if (!path) return std::unexpected(std::move(path.error()));
  if (value.is_null()) {
    std::error_code ec;
    fs::remove(*path, ec);
    if (ec && ec != std::errc::no_such_file_or_directory)
      return std::unexpected(LibraryError::io(ec.message()));
    return {};
  }
  // The size is checked before writing, so a refused document leaves the stored one as it was.
  // Exactly 1048576 bytes still passes.
  const std::string text = records::dump_compact(value);
  if (text.size() > kMaxUiDocumentBytes) {
    return std::unexpected(LibraryError::other("document " + std::string(key) + " is too large (" +
                                               std::to_string(text.size()) + " bytes)"));
  }
  if (auto written = records::write_json_atomic(*path, text); !written) {
    return std::unexpected(LibraryError::io(written.error().os_text()));
  }
  return {};
}

}  // namespace library
