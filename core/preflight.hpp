// Preparing the open show on its props (the preflight behind preflight_run and the set lists):
// per slot, check that a prop is assigned and online, refuse an automatic mapping that would
// silently replace a customised device profile, push the slot's device profile, upload the slot's
// render blob unless the prop holds it already, then ask every prop for the SHA-256 of the show
// it stores. Answers one row per slot with three totals, and leaves each slot's verification in
// the session it was started for.
//
// prepare_show_on_devices is one coroutine running inside its caller's task; its requests run
// concurrently within that task (profile pushes and uploads at most uploadConcurrency at once,
// the checks all at once), on one strand whatever the caller runs on (runtime/join_all.hpp).
// The session lock is held only to copy the slots at the start and to
// store the verification at the end; the profile table's lock only to mark "checking".
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "controller/controller.hpp"
#include "core/app_error.hpp"
#include "core/core.hpp"
#include "library/show_summary.hpp"
#include "records/record.hpp"

namespace core {

struct SlotUploadRow {
  std::uint32_t slot = 0;
  std::optional<std::string> mac;
  std::optional<std::string> profile;  // "pushed", "unchanged", "failed", "none"; null when refused early
  bool uploaded = false;
  bool ok = false;
  std::optional<std::string> error;
  friend bool operator==(const SlotUploadRow&, const SlotUploadRow&) = default;
};

struct SlotUploadResult {
  std::vector<SlotUploadRow> slots;  // ascending slot order
  std::uint32_t uploaded = 0;
  std::uint32_t failed = 0;
  std::uint32_t skipped = 0;
  std::uint64_t durationMs = 0;
  friend bool operator==(const SlotUploadResult&, const SlotUploadResult&) = default;
};

records::Record describe_record(records::Tag<SlotUploadRow>);
records::Record describe_record(records::Tag<SlotUploadResult>);

// What one profile push answered: pushed, already in place (unchanged), or the error text.
struct ProfilePushOutcome {
  bool pushed = false;
  std::optional<std::string> error;
};

// Gives one prop one device profile. Implementations report the final result on the controller's
// event channel (ProfileSynced), which is how the profile table leaves "checking". Called from the
// preparing task; several pushes may be in flight at once.
class ProfilePusher {
 public:
  virtual ~ProfilePusher() = default;
  virtual boost::asio::awaitable<ProfilePushOutcome> push_profile(controller::ControllerHandle c,
                                                                  proto::MacAddress mac,
                                                                  std::string profile_id,
                                                                  nlohmann::json profile) = 0;
};

// The pusher of the program: fleet's profile sync over the props' HTTP API (it reports each
// outcome as ProfileSynced itself).
std::shared_ptr<ProfilePusher> device_profile_pusher();

// Props with these stock (profile id, pixel count) pairs may be given another profile unasked.
bool is_stock_profile(std::string_view profile_id, std::uint16_t pixels);

// Whether the prop answers /api/info within 2 s with a stored show of this SHA-256 (ASCII case
// ignored). False for an unknown prop, an error, a time-out or any other answer.
boost::asio::awaitable<bool> device_has_show(controller::ControllerHandle c, proto::MacAddress mac,
                                             std::string expected_sha256);

// What the prop at `endpoint` (none: unknown to the device table) stores against the slot's
// SHA-256: ok, mismatch, missing, or error with the reason ("device unknown", the request's text).
boost::asio::awaitable<library::SlotVerify> check_slot_show_hash(
    controller::ControllerHandle c, std::string mac_text, std::optional<controller::DeviceRecord> endpoint,
    std::string sha256);

// no_show without an open show; unknown_device with the text when an assignment's MAC does not
// parse. Every per-prop problem is a row.
boost::asio::awaitable<std::expected<SlotUploadResult, AppError>> prepare_show_on_devices(
    std::shared_ptr<Core> core, std::optional<std::vector<std::uint32_t>> slots, bool force,
    std::shared_ptr<ProfilePusher> pusher);

}  // namespace core
