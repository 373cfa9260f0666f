// The core's per-prop tables that the front end lists: upload progress and device-profile
// results, one row per prop keyed by its MAC text (ordered by the text's bytes), with their JSON
// forms. Plain values; the Core keeps each table behind its own mutex.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "fleet/security_records.hpp"
#include "records/record.hpp"

namespace core {

struct UploadProgress {
  std::string mac;
  std::string kind = "show";        // "show" or "firmware"
  std::string state = "uploading";  // "uploading", "done" or "failed"
  std::uint64_t sent = 0;
  std::uint64_t total = 0;
  std::uint32_t attempt = 1;
  std::optional<std::string> error;
  friend bool operator==(const UploadProgress&, const UploadProgress&) = default;
};

// The profile-push rows belong to profile sync in fleet/.
using fleet::ProfileStatus;
using fleet::ProfileTable;

using UploadTable = std::map<std::string, UploadProgress>;

records::Record describe_record(records::Tag<UploadProgress>);

}  // namespace core
