// The file a text the user picked names: a plain path, or a file: link. The import of a show from
// a file and the firmware update read their picked files through these.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "net/url.hpp"

namespace commands {

// `text` as a link: an absolute URI whose scheme has two or more characters (so "C:\x" and "C:/x"
// are paths); none for a plain path.
std::optional<net::UriParts> link_parts(std::string_view text);

// The file a path or file: link names, when it names a local file; the refusal otherwise
// ("unsupported link scheme \"http\"", "file link on another host: <host>").
std::expected<std::filesystem::path, std::string> local_file_path(std::string_view text);

}  // namespace commands
