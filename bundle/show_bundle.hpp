// The show-bundle reader: a `.lfshow` file's bytes in, one checked ShowBundle or one BundleError
// out. Every device blob is checked against the manifest (SHA-256, LFSB header with its CRC-32,
// build id, pixel count) before it is returned; the first failing check ends the read and
// nothing partial is returned. A member named by several entries is inflated and checked once,
// and the entries share its bytes, so work and memory follow the bundle's distinct content. No
// allocation failure leaves the reader as an exception: it is a Zip error saying so. The reader
// keeps no state: safe on any thread, blocking work proportional to the bundle's size.
#pragma once

#include "bundle/archive.hpp"
#include "bundle/bundle_error.hpp"
#include "bundle/lfsb.hpp"
#include "bundle/manifest.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace bundle {

// One slot that passed every check.
struct BundleDevice {
  DeviceEntry entry;
  LfsbHeader header;
  // Never null; immutable, and shared by every entry that names the same member.
  std::shared_ptr<const std::vector<std::uint8_t>> blob;
  std::string sha256;  // sha256_hex of `blob`, also when the manifest gave none
};

struct ShowBundle {
  Manifest manifest;
  // The audio member's bytes; present only when the manifest names an audio file.
  std::optional<std::vector<std::uint8_t>> audio;
  std::map<std::uint32_t, BundleDevice> devices;  // by slot, ascending
};

// Reads a whole bundle held in memory. `limits` bound what a crafted archive can make the reader
// inflate; the defaults are far above any real show.
std::expected<ShowBundle, BundleError> read_show_bundle(std::span<const std::uint8_t> bytes,
                                                        const BundleLimits& limits = {});

// The same for a `.lfshow` file, read into memory first (base::read_regular_file, at most
// kMaxBundleFileBytes), so that another process writing or cutting the file meanwhile can make the
// read fail but never harm the reader. Every failure to read the file is an Io error: the path,
// ": " and the reason ("not a regular file", "file too large (...)", "the file changed while it
// was read", or the system's text).
std::expected<ShowBundle, BundleError> read_show_bundle_file(const std::filesystem::path& path,
                                                             const BundleLimits& limits = {});

// The SHA-256 of `bytes` as 64 lowercase hexadecimal characters, the program's one hash text.
std::string sha256_hex(std::span<const std::uint8_t> bytes);

// The show's number: the `show_id` of the lowest slot's blob, or, without devices,
// parse_numeric_id of the manifest's `showId`.
std::uint32_t bundle_show_id(const ShowBundle& bundle);

// The lower-cased extension of the audio file's name, a hint of its format: none without an audio
// entry, without a final name component (empty, or ending in ".."), without a dot, or when the
// only dot starts the name; "" for a name ending in a dot. Slashes and backslashes both separate.
std::optional<std::string> bundle_audio_extension(const ShowBundle& bundle);

}  // namespace bundle
