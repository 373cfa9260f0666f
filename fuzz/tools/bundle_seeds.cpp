// Seeds of the show-bundle fuzz targets: LFSB render-blob headers and .lfshow archives, each
// checked to read (or to be refused) the way it was made to.
#include <span>
#include <string>

#include "bundle/lfsb.hpp"
#include "bundle/show_bundle.hpp"
#include "bundle/testing/bundle_builder.hpp"
#include "bundle/testing/raw_zip.hpp"
#include "engine/testing/blob_writer.hpp"
#include "fuzz/tools/seeds.hpp"

namespace fuzz_seeds {

namespace {

// valid is the verdict the parser must give; checked() tests it and then drops it, so only name
// and bytes reach the corpus.
struct Made {
  std::string name;
  Bytes bytes;
  bool valid;  // accepted by its parser
};

std::vector<Made> made_lfsb_seeds() {
  engine::testing::BlobDesc spec;
  spec.pixel_count = 36;
  spec.clips = {engine::testing::solid_clip(0, 1000, 0xFF8000),
                engine::testing::solid_clip(1000, 2000, 0x0080FF)};
  const Bytes good = engine::testing::write_blob(spec);
  Bytes extra = good;
  extra.push_back(0);
  Bytes bad_crc = good;
  // XOR with 0xFF changes the byte whatever it holds, and the blob is not sealed again afterwards.
  bad_crc[12] ^= 0xFF;
  Bytes short_header(good.begin(), good.begin() + 63);
  Bytes twice = good;
  // The entry is edited before the blob is sealed, so the checksum covers the changed section
  // table and the repeated section itself is what the reader judges.
  engine::testing::put16(twice, *engine::testing::section_entry(twice, 9), 2);  // META as a second CLIPS
  engine::testing::seal_blob(twice);
  return {{"valid.lfsb", good, true},
          {"byte_too_many.lfsb", extra, false},
          {"bad_crc.lfsb", bad_crc, false},
          {"short_header.lfsb", short_header, false},
          {"clips_twice.lfsb", twice, true}};
}

std::vector<Made> made_bundle_seeds() {
  using bundle::testing::ShowFixture;
  const std::string manifest = R"({"devices": [{"file": "devices/a.lfsb"}]})";
  const auto manifest_bytes =
      std::span(reinterpret_cast<const std::uint8_t*>(manifest.data()), manifest.size());
  bundle::testing::RawZipEntry bomb{"devices/a.lfsb", 8, 0, {}, 0, 10};
  // The entry keeps its stated size of 10 while its data inflates to 1 << 20 = 1,048,576 zeros.
  // The checksum comes from the same zeros, so it fits the data.
  const bundle::testing::Deflated zeros = bundle::testing::deflate_zeros(1 << 20);
  bomb.data = zeros.data;
  bomb.crc = zeros.crc;
  // In the array manifest the JSON text d\\b.lfsb decodes to d\b.lfsb, while the archive stores
  // d/b.lfsb; the bundle must still be accepted. The last seed is bare JSON with no archive around
  // it, so it must be refused.
  return {
      {"show.lfshow",
       ShowFixture()
           .device({.slot = 0, .name = "poi-l"})
           .device({.slot = 1, .name = "poi-r"})
           .audio({})
           .build(),
       true},
      {"empty_manifest.lfshow", bundle::testing::BundleBuilder().add_text("manifest.json", "{}").build(),
       true},
      {"array_manifest.lfshow",
       bundle::testing::BundleBuilder()
           .add_text("manifest.json",
                     R"(["lfshow", 1, "s", "n", 0, null, [[4, "", "", "", 0, "d\\b.lfsb", null]]])")
           .add("d/b.lfsb", bundle::testing::default_blob(4))
           .build(),
       true},
      {"sha_mismatch.lfshow", ShowFixture().device({.json = {{"sha256", R"("00")"}}}).build(), false},
      {"understated.lfshow",
       bundle::testing::write_raw_zip(
           {bundle::testing::deflated_entry("manifest.json", manifest_bytes), bomb}),
       false},
      {"manifest.json", Bytes(manifest.begin(), manifest.end()), false},
  };
}

// Fails on the first seed whose verdict differs from valid, in either direction, so a reader grown
// too lenient is caught like one grown too strict. accepts is a plain function pointer, so the
// lambdas passed in cannot capture.
Seeds checked(std::vector<Made> made, bool (*accepts)(const Bytes&)) {
  std::vector<Seed> out;
  for (Made& m : made) {
    if (accepts(m.bytes) != m.valid)
      return std::unexpected(m.name + (m.valid ? " is refused by its reader" : " is accepted by its reader"));
    out.push_back({std::move(m.name), std::move(m.bytes)});
  }
  return out;
}

}  // namespace

Seeds lfsb_seeds() {
  return checked(made_lfsb_seeds(),
                 [](const Bytes& b) { return bundle::parse_lfsb_header(b, true).has_value(); });
}

Seeds bundle_seeds() {
  return checked(made_bundle_seeds(), [](const Bytes& b) { return bundle::read_show_bundle(b).has_value(); });
}

}  // namespace fuzz_seeds
