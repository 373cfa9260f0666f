// The upload routes: PUT /api/show (a render blob made active, or staged while a show runs),
// DELETE /api/show and PUT /api/firmware (an image checked, its signature verified, its version
// recorded, then a simulated reboot). Every check comes before the first change.
#include <chrono>
#include <string>

#include <fmt/format.h>

#include "base/hex.hpp"
#include "crypto/ed25519.hpp"
#include "crypto/sha256.hpp"
#include "net/url.hpp"
#include "proto/mac.hpp"
#include "sim/firmware.hpp"
#include "sim/http_api.hpp"
#include "sim/http_gate.hpp"
#include "sim/http_util.hpp"
#include "sim/tasks.hpp"

namespace sim {
namespace {

// Only these keys are read from the query; others are ignored, but one of these given twice fails
// the request.
constexpr std::string_view kShowKeys[] = {"sha256", "build_id", "force"};
constexpr std::string_view kFirmwareKeys[] = {"sha256", "sig", "force"};
constexpr std::int64_t kFirmwareRebootDelayUs = 500'000;

// Empty both when the target cannot be split and when it has no query. The handlers then answer
// that sha256 is required.
std::string query_of(std::string_view target) {
  auto parts = net::split_request_target(target);
  return parts && parts->query ? std::move(*parts->query) : std::string();
}

// Plain text, unlike the JSON errors the handlers give for everything else.
net::HttpServerReply query_rejection(const std::string& text) {
  net::HttpServerReply reply;
  reply.status = 400;
  reply.content_type = "text/plain; charset=utf-8";
  reply.body = text;
  return reply;
}

// Tests the form only, and an absent value fails; the handlers compare it with the body's real
// hash later.
bool is_sha_text(const std::optional<std::string>& v) {
  if (!v || v->size() != 64) return false;
  for (const char c : *v) {
    if (base::hex_digit(c) < 0) return false;
  }
  return true;
}

// A usable Content-Length: visible text, decimal with one optional "+", within 64 bits, not 0.
std::optional<std::uint64_t> content_length(const net::HttpServerRequest& request) {
  const auto v = request.header("content-length");
  if (!v || v->empty() || !is_header_text(*v)) return std::nullopt;
  std::string_view digits = *v;
  // One sign is dropped: "+5" reads as 5, while "++5" fails at the second sign and "+" alone has
  // no digits left.
  if (digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto d = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, so `n` never wraps. With n = 1844674407370955161 a final 5 gives
    // exactly the largest 64-bit value and passes, while a final 6 is refused.
    if (n > (UINT64_MAX - d) / 10) return std::nullopt;
    n = n * 10 + d;
  }
  if (n == 0) return std::nullopt;
  return n;
}

// The answer holds only for the moment of the call, as the lock is released on return.
bool powered(SimDevice& device) {
  std::lock_guard lock(device.state_mutex);
  return device.state.powered;
}

// A view, not a copy: it is valid only while the request's body lives unchanged.
std::span<const std::uint8_t> body_bytes(const std::string& body) {
  return {reinterpret_cast<const std::uint8_t*>(body.data()), body.size()};
}

void debug_line(SimDevice& device, const std::string& line) {
  if (device.env.debug_log) device.env.debug_log(line);
}

}  // namespace

// Exact match only: "TRUE", "yes" and a bare `?force`, which reads as an empty value, all count as
// false.
bool parse_query_flag(const std::optional<std::string>& value) {
  return value && (*value == "1" || *value == "true");
}

// Uses the image's own version when it has one. Otherwise the simulator's version gets the first 8
// hash digits, so a hash starting 1a2b3c4d gives a text ending in "+fw.1a2b3c4d".
std::string sim_firmware_version_text(const std::optional<std::string>& version,
                                      std::string_view sha256_hex) {
  if (version) return *version;
  return std::string(kSimFwVersionText) + "+fw." + std::string(sha256_hex.substr(0, 8));
}

// Goes from cheap checks to costly ones: query, power, gate, parameters and length first, then the
// hash and the load of the blob. The slot, the staged show and the active show change only after
// all have passed.
net::HttpServerReply sim_put_show(SimDevice& device, const net::HttpServerRequest& request) {
  const QueryFields query = read_query_fields(query_of(request.target), kShowKeys);
  if (query.error) return query_rejection(*query.error);
  if (!powered(device)) return sim_json_error(503, "powered off");
  if (auto refusal = guard_sim_mutating_request(device, request.headers)) return std::move(*refusal);
  const auto sha_arg = query.get("sha256");
  if (!is_sha_text(sha_arg)) return sim_json_error(400, "sha256 query parameter (64 hex) required");
  std::optional<std::uint32_t> build_id;
  if (const auto b = query.get("build_id")) {
    build_id = parse_build_id_query(*b);
    if (!build_id) return sim_json_error(400, "build_id must be a u32");
  }
  // A missing, malformed or zero length all end as 411, so a length that gets past this is at
  // least 1.
  const auto length = content_length(request);
  if (!length) return sim_json_error(411, "Content-Length required");
  // Remembered here and asked again before storing, since a show may stop while the body is hashed
  // and loaded.
  const bool busy = sim_is_busy(device);
  if (busy && !parse_query_flag(query.get("force"))) {
    return sim_json_error(
        409, "show playing: stop it first (or add ?force=1 to stage the upload for the next stop)");
  }
  if (*length != request.body.size()) return sim_json_error(400, "body length mismatch");
  if (request.body.size() > kSimShowSlotBytes) return sim_json_error(413, "show larger than the slot");
  const auto bytes = body_bytes(request.body);
  const std::string sha = crypto::sha256_hex(bytes);
  if (!base::hex_text_equal(sha, *sha_arg)) return sim_json_error(422, "sha256 mismatch: got " + sha);
  auto loaded = engine::engine_load_blob_from_slice(bytes);
  if (!loaded) {
    // Only a failed open carries a code of its own; other load errors are reported as -2.
    const int code = loaded.error().kind == engine::EngineError::Kind::OpenFailed ? loaded.error().code : -2;
    return sim_json_error(422, fmt::format("invalid show: lf_show_open failed ({})", code));
  }
  if (build_id && *build_id != loaded->build_id()) {
    return sim_json_error(
        422, fmt::format("build_id mismatch: file build_id {:08x} != {:08x}", loaded->build_id(), *build_id));
  }

  // The record takes the current slot and the state keeps the other for the next upload, so
  // uploads alternate 0, 1, 0. Reading and flipping under one lock keeps two uploads at once from
  // getting the same slot.
  std::uint8_t slot = 0;
  {
    std::lock_guard lock(device.state_mutex);
    slot = device.state.show_slot;
    device.state.show_slot = slot == 0 ? 1 : 0;
  }
  SimShowRecord record = make_sim_show_record(std::move(*loaded), slot);
  // Copied out because the record is moved away below, while the log line and the reply still need
  // these values.
  const std::uint32_t show_id = record.show_id;
  const std::uint32_t record_build = record.build_id;
  const std::uint32_t size = record.size;
  bool staged = false;
  // Staged only if the prop was busy at the check and still is. If the show ended in between, the
  // upload becomes active at once.
  if (busy && sim_is_busy(device)) {
    std::lock_guard lock(device.staged_mutex);
    device.staged = std::move(record);
    staged = true;
  } else {
    {
      // Drops an earlier staged upload, so an older show is not left waiting behind this newer
      // one. The two locks are taken one after the other, never nested.
      std::lock_guard lock(device.staged_mutex);
      device.staged.reset();
    }
    std::lock_guard lock(device.show_mutex);
    device.show = std::move(record);
  }
  debug_line(device,
             fmt::format("{}: show {:08x} stored ({} bytes)", proto::format_mac(device.mac), show_id, size));
  return sim_json_reply(200,
                        {{"build_id", record_build}, {"ok", true}, {"show_id", show_id}, {"staged", staged}});
}

// Deleting when no show is stored succeeds as well, as resetting an empty optional does nothing.
net::HttpServerReply sim_delete_show(SimDevice& device, const net::HttpServerRequest& request) {
  if (auto refusal = guard_sim_mutating_request(device, request.headers)) return std::move(*refusal);
  {
    std::lock_guard lock(device.show_mutex);
    device.show.reset();
  }
  return sim_json_reply(200, {{"ok", true}});
}

// Takes the shared pointer rather than a reference because the reboot task started at the end can
// outlive the request. The state changes only after the hash, the signature where a key is
// configured, and the image have been checked.
net::HttpServerReply sim_put_firmware(const std::shared_ptr<SimDevice>& device,
                                      const net::HttpServerRequest& request) {
  SimDevice& d = *device;
  const QueryFields query = read_query_fields(query_of(request.target), kFirmwareKeys);
  if (query.error) return query_rejection(*query.error);
  if (!powered(d)) return sim_json_error(503, "powered off");
  if (auto refusal = guard_sim_mutating_request(d, request.headers)) return std::move(*refusal);
  const auto sha_arg = query.get("sha256");
  if (!is_sha_text(sha_arg)) return sim_json_error(400, "sha256 query parameter (64 hex) required");
  if (!request.header("content-length") || request.body.empty()) {
    return sim_json_error(411, "Content-Length required");
  }
  std::optional<std::string> sig_text = query.get("sig");
  // The header is consulted only when the query has no `sig` at all; an empty `sig=` still counts
  // as given.
  if (!sig_text) {
    if (const auto h = request.header("x-lf-signature"); h && is_header_text(*h)) sig_text = std::string(*h);
  }
  std::optional<std::array<std::uint8_t, 64>> signature;
  if (sig_text) {
    std::array<std::uint8_t, 64> sig{};
    // A malformed signature is refused even on a prop without a public key, where a well-formed
    // one is not verified.
    if (!base::parse_hex_bytes(*sig_text, sig)) return sim_json_error(400, "sig must be 128 hex");
    signature = sig;
  }
  const std::optional<Key32>& pubkey = d.config.ota_pubkey;
  // Refused before the image is hashed. From here on, a configured key implies that a signature is
  // present.
  if (!signature && pubkey) return sim_json_error(403, "signature missing or invalid");
  if (sim_is_busy(d) && !parse_query_flag(query.get("force"))) {
    return sim_json_error(
        409, "show playing: stop it first (or add ?force=1; the reboot waits for the next stop)");
  }
  const auto bytes = body_bytes(request.body);
  const crypto::Sha256Digest digest = crypto::sha256(bytes);
  const std::string sha = base::to_hex(digest);
  if (!base::hex_text_equal(sha, *sha_arg)) return sim_json_error(422, "sha256 mismatch");
  // The signature covers the 32-byte SHA-256 digest, not the image bytes, so a signer has to sign
  // the hash.
  if (signature && pubkey && !crypto::ed25519_verify(*pubkey, digest, *signature)) {
    return sim_json_error(403, "signature missing or invalid");
  }
  const auto checked = validate_firmware_image(bytes);
  if (!checked) {
    debug_line(d, proto::format_mac(d.mac) + ": firmware rejected: " + checked.error());
    return sim_json_error(422, "image validation failed");
  }
  const std::string version = sim_firmware_version_text(*checked, sha);
  {
    // The new version is visible from here on, before the simulated reboot has happened.
    std::lock_guard lock(d.state_mutex);
    d.state.fw_build = version;
  }
  // Runs before a reboot is flagged or scheduled, and with state_mutex released.
  persist_replay_table(d);
  // While a show runs, the reboot is only marked as pending. Otherwise its deadline is set half a
  // second ahead, before the task starts, and the task gets the shared pointer.
  if (sim_is_busy(d)) {
    std::lock_guard lock(d.state_mutex);
    d.state.reboot_pending = true;
  } else {
    {
      std::lock_guard lock(d.state_mutex);
      d.state.rebooting_until = base::add_us(d.now(), kFirmwareRebootDelayUs);
    }
    if (d.env.spawn) d.env.spawn(reboot_sim_after_firmware(device));
  }
  return sim_json_reply(200, {{"ok", true}});
}

}  // namespace sim
