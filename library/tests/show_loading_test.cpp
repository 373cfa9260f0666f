/*
 * Tests how the bytes of a show archive become a loaded show or an error. Most cases build an
 * archive in memory with the fixture builders, alter a manifest member or a file, hand the bytes
 * to read_show_file, and compare the result, the error, or the warnings sent to the callback. The
 * build id repair and the profile loader are also called directly with parsed manifests, which
 * lets their edge cases be checked on their own. Many expected texts are compared word for word,
 * so rewording an error or a warning breaks these tests.
 */
#include "library/show_loading.hpp"

#include "base/hex.hpp"
#include "base/testing/child_memory.hpp"
#include "bundle/testing/bundle_builder.hpp"
#include "bundle/testing/raw_zip.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace library {
namespace {

using bundle::testing::BundleBuilder;
using bundle::testing::FixtureDevice;
using bundle::testing::json_string;
using bundle::testing::ShowFixture;
using Bytes = std::vector<std::uint8_t>;

// Runs an import that has to fail and hands back its error; warnings are dropped. If the import
// succeeds, the check is recorded as failed but does not stop the test, and a default LibraryError
// is returned so that the caller never reads an error that is not there.
LibraryError error_of(const Bytes& bytes) {
  auto show = read_show_file(bytes, [](std::string_view) {});
  EXPECT_FALSE(show);
  return show ? LibraryError{} : show.error();
}

TEST(ReadShowFile, ErrorTexts) {
  struct Case {
    std::string what;
    Bytes bytes;
    LibraryError::Code code;
    std::string message;  // the whole display text, or its start when it ends in "..."
  };
  const std::string text = "just some text";
  // Damage to the archive's structure or to the manifest's content gives invalid_show, while a
  // member whose stored bytes cannot be unpacked gives io. The raw zip entry claims deflate
  // (method 8), but its data is no valid deflate stream. In the broken JSON case the text is 9
  // characters long and ends too early, hence column 9.
  const std::vector<Case> cases = {
      {"a text file", Bytes(text.begin(), text.end()), LibraryError::Code::invalid_show,
       "invalid show: not a .lfshow (zip): ..."},
      {"no manifest", BundleBuilder().add_text("readme.txt", "hi").build(), LibraryError::Code::invalid_show,
       "invalid show: not a .lfshow: manifest.json missing"},
      {"manifest not JSON", BundleBuilder().add_text("manifest.json", "{\"name\": ").build(),
       LibraryError::Code::invalid_show, "invalid show: manifest.json: ... at line 1 column 9"},
      {"no devices", BundleBuilder().add_text("manifest.json", R"({"name": "x"})").build(),
       LibraryError::Code::invalid_show, "invalid show: the show has no device files"},
      {"reader refuses", ShowFixture().device({}).set("format", "\"zipfile\"").build(),
       LibraryError::Code::invalid_show, "invalid show: not a lfshow manifest (format = \"zipfile\")"},
      {"blob missing", ShowFixture().device({.json = {{"file", "\"devices/none.lfsb\""}}}).build(),
       LibraryError::Code::invalid_show, "invalid show: missing file in bundle: devices/none.lfsb"},
      {"damaged manifest data",
       bundle::testing::write_raw_zip(
           {{.name = "manifest.json", .method = 8, .data = {0xff, 0xff, 0xff}, .crc = 1, .size = 40}}),
       LibraryError::Code::io, "..."},
  };
  for (const Case& c : cases) {
    const LibraryError e = error_of(c.bytes);
    EXPECT_EQ(e.code, c.code) << c.what << ": " << e.message();
    // The dots stand for wording that comes from a lower layer and is not pinned here. The text
    // before them must start the message and the text after them must end it. A message of "..."
    // alone leaves both parts empty, so that case checks just the error code.
    if (const auto gap = c.message.find("..."); gap != std::string::npos) {
      EXPECT_TRUE(e.message().starts_with(c.message.substr(0, gap))) << c.what << ": " << e.message();
      EXPECT_TRUE(e.message().ends_with(c.message.substr(gap + 3))) << c.what << ": " << e.message();
    } else {
      EXPECT_EQ(e.message(), c.message) << c.what;
    }
  }
}

// An archive of 1,000 directory records that all point at one 4 MiB blob's data is refused before
// anything is inflated: the import's peak memory grows by less than the blob's stated size times
// four (it grew by 2 GiB when each name was read as a member of its own).
TEST(ReadShowFile, EntriesSharingStoredDataAreRefusedInBoundedMemory) {
  const Bytes bomb = bundle::testing::shared_data_bundle(1000, 4 * 1024 * 1024);
  const std::string text =
      "invalid show: not a .lfshow (zip): the data of member devices/0001.lfsb overlaps member "
      "devices/0000.lfsb";
  // The first clashing pair settles the refusal: member 0001 is reported against member 0000,
  // although 1,000 names share the same data.
  EXPECT_EQ(error_of(bomb).message(), text);

  // Baseline from a child that does nothing. The archive is built before both measurements, so its
  // own size is in both and cancels out in the subtraction.
  const long idle = base::testing::child_peak_rss([] { return true; });
  // The child must see the same refusal as above, otherwise its peak would describe some other
  // path through the import. A wrong outcome makes the callback return false, which the check on
  // reading below turns into a failure.
  const long reading = base::testing::child_peak_rss([&] {
    const auto show = read_show_file(bomb, [](std::string_view) {});
    return !show && show.error().message() == text;
  });
  ASSERT_GT(idle, 0);
  ASSERT_GT(reading, 0) << "the child's import did not fail as expected";
  const long growth = reading - idle;
  RecordProperty("peak_growth_bytes", std::to_string(growth));
  // The limit is four times the 4 MiB blob. The archive's stated sizes add up to 1,000 times 4
  // MiB, about 3.9 GiB, so inflating even a handful of the members separately would go past it.
  EXPECT_LT(growth, 16L * 1024 * 1024) << "peak grew by " << growth << " bytes";
}

TEST(ReadShowFile, LoadsMetaBundleAndProfiles) {
  // The devices are added with slot 1 first and slot 0 second, so that manifest order and slot
  // order differ and the checks below can tell them apart.
  const ShowFixture show = ShowFixture()
                               .device({.slot = 1, .json = {{"hand", "\"L\""}}})
                               .device({.slot = 0, .name = "staff"})
                               .set("markers", R"([{"t": 100, "label": "go"}])")
                               .set("profiles", R"({"poi-36": "profiles/poi-36.json", "skip": 5})");
  // The profile is stored with a blank after the colon, which lets the last check show that
  // profiles come back as compact JSON and not as the stored text.
  const Bytes bytes = show.builder().add_text("profiles/poi-36.json", R"({"pixels": 36})").build();
  std::vector<std::string> warnings;
  auto loaded = read_show_file(bytes, [&](std::string_view w) { warnings.emplace_back(w); });
  ASSERT_TRUE(loaded) << loaded.error().message();
  // The "skip" profile has a number where a path belongs. Such an entry is passed over silently,
  // unlike a path that leads to a missing or bad file.
  EXPECT_TRUE(warnings.empty());
  EXPECT_EQ(loaded->bundle.devices.size(), 2u);
  // Device 1 is the one with slot 1, which the fixture added first and therefore knows as blob 0.
  EXPECT_EQ(*loaded->bundle.devices.at(1).blob, show.blob(0));
  ASSERT_EQ(loaded->meta.markers.size(), 1u);
  EXPECT_EQ(loaded->meta.markers[0].label, "go");
  // The slot extras keep the manifest's order, 1 before 0, and a slot without hand or performer
  // still gets its row.
  EXPECT_EQ(loaded->meta.slotExtra,
            (std::vector<SlotExtra>{{1, "L", std::nullopt}, {0, std::nullopt, std::nullopt}}));
  EXPECT_EQ(loaded->meta.createdWith, "stagehand-tests 1");
  EXPECT_EQ(loaded->profiles, (BundleProfiles{{"poi-36", R"({"pixels":36})"}}));
}

TEST(ReadShowFile, OldCompilerBuildIdsLoadThroughTheRepair) {
  const Bytes blob = bundle::testing::default_blob(0);
  // The true id is read from the blob's header, so the cases can spell that id in odd ways and
  // still match the blob.
  const std::uint32_t build_id = bundle::parse_lfsb_header(blob, false)->build_id;
  struct Case {
    std::string what;
    bundle::testing::JsonOverrides device;
    bool loads;
  };
  // Blanks around the id and repeated 0x prefixes are removed, and a null pixel count is accepted
  // after the repair. A minus sign is not repaired, so the reader refuses it as before. "1 " does
  // become a number, but the repair does not override the comparison with the blob, and the show
  // is still refused.
  const std::vector<Case> cases = {
      {"build id with a blank after it",
       {{"buildId", json_string(base::hex_number(build_id, 8) + " ")}},
       true},
      {"build id with 0x and blanks",
       {{"buildId", json_string("  0x0x" + base::hex_number(build_id, 8) + "\t")}},
       true},
      {"pixel count null", {{"pixelCount", "null"}}, true},
      {"build id with a minus", {{"buildId", json_string("-" + base::hex_number(build_id, 8))}}, false},
      {"build id wrong after repair", {{"buildId", json_string("1 ")}}, false},
  };
  for (const Case& c : cases) {
    const Bytes bytes = ShowFixture().device({.blob = blob, .json = c.device}).build();
    // Proves that the case needs the repair. If the reader took the manifest as it is, a
    // successful load below would say nothing about the repair.
    EXPECT_FALSE(bundle::read_show_bundle(bytes)) << c.what << ": the reader alone must refuse it";
    auto loaded = read_show_file(bytes);
    EXPECT_EQ(loaded.has_value(), c.loads) << c.what << (loaded ? "" : ": " + loaded.error().message());
    if (loaded) {
      // The repair may touch the manifest only: the blob has to come back byte for byte, and the
      // entry has to carry the id as a number.
      EXPECT_EQ(*loaded->bundle.devices.at(0).blob, blob) << c.what;
      EXPECT_EQ(loaded->bundle.devices.at(0).entry.buildId, build_id) << c.what;
    } else {
      EXPECT_EQ(loaded.error().code, LibraryError::Code::invalid_show) << c.what;
    }
  }
  // Folders, audio and other members survive the rebuild.
  const Bytes with_audio =
      ShowFixture()
          .device({.blob = blob, .json = {{"buildId", json_string(base::hex_number(build_id, 8) + " ")}}})
          .audio({})
          .builder()
          .add("extra/", {})
          .build();
  // The blank after the build id sends this archive through the repair as well, so the audio
  // compared below has passed through the rebuilt archive.
  auto loaded = read_show_file(with_audio);
  ASSERT_TRUE(loaded) << loaded.error().message();
  ASSERT_TRUE(loaded->bundle.audio);
  EXPECT_EQ(*loaded->bundle.audio, bundle::testing::FixtureAudio{}.bytes);
}

TEST(NormalizeManifestBuildIds, Table) {
  struct Case {
    std::string manifest;
    std::optional<std::string> expected;  // compact JSON of the result; none: nothing changed
  };
  // Build ids are read as hexadecimal of up to 64 bits and cut to the low 32: 0x1A2B is 6699, and
  // 123456789 loses its leading 1 and becomes 0x23456789, which is 591751049. A 17-digit value
  // that exceeds 64 bits is left alone. A show id turns into a decimal string, so 0000002a gives
  // "42", but blanks around it are not trimmed. Entries that are not objects stay in place, and
  // devices that are not an array are not searched.
  const std::vector<Case> cases = {
      {R"({"devices": [{"buildId": " 0x1A2B "}]})", R"({"devices":[{"buildId":6699}]})"},
      {R"({"devices": [{"buildId": null, "pixelCount": null}]})",
       R"({"devices":[{"buildId":0,"pixelCount":0}]})"},
      {R"({"devices": [{"buildId": "-1A"}]})", std::nullopt},
      {R"({"devices": [{"buildId": "+"}]})", std::nullopt},
      {R"({"devices": [{"buildId": "1g"}]})", std::nullopt},
      {R"({"devices": [{"buildId": ""}]})", R"({"devices":[{"buildId":0}]})"},
      {R"({"devices": [{"buildId": "0x"}]})", R"({"devices":[{"buildId":0}]})"},
      {R"({"devices": [{"buildId": "+ff"}]})", R"({"devices":[{"buildId":255}]})"},
      {R"({"devices": [{"buildId": "123456789"}]})", R"({"devices":[{"buildId":591751049}]})"},
      {R"({"devices": [{"buildId": "ffffffffffffffff"}]})", R"({"devices":[{"buildId":4294967295}]})"},
      {R"({"devices": [{"buildId": "1ffffffffffffffff"}]})", std::nullopt},
      {R"({"devices": [{"buildId": 7, "pixelCount": 36}], "showId": "project"})", std::nullopt},
      {R"({"devices": [{"buildId": 7}, "x", 3], "showId": "0000002a"})",
       R"({"devices":[{"buildId":7},"x",3],"showId":"42"})"},
      {R"({"showId": "+000002A"})", R"({"showId":"42"})"},
      {R"({"showId": "0000002a "})", std::nullopt},
      {R"({"showId": 42, "devices": {"buildId": null}})", std::nullopt},
      {R"([{"buildId": null}])", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto result = normalize_manifest_build_ids(nlohmann::json::parse(c.manifest));
    // No result means that nothing had to change, which also covers values that could not be
    // repaired; the caller then goes on with the manifest it has.
    if (!c.expected) {
      EXPECT_FALSE(result) << c.manifest << " gave " << (result ? result->dump() : "");
    } else {
      ASSERT_TRUE(result) << c.manifest;
      EXPECT_EQ(records::dump_compact(*result), *c.expected) << c.manifest;
    }
  }
}

TEST(LoadBundleProfiles, BadProfilesAreLeftOutWithAWarning) {
  // The fixed characters around the filler number 9, so this file is one byte over the limit of
  // 65536 and the next one is exactly on it. In compact form the blank would go and this one would
  // fit as well; its refusal shows that the stored size is what counts.
  const std::string big = "{\"x\": \"" + std::string(65537 - 9, 'a') + "\"}";
  ASSERT_EQ(big.size(), 65537u);
  const std::string fits = "{\"x\": \"" + std::string(65536 - 9, 'a') + "\"}";
  // The path of "ok" begins with "./" while the archive member does not, so the lookup has to
  // treat both spellings as the same file.
  const ShowFixture show = ShowFixture().device({}).set(
      "profiles",
      R"({"big": "profiles/big.json", "fits": "profiles/fits.json", "list": "profiles/list.json",
          "gone": "profiles/gone.json", "broken": "profiles/broken.json", "ok": "./profiles/ok.json"})");
  const Bytes bytes = show.builder()
                          .add_text("profiles/big.json", big)
                          .add_text("profiles/fits.json", fits)
                          .add_text("profiles/list.json", "[1]")
                          .add_text("profiles/broken.json", "{\n\"a\" 1}")
                          .add_text("profiles/ok.json", R"({"ok": true})")
                          .build();
  std::vector<std::string> warnings;
  auto loaded = read_show_file(bytes, [&](std::string_view w) { warnings.emplace_back(w); });
  // A bad or missing profile never fails the import, whereas a missing device blob does.
  ASSERT_TRUE(loaded) << loaded.error().message();
  std::vector<std::string> ids;
  for (const auto& [id, doc] : loaded->profiles) ids.push_back(id);
  EXPECT_EQ(ids, (std::vector<std::string>{"fits", "ok"}));
  // Sorted so that the checks by index do not depend on the order in which the loader reports.
  std::sort(warnings.begin(), warnings.end());
  ASSERT_EQ(warnings.size(), 4u);
  EXPECT_EQ(warnings[0], "bundle profile big (profiles/big.json): 65537 bytes");
  EXPECT_TRUE(warnings[1].starts_with("bundle profile broken (profiles/broken.json): ")) << warnings[1];
  // The position counts from one: on the second line, "a" with its quotes takes columns 1 to 3,
  // the blank is column 4, and the unexpected 1 is column 5.
  EXPECT_TRUE(warnings[1].ends_with(" at line 2 column 5")) << warnings[1];
  EXPECT_EQ(warnings[2],
            "bundle profile gone (profiles/gone.json): missing file in bundle: profiles/gone.json");
  EXPECT_EQ(warnings[3], "bundle profile list (profiles/list.json): not a JSON object");

  // No profiles object, or a manifest that is no object: nothing, no warning.
  EXPECT_TRUE(
      load_bundle_profiles(bytes, nlohmann::json::parse(R"({"profiles": ["a"]})"), [&](std::string_view) {
        // Being called at all is the failure here, since the empty result alone would not reveal a
        // stray warning.
        ADD_FAILURE();
      }).empty());
  EXPECT_TRUE(load_bundle_profiles(bytes, nlohmann::json::array()).empty());
}

TEST(ReadShowFile, DurationOfTheLongestBlob) {
  const ShowFixture show = ShowFixture().device({.slot = 0}).device({.slot = 1, .name = "b"});
  auto loaded = read_show_file(show.build());
  ASSERT_TRUE(loaded);
  EXPECT_EQ(max_blob_duration(loaded->bundle), 10000u);
  // A bundle without devices has no longest blob and gives 0 instead of an error.
  EXPECT_EQ(max_blob_duration(bundle::ShowBundle{}), 0u);
}

}  // namespace
}  // namespace library
