// The check of a firmware image in the ESP-IDF application image format (image header, segments,
// application description, XOR checksum, optional appended SHA-256) that a simulated prop runs on
// an uploaded image. Pure; any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>

namespace sim {

// The version text of the image's application description (none when it has none), or the first
// failure: "image too short", "bad image magic", "bad segment count", "truncated segment header",
// "segment exceeds the image", "missing checksum", "image checksum mismatch", "missing appended
// SHA-256", "image SHA-256 mismatch", "image built for another chip".
std::expected<std::optional<std::string>, std::string> validate_firmware_image(
    std::span<const std::uint8_t> image);

}  // namespace sim
