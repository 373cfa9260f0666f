// The name an imported show gets when its file gives none: the file's stem, or "Show".
// Pure functions; safe on any thread.
#pragma once

#include <filesystem>
#include <string>

namespace bundle {

// "Show": the name of an imported show whose file has no name at all.
std::string default_show_name();

// A file-name stem (native path text: bytes on this platform) as UTF-8: every ill-formed part,
// such as an unpaired UTF-16 surrogate, becomes U+FFFD; everything else is copied unchanged.
std::string show_name_from_stem(const std::filesystem::path& stem);

}  // namespace bundle
