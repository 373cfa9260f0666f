// The bundled firmware: the manifest reader, the image choice, image and signature-file reads,
// the list rows, version texts, and the OTA signature check and decision against keys and
// signatures made by the openssl tool.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <variant>
#include <vector>

#include "base/ascii.hpp"
#include "base/hex.hpp"
#include "base/testing/build_paths.hpp"
#include "crypto/sha256.hpp"
#include "fleet/firmware_manifest.hpp"
#include "fleet/legacy_bridge.hpp"
#include "fleet/ota.hpp"
#include "fleet/testing/ed25519_fixture.hpp"
#include "fleet/version.hpp"
#include "net/testing/temp_dir.hpp"

namespace fleet {
namespace {

using fleet::testing::write_bytes;
using fleet::testing::write_text;
namespace fs = std::filesystem;

// Copies the characters without a terminating zero, so the sizes the tests expect equal the length
// of the text.
std::vector<std::uint8_t> bytes_of(std::string_view text) {
  return {text.begin(), text.end()};
}

// Sets the three fields the image choice looks at; tests that need a hash or a signature file name
// assign it on the returned image.
FirmwareImage image_for(std::string board, bool enforcing, std::string file = "fw.bin") {
  FirmwareImage image;
  image.board = std::move(board);
  image.file = std::move(file);
  image.enforces_signature = enforcing;
  return image;
}

// The loader has no error to return, so a manifest it cannot use shows up as an empty version and
// no images, with the folder still filled in.
TEST(FirmwareManifestFile, LoadNeverFailsAndKeepsTheFolder) {
  net::testing::TempDir dir;
  struct Case {
    const char* name;
    std::optional<std::string> text;  // none: no manifest file
    std::string version;              // empty: the empty manifest
    std::size_t images = 0;
  };
  // An unknown key is passed over, but a repeated key, a size written as a fraction or text after
  // the value rejects the whole manifest. `{"version":"1"} x` therefore gives an empty version and
  // not "1". The array form fills the fields by position.
  const Case cases[] = {
      {"only version", R"({"version":"3.2.0"})", "3.2.0", 0},
      {"array form", R"(["3.3.0"])", "3.3.0", 0},
      {"no version", R"({"build":"b","images":[]})", "", 0},
      {"unknown key",
       R"({"version":"1","extra":true,"images":[{"board":"b","file":"f","sha256":"","size":1}]})", "1", 1},
      {"board twice",
       R"({"version":"1","images":[{"board":"b","board":"c","file":"f","sha256":"","size":1}]})", "", 0},
      {"size as a fraction",
       R"({"version":"1","images":[{"board":"b","file":"f","sha256":"","size":1517840.0}]})", "", 0},
      {"text after the value", R"({"version":"1"} x)", "", 0},
      {"no file", std::nullopt, "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one folder, so the previous manifest has to go first; otherwise the case
    // without text would read the file left by the case before it.
    fs::remove(dir / "manifest.json");
    if (c.text) write_text(dir / "manifest.json", *c.text);
    const BundledFirmware loaded = load_firmware_manifest(dir.path());
    EXPECT_EQ(loaded.folder, dir.path());
    EXPECT_EQ(loaded.manifest.version, c.version);
    EXPECT_EQ(loaded.manifest.images.size(), c.images);
  }
  // With no folder given the result is empty in both parts, unlike a folder without a manifest,
  // which is still remembered.
  const BundledFirmware none = load_firmware_manifest(std::nullopt);
  EXPECT_FALSE(none.folder);
  EXPECT_EQ(none.manifest, FirmwareManifest{});
}

// The one reader behind the start-up's, the bundled folder's and the folder copy's: no file is
// none, a file that cannot be read keeps its path and system error, a file that does not read as
// a manifest gives the records reader's error with its position.
TEST(FirmwareManifestFile, ReadTellsMissingUnreadableAndMalformedApart) {
  // The result has two layers: the outer one tells success from error, the inner one tells whether
  // there was a file. A missing file is a success holding nothing, hence the two separate checks.
  net::testing::TempDir dir;
  auto missing = read_firmware_manifest(dir / "manifest.json");
  ASSERT_TRUE(missing);
  EXPECT_FALSE(*missing);

  // A folder under the file's name gives a read failure that does not depend on who runs the test;
  // permission bits would not stop root.
  fs::create_directory(dir / "folder.json");
  auto unreadable = read_firmware_manifest(dir / "folder.json");
  ASSERT_FALSE(unreadable);
  const auto* file_error = std::get_if<base::ReadFileError>(&unreadable.error());
  ASSERT_NE(file_error, nullptr);
  EXPECT_EQ(file_error->path, dir / "folder.json");
  EXPECT_EQ(file_error->code, std::errc::is_a_directory);

  write_text(dir / "manifest.json", "{\n  \"version\": 3\n}");
  auto malformed = read_firmware_manifest(dir / "manifest.json");
  ASSERT_FALSE(malformed);
  const auto* json_error = std::get_if<records::ReadError>(&malformed.error());
  ASSERT_NE(json_error, nullptr);
  EXPECT_EQ(json_error->line, 2u);

  write_text(dir / "manifest.json",
             R"({"version":"1.2.0","images":[{"board":"poi-s3","file":"fw.bin","sha256":"ab","size":7}]})");
  auto read = read_firmware_manifest(dir / "manifest.json");
  // Both layers are checked before the double dereference below, which would be undefined on an
  // error or on a missing file.
  ASSERT_TRUE(read && *read);
  EXPECT_EQ((*read)->version, "1.2.0");
  ASSERT_EQ((*read)->images.size(), 1u);
  EXPECT_EQ((*read)->images[0].board, "poi-s3");
}

TEST(FindFirmwareImage, Table) {
  FirmwareManifest m;
  // The enforcing poi-s3 image stands before the plain one on purpose: a lookup that simply took
  // the first match for the board would return enforcing.bin in the first case and fail.
  m.images = {image_for("poi-s3", true, "enforcing.bin"), image_for("poi-s3", false, "plain.bin"),
              image_for("staff", true, "staff-enforcing.bin"), image_for("hoop", false, "hoop.bin")};
  struct Case {
    const char* board;
    bool prefer_enforcing;
    std::optional<std::string> file;
  };
  // The preference works in one direction. Asking for an enforcing image falls back to a plain one
  // (hoop), but asking for a plain one does not fall back to an enforcing one (staff gives none).
  const Case cases[] = {
      {"POI-S3", false, "plain.bin"},          // case folded; the enforcing one is passed over
      {"poi-s3", true, "enforcing.bin"},       // the enforcing one first
      {"staff", false, std::nullopt},          // only an enforcing image: none
      {"staff", true, "staff-enforcing.bin"},  //
      {"hoop", true, "hoop.bin"},              // no enforcing image: the first for the board
      {" hoop", false, std::nullopt},          // nothing trimmed
      {"club", true, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.board) + (c.prefer_enforcing ? " enforcing" : ""));
    const auto found = find_firmware_image(m, c.board, c.prefer_enforcing);
    // Stops the test when presence differs, so `*c.file` below is dereferenced just when the case
    // names a file.
    ASSERT_EQ(found.has_value(), c.file.has_value());
    if (found) {
      EXPECT_EQ(found->file, *c.file);
    }
  }
}

TEST(ReadBundledFirmware, HashCheckPlainNamesAndErrors) {
  net::testing::TempDir dir;
  const auto content = bytes_of("image bytes");
  write_bytes(dir / "fw.bin", content);
  fs::create_directories(dir / "sub");
  // The same bytes as the top-level file, so the refusal of "sub/fw.bin" can come from its name
  // alone and not from a missing file.
  write_bytes(dir / "sub" / "fw.bin", content);
  fs::create_directory(dir / "folder.bin");
  const std::string digest = crypto::sha256_hex(content);
  const std::string upper = base::ascii_upper(digest);
  // The manifest part stays empty: reading works from the folder and the image row handed in,
  // without looking the image up in the manifest.
  const BundledFirmware firmware{{}, dir.path()};

  struct Case {
    const char* name;
    std::string file;
    std::string sha256;
    std::optional<std::string> error;  // none: the bytes are read
    FirmwareError::Kind kind = FirmwareError::Kind::other;
  };
  // An empty hash skips the check, while a given hash has to match in full, in either letter case:
  // the first 10 digits of the right digest still count as a mismatch. Of the failures here, the
  // missing file alone has the kind `io` and carries the system's text.
  const Case cases[] = {
      {"hash checked", "fw.bin", digest, std::nullopt},
      {"upper-case hash", "fw.bin", upper, std::nullopt},
      {"no hash given", "fw.bin", "", std::nullopt},
      {"wrong hash", "fw.bin", std::string(64, '0'), "bundled firmware fw.bin is corrupt (sha256 mismatch)"},
      {"hash prefix only", "fw.bin", digest.substr(0, 10),
       "bundled firmware fw.bin is corrupt (sha256 mismatch)"},
      {"missing file", "gone.bin", "", "No such file or directory", FirmwareError::Kind::io},
      {"path with a separator", "sub/fw.bin", "",
       "bundled firmware sub/fw.bin is not a plain file name in the firmware folder"},
      {"parent folder", "..", "", "bundled firmware .. is not a plain file name in the firmware folder"},
      {"a folder", "folder.bin", "", "bundled firmware folder.bin is not a regular file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FirmwareImage image = image_for("b", false, c.file);
    image.sha256 = c.sha256;
    auto read = read_bundled_firmware(firmware, image);
    ASSERT_EQ(read.has_value(), !c.error.has_value());
    if (read) {
      // The first star opens the result, the second the handle through which it holds the bytes.
      EXPECT_EQ(**read, content);
    } else {
      EXPECT_EQ(read.error(), (FirmwareError{c.kind, *c.error}));
    }
  }
  // Without a folder the answer is the general text, not one that names fw.bin.
  auto none = read_bundled_firmware(BundledFirmware{}, image_for("b", false));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().text, "no bundled firmware");
}

TEST(SignatureFiles, EveryForm) {
  std::string hex;
  std::array<std::uint8_t, 64> raw{};
  // Gives 64 different bytes (1, 8, 15 and so on, the last being 442 - 256 = 186), so a dropped,
  // repeated or swapped byte changes the comparison.
  for (std::size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<std::uint8_t>(i * 7 + 1);
  hex = base::to_hex(raw);
  std::string upper_hex = base::to_hex(raw, base::HexCase::upper);
  std::vector<std::uint8_t> raw_with_letter(raw.begin(), raw.end());
  raw_with_letter[0] = 'z';  // not a digit: the file is raw bytes
  std::array<std::uint8_t, 64> with_letter{};
  std::copy(raw_with_letter.begin(), raw_with_letter.end(), with_letter.begin());

  struct Case {
    const char* name;
    std::vector<std::uint8_t> file;
    std::optional<std::array<std::uint8_t, 64>> signature;
    std::string error;
  };
  // Blanks are dropped wherever they stand, and the digits are counted afterwards: 64 digits, a
  // line break and 64 more make 128. A file of 64 bytes could be either form; when they are all
  // hex digits it is taken as text that is too short, hence "got 64" and not a raw signature. The
  // length is judged before the digits, so the bad "g" is reported only because the count is
  // right.
  const Case cases[] = {
      {"128 hex digits", bytes_of(hex), raw, ""},
      {"with a line break", bytes_of(hex + "\n"), raw, ""},
      {"upper case, CRLF", bytes_of(upper_hex + "\r\n"), raw, ""},
      {"split over lines", bytes_of(hex.substr(0, 64) + "\n" + hex.substr(64) + "\n"), raw, ""},
      {"blanks and a no-break space", bytes_of("  " + hex.substr(0, 10) + "\xC2\xA0" + hex.substr(10) + "\t"),
       raw, ""},
      {"130 digits", bytes_of(hex + "ab"), std::nullopt,
       "a firmware signature has 128 hex characters, got 130"},
      {"64 raw bytes", std::vector<std::uint8_t>(raw.begin(), raw.end()), raw, ""},
      {"64 raw bytes, one a letter", raw_with_letter, with_letter, ""},
      {"64 hex-only bytes", bytes_of(hex.substr(0, 64)), std::nullopt,
       "a firmware signature has 128 hex characters, got 64"},
      {"bad digit", bytes_of(hex.substr(0, 127) + "g"), std::nullopt,
       "firmware signature: Invalid character 'g' at position 127"},
      {"not UTF-8",
       {0xff, 0xfe, 0x00},
       std::nullopt,
       "signature file is neither 128 hex characters nor 64 raw bytes"},
      {"empty", {}, std::nullopt, "a firmware signature has 128 hex characters, got 0"},
  };
  net::testing::TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto parsed = parse_signature_file(c.file);
    ASSERT_EQ(parsed.has_value(), c.signature.has_value()) << (parsed ? "" : parsed.error());
    if (parsed) {
      EXPECT_EQ(*parsed, *c.signature);
    } else {
      EXPECT_EQ(parsed.error(), c.error);
    }
    // The same bytes now go through the file reader, which puts the path in front of the parser's
    // text.
    write_bytes(dir / "s.sig", c.file);
    auto read = read_signature_file(dir / "s.sig");
    if (!read) {
      // For an accepted form `c.error` is empty, so an unexpected read failure breaks this
      // comparison as well, through the text it adds after the path.
      EXPECT_EQ(read.error(), (dir / "s.sig").string() + ": " + c.error);
    }
  }
  auto missing = read_signature_file(dir / "none.sig");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), (dir / "none.sig").string() + ": No such file or directory");
}

TEST(BundledSignatures, SigFileNamesAndTheSignedColumn) {
  net::testing::TempDir dir;
  std::array<std::uint8_t, 64> raw{};
  // Any 64 bytes will do here: reading a signature file checks its form, not whether the signature
  // belongs to an image.
  raw.fill(0x5a);
  write_text(dir / "good.sig", base::to_hex(raw) + "\n");
  write_text(dir / "bad.sig", "not a signature");
  fs::create_directories(dir / "sub");
  // A well-formed signature, so the "sub/x.sig" case shows that the name is what keeps it from
  // being used.
  write_text(dir / "sub" / "x.sig", base::to_hex(raw));
  const BundledFirmware firmware{{}, dir.path()};
  // Separates three outcomes of reading: a signature, none without an error, and an error. The
  // last field belongs to the list row made without looking into the folder.
  struct Case {
    const char* name;
    std::optional<std::string> sig_file;
    bool has_signature;
    bool error;
    bool manifest_row_signed;  // what the manifest alone says
  };
  // An empty name or one with a slash or backslash counts as no signature and raises no error. A
  // plain name is a promise, so a missing or unparsable file behind it is an error.
  const Case cases[] = {
      {"none named", std::nullopt, false, false, false},  {"empty name", "", false, false, true},
      {"forward slash", "sub/x.sig", false, false, true}, {"backslash", "sub\\x.sig", false, false, true},
      {"missing file", "missing.sig", false, true, true}, {"unparsable", "bad.sig", false, true, true},
      {"usable", "good.sig", true, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FirmwareImage image = image_for("b", false);
    image.sig_file = c.sig_file;
    auto sig = read_bundled_image_signature(firmware, image);
    EXPECT_EQ(!sig.has_value(), c.error);
    if (sig) {
      EXPECT_EQ(sig->has_value(), c.has_signature);
    }
    // This form of the row sees the image entry alone, so any `sig_file` that is set counts as
    // signed, even an empty name or a file that does not exist.
    EXPECT_EQ(firmware_image_row(image).is_signed, c.manifest_row_signed);
    // The list shows "signed" only for a signature that can be used.
    EXPECT_EQ(firmware_image_row(firmware, image).is_signed, c.has_signature);
  }
  // The manifest names a signature but there is no folder to look in, which is an error and not
  // the "none" that an image without a name gets.
  FirmwareImage named = image_for("b", false);
  named.sig_file = "good.sig";
  auto no_folder = read_bundled_image_signature(BundledFirmware{}, named);
  ASSERT_FALSE(no_folder);
  EXPECT_EQ(no_folder.error().text, "no bundled firmware");
}

TEST(ParseVersion, Table) {
  struct Case {
    const char* text;
    std::optional<VersionTriple> version;
  };
  // Blanks around the text and repeated leading v's are dropped, and a suffix after "+" or "-"
  // does not count. The first number must be readable: "x.1", "V 3" (a blank left after the V) and
  // a number too large to hold give none. A later part that is missing or unreadable becomes 0, so
  // "3.x.1" reads as 3, 0, 1.
  const Case cases[] = {
      {"v3.2.1", VersionTriple{3, 2, 1}},
      {"3.2", VersionTriple{3, 2, 0}},
      {"3.2.0+sim", VersionTriple{3, 2, 0}},
      {"3.2.0-rc1", VersionTriple{3, 2, 0}},
      {"VV3", VersionTriple{3, 0, 0}},
      {"3.x.1", VersionTriple{3, 0, 1}},
      {"v3.1.9+build7", VersionTriple{3, 1, 9}},
      {" 4.0.0 ", VersionTriple{4, 0, 0}},
      {"x.1", std::nullopt},
      {"V 3", std::nullopt},
      {"", std::nullopt},
      {"99999999999.1", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_version(c.text), c.version);
  }
}

// Walks one image through what can stand at its signature path: nothing, a folder, a link, and a
// regular file with bad content. The steps build on each other through the shared folder, so their
// order matters.
TEST(SigPathForImage, AppendsToTheWholeName) {
  EXPECT_EQ(sig_path_for_image("/x/fw.bin"), fs::path("/x/fw.bin.sig"));
  EXPECT_EQ(sig_path_for_image("fw"), fs::path("fw.sig"));
  net::testing::TempDir dir;
  write_text(dir / "fw.bin", "image");
  // The content is 128 hex digits, a well-formed signature, so picking this file up by mistake
  // would return a value and not go unnoticed.
  write_text(dir / "fw.sig", std::string(128, 'a'));  // the replaced-extension name is never read
  // Equality with nullopt asks for a success that holds no signature; an error result would not
  // compare equal.
  EXPECT_EQ(find_image_signature(dir / "fw.bin"), std::nullopt);
  fs::create_directory(dir / "fw.bin.sig");  // a folder is no signature
  EXPECT_EQ(find_image_signature(dir / "fw.bin"), std::nullopt);
  // The path has to be free again, because create_symlink throws when something already exists
  // there.
  fs::remove(dir / "fw.bin.sig");
  fs::create_symlink(dir / "fw.sig", dir / "fw.bin.sig");  // nor is a link
  EXPECT_EQ(find_image_signature(dir / "fw.bin"), std::nullopt);
  // Removes the link and leaves its target. Writing without this step would follow the link,
  // change fw.sig and still leave a link at the path.
  fs::remove(dir / "fw.bin.sig");
  write_text(dir / "fw.bin.sig", "short");
  // A regular file that is there but malformed is reported and not passed over as "no signature".
  // Its five letters are rejected by their count before any of them is looked at as a digit.
  auto bad = find_image_signature(dir / "fw.bin");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(),
            (dir / "fw.bin.sig").string() + ": a firmware signature has 128 hex characters, got 5");
}

// Gives a test a fresh key, an image and a matching signature. GoogleTest builds a new fixture
// object for each test, so the openssl tool runs again every time and no key is shared between
// tests.
class OtaSignatures : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip or a failed assertion in SetUp keeps the test body from running, so the bodies may
    // rely on `signature` and `key_text` being filled.
    if (!signer.valid()) GTEST_SKIP() << "the openssl tool cannot make an Ed25519 key";
    auto made = signer.sign(image);
    ASSERT_TRUE(made);
    signature = *made;
    key_text = base::to_hex(signer.public_key());
  }
  net::testing::TempDir dir;
  // Must stay below `dir`: members are initialised in declaration order, and the key folder is
  // made inside the temporary one. Destruction runs the other way round, so the folder outlives
  // the signer.
  fleet::testing::OpensslSigner signer{dir / "key"};
  std::vector<std::uint8_t> image = bytes_of("a firmware image, signed over its digest");
  Signature signature{};
  std::string key_text;
};

TEST_F(OtaSignatures, OpensslSignatureVerifiesAndOneFlippedBitFails) {
  EXPECT_TRUE(verify_ota_signature(signature, signer.public_key(), image));
  // The key text may carry blanks around it. Comparing with `true` also fails on an error result,
  // which a plain test of the result would mix up with success.
  EXPECT_EQ(check_ota_signature(signature, "  " + key_text + "\n", image), true);
  std::string upper = base::to_hex(signer.public_key(), base::HexCase::upper);
  EXPECT_EQ(check_ota_signature(signature, upper, image), true);
  // Touches both halves of an Ed25519 signature: bit 0 is in byte 0, bit 255 is the top bit of
  // byte 31 (the end of the first half), and bit 511 is the top bit of byte 63 (the end of the
  // second).
  for (const std::size_t bit : {std::size_t{0}, std::size_t{255}, std::size_t{511}}) {
    Signature flipped = signature;
    flipped[bit / 8] = static_cast<std::uint8_t>(flipped[bit / 8] ^ (1u << (bit % 8)));
    EXPECT_FALSE(verify_ota_signature(flipped, signer.public_key(), image)) << bit;
  }
  auto other_image = image;
  other_image.back() ^= 0x01;
  // A signature that does not fit the image is a successful check with the answer false; errors
  // are kept for key text that cannot be used.
  EXPECT_EQ(check_ota_signature(signature, key_text, other_image), false);
}

// The key text is what stops each of these checks, so the signature and the image are mere
// fillers.
TEST(CheckOtaSignature, KeyTextErrors) {
  const Signature sig{};
  const std::vector<std::uint8_t> img = bytes_of("x");
  struct Case {
    std::string key;
    std::string error;
  };
  // An odd digit count, a bad digit and a wrong length have their own texts. The 62 digits decode
  // properly but give 31 bytes, and the empty text gives 0 bytes, so both end at the length rule.
  const Case cases[] = {
      {"abc", "OTA public key: Odd number of digits"},
      {std::string(63, 'a') + "z", "OTA public key: Invalid character 'z' at position 63"},
      {std::string(62, 'a'), "OTA public key must be 32 bytes (64 hex)"},
      {"", "OTA public key must be 32 bytes (64 hex)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    auto checked = check_ota_signature(sig, c.key, img);
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error(), c.error);
  }
}

TEST_F(OtaSignatures, DecisionTable) {
  Signature wrong = signature;
  // One changed bit keeps the signature well formed, so what fails is the verification and not the
  // parsing.
  wrong[10] ^= 0x40;
  const std::optional<std::string> key = key_text;
  // Two characters, so the odd-count rule does not apply and the complaint is about the digit at
  // position 0.
  const std::optional<std::string> bad_key = std::string("zz");
  struct Case {
    const char* name;
    std::optional<Signature> sig;
    std::optional<std::string> prop_key;
    bool required;
    bool manifest_asks;
    std::optional<std::string> error;
    bool send_signature;
  };
  // Without a signature the update stops if one is required or the manifest names one, and
  // otherwise goes on unsigned. With a signature and a known key it has to verify even when none
  // is required, and a key that cannot be read stops the update too. In these cases
  // `send_signature` is false whenever there is an error.
  const Case cases[] = {
      {"none, required", std::nullopt, key, true, false, std::string(kNoSignatureText), false},
      {"none, not required", std::nullopt, key, false, false, std::nullopt, false},
      {"none, the manifest names one", std::nullopt, std::nullopt, false, true,
       std::string(kManifestSignatureMissingText), false},
      {"present, no key", signature, std::nullopt, true, false, std::nullopt, true},
      {"wrong, no key: the prop checks", wrong, std::nullopt, false, false, std::nullopt, true},
      {"present, unusable key", signature, bad_key, false, false,
       "OTA public key: Invalid character 'z' at position 0", false},
      {"valid, required", signature, key, true, false, std::nullopt, true},
      {"valid, not required", signature, key, false, false, std::nullopt, true},
      {"not valid, required", wrong, key, true, false, std::string(kSignatureMismatchText), false},
      {"not valid, not required", wrong, key, false, true, std::string(kSignatureMismatchText), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const SignatureDecision d = decide_ota_signature(c.sig, c.prop_key, c.required, c.manifest_asks, image);
    EXPECT_EQ(d.error, c.error);
    EXPECT_EQ(d.send_signature, c.send_signature);
  }
  // Pins the length of the text, so a change of wording that alters it fails here and has to be
  // made in both places.
  EXPECT_EQ(kNoSignatureText.size(), 149U);
}

TEST(DeviceSecurityFromInfo, Shapes) {
  struct Case {
    const char* name;
    nlohmann::json security;
    std::optional<bool> signed_ota;
    std::optional<std::string> key;
  };
  const std::string key(64, 'A');
  // Values of the wrong type or length become none and raise no error: "true" as text is not a
  // boolean, and "ab" is not a 64-character key. A nested list whose entries are pairs starting
  // with a string becomes a JSON object, and a default-made value is JSON null.
  const Case cases[] = {
      {"booleans and key",
       {{"signed_ota", true}, {"ota_pubkey", key}, {"net_key_set", false}},
       true,
       std::string(64, 'a')},
      {"not an object", nlohmann::json::array({true}), std::nullopt, std::nullopt},
      {"signed as text", {{"signed_ota", "true"}, {"ota_pubkey", "ab"}}, std::nullopt, std::nullopt},
      {"missing", nlohmann::json(), std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    propapi::DeviceHttpInfo info;
    info.mac = "AA:BB:CC:DD:EE:0F";
    info.security = c.security;
    const DeviceSecurityRow row = device_security_from_info(info);
    // The report gives the MAC in upper case; the row holds it in lower case.
    EXPECT_EQ(row.mac, "aa:bb:cc:dd:ee:0f");
    EXPECT_EQ(row.board, std::nullopt);
    EXPECT_EQ(row.signed_ota, c.signed_ota);
    EXPECT_EQ(row.ota_pubkey, c.key);
  }
}

TEST(OtaRecords, WrittenForms) {
  // The values are given by position and the expected text lists the keys in the same order, so
  // moving a field in the record breaks this test.
  OtaResult row{"aa:bb", true, true, std::nullopt, "lf-sim", false, true};
  EXPECT_EQ(
      records::to_compact(row),
      R"({"mac":"aa:bb","ok":true,"skipped":true,"error":null,"board":"lf-sim","signed":false,"signatureRequired":true})");
  // An absent value is written as null and a known "no" as false, so a reader can tell
  // `ota_pubkey` not reported from `net_key_set` reported as off.
  EXPECT_EQ(records::to_compact(DeviceSecurityRow{"aa", "b", true, std::nullopt, false, std::nullopt}),
            R"({"mac":"aa","board":"b","signedOta":true,"otaPubkey":null,"netKeySet":false,"error":null})");
}

}  // namespace
}  // namespace fleet

namespace fleet {
namespace {

// The set the build writes among the program's resources reads whole: every image passes its
// hash check and the legacy table serves the one meant for the old line.
TEST(ShippedFirmware, TheBuiltSetReads) {
  // The path is joined from two macros supplied by the build, so the firmware set has to be in the
  // build folder before this test runs.
  const BundledFirmware shipped = load_firmware_manifest(std::filesystem::path(STAGEHAND_BINARY_DIR) /
                                                         STAGEHAND_BUNDLED_FIRMWARE_IN_BUILD);
  // Loading reports no error, so a missing folder or a bad manifest would show up as empty values.
  // Without these two checks the loop below would run over nothing and pass.
  EXPECT_FALSE(shipped.manifest.version.empty());
  ASSERT_FALSE(shipped.manifest.images.empty());
  for (const auto& image : shipped.manifest.images) {
    SCOPED_TRACE(image.file);
    auto bytes = read_bundled_firmware(shipped, image);
    ASSERT_TRUE(bytes) << bytes.error().text;
    // Compared separately because an image entry with an empty hash is read without a hash check.
    EXPECT_EQ((*bytes)->size(), image.size);
    auto signature = read_bundled_image_signature(shipped, image);
    ASSERT_TRUE(signature);
    // Holds in both directions: a named signature file must give a usable signature. A name with a
    // separator reads as none without an error, so this line is what catches it.
    EXPECT_EQ(signature->has_value(), image.sig_file.has_value());
  }
  // Asks with no preference for enforcing images, so an enforcing image alone for this board would
  // not satisfy it.
  ASSERT_TRUE(find_firmware_image(shipped.manifest, "lf-sim", false));
  LegacyImageTable table;
  // An empty return is the good outcome. The call also fills `table`, so it has to come before the
  // lookup below.
  EXPECT_TRUE(build_legacy_image_table(shipped, table).empty());
  // This lookup takes the name with an underscore, "lf_sim", while the manifest's board is written
  // "lf-sim".
  EXPECT_TRUE(legacy_image_by_fw_type(table, "lf_sim"));
}

}  // namespace
}  // namespace fleet
