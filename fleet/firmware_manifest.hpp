// The firmware the program carries for the props: the manifest ("manifest.json" in the firmware
// folder among the resources), the image files it names and their detached Ed25519 signature
// files. The records are declared to the records toolkit; the readers below block on the disk and
// run on the calling thread. A BundledFirmware is built once at start and only read afterwards,
// from any thread without a lock.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/file.hpp"
#include "records/record.hpp"

namespace fleet {

struct FirmwareImage {
  std::string board;
  std::string file;    // the image's file name in the firmware folder
  std::string sha256;  // hexadecimal; empty: the file's hash is not checked
  std::uint64_t size = 0;
  std::vector<std::string> legacy_fw_types;  // the old firmware line's types this image serves
  std::optional<std::string> env;
  std::optional<std::string> sig_file;
  bool enforces_signature = false;
  friend bool operator==(const FirmwareImage&, const FirmwareImage&) = default;
};

struct FirmwareManifest {
  std::string version;
  std::string build;
  std::vector<FirmwareImage> images;
  friend bool operator==(const FirmwareManifest&, const FirmwareManifest&) = default;
};

// One row of the firmware list.
struct FirmwareImageRow {
  std::string board;
  std::string env;  // the board when the image names none
  std::uint64_t size = 0;
  bool is_signed = false;
  bool enforces_signature = false;
  friend bool operator==(const FirmwareImageRow&, const FirmwareImageRow&) = default;
};

records::Record describe_record(records::Tag<FirmwareImage>);
records::Record describe_record(records::Tag<FirmwareManifest>);
records::Record describe_record(records::Tag<FirmwareImageRow>);

// The row as the manifest alone describes it: `signed` when a signature file is named.
FirmwareImageRow firmware_image_row(const FirmwareImage& image);

// The manifest and the folder it was read from (none: no firmware folder was found).
struct BundledFirmware {
  FirmwareManifest manifest;
  std::optional<std::filesystem::path> folder;
};

// Why a manifest file gave no manifest: it could not be read, or it does not read as a manifest.
using ManifestReadError = std::variant<base::ReadFileError, records::ReadError>;

// The manifest file at `path`, read with the records toolkit; none when there is no such file.
// The one reader of manifest files: the start-up, the bundled-firmware folder and its copy.
std::expected<std::optional<FirmwareManifest>, ManifestReadError> read_firmware_manifest(
    const std::filesystem::path& path);

// Reads "manifest.json" in `folder`. Never fails: with no folder, or a manifest that cannot be
// read or does not read, the manifest is empty (the folder is kept). Logs nothing.
BundledFirmware load_firmware_manifest(const std::optional<std::filesystem::path>& folder);

// The row with `signed` true only when the image's signature file is a plain name in the folder
// and reads as a signature.
FirmwareImageRow firmware_image_row(const BundledFirmware& firmware, const FirmwareImage& image);
std::vector<FirmwareImageRow> firmware_image_rows(const BundledFirmware& firmware);

// The image for a board (ASCII case folded, nothing trimmed). Without `prefer_enforcing`: the
// first that does not enforce signatures, never one that does. With it: the first that enforces,
// else the first for the board. None when no image fits.
std::optional<FirmwareImage> find_firmware_image(const FirmwareManifest& manifest, std::string_view board,
                                                 bool prefer_enforcing);

// A failure reading the bundled firmware: `io` carries the system's text, `other` a message.
struct FirmwareError {
  enum class Kind : std::uint8_t { io, other };
  Kind kind = Kind::other;
  std::string text;
  friend bool operator==(const FirmwareError&, const FirmwareError&) = default;
};

inline constexpr std::string_view kNoBundledFirmware = "no bundled firmware";

using Signature = std::array<std::uint8_t, 64>;
using SharedImage = std::shared_ptr<const std::vector<std::uint8_t>>;

// True for a name that stays inside the folder it is joined to: not empty, not "." or "..", no
// "/" or "\".
bool is_plain_file_name(std::string_view name);

// The image file, whole, checked against its `sha256` (when not empty, ASCII case folded). The
// `file` must be a plain name of a regular file in the folder.
std::expected<SharedImage, FirmwareError> read_bundled_firmware(const BundledFirmware& firmware,
                                                                const FirmwareImage& image);

// The image's signature: none when `sigFile` is null, empty or holds a path separator (nothing is
// read then); otherwise the file read with read_signature_file.
std::expected<std::optional<Signature>, FirmwareError> read_bundled_image_signature(
    const BundledFirmware& firmware, const FirmwareImage& image);

// A signature file: "<path>: <reason>" when it cannot be read or parsed.
std::expected<Signature, std::string> read_signature_file(const std::filesystem::path& path);
// 64 raw bytes (when at least one is not a hex digit), or UTF-8 text of 128 hex digits with any
// white space anywhere.
std::expected<Signature, std::string> parse_signature_file(std::span<const std::uint8_t> bytes);
std::expected<Signature, std::string> parse_signature_hex(std::string_view text);

}  // namespace fleet
