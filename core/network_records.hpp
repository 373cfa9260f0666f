// The records the network views show besides the port status (which fleet/net_status_records
// declares): a prop's key state, the per-prop key and security rows, and the result of removing
// protection. Every key is always written, absent values as null. Plain records; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "fleet/ota.hpp"
#include "records/record.hpp"

namespace core {

// A prop's key state relative to this show network's key.
enum class KeyStatus : std::uint8_t { open, match, mismatch, unprotected, locked, unknown };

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

// Built from a prop's info by the firmware code, which declares it.
using fleet::DeviceSecurityRow;

records::Enumeration describe_enum(records::Tag<KeyStatus>);
records::Record describe_record(records::Tag<DeviceKeyStatus>);
records::Record describe_record(records::Tag<DeviceKeyResult>);
records::Record describe_record(records::Tag<KeyRemovalResult>);

}  // namespace core
