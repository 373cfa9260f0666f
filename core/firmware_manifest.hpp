// The firmware manifest: the firmware images the program carries for the props, read from
// "manifest.json" in the firmware folder, and the rows the firmware list shows of them. Plain
// records declared to the records toolkit; load_firmware_manifest blocks on the disk. Any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/app_error.hpp"
#include "records/record.hpp"

namespace core {

struct FirmwareImage {
  std::string board;
  std::string file;    // the image's file name in the firmware folder
  std::string sha256;  // hexadecimal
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
  bool is_signed = false;  // a signature file is named
  bool enforces_signature = false;
  friend bool operator==(const FirmwareImageRow&, const FirmwareImageRow&) = default;
};

records::Record describe_record(records::Tag<FirmwareImage>);
records::Record describe_record(records::Tag<FirmwareManifest>);
records::Record describe_record(records::Tag<FirmwareImageRow>);

FirmwareImageRow firmware_image_row(const FirmwareImage& image);

// A manifest together with the folder it was read from (where its image files are).
struct LoadedFirmware {
  FirmwareManifest manifest;
  std::filesystem::path folder;
};

// Reads the manifest file. None for no path or no file; an AppError for a file that cannot be
// read or does not read as a manifest.
std::expected<std::optional<LoadedFirmware>, AppError> load_firmware_manifest(
    const std::optional<std::filesystem::path>& manifest_path);

}  // namespace core
