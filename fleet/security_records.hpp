// The records of the props' protection and profile views: a prop's key state relative to the key
// the controller would use for it, the per-prop results of protecting and unprotecting, the
// result of removing protection, a prop's security features, and the outcome of the last profile
// push per prop. Every key is always written, absent values as null. Plain records; any thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "records/record.hpp"

namespace fleet {

// A prop's key state, in this declaration order.
enum class KeyStatus : std::uint8_t {
  open,         // neither side has a key
  match,        // both have one and the prop proved it with a tagged answer
  mismatch,     // both have one, but the prop did not prove the same key
  unprotected,  // the controller has a key, the prop none
  locked,       // the prop has a key, the controller none for it
  unknown,      // the prop's state was not read
};

struct DeviceKeyStatus {
  std::string mac;
  KeyStatus status = KeyStatus::unknown;
  std::optional<bool> device_key_set;         // none: the prop could not be asked
  std::optional<std::string> controller_key;  // fingerprint of the key used for the prop
  std::optional<std::string> detail;
  friend bool operator==(const DeviceKeyStatus&, const DeviceKeyStatus&) = default;
};

struct DeviceKeyResult {
  std::string mac;
  bool ok = false;
  std::optional<std::string> error;
  friend bool operator==(const DeviceKeyResult&, const DeviceKeyResult&) = default;
};

struct KeyRemovalResult {
  std::vector<DeviceKeyResult> results;
  bool key_forgotten = false;
  friend bool operator==(const KeyRemovalResult&, const KeyRemovalResult&) = default;
};

struct DeviceSecurityRow {
  std::string mac;
  std::optional<std::string> board;
  std::optional<bool> signed_ota;
  std::optional<std::string> ota_pubkey;  // 64 bytes, ASCII lower-cased
  std::optional<bool> net_key_set;
  std::optional<std::string> error;
  friend bool operator==(const DeviceSecurityRow&, const DeviceSecurityRow&) = default;
};

// The outcome of the last profile push to one prop.
struct ProfileStatus {
  std::string mac;
  std::string profileId;
  std::string state;  // "pushed", "unchanged" or "failed" (the preflight writes its own too)
  std::optional<std::string> error;
  friend bool operator==(const ProfileStatus&, const ProfileStatus&) = default;
};

// One row per prop keyed by its MAC text, ordered by the text's bytes.
using ProfileTable = std::map<std::string, ProfileStatus>;

records::Enumeration describe_enum(records::Tag<KeyStatus>);
records::Record describe_record(records::Tag<DeviceKeyStatus>);
records::Record describe_record(records::Tag<DeviceKeyResult>);
records::Record describe_record(records::Tag<KeyRemovalResult>);
records::Record describe_record(records::Tag<DeviceSecurityRow>);
records::Record describe_record(records::Tag<ProfileStatus>);

}  // namespace fleet
