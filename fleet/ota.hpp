// Firmware updates of props over their HTTP API, with Ed25519 signature checks made here before
// anything is sent. Per prop: GET /api/info, the prop's signature requirement and OTA key, the
// image (one the user picked, or the bundled one for the prop's board), the version check, the
// signature decision, then the upload through the controller (PUT /api/firmware with `sha256` and,
// with a signature, `sig`; never `force`). Each prop's outcome is one OtaResult row; a failure of
// one prop stays in its row.
//
// A signature that is present and does not verify against the prop's key is never sent, to any
// prop; an unsigned image goes only to a prop that does not require signatures and only when the
// manifest names no signature for it; a prop key that cannot be read fails that prop.
//
// The coroutines run on the shared runtime inside the caller's task and hold no lock while they
// wait; the image bytes are shared read-only by every prop's update.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "controller/controller.hpp"
#include "fleet/device_security.hpp"
#include "fleet/firmware_manifest.hpp"
#include "fleet/security_records.hpp"
#include "propapi/device_replies.hpp"
#include "records/record.hpp"

namespace fleet {

// Updates running at once.
inline constexpr std::size_t kOtaConcurrency = 4;

inline constexpr std::string_view kNoSignatureText =
    "this prop only accepts signed firmware (signed OTA): no signature (.sig) was found for the image "
    "\xE2\x80\x94 put <image>.sig next to it or pick the .sig file";
inline constexpr std::string_view kSignatureMismatchText =
    "the image signature does not match this prop's OTA key (a .sig of another image or another signing key)";
inline constexpr std::string_view kRejectedSignatureRemark = "(the prop rejected the image signature)";
inline constexpr std::string_view kManifestSignatureMissingText =
    "the bundled image names a signature that cannot be used; it is not sent unsigned";

struct OtaResult {
  std::string mac;  // as the caller gave it
  bool ok = false;
  bool skipped = false;
  std::optional<std::string> error;
  std::optional<std::string> board;
  bool is_signed = false;  // a signature went with a successful upload
  bool signature_required = false;
  friend bool operator==(const OtaResult&, const OtaResult&) = default;
};
records::Record describe_record(records::Tag<OtaResult>);

// SHA-256 of the image, verified as a pure Ed25519 signature of that 32-byte digest.
bool verify_ota_signature(const Signature& signature, std::span<const std::uint8_t, 32> public_key,
                          std::span<const std::uint8_t> image);
// The key as text (trimmed, 64 hex digits): whether the signature verifies, or why the key cannot
// be read ("OTA public key: Odd number of digits", "OTA public key must be 32 bytes (64 hex)").
std::expected<bool, std::string> check_ota_signature(const Signature& signature, std::string_view public_key,
                                                     std::span<const std::uint8_t> image);

// "<image>.sig": the suffix appended to the whole file name.
std::filesystem::path sig_path_for_image(const std::filesystem::path& image);
// The signature next to an image: none when there is no regular file there (a folder or a link is
// no signature); the reader's error when the file is there and does not read.
std::expected<std::optional<Signature>, std::string> find_image_signature(const std::filesystem::path& image);

// An image the user picked, shared by every prop's update.
struct GivenImage {
  SharedImage bytes;
  std::optional<Signature> signature;
};

// What the signature step decides for one prop.
struct SignatureDecision {
  std::optional<std::string> error;  // set: nothing is uploaded
  bool send_signature = false;
};
// `signature`: the image's; `prop_key`: the prop's OTA key text; `required`: the prop takes only
// signed images; `manifest_asks`: the bundled image names a signature (false for a given image).
SignatureDecision decide_ota_signature(const std::optional<Signature>& signature,
                                       const std::optional<std::string>& prop_key, bool required,
                                       bool manifest_asks, std::span<const std::uint8_t> image);

// One prop's update; never fails as a whole.
boost::asio::awaitable<OtaResult> ota_update_device(controller::ControllerHandle c,
                                                    const BundledFirmware& firmware, std::string mac,
                                                    std::optional<GivenImage> image, bool force);

// Every MAC's update, at most kOtaConcurrency at once (a freed place goes to the next MAC at
// once); the rows in the order the updates ended. `firmware` must outlive the call.
boost::asio::awaitable<std::vector<OtaResult>> ota_update_devices(controller::ControllerHandle c,
                                                                  const BundledFirmware& firmware,
                                                                  std::vector<std::string> macs,
                                                                  std::optional<GivenImage> image,
                                                                  bool force);

// The given image of the command: the signature from `sig_path` when given, else the one next to
// the image; then the image read whole. The texts of the command's failure otherwise (nothing has
// been sent then); `io` for an image that cannot be read.
std::expected<GivenImage, FirmwareError> prepare_given_image(
    const std::filesystem::path& image_path, const std::optional<std::filesystem::path>& sig_path);

}  // namespace fleet
