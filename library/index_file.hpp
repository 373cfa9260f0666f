// The library index file (shows/index.json): a JSON array of ShowEntry, read entry by entry so
// that one damaged entry costs only itself. The text is whole JSON or it is not: an array whose
// text breaks off (a file cut short) still gives every entry that stands complete before the
// break. Entries whose id breaks the library id rule are refused, since the id becomes a file
// name. Pure functions; any thread.
#pragma once

#include "library/show_entry.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace library {

struct IndexRead {
  std::vector<ShowEntry> entries;  // the entries that read, in file order
  // Why the file is not a clean index, one text per fault ("entry 2: missing field `importedAt`
  // at line 9 column 3", "not a JSON array"); empty for a clean file.
  std::vector<std::string> problems;
};

IndexRead read_index_text(std::string_view text);

// The index file's text: the entries pretty-printed in list order; "[]" when there are none.
std::string index_file_text(const std::vector<ShowEntry>& entries);

// 1 to 64 characters, each a decimal digit or a letter a-f or A-F.
bool is_library_id(std::string_view id);

}  // namespace library
