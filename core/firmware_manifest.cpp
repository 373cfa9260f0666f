#include "core/firmware_manifest.hpp"

#include "base/file.hpp"

namespace core {

std::expected<std::optional<LoadedFirmware>, AppError> load_firmware_manifest(
    const std::optional<std::filesystem::path>& manifest_path) {
  if (!manifest_path) return std::nullopt;
  auto text = base::read_file(*manifest_path);
  if (!text) {
    if (text.error().not_found()) return std::nullopt;
    return std::unexpected(AppError::io(text.error().message()));
  }
  auto manifest = records::read_text<FirmwareManifest>(*text);
  if (!manifest) return std::unexpected(AppError::json(manifest.error()));
  return LoadedFirmware{std::move(*manifest), manifest_path->parent_path()};
}

}  // namespace core
