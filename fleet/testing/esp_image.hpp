// Test fixture: small firmware images in the ESP-IDF application image format (image header, one
// segment holding an application description with a version text, XOR checksum, appended
// SHA-256), the form a prop checks before it takes an image. Pure; any thread.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "crypto/sha256.hpp"

namespace fleet::testing {

// An image for the ESP32-S3 whose description carries `version`, padded with `payload_bytes`
// bytes derived from `seed`.
inline std::vector<std::uint8_t> make_esp_image(std::string_view version, std::size_t payload_bytes,
                                                std::uint8_t seed = 1) {
  auto le32 = [](std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
      out[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
  };
  std::vector<std::uint8_t> segment(256, 0);
  le32(segment, 0, 0xABCD5432u);
  for (std::size_t i = 0; i < version.size() && i < 32; ++i)
    segment[16 + i] = static_cast<std::uint8_t>(version[i]);
  for (std::size_t i = 0; i < payload_bytes; ++i)
    segment.push_back(static_cast<std::uint8_t>((i * 131 + seed * 17u) & 0xFFu));
  std::vector<std::uint8_t> image(24, 0);
  image[0] = 0xE9;
  image[1] = 1;  // one segment
  image[2] = 2;
  image[3] = 0x20;
  le32(image, 4, 0x40375000u);
  image[12] = 9;  // ESP32-S3
  image[23] = 1;  // SHA-256 appended
  std::vector<std::uint8_t> header(8, 0);
  le32(header, 0, 0x3C000020u);
  le32(header, 4, static_cast<std::uint32_t>(segment.size()));
  image.insert(image.end(), header.begin(), header.end());
  image.insert(image.end(), segment.begin(), segment.end());
  std::uint8_t checksum = 0xEF;
  for (const auto b : segment) checksum = static_cast<std::uint8_t>(checksum ^ b);
  const std::size_t pad = 16 - image.size() % 16;
  image.insert(image.end(), pad - 1, 0);
  image.push_back(checksum);
  const auto digest = crypto::sha256(image);
  image.insert(image.end(), digest.begin(), digest.end());
  return image;
}

}  // namespace fleet::testing
