// The byte layer of the Improv Wi-Fi protocol as the program speaks it over Bluetooth LE: the RPC
// command packets written to a prop's RPC command characteristic, the RPC result packets it
// notifies back, and the texts of its error-state codes.
//
// A packet is: command byte, data length L (0..255), L data bytes, and a checksum byte holding the
// sum of everything before it modulo 256. Result data is a run of strings, each a length byte and
// that many bytes. Pure functions on plain values; safe on any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_error.hpp"

namespace provision {

using Bytes = std::vector<std::uint8_t>;

// RPC command numbers the program sends; no other is ever sent.
inline constexpr std::uint8_t kImprovWifiSettings = 1;
inline constexpr std::uint8_t kImprovIdentify = 2;
inline constexpr std::uint8_t kImprovDeviceInfo = 3;
inline constexpr std::uint8_t kImprovSetName = 6;

// Field limits, in bytes.
inline constexpr std::size_t kImprovMaxData = 255;
inline constexpr std::size_t kImprovMaxSsid = 32;
inline constexpr std::size_t kImprovMaxPassword = 64;
inline constexpr std::size_t kImprovMaxName = 64;

struct ImprovRpcError {
  enum class Kind : std::uint8_t {
    too_long,           // `label` broke its `limit`
    empty,              // `label` must not be empty (the SSID)
    malformed_result,   // a result packet shorter than it says, or a string running past its data
    checksum_mismatch,  // a result packet's checksum byte is wrong
  };
  Kind kind = Kind::malformed_result;
  std::string label;      // "RPC data", "SSID", "password" or "name" (too_long and empty)
  std::size_t limit = 0;  // the field's limit in bytes (too_long)

  friend bool operator==(const ImprovRpcError&, const ImprovRpcError&) = default;
};

struct ImprovRpcResult {
  std::uint8_t command = 0;
  std::vector<std::string> strings;  // UTF-8; ill-formed sequences replaced by U+FFFD

  friend bool operator==(const ImprovRpcResult&, const ImprovRpcResult&) = default;
};

// The packet for `command` with `data`; too long ("RPC data") from 256 data bytes.
std::expected<Bytes, ImprovRpcError> build_improv_rpc(std::uint8_t command,
                                                      std::span<const std::uint8_t> data);
// Wi-Fi settings: SSID 1..32 bytes (empty: "SSID" empty; longer: too long), then password 0..64.
std::expected<Bytes, ImprovRpcError> build_improv_wifi_rpc(std::string_view ssid, std::string_view password);
// The prop's name, 1..64 bytes; the caller passes only a non-empty name.
std::expected<Bytes, ImprovRpcError> build_improv_name_rpc(std::string_view name);

// Reads a result packet; bytes after its checksum are ignored.
std::expected<ImprovRpcResult, ImprovRpcError> parse_improv_rpc_result(std::span<const std::uint8_t> value);

// The text of an error-state code: 1..5 their own texts, 6..255 "unknown error". Code 0 is no
// error; callers never ask for it (it answers "no error").
std::string_view improv_error_state_text(std::uint8_t code);

// The error's own text: "SSID is too long (max 32 bytes)", "SSID must not be empty",
// "malformed RPC result", "RPC result checksum mismatch".
std::string fmt_improv_rpc_error(const ImprovRpcError& error);

// The AppError of kind bluetooth carrying fmt_improv_rpc_error's text as its detail.
core::AppError format_improv_rpc_error(const ImprovRpcError& error);

}  // namespace provision
