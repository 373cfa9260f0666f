/*
 * Checks the blob header parser and the two hashes it rests on. The hashes are held against zlib
 * and known values first, since later tests use them to work out what a blob should contain.
 * Parser tests start from a blob made by the test writer; one compares each parsed field, the
 * others edit bytes at fixed offsets and compare the exact error text. The table of edits also
 * pins the order of the checks, so a blob with two faults has to report a particular one. An edit
 * meant to get past the checksum must be followed by a new CRC.
 */
#include "bundle/lfsb.hpp"
#include "engine/lf_engine.h"
#include "engine/testing/blob_writer.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <functional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace bundle {
namespace {

using engine::testing::BlobDesc;
using engine::testing::write_blob;

using Blob = std::vector<std::uint8_t>;

void put_le16(Blob& b, std::size_t at, std::uint16_t v) {
  engine::testing::put16(b, at, v);
}
void put_le32(Blob& b, std::size_t at, std::uint32_t v) {
  engine::testing::put32(b, at, v);
}

// The CRC a blob must carry over its current bytes; build_id is left as it is.
void reseal_crc(Blob& b) {
  // The CRC is taken as if its own field were zero, so the old value needn't be cleared first. It
  // has to be the last change to a blob, as any later edit makes it stale.
  put_le32(b, 12, lfsb_crc32(b));
}

// An earlier result passed as `seed` continues the sum over the next bytes; 0 starts a new one.
std::uint32_t crc32(std::span<const std::uint8_t> data, std::uint32_t seed = 0) {
  return lf_crc32(data.data(), static_cast<std::uint32_t>(data.size()), seed);
}
std::uint32_t fnv1a32(std::span<const std::uint8_t> data) {
  return lf_fnv1a32(data.data(), static_cast<std::uint32_t>(data.size()));
}

// The blob the cases edit: the required sections and META in compiler order, one clip.
BlobDesc minimal_blob_spec() {
  // Small on purpose: with one clip and one layer, raising either count to 2 is enough to make its
  // section too short.
  BlobDesc spec;
  spec.pixel_count = 36;
  spec.clips = {engine::testing::solid_clip(0, 10000, 0x0000FF00)};
  return spec;
}

struct TableEntry {
  std::uint16_t type;
  std::size_t at;  // byte offset of the entry in the blob
};

// The section table of a written blob, in table order.
std::vector<TableEntry> table_of(const Blob& b) {
  std::vector<TableEntry> out;
  // The header holds the table's offset at 40 and the entry count at 36. An entry takes 12 bytes:
  // type at 0, section offset at 4, length at 8. With the table at 64, the third entry starts at
  // 88.
  const std::uint32_t table = engine::testing::get32(b, 40);
  for (std::size_t i = 0; i < engine::testing::get16(b, 36); ++i) {
    out.push_back({engine::testing::get16(b, table + 12 * i), table + 12 * i});
  }
  return out;
}

std::uint32_t zlib_crc32(std::span<const std::uint8_t> bytes) {
  // The leading :: picks zlib's function over the wrapper of the same name above, which calls the
  // engine; without it the comparison would lose its independent side. The inner call with Z_NULL
  // gives zlib's starting value.
  return static_cast<std::uint32_t>(
      ::crc32(::crc32(0L, Z_NULL, 0), bytes.data(), static_cast<uInt>(bytes.size())));
}

// Byte offset of the first table entry of `type`.
std::size_t entry_of(const Blob& b, std::uint16_t type) {
  const auto at = engine::testing::section_entry(b, type);
  // ADD_FAILURE marks the test failed but does not stop it; the 0 returned then lets the edit go
  // on at the start of the blob.
  if (!at) ADD_FAILURE() << "no section " << type;
  return at.value_or(0);
}

TEST(Crc32, EqualsZlibOnEveryLengthAndAlignment) {
  // A fixed seed gives the same bytes on each run, so a reported start and length can be
  // reproduced.
  std::mt19937 rng(7);
  Blob data(4099);
  for (auto& b : data) b = static_cast<std::uint8_t>(rng());
  for (std::size_t start = 0; start < 9; ++start) {
    // Lengths go up one at a time to 64, then in steps of 97 (161, 258 and so on). Starts 0 to 8
    // cover each offset within an 8-byte word, so code that treats head, words and tail apart is
    // tried with many combinations of them.
    for (std::size_t len = 0; len + start <= data.size(); len += (len < 64 ? 1 : 97)) {
      const auto part = std::span(data).subspan(start, len);
      ASSERT_EQ(crc32(part), zlib_crc32(part)) << "start " << start << " length " << len;
    }
  }
}

TEST(Crc32, ContinuesAnEarlierResultAndKnowsTheCheckValue) {
  const std::string text = "123456789";
  const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  EXPECT_EQ(crc32(bytes), 0xCBF43926u);
  // The first four digits, then the other five with that result as seed, must give the same value
  // as all nine at once.
  EXPECT_EQ(crc32(bytes.subspan(4), crc32(bytes.first(4))), 0xCBF43926u);
  EXPECT_EQ(crc32({}), 0u);
}

TEST(Fnv1a, KnownValues) {
  auto fnv = [](std::string_view t) {
    return fnv1a32(std::span(reinterpret_cast<const std::uint8_t*>(t.data()), t.size()));
  };
  // No input leaves the FNV-1a starting value unchanged.
  EXPECT_EQ(fnv(""), 0x811C9DC5u);
  EXPECT_EQ(fnv("a"), 0xE40C292Cu);
  EXPECT_EQ(fnv("foobar"), 0xBF9CF968u);
}

TEST(LfsbHeader, ReturnsEveryFieldOfAWrittenBlob) {
  BlobDesc spec = minimal_blob_spec();
  // The expected show_id below is the FNV-1a hash of this text, the same value the known-values
  // test has for "foobar".
  spec.project_id = "foobar";
  spec.duration_ms = 123456;
  spec.pixel_count = 4096;
  spec.flags = 3;
  spec.fps_hint = 100;
  spec.device_slot = 7;
  spec.min_column_rate_hz = 400;
  spec.clips = {engine::testing::solid_clip(0, 999, 0xFF), engine::testing::solid_clip(999, 1500, 0xFF)};
  const Blob blob = write_blob(spec);

  const auto h = parse_lfsb_header(blob, true);
  ASSERT_TRUE(h) << h.error().text();
  EXPECT_EQ(h->version, 1);
  EXPECT_EQ(h->header_size, 64);
  EXPECT_EQ(h->total_size, blob.size());
  EXPECT_EQ(h->crc32, lfsb_crc32(blob));
  EXPECT_EQ(h->show_id, 0xBF9CF968u);
  EXPECT_EQ(h->duration_ms, 123456u);
  EXPECT_EQ(h->pixel_count, 4096);
  EXPECT_EQ(h->layer_count, 1);
  EXPECT_EQ(h->clip_count, 2u);
  EXPECT_EQ(h->flags, 3);
  EXPECT_EQ(h->section_table_offset, 64u);
  EXPECT_EQ(h->fps_hint, 100);
  EXPECT_EQ(h->device_slot, 7);
  // Compared with the blob's own field at 48, so this covers how the parser reads it, not how the
  // writer worked it out.
  EXPECT_EQ(h->max_clip_len_ms, engine::testing::get32(blob, 48));
  EXPECT_EQ(h->min_column_rate_hz, 400);
  const auto table = table_of(blob);
  // The counts must match before the loop indexes both lists.
  ASSERT_EQ(h->sections.size(), table.size());
  for (std::size_t i = 0; i < table.size(); ++i) {
    EXPECT_EQ(h->sections[i].type, table[i].type);
    EXPECT_EQ(h->sections[i].offset, engine::testing::get32(blob, table[i].at + 4));
    EXPECT_EQ(h->sections[i].length, engine::testing::get32(blob, table[i].at + 8));
  }

  // The build id is FNV-1a over the blob with crc32 and build_id zero, the CRC over the blob
  // with crc32 zero: the order in which a blob is written.
  Blob zeroed = blob;
  put_le32(zeroed, 12, 0);
  put_le32(zeroed, 20, 0);
  EXPECT_EQ(h->build_id, fnv1a32(zeroed));
  // The build id goes back in because the CRC covers it; the CRC field itself stays zero.
  put_le32(zeroed, 20, h->build_id);
  EXPECT_EQ(h->crc32, zlib_crc32(zeroed));
}

// The error text a case expects, from the blob before and after its edit; "" for success.
using Expect = std::function<std::string(const Blob& original, const Blob& edited)>;

// The empty string is what EdgeCases takes as success.
Expect ok() {
  return [](const Blob&, const Blob&) { return std::string(); };
}
Expect text(std::string t) {
  return [t](const Blob&, const Blob&) { return t; };
}
Expect size_mismatch() {
  return [](const Blob&, const Blob& edited) {
    // Reads the size field after the edit, so the same expectation serves a blob that grew and one
    // whose field was changed.
    const std::uint32_t stored = engine::testing::get32(edited, 8);
    return "total_size " + std::to_string(stored) + " does not match file length " +
           std::to_string(edited.size());
  };
}
// `stored` is fixed when the case is made, while the computed half comes from the edited blob when
// the case runs. The text is 48 characters long, so 64 bytes hold it.
Expect crc_mismatch(std::uint32_t stored) {
  return [stored](const Blob&, const Blob& edited) {
    char t[64];
    std::snprintf(t, sizeof t, "crc mismatch: header %08x, computed %08x", stored, lfsb_crc32(edited));
    return std::string(t);
  };
}

// `reseal` is false where the CRC is itself the subject, or where a size check has to refuse the
// blob before any CRC matters, as with an empty one that has no field to store it in.
struct HeaderCase {
  const char* what;
  std::function<void(Blob&, const Blob&)> edit;  // applied to a minimal blob
  bool reseal;                                   // store a fresh CRC after the edit
  bool check_crc;
  Expect expected;
};

// Built once, on the first call. Two of the edits rest on arithmetic: size / 12 entries placed
// after a 64-byte header always reach past the end, and a clip_count of 0x08000000 times 32 bytes
// is exactly 2^32, which is 0 in 32 bits and would pass a length check done in that width.
const std::vector<HeaderCase>& header_cases() {
  static const std::vector<HeaderCase> cases = {
      {"63 bytes", [](Blob& b, const Blob&) { b.resize(63); }, false, true,
       text("file too small (63 bytes)")},
      {"empty input", [](Blob& b, const Blob&) { b.clear(); }, false, true, text("file too small (0 bytes)")},
      {"bad magic", [](Blob& b, const Blob&) { b[3] = 'C'; }, true, true, text("bad magic")},
      {"version 2", [](Blob& b, const Blob&) { put_le16(b, 4, 2); }, true, true,
       text("unsupported version 2")},
      {"header_size 80", [](Blob& b, const Blob&) { put_le16(b, 6, 80); }, true, true,
       text("bad header_size 80")},
      {"a byte too many", [](Blob& b, const Blob&) { b.push_back(0); }, false, true, size_mismatch()},
      {"total_size short by 4",
       [](Blob& b, const Blob&) { put_le32(b, 8, static_cast<std::uint32_t>(b.size() - 4)); }, true, true,
       size_mismatch()},
      {"crc wrong, checked", [](Blob& b, const Blob&) { put_le32(b, 12, 0xDEADBEEF); }, false, true,
       crc_mismatch(0xDEADBEEF)},
      {"crc wrong, not checked", [](Blob& b, const Blob&) { put_le32(b, 12, 0xDEADBEEF); }, false, false,
       ok()},
      {"changed byte with consistent crc keeps its stale build id", [](Blob& b, const Blob&) { b[24] ^= 1; },
       true, true, ok()},
      {"pixel_count 0", [](Blob& b, const Blob&) { put_le16(b, 28, 0); }, true, true,
       text("invalid header field pixel_count")},
      {"pixel_count 4097", [](Blob& b, const Blob&) { put_le16(b, 28, 4097); }, true, true,
       text("invalid header field pixel_count")},
      {"pixel_count 4096", [](Blob& b, const Blob&) { put_le16(b, 28, 4096); }, true, true, ok()},
      {"layer_count 0", [](Blob& b, const Blob&) { put_le16(b, 30, 0); }, true, true,
       text("invalid header field layer_count")},
      {"layer_count 65", [](Blob& b, const Blob&) { put_le16(b, 30, 65); }, true, true,
       text("invalid header field layer_count")},
      {"pixel_count checked before layer_count",
       [](Blob& b, const Blob&) {
         // Both fields are invalid, so the error text shows which one is looked at first.
         put_le16(b, 28, 0);
         put_le16(b, 30, 0);
       },
       true, true, text("invalid header field pixel_count")},
      {"table offset 60", [](Blob& b, const Blob&) { put_le32(b, 40, 60); }, true, true,
       text("section table out of bounds")},
      {"table offset 66", [](Blob& b, const Blob&) { put_le32(b, 40, 66); }, true, true,
       text("section table out of bounds")},
      {"table past the end",
       [](Blob& b, const Blob&) { put_le16(b, 36, static_cast<std::uint16_t>(b.size() / 12)); }, true, true,
       text("section table out of bounds")},
      {"misaligned section",
       [](Blob& b, const Blob&) {
         const std::size_t e = (entry_of(b, 3));
         put_le32(b, e + 4, engine::testing::get16(b, e + 4) + 2u);
       },
       true, true, text("section 3 out of bounds or misaligned")},
      {"section inside the header", [](Blob& b, const Blob&) { put_le32(b, (entry_of(b, 4)) + 4, 60); }, true,
       true, text("section 4 out of bounds or misaligned")},
      {"type 42 beyond the end",
       [](Blob& b, const Blob&) {
         // An unknown type is still held to the bounds: this section starts exactly at the end of
         // the blob and claims 4 bytes more.
         const std::size_t e = (entry_of(b, 9));
         put_le16(b, e, 42);
         put_le32(b, e + 4, static_cast<std::uint32_t>(b.size()));
         put_le32(b, e + 8, 4);
       },
       true, true, text("section 42 out of bounds or misaligned")},
      {"offset plus length wraps 32 bits",
       [](Blob& b, const Blob&) {
         // 0xFFFFFFFC plus 8 is 4 in 32 bits, which would look like an end inside the blob; the
         // sum has to be compared without wrapping.
         const std::size_t e = (entry_of(b, 9));
         put_le32(b, e + 4, 0xFFFFFFFC);
         put_le32(b, e + 8, 8);
       },
       true, true, text("section 9 out of bounds or misaligned")},
      {"empty table",
       [](Blob& b, const Blob&) {
         // Only the header is left. total_size must follow, or the size check would answer first.
         // The table offset of 64 now equals the end, which is accepted for zero entries, so the
         // first missing section is what gets reported.
         b.resize(64);
         put_le32(b, 8, 64);
         put_le16(b, 36, 0);
       },
       true, true, text("required section 1 missing")},
      {"PATTERNS missing", [](Blob& b, const Blob&) { put_le16(b, (entry_of(b, 5)), 11); }, true, true,
       text("required section 5 missing")},
      {"MASTER missing", [](Blob& b, const Blob&) { put_le16(b, (entry_of(b, 8)), 12); }, true, true,
       text("required section 8 missing")},
      {"CLIPS shorter than clip_count records", [](Blob& b, const Blob&) { put_le32(b, 32, 2); }, true, true,
       text("section 2 out of bounds or misaligned")},
      {"clip_count whose 32-fold wraps 32 bits", [](Blob& b, const Blob&) { put_le32(b, 32, 0x08000000); },
       true, true, text("section 2 out of bounds or misaligned")},
      {"LAYERS shorter than layer_count records", [](Blob& b, const Blob&) { put_le16(b, 30, 2); }, true,
       true, text("section 1 out of bounds or misaligned")},
      {"MASTER of 4 bytes", [](Blob& b, const Blob&) { put_le32(b, (entry_of(b, 8)) + 8, 4); }, true, true,
       text("section 8 out of bounds or misaligned")},
      {"CLIPS length checked before LAYERS",
       [](Blob& b, const Blob&) {
         // Both sections now hold one record where two are stated; the error names section 2, so
         // CLIPS is measured before LAYERS.
         put_le32(b, 32, 2);
         put_le16(b, 30, 2);
       },
       true, true, text("section 2 out of bounds or misaligned")},
      {"a section twice: the first, long enough, counts",
       [](Blob& b, const Blob&) {
         // The META entry becomes a second, empty CLIPS entry.
         const std::size_t e = (entry_of(b, 9));
         // With length 0 this entry would be too short for one clip if it were the one that
         // counted, so acceptance proves the first is used.
         put_le16(b, e, 2);
         put_le32(b, e + 8, 0);
       },
       true, true, ok()},
      {"a section twice: the first, too short, counts",
       [](Blob& b, const Blob&) {
         // META (long enough) becomes a second CLIPS entry; the first one is cut to 0 bytes.
         put_le16(b, (entry_of(b, 9)), 2);
         // The reverse of the case before: a later entry that is long enough must not make up for
         // a first one that is too short.
         put_le32(b, (entry_of(b, 2)) + 8, 0);
       },
       true, true, text("section 2 out of bounds or misaligned")},
      {"unknown type in bounds is accepted", [](Blob& b, const Blob&) { put_le16(b, (entry_of(b, 9)), 42); },
       true, true, ok()},
  };
  return cases;
}

TEST(LfsbHeader, EdgeCases) {
  const Blob original = write_blob(minimal_blob_spec());
  for (const HeaderCase& c : header_cases()) {
    SCOPED_TRACE(c.what);
    // Each case edits its own copy, so no edit carries over to the next.
    Blob blob = original;
    c.edit(blob, original);
    if (c.reseal) reseal_crc(blob);
    // Worked out after the edit and the reseal, because some texts quote values from the final
    // blob.
    const std::string expected = c.expected(original, blob);
    const auto h = parse_lfsb_header(blob, c.check_crc);
    if (expected.empty()) {
      EXPECT_TRUE(h) << h.error().text();
    } else {
      // A blob that is wrongly accepted ends the whole test here, as there is no error to read; a
      // wrong text only marks its case and the loop goes on.
      ASSERT_FALSE(h);
      EXPECT_EQ(h.error().text(), expected);
    }
  }
}

TEST(LfsbHeader, ErrorsCarryTheirValues) {
  Blob blob = write_blob(minimal_blob_spec());
  // A stored value of 1 needs seven leading zeros in the text, which shows that the number is
  // padded to eight digits.
  put_le32(blob, 12, 0x00000001);
  const auto h = parse_lfsb_header(blob, true);
  ASSERT_FALSE(h);
  ASSERT_TRUE(h.error().is<LfsbError::CrcMismatch>());
  // std::get throws if the error holds another kind, so the kind is asserted first.
  const auto& e = std::get<LfsbError::CrcMismatch>(h.error().detail);
  EXPECT_EQ(e.stored, 1u);
  EXPECT_EQ(e.computed, lfsb_crc32(blob));
  // Leading zeros in both hexadecimal numbers.
  EXPECT_EQ(h.error().text().substr(0, 30), "crc mismatch: header 00000001,");
}

}  // namespace
}  // namespace bundle
