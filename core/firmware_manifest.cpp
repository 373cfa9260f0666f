#include "core/firmware_manifest.hpp"

#include "base/file.hpp"

namespace core {

records::Record describe_record(records::Tag<FirmwareImage>) {
  using R = FirmwareImage;
  static constexpr records::Field kFields[] = {
      records::required<&R::board>("board"),
      records::required<&R::file>("file"),
      records::required<&R::sha256>("sha256"),
      records::required<&R::size>("size"),
      records::field<&R::legacy_fw_types>("legacyFwTypes"),
      records::field<&R::env>("env"),
      records::field<&R::sig_file>("sigFile"),
      records::field<&R::enforces_signature>("enforcesSignature"),
  };
  return {"FirmwareImage", kFields};
}

records::Record describe_record(records::Tag<FirmwareManifest>) {
  using R = FirmwareManifest;
  static constexpr records::Field kFields[] = {
      records::required<&R::version>("version"),
      records::field<&R::build>("build"),
      records::field<&R::images>("images"),
  };
  return {"FirmwareManifest", kFields};
}

records::Record describe_record(records::Tag<FirmwareImageRow>) {
  using R = FirmwareImageRow;
  static constexpr records::Field kFields[] = {
      records::field<&R::board>("board"),
      records::field<&R::env>("env"),
      records::field<&R::size>("size"),
      records::field<&R::is_signed>("signed"),
      records::field<&R::enforces_signature>("enforcesSignature"),
  };
  return {"FirmwareImageRow", kFields};
}

FirmwareImageRow firmware_image_row(const FirmwareImage& image) {
  return {image.board, image.env.value_or(image.board), image.size, image.sig_file.has_value(),
          image.enforces_signature};
}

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
