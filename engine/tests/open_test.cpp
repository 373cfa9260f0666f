// lf_show_open: one crafted blob for each way a blob is refused, and what the loader accepts that a
// stricter reader would not.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "engine/lf_engine.h"
#include "engine/testing/blob_writer.hpp"

namespace {

using namespace engine::testing;

// A show that uses every table section once.
BlobDesc base_spec() {
  // There is just one curve, pattern, picture and palette, so index 0 is valid in each table and
  // index 1 is the first one out of range. The refusal cases below depend on that, and on there
  // being two layers, two clips and no script.
  BlobDesc s;
  s.pixel_count = 8;
  s.layers = {LayerDesc{}, LayerDesc{}};
  s.curves = {{CurvePoint{0, 0, 1}, CurvePoint{1000, 65536, 1}}};
  const std::uint32_t px[] = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF};
  s.patterns = {pattern_of(px)};
  // A 2 by 2 picture with three bytes per pixel needs exactly 12 bytes, so any larger width or
  // height runs past the data.
  s.pictures = {PictureDesc{2, 2, 0, 0, std::vector<std::uint8_t>(12, 0x40)}};
  s.palettes = {{PaletteStop{0, 255, 0, 0}, PaletteStop{255, 0, 0, 255}}};
  ClipDesc a = solid_clip(0, 2000, 0x336699, 0);
  ClipDesc b;
  b.start_ms = 500;
  b.end_ms = 1500;
  b.effect_id = 2;
  b.layer = 1;
  // One reference each to the pattern, the palette and the picture, then an intensity read from
  // curve 0. The curve reference must stay last, because EmptyCurvesSectionMeansNoCurves removes
  // it with pop_back.
  b.params = {ParamDesc{2, 0, 0}, ParamDesc{4, 0, 0}, ParamDesc{3, 0, 0}, ParamDesc{21, 1, 0}};
  s.clips = {a, b};
  return s;
}

// Returns only the code. Tests that look at the view open the blob themselves, since the view
// points into the blob's bytes and must not outlive them.
int open_code(const std::vector<std::uint8_t>& blob, std::uint32_t flags = LF_OPEN_VERIFY_CRC) {
  lf_show show{};
  return lf_show_open(&show, blob.data(), static_cast<std::uint32_t>(blob.size()), flags);
}

// Offset of a section's own data, by type.
std::uint32_t data_of(const std::vector<std::uint8_t>& b, std::uint16_t type) {
  // Dereferences without a check, so the section must be present in the blob.
  return *section_offset(b, type);
}

// A case edits the description, the written bytes or both. Byte edits serve for what the writer
// would compute itself, such as counts, offsets and lengths.
struct RefusedCase {
  const char* name;
  std::function<void(BlobDesc&)> edit_spec;                   // applied before writing, may be null
  std::function<void(std::vector<std::uint8_t>&)> edit_blob;  // applied after writing, then resealed
  int code;
};

// Fixed offsets edited here: 4 version, 6 header_size, 8 total_size, 28 pixel_count, 30
// layer_count, 32 clip_count, 36 section count, 40 table offset. In a table entry, the data offset
// is at +4 and the length at +8. Types 1 to 10 are LAYERS, CLIPS, PARAMS, CURVES, PATTERNS,
// PICTURES, PALETTES, MASTER, META and SCRIPTS. A clip takes 32 bytes, so 0x08000001 clips come to
// 0x100000020 bytes, which wraps to a harmless looking 32 in 32-bit arithmetic.
const RefusedCase kRefused[] = {
    {"63 bytes", nullptr, [](auto& b) { b.resize(63); }, LF_ERR_SIZE},
    {"total_size below header_size", nullptr, [](auto& b) { put32(b, 8, 63); }, LF_ERR_SIZE},
    {"total_size beyond the data", nullptr,
     [](auto& b) { put32(b, 8, static_cast<std::uint32_t>(b.size() + 4)); }, LF_ERR_SIZE},
    {"bad magic", nullptr, [](auto& b) { b[3] = 'X'; }, LF_ERR_MAGIC},
    {"version 2", nullptr, [](auto& b) { put16(b, 4, 2); }, LF_ERR_VERSION},
    {"header_size 63", nullptr, [](auto& b) { put16(b, 6, 63); }, LF_ERR_HEADER},
    {"pixel_count 0", nullptr, [](auto& b) { put16(b, 28, 0); }, LF_ERR_HEADER},
    {"pixel_count 4097", nullptr, [](auto& b) { put16(b, 28, 4097); }, LF_ERR_HEADER},
    {"layer_count 0", nullptr, [](auto& b) { put16(b, 30, 0); }, LF_ERR_HEADER},
    {"layer_count 65", nullptr, [](auto& b) { put16(b, 30, 65); }, LF_ERR_HEADER},
    {"section table inside the header", nullptr, [](auto& b) { put32(b, 40, 60); }, LF_ERR_BOUNDS},
    {"section table before a larger header_size", nullptr, [](auto& b) { put16(b, 6, 68); }, LF_ERR_BOUNDS},
    {"section table past total_size", nullptr,
     [](auto& b) { put32(b, 40, static_cast<std::uint32_t>(b.size() + 4)); }, LF_ERR_BOUNDS},
    {"section count beyond the blob", nullptr, [](auto& b) { put16(b, 36, 60000); }, LF_ERR_BOUNDS},
    {"section inside the header", nullptr, [](auto& b) { put32(b, *section_entry(b, 3) + 4, 32); },
     LF_ERR_BOUNDS},
    {"section past the end", nullptr,
     [](auto& b) { put32(b, *section_entry(b, 9) + 8, static_cast<std::uint32_t>(b.size())); },
     LF_ERR_BOUNDS},
    {"section offset past the end", nullptr,
     [](auto& b) { put32(b, *section_entry(b, 9) + 4, static_cast<std::uint32_t>(b.size() + 1)); },
     LF_ERR_BOUNDS},
    {"length that overflows 32 bits", nullptr,
     [](auto& b) { put32(b, *section_entry(b, 9) + 8, 0xFFFFFFF0u); }, LF_ERR_BOUNDS},
    {"two CLIPS entries",
     [](BlobDesc& s) { s.extra_sections.push_back(raw_section(2, std::vector<std::uint8_t>(64, 0))); },
     nullptr, LF_ERR_BOUNDS},
    {"LAYERS shorter than layer_count", nullptr, [](auto& b) { put16(b, 30, 3); }, LF_ERR_BOUNDS},
    {"CLIPS shorter than clip_count", nullptr, [](auto& b) { put32(b, 32, 3); }, LF_ERR_BOUNDS},
    {"clip_count whose size overflows 32 bits", nullptr, [](auto& b) { put32(b, 32, 0x08000001u); },
     LF_ERR_BOUNDS},
    {"MASTER shorter than 8", nullptr, [](auto& b) { put32(b, *section_entry(b, 8) + 8, 4); }, LF_ERR_BOUNDS},
    {"CURVES shorter than its count", nullptr, [](auto& b) { put32(b, *section_entry(b, 4) + 8, 3); },
     LF_ERR_BOUNDS},
    {"CURVES offsets beyond the section", nullptr, [](auto& b) { put32(b, data_of(b, 4), 1000); },
     LF_ERR_BOUNDS},
    {"PATTERNS offsets beyond the section", nullptr, [](auto& b) { put32(b, data_of(b, 5), 0x40000000u); },
     LF_ERR_BOUNDS},
    {"PICTURES offsets beyond the section", nullptr, [](auto& b) { put32(b, data_of(b, 6), 9); },
     LF_ERR_BOUNDS},
    {"PALETTES offsets beyond the section", nullptr, [](auto& b) { put32(b, data_of(b, 7), 9); },
     LF_ERR_BOUNDS},
    {"SCRIPTS shorter than its count",
     [](BlobDesc& s) {
       // Two bytes cannot even hold the 4-byte count that comes before the offsets.
       s.extra_sections.push_back(raw_section(10, {1, 0}));
     },
     nullptr, LF_ERR_BOUNDS},
    {"SCRIPTS offsets beyond the section",
     [](BlobDesc& s) {
       // The count says 2, which needs 4 + 2 * 4 = 12 bytes for count and offsets, but the section
       // has 8. The PATTERNS case above uses 0x40000000, whose offsets would take 2^32 bytes and
       // wrap to 0 if multiplied in 32 bits.
       s.extra_sections.push_back(raw_section(10, {2, 0, 0, 0, 0, 0, 0, 0}));
     },
     nullptr, LF_ERR_BOUNDS},
    {"LAYERS missing", [](BlobDesc& s) { s.omit_sections = {1}; }, nullptr, LF_ERR_MISSING},
    {"CLIPS missing", [](BlobDesc& s) { s.omit_sections = {2}; }, nullptr, LF_ERR_MISSING},
    {"PARAMS missing", [](BlobDesc& s) { s.omit_sections = {3}; }, nullptr, LF_ERR_MISSING},
    {"CURVES missing", [](BlobDesc& s) { s.omit_sections = {4}; }, nullptr, LF_ERR_MISSING},
    {"PATTERNS missing", [](BlobDesc& s) { s.omit_sections = {5}; }, nullptr, LF_ERR_MISSING},
    {"MASTER missing", [](BlobDesc& s) { s.omit_sections = {8}; }, nullptr, LF_ERR_MISSING},
    {"empty table", nullptr, [](auto& b) { put16(b, 36, 0); }, LF_ERR_MISSING},
    {"curve with no points", [](BlobDesc& s) { s.curves.push_back({}); }, nullptr, LF_ERR_CONTENT},
    {"curve times going back",
     [](BlobDesc& s) {
       // One millisecond back is enough for a refusal. Nothing refers to this second curve, so
       // curves are checked whether they are used or not.
       s.curves.push_back({CurvePoint{500, 1, 1}, CurvePoint{499, 2, 1}});
     },
     nullptr, LF_ERR_CONTENT},
    {"curve points beyond the section", nullptr, [](auto& b) { put16(b, data_of(b, 4) + 8, 3); },
     LF_ERR_CONTENT},
    {"curve entry offset beyond the section", nullptr,
     [](auto& b) { put32(b, data_of(b, 4) + 4, 0x7FFFFFFF); }, LF_ERR_CONTENT},
    {"pattern format 1", nullptr, [](auto& b) { b[data_of(b, 5) + 8 + 2] = 1; }, LF_ERR_CONTENT},
    {"pattern longer than its data", nullptr, [](auto& b) { put16(b, data_of(b, 5) + 8, 50); },
     LF_ERR_CONTENT},
    {"picture width 0", nullptr, [](auto& b) { put16(b, data_of(b, 6) + 8, 0); }, LF_ERR_CONTENT},
    {"picture height 0", nullptr, [](auto& b) { put16(b, data_of(b, 6) + 10, 0); }, LF_ERR_CONTENT},
    {"picture format 1", nullptr, [](auto& b) { b[data_of(b, 6) + 12] = 1; }, LF_ERR_CONTENT},
    {"picture larger than its data", nullptr, [](auto& b) { put16(b, data_of(b, 6) + 8, 65535); },
     LF_ERR_CONTENT},
    {"palette with one stop", nullptr, [](auto& b) { b[data_of(b, 7) + 8] = 1; }, LF_ERR_CONTENT},
    {"palette with 17 stops", [](BlobDesc& s) { s.palettes.push_back(std::vector<PaletteStop>(17)); },
     nullptr, LF_ERR_CONTENT},
    {"palette stops going back",
     [](BlobDesc& s) {
       // Stop positions may not fall, just like curve times. This palette too is refused without
       // being referenced.
       s.palettes.push_back({PaletteStop{10}, PaletteStop{9}});
     },
     nullptr, LF_ERR_CONTENT},
    {"palette stops beyond the section", nullptr, [](auto& b) { b[data_of(b, 7) + 8] = 16; }, LF_ERR_CONTENT},
    {"a script of header version 0",
     [](BlobDesc& s) { s.scripts.push_back(std::vector<std::uint8_t>(20, 0)); }, nullptr, LF_ERR_CONTENT},
    {"layer curve out of range", [](BlobDesc& s) { s.layers[1].opacity_curve = 1; }, nullptr, LF_ERR_CONTENT},
    {"master curve out of range", [](BlobDesc& s) { s.master_curve = 5; }, nullptr, LF_ERR_CONTENT},
    {"unused param of kind 2",
     [](BlobDesc& s) {
       // Kinds 0 (constant) and 1 (curve) are the ones in use. No clip is edited to point at this
       // record, so the loader has to walk the whole PARAMS section and not just the runs that
       // clips name.
       s.extra_params.push_back(ParamDesc{1, 2, 0});
     },
     nullptr, LF_ERR_CONTENT},
    {"curve param out of range",
     [](BlobDesc& s) {
       // With kind 1 the value is a curve index, and only curve 0 exists.
       s.extra_params.push_back(ParamDesc{10, 1, 1});
     },
     nullptr, LF_ERR_CONTENT},
    {"pattern index out of range",
     [](BlobDesc& s) {
       // The same value 1 that would be an ordinary number elsewhere is an index for parameter 2,
       // and the show has a single pattern.
       s.extra_params.push_back(ParamDesc{2, 0, 1});
     },
     nullptr, LF_ERR_CONTENT},
    {"negative pattern index",
     [](BlobDesc& s) {
       // Values are signed, so a test against the upper limit alone would let -1 through.
       s.extra_params.push_back(ParamDesc{2, 0, -1});
     },
     nullptr, LF_ERR_CONTENT},
    {"picture index out of range",
     [](BlobDesc& s) {
       // Parameter 3 indexes the pictures, of which there is one.
       s.extra_params.push_back(ParamDesc{3, 0, 1});
     },
     nullptr, LF_ERR_CONTENT},
    {"palette index out of range",
     [](BlobDesc& s) {
       // Parameter 4 indexes the palettes, again with one entry.
       s.extra_params.push_back(ParamDesc{4, 0, 1});
     },
     nullptr, LF_ERR_CONTENT},
    {"script index without scripts",
     [](BlobDesc& s) {
       // With no scripts at all, even index 0 is out of range.
       s.extra_params.push_back(ParamDesc{34, 0, 0});
     },
     nullptr, LF_ERR_CONTENT},
    {"curve-valued script index",
     [](BlobDesc& s) {
       // Curve 0 exists, so the curve reference itself is valid; a script must be named by a
       // constant, unlike a pattern index, which may come from a curve.
       s.extra_params.push_back(ParamDesc{34, 1, 0});
     },
     nullptr, LF_ERR_CONTENT},
    {"clip ending at its start", [](BlobDesc& s) { s.clips[1].end_ms = s.clips[1].start_ms; }, nullptr,
     LF_ERR_CONTENT},
    {"clip on a layer that does not exist", [](BlobDesc& s) { s.clips[1].layer = 2; }, nullptr,
     LF_ERR_CONTENT},
    {"clips out of order", [](BlobDesc& s) { s.clips[1].start_ms = 0, s.clips[0].start_ms = 10; }, nullptr,
     LF_ERR_CONTENT},
    {"same start on layers 1 then 0",
     [](BlobDesc& s) { s.clips[1].start_ms = 0, s.clips[0].layer = 1, s.clips[1].layer = 0; }, nullptr,
     LF_ERR_CONTENT},
    {"px_start at pixel_count", [](BlobDesc& s) { s.clips[0].px_start = 8; }, nullptr, LF_ERR_CONTENT},
    {"range past the last pixel", [](BlobDesc& s) { s.clips[0].px_start = 4, s.clips[0].px_len = 5; },
     nullptr, LF_ERR_CONTENT},
    {"params_index past the records",
     [](BlobDesc& s) { s.clips[0].params_index = 6, s.clips[0].param_count = 0; }, nullptr, LF_ERR_CONTENT},
    {"param run past the records", [](BlobDesc& s) { s.clips[1].param_count = 5; }, nullptr, LF_ERR_CONTENT},
    {"param run that overflows", [](BlobDesc& s) { s.clips[1].params_index = 0xFFFFFFFFu; }, nullptr,
     LF_ERR_CONTENT},
    {"clip curve out of range", [](BlobDesc& s) { s.clips[0].opacity_curve = 1; }, nullptr, LF_ERR_CONTENT},
};

// The refusal cases prove something only if the unedited description opens; otherwise each could
// fail for a fault of the base.
TEST(ShowOpen, BaseBlobOpens) {
  EXPECT_EQ(open_code(write_blob(base_spec())), LF_OK);
}

// Every case starts from a new base_spec, so edits do not add up. The exact code matters as well
// as the refusal, because it shows which check caught the blob.
TEST(ShowOpen, RefusesEachCraftedBlobWithItsCode) {
  for (const RefusedCase& c : kRefused) {
    BlobDesc spec = base_spec();
    if (c.edit_spec) c.edit_spec(spec);
    std::vector<std::uint8_t> blob = write_blob(spec);
    if (c.edit_blob) {
      c.edit_blob(blob);
      const std::uint32_t total = get32(blob, 8);
      // Resealing makes the checksum match the edited bytes; without it the answer would be
      // LF_ERR_CRC in place of the code under test. Blobs with an impossible total_size are left
      // unsealed, as the checksum range would not fit the data. They still expect LF_ERR_SIZE, so
      // sizes have to be checked before the checksum.
      if (blob.size() >= 64 && total >= 64 && total <= blob.size()) seal_blob(blob);
    }
    lf_show show;
    // A pattern of nonzero bytes reveals any field that a refused open fails to clear.
    std::memset(&show, 0xA5, sizeof show);
    EXPECT_EQ(lf_show_open(&show, blob.data(), static_cast<std::uint32_t>(blob.size()), LF_OPEN_VERIFY_CRC),
              c.code)
        << c.name;
    const lf_show zero{};
    EXPECT_EQ(std::memcmp(&show, &zero, sizeof show), 0) << c.name << ": the show is not left all zero";
  }
}

// Null arguments differ from other refusals: here the show is left as it was, while a refused blob
// leaves it zeroed.
TEST(ShowOpen, NullArgumentsWriteNothing) {
  const auto blob = write_blob(base_spec());
  lf_show show;
  std::memset(&show, 0xA5, sizeof show);
  EXPECT_EQ(lf_show_open(&show, nullptr, 100, 1), LF_ERR_NULL);
  // The first byte still holds the fill value, so the call returned before clearing the show.
  EXPECT_EQ(reinterpret_cast<const std::uint8_t*>(&show)[0], 0xA5);
  EXPECT_EQ(lf_show_open(nullptr, blob.data(), static_cast<std::uint32_t>(blob.size()), 1), LF_ERR_NULL);
}

TEST(ShowOpen, CrcCheckedOnlyWhenAsked) {
  auto blob = write_blob(base_spec());
  // Bytes 12 to 15 hold the stored checksum. Flipping a bit there leaves the content intact, so
  // the same blob opens once the check is not requested.
  blob[12] ^= 1;
  EXPECT_EQ(open_code(blob, LF_OPEN_VERIFY_CRC), LF_ERR_CRC);
  EXPECT_EQ(open_code(blob, 0), LF_OK);
}

TEST(ShowOpen, IgnoresBytesBehindTotalSize) {
  auto blob = write_blob(base_spec());
  // The size passed in is now one more than total_size. The checksum still matches, which shows
  // that it covers only total_size bytes.
  blob.push_back(0x5A);
  EXPECT_EQ(open_code(blob), LF_OK);
}

TEST(ShowOpen, AcceptsWhatTheHeaderParserWouldRefuse) {
  // A section at an offset that is not a multiple of 4.
  auto misaligned = write_blob(base_spec());
  const std::size_t meta = *section_entry(misaligned, 9);
  // Moving the start up by one and shortening the length by one keeps the end in place, so
  // alignment is the only thing that changes.
  put32(misaligned, meta + 4, get32(misaligned, meta + 4) + 1);
  put32(misaligned, meta + 8, get32(misaligned, meta + 8) - 1);
  // The section table is covered by the checksum, so the blob must be sealed again after the edit.
  seal_blob(misaligned);
  EXPECT_EQ(open_code(misaligned), LF_OK);

  // An entry of an unknown type pointing beyond the blob.
  BlobDesc spec = base_spec();
  // Bounds are enforced for known types only; an entry of type 42 is skipped, so a blob with newer
  // sections can still open.
  spec.extra_sections.push_back(raw_entry(42, 0x7FFFFFF0u, 100));
  EXPECT_EQ(open_code(write_blob(spec)), LF_OK);
}

TEST(ShowOpen, SameStartOrderedByLayerPasses) {
  BlobDesc spec = base_spec();
  // Both clips now start at 0, on layers 0 and 1. The order is by start and then by layer, and the
  // reverse order is among the refused cases.
  spec.clips[1].start_ms = 0;
  EXPECT_EQ(open_code(write_blob(spec)), LF_OK);
}

TEST(ShowOpen, EmptyCurvesSectionMeansNoCurves) {
  BlobDesc spec = base_spec();
  spec.clips[1].params.pop_back();  // the only curve reference
  auto blob = write_blob(spec);
  // Only the length becomes 0; the entry and its offset stay in the table. This differs from a
  // missing CURVES entry, which is refused.
  put32(blob, *section_entry(blob, 4) + 8, 0);
  seal_blob(blob);
  lf_show show{};
  ASSERT_EQ(lf_show_open(&show, blob.data(), static_cast<std::uint32_t>(blob.size()), 1), LF_OK);
  // The offset is cleared too, though the entry has one, so a zero offset reliably means that
  // there are no curves.
  EXPECT_EQ(show.off_curves, 0u);
  EXPECT_EQ(show.len_curves, 0u);

  // The same edit with the intensity parameter still in place: its curve 0 no longer exists, so
  // the content check refuses the blob.
  BlobDesc referencing = base_spec();
  auto blob2 = write_blob(referencing);
  put32(blob2, *section_entry(blob2, 4) + 8, 0);
  seal_blob(blob2);
  EXPECT_EQ(open_code(blob2), LF_ERR_CONTENT);
}

TEST(ShowOpen, FillsTheViewFromHeaderAndTable) {
  BlobDesc spec = base_spec();
  spec.project_id = "proj";
  spec.fps_hint = 60;
  spec.device_slot = 3;
  spec.flags = 1;
  spec.min_column_rate_hz = 250;
  auto blob = write_blob(spec);
  put32(blob, 48, 123456);      // the header's max_clip_len_ms is not believed
  put32(blob, 20, 0xDEADBEEF);  // nor is build_id ever recomputed
  seal_blob(blob);
  // Written again after sealing, with only the checksum redone by hand, so that the arbitrary
  // build_id reaches the loader under a valid checksum.
  put32(blob, 20, 0xDEADBEEF);
  put32(blob, 12, blob_crc32(blob));
  lf_show show{};
  ASSERT_EQ(lf_show_open(&show, blob.data(), static_cast<std::uint32_t>(blob.size()), 1), LF_OK);
  const std::string id = "proj";
  // The view borrows the caller's bytes and makes no copy, so the blob must stay alive and unmoved
  // while the show is in use.
  EXPECT_EQ(show.data, blob.data());
  EXPECT_EQ(show.size, blob.size());
  // The show id is the FNV-1a hash of the project id's four characters, without a terminating
  // zero.
  EXPECT_EQ(lf_show_show_id(&show), lf_fnv1a32(reinterpret_cast<const std::uint8_t*>(id.data()), 4));
  EXPECT_EQ(lf_show_build_id(&show), 0xDEADBEEFu);
  EXPECT_EQ(lf_show_duration_ms(&show), 2000u);
  EXPECT_EQ(lf_show_pixel_count(&show), 8u);
  EXPECT_EQ(lf_show_clip_count(&show), 2u);
  EXPECT_EQ(lf_show_fps_hint(&show), 60u);
  EXPECT_EQ(lf_show_min_column_rate_hz(&show), 250u);
  // The clips last 2000 ms and 1000 ms, so the loader took the longest from the clips and ignored
  // the 123456 in the header. A value that is too small would make long clips vanish from a search
  // by start time.
  EXPECT_EQ(show.max_clip_len_ms, 2000u);
  EXPECT_EQ(show.layer_count, 2);
  EXPECT_EQ(show.flags, 1);
  EXPECT_EQ(show.device_slot, 3);
  // Offsets in the view point at the section data from the start of the blob, so each equals what
  // section_offset finds in the table.
  EXPECT_EQ(show.off_layers, *section_offset(blob, 1));
  EXPECT_EQ(show.off_clips, *section_offset(blob, 2));
  EXPECT_EQ(show.off_params, *section_offset(blob, 3));
  EXPECT_EQ(show.off_curves, *section_offset(blob, 4));
  EXPECT_EQ(show.off_patterns, *section_offset(blob, 5));
  EXPECT_EQ(show.off_pictures, *section_offset(blob, 6));
  EXPECT_EQ(show.off_palettes, *section_offset(blob, 7));
  EXPECT_EQ(show.off_master, *section_offset(blob, 8));
  EXPECT_EQ(show.off_meta, *section_offset(blob, 9));
  EXPECT_EQ(show.len_params, 5u * 8);  // the first clip's COLOR and the second clip's four
  EXPECT_EQ(show.len_meta, spec.meta.size());

  BlobDesc bare = base_spec();
  bare.pictures.clear();
  bare.palettes.clear();
  bare.meta.clear();
  // These parameters name the picture and the palette that were just removed, so keeping them
  // would get the blob refused.
  bare.clips[1].params = {};
  auto b2 = write_blob(bare);
  // Opens into the show already filled above. The zeros below therefore also prove that offsets
  // from an earlier open do not survive.
  ASSERT_EQ(lf_show_open(&show, b2.data(), static_cast<std::uint32_t>(b2.size()), 1), LF_OK);
  EXPECT_EQ(show.off_pictures, 0u);
  EXPECT_EQ(show.off_palettes, 0u);
  EXPECT_EQ(show.off_meta, 0u);
}

// Each getter accepts null and answers 0, so a caller can read them without a check of its own.
TEST(ShowOpen, GettersOfANullShowAreZero) {
  EXPECT_EQ(lf_show_pixel_count(nullptr), 0u);
  EXPECT_EQ(lf_show_duration_ms(nullptr), 0u);
  EXPECT_EQ(lf_show_build_id(nullptr), 0u);
  EXPECT_EQ(lf_show_show_id(nullptr), 0u);
  EXPECT_EQ(lf_show_fps_hint(nullptr), 0u);
  EXPECT_EQ(lf_show_min_column_rate_hz(nullptr), 0u);
  EXPECT_EQ(lf_show_clip_count(nullptr), 0u);
  EXPECT_EQ(lf_show_max_cols_per_rev(nullptr), 0u);
}

TEST(ShowOpen, MaxColumnsPerRevolutionOfAngleLockedPictures) {
  BlobDesc spec = base_spec();
  // Becomes picture 1, beside the 2 by 2 picture 0. The width of 37 is easy to tell apart from the
  // other numbers in the results.
  spec.pictures.push_back(PictureDesc{37, 1, 0, 0, std::vector<std::uint8_t>(37 * 3, 1)});
  ClipDesc time_mode;
  time_mode.start_ms = 3000;
  time_mode.end_ms = 4000;
  time_mode.effect_id = 14;
  // Mode 1 in parameter 20 is time-based, so neither the width 37 nor the rate of 500 in parameter
  // 28 may count.
  time_mode.params = {ParamDesc{3, 0, 1}, ParamDesc{20, 0, 1}, ParamDesc{28, 0, 500 << 16}};
  spec.clips.push_back(time_mode);
  {
    const auto b = write_blob(spec);
    lf_show show{};
    ASSERT_EQ(lf_show_open(&show, b.data(), static_cast<std::uint32_t>(b.size()), 1), LF_OK);
    EXPECT_EQ(lf_show_max_cols_per_rev(&show), 0u) << "a time-mode picture is not angle-locked";
  }

  struct Case {
    std::vector<ParamDesc> params;
    std::uint32_t expected;
  };
  // Modes 2 and 4 are angle-locked. Without parameter 28 the result is the width of the widest
  // picture listed. In the third case the rate's size is 90 + 1/65536 columns, which rounds up to
  // 91 and not down to 90.
  const Case cases[] = {
      {{ParamDesc{3, 0, 1}, ParamDesc{20, 0, 2}}, 37},                      // width of the picture
      {{ParamDesc{3, 0, 1}, ParamDesc{3, 0, 0}, ParamDesc{20, 0, 4}}, 37},  // widest of the list
      {{ParamDesc{3, 0, 0}, ParamDesc{20, 0, 2}, ParamDesc{28, 0, -(90 << 16) - 1}},
       91},  // sign ignored, rounded up
      {{ParamDesc{3, 0, 0}, ParamDesc{20, 1, 0}, ParamDesc{28, 0, 3 << 16}},
       0},  // curve 0..65536: no angle bit
  };
  for (const Case& c : cases) {
    BlobDesc s = spec;
    ClipDesc angle = time_mode;
    // Starts after the time-mode clip, which stays in the show. Its 500 must still not appear in
    // the result, even next to an angle-locked clip.
    angle.start_ms = 5000;
    angle.end_ms = 6000;
    angle.params = c.params;
    s.clips.push_back(angle);
    const auto b = write_blob(s);
    lf_show show{};
    ASSERT_EQ(lf_show_open(&show, b.data(), static_cast<std::uint32_t>(b.size()), 1), LF_OK);
    EXPECT_EQ(lf_show_max_cols_per_rev(&show), c.expected);
  }
}

TEST(Interface, SizesVersionAndFeatures) {
  // Code that cannot see the C header, such as a foreign-language binding, can size its buffers by
  // these functions, so they must agree with the real structs.
  EXPECT_EQ(lf_show_sizeof(), sizeof(lf_show));
  EXPECT_EQ(lf_inputs_sizeof(), 8u);
  EXPECT_STREQ(lf_engine_version(), "3.5.0");
  // The script bit may be on or off depending on the build, but no other bit may be set.
  EXPECT_EQ(lf_engine_features() & ~LF_FEATURE_SCRIPT, 0u);
  EXPECT_EQ(lf_scratch_size(0), 0u);
  // Scratch takes 12 bytes per pixel, so the largest allowed show of 4096 pixels needs 49152
  // bytes.
  EXPECT_EQ(lf_scratch_size(4096), 12u * 4096);
}

TEST(Interface, Crc32AndFnv1a) {
  const std::string check = "123456789";
  const auto* p = reinterpret_cast<const std::uint8_t*>(check.data());
  // 0xCBF43926 is the well-known check value of CRC-32 for the digits 1 to 9.
  EXPECT_EQ(lf_crc32(p, 9, 0), 0xCBF43926u);
  // Passing the result of the first four bytes as the seed for the other five gives the same
  // value, so data may be hashed in pieces.
  EXPECT_EQ(lf_crc32(p + 4, 5, lf_crc32(p, 4, 0)), 0xCBF43926u);
  // With null data or no bytes the seed comes back unchanged, which leaves a chained checksum
  // intact.
  EXPECT_EQ(lf_crc32(nullptr, 5, 7), 7u);
  EXPECT_EQ(lf_crc32(p, 0, 7), 7u);
  // Hashing nothing yields the FNV-1a starting value.
  EXPECT_EQ(lf_fnv1a32(p, 0), 0x811C9DC5u);
  EXPECT_EQ(lf_fnv1a32(reinterpret_cast<const std::uint8_t*>("a"), 1), 0xE40C292Cu);
  EXPECT_EQ(lf_fnv1a32(reinterpret_cast<const std::uint8_t*>("foobar"), 6), 0xBF9CF968u);
}

}  // namespace
