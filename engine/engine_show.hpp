// The host-side binding of the render engine: `EngineShow` owns one opened blob together with its
// `lf_show` view and its scratch, and `engine_load_blob` makes one, with the binding's error texts.
//
// Thread-safety: an `EngineShow` is not shared between threads while it renders (it owns a single
// scratch); its `show()` view may be rendered from other threads with their own scratch and output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "engine/lf_engine.h"

namespace engine {

// Why a blob could not be loaded. `text()` is the display text, passed on to the user inside callers'
// own errors.
struct EngineError {
  enum class Kind {
    OpenFailed,      // lf_show_open returned `code`
    TooLarge,        // the blob has 4 GiB or more
    LayoutMismatch,  // the binding and the engine disagree on sizeof(lf_show)
  };
  Kind kind = Kind::OpenFailed;
  int code = 0;                  // OpenFailed
  std::size_t binding_size = 0;  // LayoutMismatch
  std::size_t engine_size = 0;   // LayoutMismatch

  std::string text() const;
  friend bool operator==(const EngineError&, const EngineError&) = default;
};

// One opened blob: the bytes, the `lf_show` that points into them and the scratch the renderer uses.
// Move-only; the bytes never move while it lives, so `show()` stays valid for its whole life.
class EngineShow {
 public:
  EngineShow(EngineShow&&) noexcept = default;
  EngineShow& operator=(EngineShow&&) noexcept = default;
  EngineShow(const EngineShow&) = delete;
  EngineShow& operator=(const EngineShow&) = delete;
  ~EngineShow() = default;

  const lf_show* show() const { return show_.get(); }
  // Scratch of lf_scratch_size(pixel_count) bytes (at least one 8-byte word), aligned for any access.
  void* scratch() { return scratch_.data(); }
  std::span<const std::uint8_t> bytes() const { return bytes_; }

  std::uint32_t pixel_count() const { return lf_show_pixel_count(show()); }
  std::uint32_t duration_ms() const { return lf_show_duration_ms(show()); }
  std::uint32_t build_id() const { return lf_show_build_id(show()); }
  std::uint32_t show_id() const { return lf_show_show_id(show()); }

  // Renders the frame at `t_us` with the owned scratch into `out` (pixel_count x 3 values, R, G, B).
  // Returns false, writing nothing, when `out` is shorter than that.
  bool render16(std::int64_t t_us, std::span<std::uint16_t> out, const lf_inputs* inputs = nullptr);
  bool render8(std::int64_t t_us, std::span<std::uint8_t> out, const lf_inputs* inputs = nullptr);

  // The frame at `t_us` as a new vector of pixel_count x 3 values.
  std::vector<std::uint16_t> frame16(std::int64_t t_us, const lf_inputs* inputs = nullptr);

 private:
  friend std::expected<EngineShow, EngineError> engine_load_blob(std::vector<std::uint8_t> bytes,
                                                                 std::uint32_t flags);
  EngineShow() = default;

  std::vector<std::uint8_t> bytes_;
  std::unique_ptr<lf_show> show_;
  std::vector<std::uint64_t> scratch_;
};

// Takes ownership of `bytes` and opens them with `flags` (LF_OPEN_VERIFY_CRC checks the CRC-32).
std::expected<EngineShow, EngineError> engine_load_blob(std::vector<std::uint8_t> bytes, std::uint32_t flags);

// Copies `bytes` and opens them with the CRC-32 checked.
std::expected<EngineShow, EngineError> engine_load_blob_from_slice(std::span<const std::uint8_t> bytes);

// CRC-32 of a 16-bit frame taken as little-endian words (pixel_count x 6 bytes), seed 0: the value that
// frame comparisons use.
std::uint32_t frame_crc32(std::span<const std::uint16_t> frame);

}  // namespace engine
