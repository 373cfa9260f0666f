/*
 * Turns a byte vector into an opened show and renders frames from it. engine_load_blob first
 * proves that both sides agree on the size of the view, then moves the bytes to their final owner,
 * opens them there, and sizes the scratch from the pixel count that the open has validated. The
 * render methods check the caller's buffer before passing bare pointers to the C interface, which
 * takes no output length.
 */
#include "engine/engine_show.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <utility>

namespace engine {

std::string EngineError::text() const {
  switch (kind) {
    case Kind::TooLarge:
      return "blob larger than 4 GiB";
    case Kind::LayoutMismatch:
      return "lf_show struct layout mismatch: binding " + std::to_string(binding_size) + " bytes, engine " +
             std::to_string(engine_size) + " bytes";
    case Kind::OpenFailed:
      break;
  }
  switch (code) {
    case LF_ERR_NULL:
      return "null argument";
    case LF_ERR_SIZE:
      return "blob too small / size mismatch";
    case LF_ERR_MAGIC:
      return "bad magic";
    case LF_ERR_VERSION:
      return "unsupported version";
    case LF_ERR_HEADER:
      return "invalid header";
    case LF_ERR_BOUNDS:
      return "section table / section out of bounds";
    case LF_ERR_MISSING:
      return "required section missing";
    case LF_ERR_CRC:
      return "crc mismatch";
    case LF_ERR_CONTENT:
      return "invalid section content";
    default:
      return "engine error " + std::to_string(code);
  }
}

std::expected<EngineShow, EngineError> engine_load_blob(std::vector<std::uint8_t> bytes,
                                                        std::uint32_t flags) {
  const std::size_t engine_size = lf_show_sizeof();
  // This must precede lf_show_open, which fills a struct of the engine's size in memory allocated
  // here with the binding's size.
  if (engine_size != sizeof(lf_show)) {
    return std::unexpected(EngineError{EngineError::Kind::LayoutMismatch, 0, sizeof(lf_show), engine_size});
  }
  // The cast to 32 bits below would otherwise drop the high bits: a blob of 2^32 + 100 bytes would
  // be opened as one of 100.
  if (bytes.size() > std::numeric_limits<std::uint32_t>::max()) {
    return std::unexpected(EngineError{EngineError::Kind::TooLarge});
  }
  EngineShow out;
  // The bytes move before the open because the view keeps a pointer to them. Moving the EngineShow
  // later hands over the same heap buffer, so that pointer stays valid.
  out.bytes_ = std::move(bytes);
  out.show_ = std::make_unique<lf_show>();
  const int code =
      lf_show_open(out.show_.get(), out.bytes_.data(), static_cast<std::uint32_t>(out.bytes_.size()), flags);
  if (code != LF_OK) return std::unexpected(EngineError{EngineError::Kind::OpenFailed, code});
  const std::size_t scratch_bytes = lf_scratch_size(lf_show_pixel_count(out.show_.get()));
  // Rounds up to whole 8-byte words: 1 pixel needs 12 bytes and gets 2 words.
  out.scratch_.assign(std::max<std::size_t>(1, (scratch_bytes + 7) / 8), 0);
  return out;
}

std::expected<EngineShow, EngineError> engine_load_blob_from_slice(std::span<const std::uint8_t> bytes) {
  return engine_load_blob(std::vector<std::uint8_t>(bytes.begin(), bytes.end()), LF_OPEN_VERIFY_CRC);
}

bool EngineShow::render16(std::int64_t t_us, std::span<std::uint16_t> out, const lf_inputs* inputs) {
  if (out.size() < 3 * static_cast<std::size_t>(pixel_count())) return false;
  lf_render16_ex(show(), t_us, inputs, out.data(), scratch());
  return true;
}

bool EngineShow::render8(std::int64_t t_us, std::span<std::uint8_t> out, const lf_inputs* inputs) {
  if (out.size() < 3 * static_cast<std::size_t>(pixel_count())) return false;
  lf_render8_ex(show(), t_us, inputs, out.data(), scratch());
  return true;
}

std::vector<std::uint16_t> EngineShow::frame16(std::int64_t t_us, const lf_inputs* inputs) {
  std::vector<std::uint16_t> out(3 * static_cast<std::size_t>(pixel_count()));
  render16(t_us, out, inputs);
  return out;
}

std::uint32_t frame_crc32(std::span<const std::uint16_t> frame) {
  std::array<std::uint8_t, 4096> chunk{};
  std::uint32_t crc = 0;
  std::size_t i = 0;
  while (i < frame.size()) {
    std::size_t used = 0;
    // Splitting each value by shifts, low byte first, gives the same CRC on hosts of either byte
    // order. A chunk holds 2048 values, and crc seeds the next one.
    for (; i < frame.size() && used + 2 <= chunk.size(); ++i) {
      chunk[used++] = static_cast<std::uint8_t>(frame[i] & 0xFF);
      chunk[used++] = static_cast<std::uint8_t>(frame[i] >> 8);
    }
    crc = lf_crc32(chunk.data(), static_cast<std::uint32_t>(used), crc);
  }
  return crc;
}

}  // namespace engine
