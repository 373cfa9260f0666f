// The UI store: small JSON documents the front end keeps by key, one file ui/<key>.json below the
// application data folder, written compactly through records::write_json_atomic. A key is 1 to
// 64 characters of letters, digits, "-", "." and "_", not starting with "."; nothing else becomes
// a file name. No lock of its own: each write replaces its file atomically. Any thread; blocking.
#pragma once

#include "library/library_error.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string_view>

namespace library {

// Largest document, in bytes of its compact JSON text.
inline constexpr std::size_t kMaxUiDocumentBytes = 1048576;

bool is_ui_store_key(std::string_view key);

// ui/<key>.json below `root`; other "invalid store key \"<key>\"" for a key that breaks the rule.
std::expected<std::filesystem::path, LibraryError> ui_store_path(const std::filesystem::path& root,
                                                                 std::string_view key);

// The stored document; null when none is stored or the file is not JSON; io for other read faults.
std::expected<nlohmann::json, LibraryError> ui_store_get(const std::filesystem::path& root,
                                                         std::string_view key);

// Stores `value`; null removes the document (none stored is no error). Other "document <key> is
// too large (<n> bytes)" above kMaxUiDocumentBytes; io when the file cannot be written or removed.
std::expected<void, LibraryError> ui_store_set(const std::filesystem::path& root, std::string_view key,
                                               const nlohmann::json& value);

}  // namespace library
