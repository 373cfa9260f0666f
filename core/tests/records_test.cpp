// The written forms of the core's status records and the firmware manifest reader.
#include <gtest/gtest.h>

#include "core/firmware_manifest.hpp"
#include "core/network_records.hpp"
#include "records/record.hpp"

namespace core {
namespace {

// The texts are compared character by character, so key names, their order and the nulls for empty
// fields are all fixed here. Spelling differs between records (device_key_set, but netKeySet) and
// must stay so.
TEST(NetworkRecords, WrittenForms) {
  EXPECT_EQ(
      records::to_compact(DeviceKeyStatus{"02:00:00:00:00:01", KeyStatus::unknown, std::nullopt, std::nullopt,
                                          "firmware does not report security.net_key_set"}),
      R"({"mac":"02:00:00:00:00:01","status":"unknown","device_key_set":null,"controller_key":null,)"
      R"("detail":"firmware does not report security.net_key_set"})");
  EXPECT_EQ(records::to_compact(DeviceSecurityRow{"02:00:00:00:00:01", {}, {}, {}, {}, "timeout: no answer"}),
            R"({"mac":"02:00:00:00:00:01","board":null,"signedOta":null,"otaPubkey":null,"netKeySet":null,)"
            R"("error":"timeout: no answer"})");
  // An empty list is written as [] and not left out.
  EXPECT_EQ(records::to_compact(KeyRemovalResult{}), R"({"results":[],"keyForgotten":false})");
  // The two fields are written independently: keyForgotten can be true beside a prop that failed.
  EXPECT_EQ(records::to_compact(KeyRemovalResult{{{"02:00:00:00:00:01", false, "locked"}}, true}),
            R"({"results":[{"mac":"02:00:00:00:00:01","ok":false,"error":"locked"}],"keyForgotten":true})");
  EXPECT_EQ(records::to_compact(std::vector<KeyStatus>{KeyStatus::open, KeyStatus::match, KeyStatus::mismatch,
                                                       KeyStatus::unprotected, KeyStatus::locked}),
            R"(["open","match","mismatch","unprotected","locked"])");
}

// The version is required and the images are optional, but one bad image fails the whole manifest
// instead of being dropped. Unknown keys are skipped at both levels.
TEST(FirmwareManifest, ReaderAndRows) {
  struct Case {
    const char* name;
    const char* text;
    std::optional<std::size_t> images;  // none: the read fails
  };
  const Case cases[] = {
      {"no images", R"({"version":"1"})", 0},
      {"no version", R"({"images":[]})", std::nullopt},
      {"image without size", R"({"version":"1","images":[{"board":"b","file":"f","sha256":"00"}]})",
       std::nullopt},
      {"second image bad", R"({"version":"1","images":[{"board":"b","file":"f","sha256":"00","size":1},{}]})",
       std::nullopt},
      {"unknown keys skipped",
       R"({"version":"1","x":1,"images":[{"board":"b","file":"f","sha256":"00","size":1,"y":2}]})", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto manifest = records::read_text<FirmwareManifest>(c.text);
    // Once this holds, a manifest that was read implies an expected count, so c.images can be
    // dereferenced below.
    ASSERT_EQ(manifest.has_value(), c.images.has_value());
    if (manifest) {
      EXPECT_EQ(manifest->images.size(), *c.images);
    }
  }
  // With no env the row falls back to the board name, "poi". With no signature file it is
  // unsigned, even though the image enforces signatures.
  FirmwareImage image;
  image.board = "poi";
  image.env = std::nullopt;
  image.enforces_signature = true;
  EXPECT_EQ(records::to_compact(firmware_image_row(image)),
            R"({"board":"poi","env":"poi","size":0,"signed":false,"enforcesSignature":true})");
  image.env = "poi-s3";
  image.sig_file = "poi.sig";
  image.enforces_signature = false;
  // The reverse case: a given env wins over the board, and naming a signature file is enough for
  // signed to be true.
  EXPECT_EQ(firmware_image_row(image), (FirmwareImageRow{"poi", "poi-s3", 0, true, false}));
}

}  // namespace
}  // namespace core
