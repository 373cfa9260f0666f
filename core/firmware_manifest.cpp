/*
 * Maps the fleet reader's outcomes to the core's types: a read failure becomes an io error, a
 * malformed manifest a json error.
 */
#include "core/firmware_manifest.hpp"

#include <variant>

#include "base/overloaded.hpp"

namespace core {

std::expected<std::optional<LoadedFirmware>, AppError> load_firmware_manifest(
    const std::optional<std::filesystem::path>& manifest_path) {
  if (!manifest_path) return std::nullopt;
  auto manifest = fleet::read_firmware_manifest(*manifest_path);
  if (!manifest) {
    return std::unexpected(
        std::visit(base::Overloaded{[](const base::ReadFileError& e) { return AppError::io(e.message()); },
                                    [](const records::ReadError& e) { return AppError::json(e); }},
                   manifest.error()));
  }
  // The read succeeded but gave an empty optional, which is passed on as none and not as an error.
  if (!*manifest) return std::nullopt;
  return LoadedFirmware{std::move(**manifest), manifest_path->parent_path()};
}

}  // namespace core
