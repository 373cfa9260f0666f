// The typed form of a show bundle's manifest.json and its reader.
//
// The reader takes the keys it knows and skips every other key whatever its value; a key given
// twice, a value of the wrong type, nesting deeper than 127 levels or more than
// `max_device_entries` device entries fail the read with an error that names the line and column
// of the fault. Each record may also be written as an array of its values in key order.
// `tempo`, `timecode` and `dmx` are kept as compact JSON text, uninterpreted, for the show loader.
// Pure functions; safe on any thread.
#pragma once

#include "records/record.hpp"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bundle {

// The show's audio. An empty `file` means the bundle carries no audio bytes; an empty `sha256`
// means the audio is not compared.
struct AudioEntry {
  std::string file;
  std::string sha256;
  std::uint64_t durationMs = 0;
  friend bool operator==(const AudioEntry&, const AudioEntry&) = default;
};

// One device slot. Zero `pixelCount` or `buildId` and empty `sha256` mean "not compared".
struct DeviceEntry {
  std::uint32_t slot = 0;
  std::string deviceId;
  std::string name;
  std::string profileId;
  std::uint32_t pixelCount = 0;
  std::string file;
  std::uint32_t buildId = 0;
  std::string sha256;
  std::optional<std::string> assignedMac;
  friend bool operator==(const DeviceEntry&, const DeviceEntry&) = default;
};

struct Manifest {
  std::string format = "lfshow";
  std::uint32_t version = 1;
  std::string showId;  // a JSON text as written, null as empty, any other value as compact JSON text
  std::string name;
  std::uint64_t durationMs = 0;
  std::optional<AudioEntry> audio;
  std::vector<DeviceEntry> devices;     // in file order
  std::optional<std::string> tempo;     // compact JSON text of the value; none when absent or null
  std::optional<std::string> timecode;  // likewise
  std::optional<std::string> dmx;       // likewise
  friend bool operator==(const Manifest&, const Manifest&) = default;
};

// The records' declarations, for reading and writing these records elsewhere.
records::Record describe_record(records::Tag<AudioEntry>);
records::Record describe_record(records::Tag<DeviceEntry>);
records::Record describe_record(records::Tag<Manifest>);

// No real show has more than a few thousand props; the bound keeps a crafted manifest of tiny
// entries from costing far more memory than its own size.
inline constexpr std::size_t kMaxDeviceEntries = 65536;

// Reads `text` as exactly one JSON value of the manifest's shape, optionally followed by
// whitespace. A leading byte-order mark is not JSON and fails the read.
std::expected<Manifest, records::ReadError> parse_manifest(
    std::string_view text, std::size_t max_device_entries = kMaxDeviceEntries);

// Exactly 8 hexadecimal digits (either case), optionally after a lowercase "0x".
std::optional<std::uint32_t> parse_hex8(std::string_view text);

// An optional "+", one or more decimal digits and nothing else, at most 4294967295.
std::optional<std::uint32_t> parse_decimal_u32(std::string_view text);

// A show id text as a 32-bit number: 8 hexadecimal digits, else empty text 0x811c9dc5, else a
// decimal u32, else the FNV-1a 32 hash of the text.
std::uint32_t parse_numeric_id(std::string_view text);

}  // namespace bundle
