/*
 * Reads the bundled firmware folder: the manifest, the images it names and their signature files.
 * load_firmware_manifest yields the BundledFirmware, find_firmware_image picks an image for a
 * board, and read_bundled_firmware returns its bytes after checking name, file type and hash.
 * Signatures pass from read_bundled_image_signature through read_signature_file and
 * parse_signature_file to parse_signature_hex. Nothing is cached, so image and signature reads go
 * to the disk each time.
 */
#include "fleet/firmware_manifest.hpp"

#include <system_error>

#include <fmt/format.h>

#include "base/ascii.hpp"
#include "base/file.hpp"
#include "base/hex.hpp"
#include "base/utf8.hpp"
#include "crypto/sha256.hpp"
#include "fleet/hex_text.hpp"

namespace fleet {

// The strings are the member names in manifest.json; changing one stops existing manifests from
// filling that member.
records::Record describe_record(records::Tag<FirmwareImage>) {
  using R = FirmwareImage;
  static constexpr records::Field kFields[] = {
      records::required<&R::board>("board"),
      records::required<&R::file>("file"),
      records::required<&R::sha256>("sha256"),
      records::required<&R::size>("size"),
      records::field<&R::legacy_fw_types>("legacyFwTypes"),
      records::field<&R::env>("env"),
      records::field<&R::sig_file>("sigFile"),
      records::field<&R::enforces_signature>("enforcesSignature"),
  };
  return {"FirmwareImage", kFields};
}

records::Record describe_record(records::Tag<FirmwareManifest>) {
  using R = FirmwareManifest;
  static constexpr records::Field kFields[] = {
      records::required<&R::version>("version"),
      records::field<&R::build>("build"),
      records::field<&R::images>("images"),
  };
  return {"FirmwareManifest", kFields};
}

// `signed` is a C++ keyword, so the member behind that name is is_signed.
records::Record describe_record(records::Tag<FirmwareImageRow>) {
  using R = FirmwareImageRow;
  static constexpr records::Field kFields[] = {
      records::field<&R::board>("board"),
      records::field<&R::env>("env"),
      records::field<&R::size>("size"),
      records::field<&R::is_signed>("signed"),
      records::field<&R::enforces_signature>("enforcesSignature"),
  };
  return {"FirmwareImageRow", kFields};
}

FirmwareImageRow firmware_image_row(const FirmwareImage& image) {
  // Here sig_file only has to be present, even if empty; the overload taking a BundledFirmware
  // replaces this answer with the result of a real read.
  return {image.board, image.env.value_or(image.board), image.size, image.sig_file.has_value(),
          image.enforces_signature};
}

std::expected<std::optional<FirmwareManifest>, ManifestReadError> read_firmware_manifest(
    const std::filesystem::path& path) {
  auto text = base::read_file(path);
  if (!text) {
    // A missing file is a good result holding no manifest; other read failures are errors.
    if (text.error().not_found()) return std::nullopt;
    return std::unexpected(ManifestReadError(std::move(text.error())));
  }
  auto manifest = records::read_text<FirmwareManifest>(*text);
  if (!manifest) return std::unexpected(ManifestReadError(std::move(manifest.error())));
  return std::optional<FirmwareManifest>(std::move(*manifest));
}

BundledFirmware load_firmware_manifest(const std::optional<std::filesystem::path>& folder) {
  BundledFirmware out;
  out.folder = folder;
  if (!folder) return out;
  // `manifest` tests that the read succeeded and `*manifest` that the file existed; if either
  // fails, the default, empty manifest stays.
  if (auto manifest = read_firmware_manifest(*folder / "manifest.json"); manifest && *manifest)
    out.manifest = std::move(**manifest);
  return out;
}

FirmwareImageRow firmware_image_row(const BundledFirmware& firmware, const FirmwareImage& image) {
  FirmwareImageRow row = firmware_image_row(image);
  auto signature = read_bundled_image_signature(firmware, image);
  // An error, such as no folder or a file that does not parse, counts as unsigned, just like an
  // absent signature.
  row.is_signed = signature && signature->has_value();
  return row;
}

std::vector<FirmwareImageRow> firmware_image_rows(const BundledFirmware& firmware) {
  std::vector<FirmwareImageRow> rows;
  rows.reserve(firmware.manifest.images.size());
  for (const auto& image : firmware.manifest.images) rows.push_back(firmware_image_row(firmware, image));
  return rows;
}

std::optional<FirmwareImage> find_firmware_image(const FirmwareManifest& manifest, std::string_view board,
                                                 bool prefer_enforcing) {
  // The board's first image of the kind not asked for. With a plain and then an enforcing image,
  // preferring enforcement returns the second; with the plain one alone it falls back to that.
  // Without the preference this pointer goes unused and an enforcing image alone gives none.
  const FirmwareImage* first = nullptr;
  for (const auto& image : manifest.images) {
    if (!base::ascii_iequals(image.board, board)) continue;
    if (image.enforces_signature == prefer_enforcing) return image;
    if (first == nullptr) first = &image;
  }
  if (prefer_enforcing && first != nullptr) return *first;
  return std::nullopt;
}

bool is_plain_file_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\\') == std::string_view::npos;
}

std::expected<SharedImage, FirmwareError> read_bundled_firmware(const BundledFirmware& firmware,
                                                                const FirmwareImage& image) {
  if (!firmware.folder)
    return std::unexpected(FirmwareError{FirmwareError::Kind::other, std::string(kNoBundledFirmware)});
  // The manifest names files inside the firmware folder only: a path out of it is never read.
  if (!is_plain_file_name(image.file)) {
    return std::unexpected(FirmwareError{
        FirmwareError::Kind::other,
        fmt::format("bundled firmware {} is not a plain file name in the firmware folder", image.file)});
  }
  const auto path = *firmware.folder / image.file;
  std::error_code ec;
  // symlink_status does not follow links, so a link is refused even when its target is a regular
  // file. A missing file gets past this test and takes its io error from the read below.
  const auto status = std::filesystem::symlink_status(path, ec);
  if (!ec && std::filesystem::exists(status) && !std::filesystem::is_regular_file(status)) {
    return std::unexpected(FirmwareError{
        FirmwareError::Kind::other, fmt::format("bundled firmware {} is not a regular file", image.file)});
  }
  auto text = base::read_file(path);
  if (!text) return std::unexpected(FirmwareError{FirmwareError::Kind::io, text.error().code.message()});
  auto bytes = std::make_shared<std::vector<std::uint8_t>>(text->begin(), text->end());
  if (!image.sha256.empty()) {
    // The hash is taken over the very bytes that are returned, so the file cannot change between
    // the check and the use.
    const std::string digest = crypto::sha256_hex(*bytes);
    if (!base::hex_text_equal(digest, image.sha256)) {
      return std::unexpected(
          FirmwareError{FirmwareError::Kind::other,
                        fmt::format("bundled firmware {} is corrupt (sha256 mismatch)", image.file)});
    }
  }
  return SharedImage(std::move(bytes));
}

std::expected<std::optional<Signature>, FirmwareError> read_bundled_image_signature(
    const BundledFirmware& firmware, const FirmwareImage& image) {
  // The name tests come before the folder test, so an image without a usable signature name gives
  // none rather than an error, even when there is no folder.
  if (!image.sig_file || image.sig_file->empty()) return std::nullopt;
  if (image.sig_file->find('/') != std::string::npos || image.sig_file->find('\\') != std::string::npos)
    return std::nullopt;
  if (!firmware.folder)
    return std::unexpected(FirmwareError{FirmwareError::Kind::other, std::string(kNoBundledFirmware)});
  auto signature = read_signature_file(*firmware.folder / *image.sig_file);
  if (!signature)
    return std::unexpected(FirmwareError{FirmwareError::Kind::other, std::move(signature.error())});
  return std::optional<Signature>(*signature);
}

std::expected<Signature, std::string> read_signature_file(const std::filesystem::path& path) {
  auto text = base::read_file(path);
  if (!text) return std::unexpected(path.string() + ": " + text.error().code.message());
  auto signature = parse_signature_file({reinterpret_cast<const std::uint8_t*>(text->data()), text->size()});
  if (!signature) return std::unexpected(path.string() + ": " + signature.error());
  return *signature;
}

std::expected<Signature, std::string> parse_signature_file(std::span<const std::uint8_t> bytes) {
  Signature signature{};
  if (bytes.size() == signature.size()) {
    // 64 bytes may be a raw signature or 64 characters of text. If all are hex digits they are
    // taken as text, which then fails in parse_signature_hex as 64 characters instead of 128.
    bool all_hex = true;
    for (const std::uint8_t b : bytes) all_hex = all_hex && base::hex_digit(static_cast<char>(b)) >= 0;
    if (!all_hex) {
      std::copy(bytes.begin(), bytes.end(), signature.begin());
      return signature;
    }
  }
  // Tested before the bytes are treated as text, because the white-space removal works on Unicode.
  // Binary data of the wrong length that is not UTF-8 ends here.
  if (!base::is_valid_utf8(bytes)) {
    return std::unexpected(std::string("signature file is neither 128 hex characters nor 64 raw bytes"));
  }
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  return parse_signature_hex(base::remove_unicode_whitespace(text));
}

std::expected<Signature, std::string> parse_signature_hex(std::string_view text) {
  const std::string_view trimmed = base::trim_unicode_whitespace(text);
  // Only the ends are trimmed, so white space inside still counts towards the length;
  // parse_signature_file removes it beforehand. 128 characters decode to exactly 64 bytes, so the
  // decoder can then fail only on a bad digit.
  if (trimmed.size() != 128) {
    return std::unexpected(
        fmt::format("a firmware signature has 128 hex characters, got {}", trimmed.size()));
  }
  Signature signature{};
  if (auto bad = decode_hex_text(trimmed, signature); !bad) {
    return std::unexpected("firmware signature: " + bad.error());
  }
  return signature;
}

}  // namespace fleet
