// Writes the fuzz targets' seed corpora when STAGEHAND_WRITE_FUZZ_SEEDS is set (to the folder
// holding the corpus folders, normally fuzz/corpus); otherwise checks that the seeds still say
// what they were made to say.
#include "bundle/show_bundle.hpp"
#include "bundle/testing/bundle_builder.hpp"
#include "bundle/testing/raw_zip.hpp"
#include "engine/testing/blob_writer.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace bundle {
namespace {

using Bytes = std::vector<std::uint8_t>;

struct Seed {
  std::string name;
  Bytes bytes;
  bool valid;  // accepted by its parser
};

// One blob and four edits of it. Apart from the repeated section, each edit breaks a single rule,
// so each refused seed stands for its own check.
std::vector<Seed> lfsb_seeds() {
  engine::testing::BlobSpec spec;
  spec.pixel_count = 36;
  spec.clips = {engine::testing::solid_clip(0, 1000, 0xFF8000),
                engine::testing::solid_clip(1000, 2000, 0x0080FF)};
  const Bytes good = engine::testing::write_blob(spec);
  Bytes extra = good;
  extra.push_back(0);
  Bytes bad_crc = good;
  // Offset 12 holds the stored CRC; the data it covers is untouched, so only the comparison fails.
  bad_crc[12] ^= 0xFF;
  // One byte short of the 64-byte header.
  Bytes short_header(good.begin(), good.begin() + 63);
  Bytes twice = good;
  engine::testing::put16(twice, *engine::testing::section_entry(twice, 9), 2);  // META as a second CLIPS
  // Sealing comes after the edit, or the seed would fail on its checksum and never reach the
  // section checks. It is accepted because the first of two equal sections counts.
  engine::testing::seal_blob(twice);
  return {{"valid.lfsb", good, true},
          {"byte_too_many.lfsb", extra, false},
          {"bad_crc.lfsb", bad_crc, false},
          {"short_header.lfsb", short_header, false},
          {"clips_twice.lfsb", twice, true}};
}

std::vector<Seed> bundle_seeds() {
  using testing::ShowFixture;
  // Serves twice: as the manifest inside understated.lfshow, and bare as a seed that is not a zip
  // archive at all.
  const std::string manifest = R"({"devices": [{"file": "devices/a.lfsb"}]})";
  const auto manifest_bytes =
      std::span(reinterpret_cast<const std::uint8_t*>(manifest.data()), manifest.size());
  // States 10 bytes, while the data set below inflates to 1,048,576.
  testing::RawZipEntry bomb{"devices/a.lfsb", 8, 0, {}, 0, 10};
  const testing::Deflated zeros = testing::deflate_zeros(1 << 20);
  bomb.data = zeros.data;
  // The CRC is the true one of the inflated zeros, so the stated size is the only false value in
  // the entry.
  bomb.crc = zeros.crc;
  return {
      {"show.lfshow",
       ShowFixture()
           .device({.slot = 0, .name = "poi-l"})
           .device({.slot = 1, .name = "poi-r"})
           .audio({})
           .build(),
       true},
      {"empty_manifest.lfshow", testing::BundleBuilder().add_text("manifest.json", "{}").build(), true},
      {"array_manifest.lfshow",
       testing::BundleBuilder()
           .add_text("manifest.json",
                     R"(["lfshow", 1, "s", "n", 0, null, [[4, "", "", "", 0, "d\\b.lfsb", null]]])")
           .add("d/b.lfsb", testing::default_blob(4))
           .build(),
       true},
      {"sha_mismatch.lfshow", ShowFixture().device({.json = {{"sha256", R"("00")"}}}).build(), false},
      {"understated.lfshow",
       testing::write_raw_zip({testing::deflated_entry("manifest.json", manifest_bytes), bomb}), false},
      {"manifest.json", Bytes(manifest.begin(), manifest.end()), false},
  };
}

void write_or_check(const std::string& corpus, const std::vector<Seed>& seeds,
                    bool (*accepts)(const Bytes&)) {
  const char* out = std::getenv("STAGEHAND_WRITE_FUZZ_SEEDS");
  for (const Seed& s : seeds) {
    // The freshly built seed is checked in both modes. A wrong verdict is reported but does not
    // keep the seed from being written.
    EXPECT_EQ(accepts(s.bytes), s.valid) << s.name;
    if (out == nullptr) {
      // The committed seed still reads the way it was made to.
      std::ifstream in(std::filesystem::path(STAGEHAND_SOURCE_DIR) / "fuzz/corpus" / corpus / s.name,
                       std::ios::binary);
      // A missing file ends this function, so the later seeds of the same corpus are not checked
      // in that run.
      ASSERT_TRUE(in) << s.name;
      const Bytes committed((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      // Only the verdict on the committed file is compared, not its bytes, so a builder whose
      // output changes does not by itself fail the test.
      EXPECT_EQ(accepts(committed), s.valid) << s.name;
    } else {
      const std::filesystem::path dir = std::filesystem::path(out) / corpus;
      std::filesystem::create_directories(dir);
      // An existing seed of that name is replaced.
      std::ofstream(dir / s.name, std::ios::binary)
          .write(reinterpret_cast<const char*>(s.bytes.data()), static_cast<std::streamsize>(s.bytes.size()));
    }
  }
}

TEST(FuzzSeeds, Lfsb) {
  // The CRC check is on, which bad_crc.lfsb needs in order to be refused.
  write_or_check("lfsb", lfsb_seeds(), [](const Bytes& b) { return parse_lfsb_header(b, true).has_value(); });
}

TEST(FuzzSeeds, Bundle) {
  write_or_check("bundle", bundle_seeds(), [](const Bytes& b) { return read_show_bundle(b).has_value(); });
}

}  // namespace
}  // namespace bundle
