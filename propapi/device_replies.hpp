// The records a prop answers with over its HTTP API: DeviceHttpInfo (GET /api/info) and
// UploadResponse (PUT /api/show and PUT /api/firmware), declared to the records toolkit, and the
// look-ups into the nested values that the program reads.
//
// Both readers take a JSON value that the HTTP client has already parsed: an object is read by key
// (unknown keys skipped, absent keys at their defaults, none required), an array by position in
// declared order. Typed keys are strict about their JSON type; the nested parts are kept as raw
// values and looked into only by the helpers below, where a missing or mistyped value means "not
// reported", never an error. Pure code; any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "records/record.hpp"

namespace propapi {

struct DeviceHttpInfo {
  std::string mac;
  std::string name;
  std::string fw;
  std::string fw_build;
  nlohmann::json hw;
  std::string board;
  std::string profile_id;
  std::uint32_t pixel_count = 0;
  nlohmann::json led;
  nlohmann::json show;  // holds `sha256` of the stored show
  nlohmann::json storage;
  nlohmann::json battery;
  nlohmann::json rssi;
  std::optional<std::string> ip;
  std::uint64_t uptime_s = 0;
  nlohmann::json sync;
  nlohmann::json security;  // holds `net_key_set`, `signed_ota`, `ota_pubkey`
  friend bool operator==(const DeviceHttpInfo&, const DeviceHttpInfo&) = default;
};
records::Record describe_record(records::Tag<DeviceHttpInfo>);

struct UploadResponse {
  bool ok = false;
  std::optional<std::uint32_t> build_id;
  std::optional<bool> reboot_required;
  std::optional<bool> staged;
  friend bool operator==(const UploadResponse&, const UploadResponse&) = default;
};
records::Record describe_record(records::Tag<UploadResponse>);

// The readers; the error is the toolkit's message (no position: the input is a value).
std::expected<DeviceHttpInfo, std::string> deserialize_device_http_info_value(const nlohmann::json& value);
std::expected<UploadResponse, std::string> deserialize_upload_response_value(const nlohmann::json& value);

// `security.net_key_set` and `security.signed_ota` when reported as booleans.
std::optional<bool> info_net_key_set(const DeviceHttpInfo& info);
std::optional<bool> info_signed_ota(const DeviceHttpInfo& info);

// True when the prop reports a stored show whose `sha256` has the length of `expected` and equals
// it ignoring ASCII case.
bool info_show_matches(const DeviceHttpInfo& info, std::string_view expected);

// The prop's OTA public key: `security.ota_pubkey` when it is a text of exactly 64 bytes, with
// A-Z lowered; anything else gives none (the characters need not be hex digits).
std::optional<std::string> ota_pubkey_of(const DeviceHttpInfo& info);

}  // namespace propapi
