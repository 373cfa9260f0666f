/*
 * Updates props over HTTP and ends an update before its upload when the image's signature does not
 * suit the prop. ota_update_devices runs ota_update_device for each MAC; that coroutine fills one
 * OtaResult as it learns about the prop, chooses the image and hands image, signature and the
 * prop's key to decide_ota_signature. The decision either ends the update with an error or says
 * whether the signature goes into the upload. prepare_given_image loads a picked image and its
 * signature once for a whole batch, whose updates then share the bytes.
 */
#include "fleet/ota.hpp"

#include <algorithm>
#include <system_error>

#include <fmt/format.h>

#include "base/ascii.hpp"
#include "base/file.hpp"
#include "base/utf8.hpp"
#include "controller/props_http.hpp"
#include "controller/upload.hpp"
#include "crypto/ed25519.hpp"
#include "crypto/sha256.hpp"
#include "fleet/hex_text.hpp"
#include "fleet/version.hpp"
#include "net/http_client.hpp"
#include "propapi/device_http.hpp"
#include "proto/mac.hpp"
#include "runtime/join_all.hpp"

namespace fleet {

namespace asio = boost::asio;

records::Record describe_record(records::Tag<OtaResult>) {
  using R = OtaResult;
  // `signed` is a C++ keyword, so the member is is_signed while the record's field name is
  // "signed".
  static constexpr records::Field kFields[] = {
      records::field<&R::mac>("mac"),
      records::field<&R::ok>("ok"),
      records::field<&R::skipped>("skipped"),
      records::field<&R::error>("error"),
      records::field<&R::board>("board"),
      records::field<&R::is_signed>("signed"),
      records::field<&R::signature_required>("signatureRequired"),
  };
  return {"OtaResult", kFields};
}

bool verify_ota_signature(const Signature& signature, std::span<const std::uint8_t, 32> public_key,
                          std::span<const std::uint8_t> image) {
  // The signed message is the 32 raw digest bytes; a signature made over the image itself or over
  // the digest's hex text does not verify.
  const crypto::Sha256Digest digest = crypto::sha256(image);
  return crypto::ed25519_verify(public_key, digest, signature);
}

// Keeps an unreadable key (the error) apart from a signature that does not match (false), so that
// the row can tell the user which of the two to put right.
std::expected<bool, std::string> check_ota_signature(const Signature& signature, std::string_view public_key,
                                                     std::span<const std::uint8_t> image) {
  const std::string_view text = base::trim_unicode_whitespace(public_key);
  auto key = decode_hex_text(text);
  if (!key) return std::unexpected("OTA public key: " + key.error());
  // 62 digits decode to 31 bytes and stop here, while 63 already fail in the decoding. The
  // fixed-size span below needs exactly 32 bytes; building it from fewer would be undefined
  // behaviour.
  if (key->size() != 32) return std::unexpected(std::string("OTA public key must be 32 bytes (64 hex)"));
  return verify_ota_signature(signature, std::span<const std::uint8_t, 32>(key->data(), 32), image);
}

std::filesystem::path sig_path_for_image(const std::filesystem::path& image) {
  std::filesystem::path out = image;
  // `+=` joins without a separator: "fw/prop.bin" becomes "fw/prop.bin.sig", where `/=` would give
  // "fw/prop.bin/.sig".
  out += ".sig";
  return out;
}

std::expected<std::optional<Signature>, std::string> find_image_signature(
    const std::filesystem::path& image) {
  const auto path = sig_path_for_image(image);
  std::error_code ec;
  // symlink_status looks at the entry itself, so a link to a regular file does not count as one. A
  // path whose status cannot be read is treated like a missing file.
  const auto status = std::filesystem::symlink_status(path, ec);
  if (ec || !std::filesystem::is_regular_file(status)) return std::nullopt;
  auto signature = read_signature_file(path);
  // A signature file that is there but unreadable must not become "none": the image would then
  // count as unsigned and could still go to a prop that does not require signatures.
  if (!signature) return std::unexpected(std::move(signature.error()));
  return std::optional<Signature>(*signature);
}

SignatureDecision decide_ota_signature(const std::optional<Signature>& signature,
                                       const std::optional<std::string>& prop_key, bool required,
                                       bool manifest_asks, std::span<const std::uint8_t> image) {
  if (!signature) {
    // The prop's own requirement is tested first, so its text wins when the manifest asks for a
    // signature too.
    if (required) return {std::string(kNoSignatureText), false};
    if (manifest_asks) return {std::string(kManifestSignatureMissingText), false};
    return {std::nullopt, false};
  }
  // Without a key the prop checks the signature itself.
  if (!prop_key) return {std::nullopt, true};
  auto valid = check_ota_signature(*signature, *prop_key, image);
  // An unreadable key ends the update even for a prop that does not require signatures, because
  // the signature at hand could not be checked.
  if (!valid) return {std::move(valid.error()), false};
  if (!*valid) return {std::string(kSignatureMismatchText), false};
  return {std::nullopt, true};
}

namespace {

std::string net_text(const net::NetError& error) {
  return net::fmt_net_error(error);
}

// Takes the row as filled so far, so a failure after the info request still reports the prop's
// board and signature requirement.
OtaResult failed(OtaResult row, std::string error) {
  row.ok = false;
  row.error = std::move(error);
  return row;
}

}  // namespace

asio::awaitable<OtaResult> ota_update_device(controller::ControllerHandle c, const BundledFirmware& firmware,
                                             std::string mac_text, std::optional<GivenImage> given,
                                             bool force) {
  OtaResult row;
  row.mac = mac_text;
  const auto mac = proto::parse_mac(mac_text);
  if (!mac) co_return failed(std::move(row), "invalid MAC");
  const auto record = controller::controller_device_endpoint(*c, *mac);
  if (!record) co_return failed(std::move(row), "unknown device");

  const net::HttpClient client = co_await controller::controller_http_client(*c);
  auto info = co_await propapi::get_device_info(record->ip.with_port(record->http_port), client);
  if (!info) co_return failed(std::move(row), net_text(info.error()));
  const DeviceSecurityRow security = device_security_from_info(*info);
  // A prop whose info does not state the requirement counts as not requiring signatures.
  const bool required = security.signed_ota.value_or(false);
  row.board = info->board;
  row.signature_required = required;

  SharedImage bytes;
  std::optional<Signature> signature;
  bool manifest_asks = false;
  // A picked image skips the board lookup and the version check, so `force` changes nothing for it
  // and `manifest_asks` stays false.
  if (given) {
    bytes = given->bytes;
    signature = given->signature;
  } else {
    const auto image = find_firmware_image(firmware.manifest, info->board, required);
    if (!image)
      co_return failed(std::move(row), fmt::format("no bundled firmware for board '{}'", info->board));
    if (!force) {
      const auto have = parse_version(info->fw);
      const auto want = parse_version(firmware.manifest.version);
      // An unreadable version is not "up to date": the user decides, with force.
      if (!have || !want) {
        co_return failed(
            std::move(row),
            fmt::format("firmware version unknown (prop reports '{}', bundled '{}'); use force to update",
                        info->fw, firmware.manifest.version));
      }
      // Only an older prop goes on: with 1.4.0 bundled, a prop at 1.3.9 is updated, while one at
      // 1.4.0 or 1.5.0 ends here as ok and skipped.
      if (!(*have < *want)) {
        row.ok = true;
        row.skipped = true;
        co_return row;
      }
    }
    auto sig = read_bundled_image_signature(firmware, *image);
    if (!sig) co_return failed(std::move(row), sig.error().text);
    auto read = read_bundled_firmware(firmware, *image);
    if (!read) co_return failed(std::move(row), read.error().text);
    bytes = std::move(*read);
    signature = *sig;
    // Set when the manifest names a signature file or enforces signatures. If no signature was
    // found all the same, the decision below refuses the image.
    manifest_asks = (image->sig_file && !image->sig_file->empty()) || image->enforces_signature;
  }
  // Stands in when `bytes` is null. As a lasting object it lets the reference below bind to either
  // vector; a temporary in its place would make the conditional copy the whole image.
  static const std::vector<std::uint8_t> kEmpty;
  const std::vector<std::uint8_t>& image_bytes = bytes ? *bytes : kEmpty;
  SignatureDecision decision =
      decide_ota_signature(signature, security.ota_pubkey, required, manifest_asks, image_bytes);
  if (decision.error) co_return failed(std::move(row), std::move(*decision.error));

  controller::UploadRequest request;
  request.mac = *mac;
  request.kind = controller::UploadKind::firmware;
  request.body = bytes;
  request.force = false;  // the command's force only overrides the version check
  if (decision.send_signature) request.signature = signature;
  auto uploaded = co_await controller::upload_to_device(c, std::move(request));
  if (!uploaded) {
    std::string text = net_text(uploaded.error());
    // Only an HTTP status answer from the prop has a Device part; for other errors the pointer is
    // null. The remark also needs `required`, since a 403 from a prop without that requirement
    // does not point to the signature.
    const auto* device = uploaded.error().get_if<net::NetError::Device>();
    if (device != nullptr && device->status == 403 && required)
      text += " " + std::string(kRejectedSignatureRemark);
    co_return failed(std::move(row), std::move(text));
  }
  row.ok = true;
  row.is_signed = decision.send_signature;
  co_return row;
}

asio::awaitable<std::vector<OtaResult>> ota_update_devices(controller::ControllerHandle c,
                                                           const BundledFirmware& firmware,
                                                           std::vector<std::string> macs,
                                                           std::optional<GivenImage> image, bool force) {
  std::vector<OtaResult> results;
  results.reserve(macs.size());
  // The updates run on one strand: `results` needs no lock.
  co_await runtime::for_each_bounded(
      macs, kOtaConcurrency, [&](const std::string& mac) -> asio::awaitable<void> {
        // The lambda's references point into this coroutine's frame, which stays alive while the
        // loop is awaited. The MAC and the given image are copied into each update, but the copies
        // share one block of image bytes.
        results.push_back(co_await ota_update_device(c, firmware, mac, image, force));
      });
  co_return results;
}

std::expected<GivenImage, FirmwareError> prepare_given_image(
    const std::filesystem::path& image_path, const std::optional<std::filesystem::path>& sig_path) {
  GivenImage given;
  if (sig_path) {
    auto sig = read_signature_file(*sig_path);
    if (!sig) return std::unexpected(FirmwareError{FirmwareError::Kind::other, std::move(sig.error())});
    given.signature = *sig;
  } else {
    // Finding no signature beside the image is no error here; whether the image may go unsigned is
    // decided later for each prop.
    auto sig = find_image_signature(image_path);
    if (!sig) return std::unexpected(FirmwareError{FirmwareError::Kind::other, std::move(sig.error())});
    given.signature = *sig;
  }
  auto text = base::read_file(image_path);
  if (!text) return std::unexpected(FirmwareError{FirmwareError::Kind::io, text.error().code.message()});
  // The image is copied into one constant vector behind a shared pointer, which every update of
  // the batch then reads.
  given.bytes = std::make_shared<const std::vector<std::uint8_t>>(text->begin(), text->end());
  return given;
}

}  // namespace fleet
