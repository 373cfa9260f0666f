// The host binding: loading, ownership and the binding's error texts.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "engine/engine_show.hpp"
#include "engine/testing/blob_writer.hpp"

namespace {

using engine::EngineError;
using namespace engine::testing;

// Five pixels for three seconds in one solid colour, so a frame is 15 words repeating 0x2020,
// 0x4040, 0x8080: each 8-bit channel is multiplied by 257.
BlobDesc small_show() {
  BlobDesc s;
  s.pixel_count = 5;
  s.project_id = "binding";
  s.clips = {solid_clip(0, 3000, 0x204080)};
  return s;
}

TEST(EngineShow, LoadsAndOwnsTheBlob) {
  const auto blob = write_blob(small_show());
  auto loaded = engine::engine_load_blob(blob, LF_OPEN_VERIFY_CRC);
  ASSERT_TRUE(loaded.has_value()) << loaded.error().text();
  engine::EngineShow show = std::move(*loaded);
  EXPECT_EQ(show.pixel_count(), 5u);
  EXPECT_EQ(show.duration_ms(), 3000u);
  // The ids are compared with the 32-bit words at offsets 20 and 16 of the blob, so the test
  // depends on that header layout.
  EXPECT_EQ(show.build_id(), get32(blob, 20));
  EXPECT_EQ(show.show_id(), get32(blob, 16));
  // The view must point into the bytes the object owns, not into the caller's blob, which may go
  // away after loading.
  EXPECT_EQ(show.show()->data, show.bytes().data());
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(show.scratch()) % 8, 0u);

  // Moving the owner keeps the view valid: the bytes do not move.
  engine::EngineShow moved = std::move(show);
  EXPECT_EQ(moved.show()->data, moved.bytes().data());
  const std::vector<std::uint16_t> frame = moved.frame16(1'000'000);
  EXPECT_EQ(frame, (std::vector<std::uint16_t>{0x2020, 0x4040, 0x8080, 0x2020, 0x4040, 0x8080, 0x2020, 0x4040,
                                               0x8080, 0x2020, 0x4040, 0x8080, 0x2020, 0x4040, 0x8080}));
  // One word short of the 15 needed. Rendering must refuse before writing anything, which the fill
  // value 9 shows.
  std::vector<std::uint16_t> short_out(14, 9);
  EXPECT_FALSE(moved.render16(0, short_out));
  EXPECT_EQ(short_out, std::vector<std::uint16_t>(14, 9));
}

TEST(EngineShow, FromSliceChecksTheCrc) {
  auto blob = write_blob(small_show());
  // Flips a single bit. Loading the same bytes with flags 0 succeeds below, so the checksum is the
  // only reason for the refusal.
  blob[12] ^= 0x10;
  const auto checked = engine::engine_load_blob_from_slice(blob);
  ASSERT_FALSE(checked.has_value());
  EXPECT_EQ(checked.error().text(), "crc mismatch");
  EXPECT_TRUE(engine::engine_load_blob(blob, 0).has_value());
}

// The error must keep the engine's own code, and an empty blob must come back as an error too.
TEST(EngineShow, RefusedBlobsGiveTheEngineCode) {
  auto blob = write_blob(small_show());
  blob[0] = 'X';
  const auto r = engine::engine_load_blob(blob, 1);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), (EngineError{EngineError::Kind::OpenFailed, LF_ERR_MAGIC}));
  EXPECT_FALSE(engine::engine_load_blob({}, 1).has_value());
}

// Codes -1 to -9 have their own text; others, positive ones included, are printed as a number. For
// a layout mismatch the third field is the binding's size and the fourth the engine's.
TEST(EngineError, Texts) {
  using K = EngineError::Kind;
  const struct {
    EngineError error;
    const char* text;
  } cases[] = {
      {{K::OpenFailed, -1}, "null argument"},
      {{K::OpenFailed, -2}, "blob too small / size mismatch"},
      {{K::OpenFailed, -3}, "bad magic"},
      {{K::OpenFailed, -4}, "unsupported version"},
      {{K::OpenFailed, -5}, "invalid header"},
      {{K::OpenFailed, -6}, "section table / section out of bounds"},
      {{K::OpenFailed, -7}, "required section missing"},
      {{K::OpenFailed, -8}, "crc mismatch"},
      {{K::OpenFailed, -9}, "invalid section content"},
      {{K::OpenFailed, -42}, "engine error -42"},
      {{K::OpenFailed, 3}, "engine error 3"},
      {{K::TooLarge}, "blob larger than 4 GiB"},
      {{K::LayoutMismatch, 0, 104, 100},
       "lf_show struct layout mismatch: binding 104 bytes, engine 100 bytes"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.text(), c.text);
}

TEST(FrameCrc, IsTheCrcOfTheLittleEndianWords) {
  std::vector<std::uint16_t> frame(3 * 4096);
  // Scatters the values so that high and low bytes differ; with equal bytes a swapped byte order
  // would go unnoticed.
  for (std::size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<std::uint16_t>(i * 2654435761u >> 7);
  std::vector<std::uint8_t> bytes;
  for (std::uint16_t v : frame) {
    // The low byte goes first whatever the host's byte order, so 0x1234 adds 0x34 and then 0x12.
    bytes.push_back(static_cast<std::uint8_t>(v));
    bytes.push_back(static_cast<std::uint8_t>(v >> 8));
  }
  EXPECT_EQ(engine::frame_crc32(frame), lf_crc32(bytes.data(), static_cast<std::uint32_t>(bytes.size()), 0));
  EXPECT_EQ(engine::frame_crc32({}), 0u);
}

}  // namespace
