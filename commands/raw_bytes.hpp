// The file-carrying commands' body and header forms: a raw request body or a JSON object whose
// `b64` holds the bytes in base64, and the percent-encoded file name and title headers. Pure
// functions; any thread.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "commands/call.hpp"
#include "core/app_error.hpp"

namespace commands {

inline constexpr std::string_view kNameHeader = "x-lf-name";
inline constexpr std::string_view kMimeHeader = "x-lf-mime";
inline constexpr std::string_view kTitleHeader = "x-lf-title";

// A raw body as it is; {"b64": "..."} decoded (white space and "=" skipped anywhere, leftover
// bits dropped). Other "invalid base64 body" or "expected raw bytes or { b64 }".
std::expected<Bytes, core::AppError> decode_raw_or_b64_body(const Body& body);

// Percent escapes decoded (a "%" without two hex digits stays), ill-formed UTF-8 as U+FFFD, and
// only what follows the last "/" or ":" kept. May be empty.
std::string decode_file_name_header(std::string_view text);

// The header's value when it counts: every byte visible ASCII (0x20..0x7E) or a tab.
std::optional<std::string_view> usable_header(const Call& call, std::string_view name);

// The decoded x-lf-name when it is not empty and holds no "/" or backslash, else `fallback`.
std::string file_name_from_headers(const Call& call, std::string_view fallback);

// The decoded x-lf-title, or none.
std::optional<std::string> read_title_header(const Call& call);

}  // namespace commands
