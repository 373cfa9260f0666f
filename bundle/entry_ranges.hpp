// Where each entry of a zip archive keeps its data, read from the archive's central directory as
// the bytes hold it. The archive reader inflates an entry from wherever its directory record
// points, so records of different names that point into the same bytes let a small archive stand
// for any number of large members; such an archive is refused before anything is inflated.
//
// Every end-of-central-directory record in the archive's tail that describes a directory which
// reads completely is checked, so the answer does not depend on which of several the archive
// reader settles on. Pure code over the bytes; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace bundle {

struct EntryRange {
  std::string name;         // as the directory stores it
  std::uint64_t begin = 0;  // the local header's first byte
  std::uint64_t end = 0;    // one past the entry's stored data
};

struct EntryOverlap {
  std::string first;
  std::string second;
};

// The entries of every directory found, one list per end record that reads, nearest the end
// first. Empty when none reads.
std::vector<std::vector<EntryRange>> read_entry_ranges(std::span<const std::uint8_t> bytes);

// Two entries of `entries` whose ranges share a byte, or none: of those that start first, in
// directory order.
std::optional<EntryOverlap> find_overlap(std::vector<EntryRange> entries);

}  // namespace bundle
