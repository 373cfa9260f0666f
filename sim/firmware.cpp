/*
 * Walks a firmware image front to back with one running offset and returns at the first check that
 * fails. The segment loop folds the payload bytes into an XOR checksum and picks up the version
 * text on the way. The offset it ends on locates the checksum byte and the optional digest, so
 * those checks must follow the loop.
 */
#include "sim/firmware.hpp"

#include <algorithm>

#include "base/endian.hpp"
#include "base/utf8.hpp"
#include "crypto/sha256.hpp"

namespace sim {
namespace {

constexpr std::size_t kHeaderSize = 24;
constexpr std::uint8_t kImageMagic = 0xE9;
constexpr std::uint32_t kAppDescMagic = 0xABCD5432;
constexpr std::size_t kAppDescSize = 256;
constexpr std::uint16_t kChipEsp32S3 = 9;

}  // namespace

std::expected<std::optional<std::string>, std::string> validate_firmware_image(
    std::span<const std::uint8_t> image) {
  if (image.size() < kHeaderSize) return std::unexpected("image too short");
  if (image[0] != kImageMagic) return std::unexpected("bad image magic");
  const std::size_t segments = image[1];
  if (segments == 0 || segments > 16) return std::unexpected("bad segment count");

  std::optional<std::string> version;
  std::uint8_t checksum = 0xEF;
  std::size_t pos = kHeaderSize;
  for (std::size_t i = 0; i < segments; ++i) {
    // pos never passes image.size(), since each advance is checked first, so this unsigned
    // subtraction cannot wrap.
    if (image.size() - pos < 8) return std::unexpected("truncated segment header");
    const std::size_t length = base::load_le<std::uint32_t>(image, pos + 4);
    pos += 8;
    if (image.size() - pos < length) return std::unexpected("segment exceeds the image");
    const auto data = image.subspan(pos, length);
    // The length test comes first so that the reads below stay inside the segment.
    if (i == 0 && length >= kAppDescSize && base::load_le<std::uint32_t>(data) == kAppDescMagic) {
      const auto field = data.subspan(16, 32);
      // Without a zero byte, nul is the field's end and all 32 bytes are the text.
      const auto nul = std::find(field.begin(), field.end(), std::uint8_t{0});
      std::string text;
      base::append_utf8_lossy(text, std::string_view(reinterpret_cast<const char*>(field.data()),
                                                     static_cast<std::size_t>(nul - field.begin())));
      version = std::move(text);
    }
    for (std::uint8_t b : data) checksum ^= b;
    pos += length;
  }

  // The checksum is the last byte of the 16-byte block after the segments.
  const std::size_t block_end = (pos / 16 + 1) * 16;
  if (block_end > image.size()) return std::unexpected("missing checksum");
  if (image[block_end - 1] != checksum) return std::unexpected("image checksum mismatch");

  if (image[23] == 1) {
    if (image.size() - block_end < 32) return std::unexpected("missing appended SHA-256");
    // The digest covers the checksum byte and padding too; bytes after the digest are ignored.
    const auto digest = crypto::sha256(image.first(block_end));
    if (!std::equal(digest.begin(), digest.end(), image.begin() + static_cast<std::ptrdiff_t>(block_end)))
      return std::unexpected("image SHA-256 mismatch");
  }

  const auto chip = base::load_le<std::uint16_t>(image, 12);
  if (chip != kChipEsp32S3) return std::unexpected("image built for another chip");
  return version;
}

}  // namespace sim
