/*
 * Builds small archives in memory, reads them back with read_show_bundle and checks either the
 * resulting ShowBundle or the error. ShowFixture makes complete shows whose manifest keys a test
 * can override, BundleBuilder makes archives member by member, and write_raw_zip takes entries
 * whose header fields were altered by hand. error_text folds a result into one string, so a table
 * row can hold a success or a message in the same column. Several tests also fix which of two
 * faults is reported first, so the order of checks in the reader matters. The last test needs no
 * archive and fills a ShowBundle directly.
 */
#include "bundle/show_bundle.hpp"
#include "base/ascii.hpp"
#include "bundle/testing/bundle_builder.hpp"
#include "bundle/testing/raw_zip.hpp"
#include "engine/testing/blob_writer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

namespace bundle {
namespace {

using testing::BundleBuilder;
using testing::Compression;
using testing::default_blob;
using testing::FixtureAudio;
using testing::FixtureDevice;
using testing::json_string;
using testing::ShowFixture;

using Bytes = std::vector<std::uint8_t>;

// Used to show that hexadecimal text in a manifest is matched without regard to case.
std::string upper(std::string s) {
  return base::ascii_upper(s);
}

// A blob of `pixels` pixels for show `project`.
Bytes blob_of(std::uint16_t pixels, const std::string& project = std::string(testing::kFixtureProjectId)) {
  // Pixel count and project are the only inputs, so tests can make blobs that differ in just what
  // they compare.
  engine::testing::BlobDesc spec;
  spec.pixel_count = pixels;
  spec.project_id = project;
  spec.clips = {engine::testing::solid_clip(0, 1000, 0xFF0000)};
  return engine::testing::write_blob(spec);
}

// The success marker is in parentheses to keep it apart from the reader's messages. The bundle
// itself is dropped, so tests that look at its contents call read_show_bundle themselves.
std::string error_text(const Bytes& bundle) {
  const auto r = read_show_bundle(bundle);
  if (r) return "(success)";
  return r.error().text();
}

TEST(ShowBundle, ReadsEverySlotAndTheAudio) {
  // Another project id gives this blob a show number different from the default blob's, which the
  // bundle_show_id checks below depend on.
  const Bytes poi_r = blob_of(20, "other-project");
  const FixtureAudio audio{.member = "audio/0123456789abcdef.wav", .bytes = {'R', 'I', 'F', 'F', 1, 2, 3}};
  // Slot 3 is added before slot 1 on purpose: with file order and slot order the same, the
  // ordering checks would prove nothing.
  const ShowFixture show = ShowFixture()
                               .device({.slot = 3, .name = "staff"})
                               .device({.slot = 1, .name = "poi-r", .blob = poi_r})
                               .audio(audio)
                               .set("tempo", R"({"bpm": 128})");
  const auto r = read_show_bundle(show.build());
  ASSERT_TRUE(r) << r.error().text();

  // The manifest keeps file order; the devices are ordered by slot.
  ASSERT_EQ(r->manifest.devices.size(), 2u);
  EXPECT_EQ(r->manifest.devices[0].slot, 3u);
  EXPECT_EQ(r->manifest.tempo, R"({"bpm":128})");
  ASSERT_EQ(r->devices.size(), 2u);
  EXPECT_EQ(r->devices.begin()->first, 1u);

  const BundleDevice& slot1 = r->devices.at(1);
  EXPECT_EQ(*slot1.blob, poi_r);
  // Slot 1 was added second, so its manifest entry is at index 1.
  EXPECT_EQ(slot1.entry, r->manifest.devices[1]);
  EXPECT_EQ(slot1.sha256, sha256_hex(poi_r));
  EXPECT_EQ(slot1.header, *parse_lfsb_header(poi_r, true));
  // The fixture numbers its blobs in the order they were added, so blob 0 belongs to slot 3.
  EXPECT_EQ(*r->devices.at(3).blob, show.blob(0));

  ASSERT_TRUE(r->audio);
  EXPECT_EQ(*r->audio, audio.bytes);
  // The lowest slot's blob gives the show's number, whatever the order in the file.
  EXPECT_EQ(bundle_show_id(*r), slot1.header.show_id);
  // Guards the check above: if both blobs had the same show number, taking it from the wrong slot
  // would pass unnoticed.
  EXPECT_NE(bundle_show_id(*r), r->devices.at(3).header.show_id);
  EXPECT_EQ(bundle_audio_extension(*r), "wav");
}

TEST(ShowBundle, EmptyManifestIsAValidBundleWithoutDevices) {
  const auto r = read_show_bundle(BundleBuilder().add_text("manifest.json", "{}").build());
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_TRUE(r->devices.empty());
  EXPECT_FALSE(r->audio);
  EXPECT_EQ(r->manifest.format, "lfshow");
  // With no device blob to ask, the number comes from the manifest's showId. That is empty here,
  // and this value is the FNV-1a hash of empty text; below, eight hex digits are read as a number
  // instead.
  EXPECT_EQ(bundle_show_id(*r), 0x811c9dc5u);
  EXPECT_FALSE(bundle_audio_extension(*r));

  const auto named =
      read_show_bundle(BundleBuilder().add_text("manifest.json", R"({"showId": "00c0ffee"})").build());
  ASSERT_TRUE(named);
  EXPECT_EQ(bundle_show_id(*named), 0x00c0ffeeu);
}

TEST(ShowBundle, ManifestRefusals) {
  // The format must match exactly, with no trimming or case folding. Version 0 is refused although
  // a missing version is fine, because a missing one defaults to 1.
  const struct {
    const char* manifest;
    const char* text;  // the whole error text, or its start for JSON errors
  } cases[] = {
      {R"({"format": "LFShow"})", R"(not a lfshow manifest (format = "LFShow"))"},
      {R"({"format": " lfshow"})", R"(not a lfshow manifest (format = " lfshow"))"},
      {R"({"format": "a\"b"})", R"(not a lfshow manifest (format = "a\"b"))"},
      {R"({"version": 2})", "unsupported manifest version 2"},
      {R"({"version": 0})", "unsupported manifest version 0"},
      {R"({"version": "1"})", "manifest.json: invalid type: string \"1\", expected u32 at line 1 column 15"},
      {"\xEF\xBB\xBF{}", "manifest.json: "},
      {R"({"devices": [{"buildId": "0X0000002a"}]})",
       "manifest.json: invalid buildId \"0X0000002a\" at line 1"},
      {"not json", "manifest.json: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.manifest);
    const auto r = read_show_bundle(BundleBuilder().add_text("manifest.json", c.manifest).build());
    ASSERT_FALSE(r);
    // JSON errors go on with a position or parser wording, so only the start is compared.
    EXPECT_TRUE(r.error().text().starts_with(c.text)) << r.error().text();
  }
  // A type error is a JSON error, with its position.
  const auto r =
      read_show_bundle(BundleBuilder().add_text("manifest.json", "{\n \"version\": \"1\"}").build());
  ASSERT_TRUE(r.error().is<BundleError::ManifestJson>());
  // The version stands on the second line of this text, so the position must survive the step from
  // parser error to bundle error.
  EXPECT_EQ(r.error().as<BundleError::ManifestJson>().line, 2u);
}

TEST(ShowBundle, Sha256Comparison) {
  const Bytes blob = default_blob();
  const std::string hex = sha256_hex(blob);
  ASSERT_EQ(hex.size(), 64u);
  // Hash text is compared without regard to case but otherwise exactly: a space, a prefix or a
  // missing digit makes it a mismatch, not a format error. Only the empty text turns the
  // comparison off.
  const struct {
    std::string sha;
    bool ok;
  } cases[] = {
      {hex, true},
      {upper(hex), true},
      {"", true},  // not compared
      {" " + hex, false},
      {hex + " ", false},
      {"sha256:" + hex, false},
      {hex.substr(0, 63), false},
      {std::string(64, '0'), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sha);
    // A device given no blob gets the default one, which is why the hash of default_blob() fits
    // it.
    const Bytes bundle =
        ShowFixture().device({.name = "poi", .json = {{"sha256", json_string(c.sha)}}}).build();
    if (c.ok) {
      EXPECT_EQ(error_text(bundle), "(success)");
    } else {
      // The message repeats the manifest's text as written, stray spaces included, next to the
      // computed hash.
      EXPECT_EQ(error_text(bundle),
                "sha256 mismatch for devices/00-poi.lfsb: manifest " + c.sha + ", actual " + hex);
    }
  }
}

TEST(ShowBundle, BuildIdAndPixelCountChecks) {
  const Bytes blob = blob_of(20);
  const std::uint32_t build_id = parse_lfsb_header(blob, true)->build_id;
  // Eight digits and the terminating null. The zero padding matters: a shorter text would be read
  // as decimal, not hexadecimal.
  char hex[9];
  std::snprintf(hex, sizeof hex, "%08x", build_id);
  // Zero and null both mean that the manifest makes no statement, so nothing is compared. The
  // mismatch row flips the lowest bit of the real id, which is sure to give a different number,
  // and the message prints both ids in decimal whatever form the manifest used.
  const struct {
    const char* key;
    std::string json;
    std::string text;
  } cases[] = {
      {"buildId", json_string(hex), "(success)"},
      {"buildId", json_string(upper(hex)), "(success)"},
      {"buildId", json_string(std::string("0x") + hex), "(success)"},
      {"buildId", std::to_string(build_id), "(success)"},
      {"buildId", "null", "(success)"},
      {"buildId", R"("00000000")", "(success)"},
      {"buildId", "0", "(success)"},
      {"buildId", std::to_string(build_id ^ 1),
       "devices/00-poi-l.lfsb: manifest buildId " + std::to_string(build_id ^ 1) + " != LFSB " +
           std::to_string(build_id)},
      {"pixelCount", "21", "devices/00-poi-l.lfsb: manifest pixelCount 21 != LFSB 20"},
      {"pixelCount", "0", "(success)"},
      {"pixelCount", "20", "(success)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " " + c.json);
    // The json pairs replace keys of the device's manifest entry and leave the blob alone; a pair
    // without a value, as in the last check, removes the key.
    const Bytes bundle =
        ShowFixture().device({.name = "poi-l", .blob = blob, .json = {{c.key, c.json}}}).build();
    EXPECT_EQ(error_text(bundle), c.text);
  }
  // No pixelCount key at all: not compared either.
  EXPECT_EQ(error_text(ShowFixture()
                           .device({.name = "poi-l", .blob = blob, .json = {{"pixelCount", std::nullopt}}})
                           .build()),
            "(success)");
}

TEST(ShowBundle, InvalidBlobNamesTheMemberAsTheManifestWroteIt) {
  Bytes blob = default_blob();
  blob[30] ^= 0x01;  // layer_count changes, the CRC no longer matches
  // An empty sha256 turns off the hash comparison, so the blob's own CRC check is the one that
  // fails. The manifest path starts with "./" while the stored member does not, which makes it
  // visible which spelling the message uses.
  const Bytes bundle = ShowFixture()
                           .device({.blob = blob,
                                    .member = "devices/a.lfsb",
                                    .json = {{"file", R"("./devices/a.lfsb")"}, {"sha256", R"("")"}}})
                           .build();
  const auto r = read_show_bundle(bundle);
  ASSERT_FALSE(r);
  ASSERT_TRUE(r.error().is<BundleError::InvalidBlob>());
  // The bundle error wraps the blob error whole, so a caller can still tell which check of the
  // blob failed.
  EXPECT_TRUE(r.error().as<BundleError::InvalidBlob>().error.is<LfsbError::CrcMismatch>());
  EXPECT_TRUE(r.error().text().starts_with("invalid LFSB ./devices/a.lfsb: crc mismatch: header "))
      << r.error().text();
}

TEST(ShowBundle, SlotTwiceFailsWhenTheSecondHasPassedItsOwnChecks) {
  // Both devices are sound on their own, so the repeated slot is the only fault left to report.
  const Bytes twice = ShowFixture().device({.slot = 3, .name = "a"}).device({.slot = 3, .name = "b"}).build();
  EXPECT_EQ(error_text(twice), "duplicate device slot 3");

  // The second entry's own fault comes first.
  const Bytes second_bad = ShowFixture()
                               .device({.slot = 3, .name = "a"})
                               .device({.slot = 3, .name = "b", .json = {{"pixelCount", "99"}}})
                               .build();
  // The default blob has 36 pixels. A duplicate check made before the entry's own checks would
  // hide this message.
  EXPECT_EQ(error_text(second_bad), "devices/03-b.lfsb: manifest pixelCount 99 != LFSB 36");

  // Two slots may name the same member.
  const Bytes one_blob = default_blob(1);
  const Bytes shared = ShowFixture()
                           .device({.slot = 1, .blob = one_blob, .member = "devices/shared.lfsb"})
                           .device({.slot = 2, .blob = one_blob, .member = "devices/shared.lfsb"})
                           .build();
  const auto r = read_show_bundle(shared);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->devices.size(), 2u);
  // ... and share its one copy.
  EXPECT_EQ(r->devices.at(1).blob, r->devices.at(2).blob);
  EXPECT_EQ(*r->devices.at(2).blob, one_blob);
}

TEST(ShowBundle, MemberNames) {
  // The manifest's path is normalised in a fixed order: leading "./" parts are removed,
  // repeatedly, and then backslashes become slashes. So ".\devices\a.lfsb" turns into
  // "./devices/a.lfsb" too late to lose its prefix. Nothing else is tidied: case, a leading slash
  // and a double slash all count. The last row has an explicit length of 16 to keep its null byte,
  // and must not be cut there, or it would find the member.
  const struct {
    std::string file;  // as the manifest writes it
    std::string text;
  } cases[] = {
      {"devices/a.lfsb", "(success)"},
      {"./devices/a.lfsb", "(success)"},
      {"././devices/a.lfsb", "(success)"},
      {"devices\\a.lfsb", "(success)"},
      {".\\devices\\a.lfsb", "missing file in bundle: ./devices/a.lfsb"},  // "./" goes first
      {"/devices/a.lfsb", "missing file in bundle: /devices/a.lfsb"},
      {"Devices/a.lfsb", "missing file in bundle: Devices/a.lfsb"},
      {"devices//a.lfsb", "missing file in bundle: devices//a.lfsb"},
      {"", "missing file in bundle: "},
      {std::string("devices/a.lfsb\0x", 16), std::string("missing file in bundle: devices/a.lfsb\0x", 40)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const Bytes bundle =
        ShowFixture().device({.member = "devices/a.lfsb", .json = {{"file", json_string(c.file)}}}).build();
    EXPECT_EQ(error_text(bundle), c.text);
  }
  // A member stored under a backslash name is not found by the slash form it normalises to.
  const Bytes stored_with_backslash =
      ShowFixture()
          .device({.member = "devices\\a.lfsb", .json = {{"file", json_string("devices\\a.lfsb")}}})
          .build();
  // Only the manifest's side is normalised; names stored in the archive are matched as they are.
  EXPECT_EQ(error_text(stored_with_backslash), "missing file in bundle: devices/a.lfsb");
}

TEST(ShowBundle, Audio) {
  // Audio added below with only json overrides keeps the fixture's default member and bytes, so
  // this default object supplies the expected values.
  const FixtureAudio audio;
  // An empty file reads no member, even when none exists.
  const Bytes no_file = ShowFixture().device({}).set("audio", R"({"file": "", "sha256": "00"})").build();
  const auto r = read_show_bundle(no_file);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_FALSE(r->audio);

  const Bytes null_audio = ShowFixture().device({}).set("audio", "null").build();
  ASSERT_TRUE(read_show_bundle(null_audio));
  EXPECT_FALSE(read_show_bundle(null_audio)->audio);

  const Bytes missing = ShowFixture().device({}).set("audio", R"({"file": "audio/gone.mp3"})").build();
  EXPECT_EQ(error_text(missing), "missing file in bundle: audio/gone.mp3");

  // The hash has the right length and valid digits, so the comparison itself must be what fails.
  const Bytes wrong_hash =
      ShowFixture().device({}).audio({.json = {{"sha256", json_string(std::string(64, 'a'))}}}).build();
  EXPECT_EQ(error_text(wrong_hash), "sha256 mismatch for " + audio.member + ": manifest " +
                                        std::string(64, 'a') + ", actual " + sha256_hex(audio.bytes));

  // No device is added here: audio is read even when the show has no devices, and without a sha256
  // it is accepted unchecked.
  const Bytes unhashed = ShowFixture().audio({.json = {{"sha256", std::nullopt}}}).build();
  const auto u = read_show_bundle(unhashed);
  ASSERT_TRUE(u) << u.error().text();
  EXPECT_EQ(*u->audio, audio.bytes);
}

TEST(ShowBundle, ArchiveFaults) {
  const std::string text = "hello, not a zip";
  EXPECT_TRUE(error_text(Bytes(text.begin(), text.end())).starts_with("zip: "))
      << error_text(Bytes(text.begin(), text.end()));
  // The archive is sound but lacks the one required member, whose name is case-sensitive, as the
  // next check shows.
  EXPECT_EQ(error_text(BundleBuilder().add_text("show.json", "{}").build()),
            "missing file in bundle: manifest.json");
  EXPECT_EQ(error_text(BundleBuilder().add_text("MANIFEST.JSON", "{}").build()),
            "missing file in bundle: manifest.json");
  // Too short for an end-of-central-directory record (22 bytes): no archive at all, not an empty
  // one. 21 bytes of a real record's start, and nothing.
  Bytes empty_archive = {'P', 'K', 5, 6};  // an end-of-central-directory record of no entries
  // Growing the vector fills it with zeros, so the record states no entries and no directory. At
  // 22 bytes it is a complete, empty archive, and the fault moves from the archive to the missing
  // manifest.
  empty_archive.resize(22);
  EXPECT_EQ(error_text(Bytes(empty_archive.begin(), empty_archive.end() - 1)), "zip: Not a zip archive");
  EXPECT_EQ(error_text(Bytes()), "zip: Not a zip archive");
  EXPECT_EQ(error_text(empty_archive), "missing file in bundle: manifest.json");

  // A damaged byte inside a member's data, stored and deflated.
  for (const Compression c : {Compression::Stored, Compression::Deflate}) {
    const Bytes blob = default_blob();
    Bytes bundle = BundleBuilder()
                       .add_text("manifest.json", R"({"devices": [{"file": "devices/a.lfsb"}]})")
                       .add("devices/a.lfsb", blob, c)
                       .build();
    // The blob's data follows the second local header; damage a byte in its middle.
    const std::string name = "devices/a.lfsb";
    const auto at = std::search(bundle.begin(), bundle.end(), name.begin(), name.end());
    ASSERT_NE(at, bundle.end());
    // In a ZIP local header the name is followed by an optional extra field and then the data, so
    // stepping past the name reaches the member's bytes.
    const auto data_at = static_cast<std::size_t>(at - bundle.begin()) + name.size() + 24;
    // XOR with a nonzero mask is certain to change the byte, whatever it held.
    bundle[data_at] ^= 0x55;
    const auto r = read_show_bundle(bundle);
    ASSERT_FALSE(r);
    // The result must be an Io error and not InvalidBlob, so the archive's own integrity check has
    // to come before the blob is parsed.
    EXPECT_TRUE(r.error().is<BundleError::Io>()) << r.error().text();
    EXPECT_TRUE(r.error().text().starts_with("io: ")) << r.error().text();
  }
}

TEST(ShowBundle, OnlyStoredAndDeflatedUnencryptedMembers) {
  const std::string manifest = R"({"devices": [{"file": "devices/a.lfsb"}]})";
  const Bytes blob = default_blob();
  // The member is taken by value, so one deflated entry can serve as the base for several altered
  // copies.
  auto bundle_with = [&](testing::RawZipEntry member) {
    return testing::write_raw_zip(
        {testing::deflated_entry(
             "manifest.json",
             std::span(reinterpret_cast<const std::uint8_t*>(manifest.data()), manifest.size())),
         std::move(member)});
  };
  testing::RawZipEntry deflated = testing::deflated_entry("devices/a.lfsb", blob);
  // This control shows that the unaltered entry is read, so each refusal below comes from the one
  // field that was changed.
  ASSERT_EQ(error_text(bundle_with(deflated)), "(success)");

  testing::RawZipEntry bzip2 = deflated;
  // Only the label changes and the data is still deflated; the reader must refuse by the method
  // number without trying to decode.
  bzip2.method = 12;
  EXPECT_EQ(error_text(bundle_with(bzip2)),
            "zip: member devices/a.lfsb uses compression method 12; only stored and deflate are read");

  testing::RawZipEntry encrypted = deflated;
  // Bit 0 of the ZIP flags marks a member as encrypted. The bytes are not really encrypted, so the
  // flag alone must lead to the refusal.
  encrypted.flags = 1;
  EXPECT_TRUE(error_text(bundle_with(encrypted)).starts_with("zip: ")) << error_text(bundle_with(encrypted));
}

TEST(BundleAudioExtension, IsTheLowerCasedSuffixOfTheLastPathName) {
  // Both slash kinds separate names, and trailing separators are ignored. A dot counts only in the
  // last name and only after its first character, so ".wav" has no extension while ".a.wav" gives
  // "wav". A final dot gives an empty extension, which is not the same as none.
  const struct {
    const char* file;
    std::optional<std::string> ext;
  } cases[] = {
      {"audio/0123abcd.MP3", "mp3"},
      {"audio/track", std::nullopt},
      {"audio/.wav", std::nullopt},
      {"song.", ""},
      {"a.tar.GZ", "gz"},
      {"audio\\x.Flac", "flac"},
      {"audio/x.ogg/", "ogg"},
      {"audio/x.ogg//", "ogg"},
      {"audio/..", std::nullopt},
      {"..", std::nullopt},
      {"", std::nullopt},
      {"dir.d/track", std::nullopt},
      {".a.wav", "wav"},
  };
  for (const auto& c : cases) {
    ShowBundle b;
    // Only the manifest entry is set and the audio bytes stay absent, so the extension depends on
    // the file name alone.
    b.manifest.audio = AudioEntry{c.file, "", 0};
    EXPECT_EQ(bundle_audio_extension(b), c.ext) << c.file;
  }
  EXPECT_EQ(bundle_audio_extension(ShowBundle{}), std::nullopt);
}

}  // namespace
}  // namespace bundle
