// ShowEntry: one show bundle held in the show library, as the library's index file, the library
// commands and the `lf://library` event write it. Declared to the records toolkit: index.json is
// records::to_pretty of the list, command results records::to_compact, events records::to_value.
// Plain values; any thread.
#pragma once

#include "records/record.hpp"

#include <cstdint>
#include <string>

namespace library {

// How a bundle came into the library (`source`).
inline constexpr std::string_view kSourceUrl = "url";    // downloaded from a link
inline constexpr std::string_view kSourceFile = "file";  // read from a local path
inline constexpr std::string_view kSourceLink = "link";  // bytes handed over by the front end

struct ShowEntry {
  std::string id;        // first 16 characters of the bundle's SHA-256 text; also its file name
  std::string name;      // display name
  std::string fileName;  // the file name given at import, unchanged
  std::string showId;    // the bundle's show id as 8 lowercase hexadecimal digits
  std::uint64_t durationMs = 0;
  std::uint32_t deviceCount = 0;
  bool hasAudio = false;
  std::uint64_t sizeBytes = 0;
  std::uint64_t importedAt = 0;    // ms since 1970 of the last import of these bytes
  std::uint64_t lastOpenedAt = 0;  // ms since 1970 of the last open; 0 = never opened
  std::string source;

  friend bool operator==(const ShowEntry&, const ShowEntry&) = default;
};

records::Record describe_record(records::Tag<ShowEntry>);

}  // namespace library
