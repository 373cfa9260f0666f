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
#include "fleet/firmware_manifest.hpp"
#include "records/record.hpp"

namespace core {

// The records live with the firmware code; the core reads them under these names.
using fleet::firmware_image_row;
using fleet::FirmwareImage;
using fleet::FirmwareImageRow;
using fleet::FirmwareManifest;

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
