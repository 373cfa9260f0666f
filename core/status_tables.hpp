// The core's per-prop tables that the front end lists: upload progress and device-profile
// results, one row per prop keyed by its MAC text (ordered by the text's bytes), with their JSON
// forms. Plain values; the Core keeps each table behind its own mutex.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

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

struct ProfileStatus {
  std::string mac;
  std::string profileId;
  std::string state;  // "pushed", "unchanged" or "failed" (the preflight writes its own too)
  std::optional<std::string> error;
  friend bool operator==(const ProfileStatus&, const ProfileStatus&) = default;
};

using UploadTable = std::map<std::string, UploadProgress>;
using ProfileTable = std::map<std::string, ProfileStatus>;

records::Record describe_record(records::Tag<UploadProgress>);
records::Record describe_record(records::Tag<ProfileStatus>);

}  // namespace core
