// What the gig files do with a state file that exists but does not read: its bytes are kept
// beside it as "<name>.bad" before the caller falls back to its defaults, so that the next save
// cannot silently wipe what the file held. Blocking (the disk); any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/atomic_file.hpp"

namespace gig {

using records::kDamagedSuffix;

// Warns that the file does not read, under `what` (the file's role, "gig settings") with the
// reason given, then keeps it aside as records::keep_damaged_file does.
void keep_damaged_file(const std::filesystem::path& path, std::optional<std::string_view> text,
                       std::string_view what, std::string_view reason, std::vector<std::string>& warnings,
                       records::FileOps* ops = nullptr);

}  // namespace gig
