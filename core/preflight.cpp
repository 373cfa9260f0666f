/*
 * Runs the preflight as a chain of steps over one vector of Target records, with
 * prepare_show_on_devices calling them in order. Selection splits the slots into refusal rows and
 * targets; the later steps only set fields of a target, and target_row turns those fields into a
 * row at the end. The order carries meaning: a failed profile push cancels the upload, a prop that
 * already holds the blob cancels it too, and the verification reads the props after the uploads.
 * Steps keep pointers into the vector and the loaded show, so the vector must not grow after
 * selection.
 */
#include "core/preflight.hpp"

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <utility>
#include <variant>

#include <fmt/format.h>
#include <boost/asio/experimental/awaitable_operators.hpp>

#include "base/hex.hpp"
#include "controller/props_http.hpp"
#include "controller/upload.hpp"
#include "core/network_restart.hpp"
#include "core/session.hpp"
#include "fleet/profile_sync.hpp"
#include "propapi/device_http.hpp"
#include "proto/mac.hpp"
#include "runtime/clock.hpp"
#include "runtime/join_all.hpp"

namespace core {

records::Record describe_record(records::Tag<SlotUploadRow>) {
  using R = SlotUploadRow;
  static constexpr records::Field kFields[] = {
      records::field<&R::slot>("slot"),       records::field<&R::mac>("mac"),
      records::field<&R::profile>("profile"), records::field<&R::uploaded>("uploaded"),
      records::field<&R::ok>("ok"),           records::field<&R::error>("error"),
  };
  return {"SlotUploadRow", kFields};
}

records::Record describe_record(records::Tag<SlotUploadResult>) {
  using R = SlotUploadResult;
  static constexpr records::Field kFields[] = {
      records::field<&R::slots>("slots"),           records::field<&R::uploaded>("uploaded"),
      records::field<&R::failed>("failed"),         records::field<&R::skipped>("skipped"),
      records::field<&R::durationMs>("durationMs"),
  };
  return {"SlotUploadResult", kFields};
}

namespace asio = boost::asio;
using namespace boost::asio::experimental::awaitable_operators;

// Both the id and the pixel count must match one pair: "sim-poi-60" with 60 pixels is stock, while
// the same id with 30 pixels counts as customised and is protected by select_targets.
bool is_stock_profile(std::string_view profile_id, std::uint16_t pixels) {
  struct Pair {
    std::string_view id;
    std::uint16_t pixels;
  };
  static constexpr Pair kStock[] = {
      {"sim-poi-60", 60}, {"lf.poi.apa102.20", 20}, {"lf.poi.apa102.128", 128}, {"lf.generic.strip.60", 60}};
  return std::ranges::any_of(kStock, [&](const Pair& p) { return p.id == profile_id && p.pixels == pixels; });
}

namespace {

constexpr std::chrono::seconds kHasShowDeadline{2};

// The stored show's SHA-256 text of an /api/info reply, if it names one.
std::optional<std::string> stored_sha(const propapi::DeviceHttpInfo& info) {
  if (!info.show.is_object()) return std::nullopt;
  const auto it = info.show.find("sha256");
  if (it == info.show.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// One prop's working state through the run. `device` points into the loaded show, which
// prepare_show_on_devices keeps referenced until its rows are built. A slot refused in selection
// has no Target.
struct Target {
  std::uint32_t slot = 0;
  proto::MacAddress mac{};
  std::string mac_text;
  const bundle::BundleDevice* device = nullptr;
  bool has_profile_job = false;
  nlohmann::json profile;
  std::optional<ProfilePushOutcome> profile_outcome;
  bool upload = false;                      // an upload job is (still) planned
  std::optional<std::string> upload_error;  // set with `uploaded` once the upload ran
  bool upload_made = false;
  bool uploaded = false;
  library::SlotVerify verify;
  bool profile_failed() const { return profile_outcome && profile_outcome->error.has_value(); }
};

SlotUploadRow refused_row(std::uint32_t slot, std::optional<std::string> mac, std::string error) {
  SlotUploadRow row;
  row.slot = slot;
  row.mac = std::move(mac);
  row.error = std::move(error);
  return row;
}

}  // namespace

namespace {

// Turns the sync's answer into an outcome: true becomes pushed, false unchanged, and a failure its
// text. The profile id stays unnamed because the sync is given the MAC and the document, not the
// id.
class FleetProfilePusher final : public ProfilePusher {
 public:
  asio::awaitable<ProfilePushOutcome> push_profile(controller::ControllerHandle c, proto::MacAddress mac,
                                                   std::string, nlohmann::json profile) override {
    net::HttpClient client = co_await controller::controller_http_client(*c);
    auto synced = co_await fleet::sync_device_profile(c, client, mac, std::move(profile), false);
    if (!synced) co_return ProfilePushOutcome{false, propapi::describe_device_http_error(synced.error())};
    co_return ProfilePushOutcome{*synced, std::nullopt};
  }
};

}  // namespace

std::shared_ptr<ProfilePusher> device_profile_pusher() {
  return std::make_shared<FleetProfilePusher>();
}

asio::awaitable<bool> device_has_show(controller::ControllerHandle c, proto::MacAddress mac,
                                      std::string expected_sha256) {
  const auto record = controller::controller_device_endpoint(*c, mac);
  if (!record) co_return false;
  // Fixed before the client is obtained, so time spent waiting for it counts against the 2 s as
  // well.
  const auto deadline = c->timer().now() + kHasShowDeadline;
  net::HttpClient client = co_await controller::controller_http_client(*c);
  // The request races the timer: the first to finish cancels the other, and the index tells which
  // won, 0 for the request and 1 for the deadline. A request that ends with an error also wins and
  // is sorted out by the check of `info`.
  auto answer = co_await (propapi::get_device_info(record->ip.with_port(record->http_port), client) ||
                          c->timer().sleep_until(deadline));
  if (answer.index() != 0) co_return false;
  const auto& info = std::get<0>(answer);
  if (!info) co_return false;
  const auto sha = stored_sha(*info);
  // An empty text is no match even if the expected hash were empty too, so a prop without a show
  // is not taken for one that holds it.
  co_return sha && !sha->empty() && base::hex_text_equal(*sha, expected_sha256);
}

// Unlike device_has_show, this sets no deadline of its own and keeps the reason of a failure,
// since that reason can end up in the slot's row.
asio::awaitable<library::SlotVerify> check_slot_show_hash(controller::ControllerHandle c,
                                                          std::string mac_text,
                                                          std::optional<controller::DeviceRecord> endpoint,
                                                          std::string sha256) {
  library::SlotVerify v;
  // core_session_get compares this MAC with the slot's present one and drops the check when
  // another prop has taken the slot.
  v.mac = std::move(mac_text);
  if (!endpoint) {
    v.status = library::VerifyStatus::error;
    v.message = "device unknown";
    co_return v;
  }
  net::HttpClient client = co_await controller::controller_http_client(*c);
  const auto info = co_await propapi::get_device_info(endpoint->ip.with_port(endpoint->http_port), client);
  if (!info) {
    v.status = library::VerifyStatus::error;
    v.message = net::fmt_net_error(info.error());
    co_return v;
  }
  if (auto sha = stored_sha(*info)) {
    v.status =
        base::hex_text_equal(*sha, sha256) ? library::VerifyStatus::ok : library::VerifyStatus::mismatch;
    v.deviceSha256 = std::move(sha);
  } else {
    v.status = library::VerifyStatus::missing;
  }
  co_return v;
}

namespace {

// What a run prepares: the session it was started for (the checks are stored into it) and its
// slots as they were at the start.
struct SessionSnapshot {
  std::shared_ptr<ShowSession> session;
  std::vector<SlotAssignment> assignments;
};

// The slots to prepare: the ones refused before any request, and the targets.
struct Selection {
  std::map<std::uint32_t, SlotUploadRow> rows;
  std::vector<Target> targets;
};

// 1. What the open session holds now; the session itself is kept to store the checks into.
SessionSnapshot snapshot_session(Core& core) {
  SessionSnapshot snapshot;
  // The assignments are copied because resolve_slot_assignments can replace them once the lock is
  // free; the run then works on one consistent set of slots.
  std::lock_guard lock(core.session_mutex);
  snapshot.session = core.session;
  if (snapshot.session) snapshot.assignments = snapshot.session->assignments;
  return snapshot;
}

// 2. Selection: every asked slot of the bundle with an online prop whose customised profile an
// automatic mapping would not replace becomes a target; the others get their refusal row.
std::expected<Selection, AppError> select_targets(const controller::Controller& c,
                                                  const library::LoadedShow& show,
                                                  const std::vector<SlotAssignment>& assignments,
                                                  const std::optional<std::vector<std::uint32_t>>& slots) {
  Selection selection;
  auto& rows = selection.rows;
  // Every selected slot of the show gets a row: one the matching left empty has no assignment.
  for (auto dev = show.bundle.devices.begin(); dev != show.bundle.devices.end(); ++dev) {
    const std::uint32_t slot = dev->first;
    // No list means the whole show, while an empty list selects nothing. A requested number that
    // the show lacks gets no row, since the loop walks the show's own slots.
    if (slots && std::ranges::find(*slots, slot) == slots->end()) continue;
    const auto assigned = std::ranges::find(assignments, slot, &SlotAssignment::slot);
    const SlotAssignment a =
        assigned != assignments.end() ? *assigned : SlotAssignment{slot, std::nullopt, {}};
    if (!a.mac) {
      rows[a.slot] = refused_row(a.slot, std::nullopt, "no device assigned");
      continue;
    }
    const auto mac = proto::parse_mac(*a.mac);
    // A MAC text that does not parse ends the whole run rather than giving a row. No request has
    // gone out at this point, so no prop is left half prepared.
    if (!mac) return std::unexpected(AppError::unknown_device(*a.mac));
    const auto record = controller::controller_device_endpoint(c, *mac);
    if (!record || !record->online) {
      rows[a.slot] = refused_row(a.slot, a.mac, "device offline");
      continue;
    }
    const bundle::DeviceEntry& entry = dev->second.entry;
    // What the prop said in its hello goes before the TXT values. With neither, the profile is
    // empty and the pixel count 0, and an empty profile does not lead to a refusal.
    const std::string current_profile =
        record->hello ? record->hello->profile_id : record->txt_profile.value_or("");
    const std::uint16_t current_pixels =
        record->hello ? record->hello->pixel_count : record->txt_pixels.value_or(0);
    const auto profile_doc = show.profiles.find(entry.profileId);
    const bool automatic =
        a.reason != library::MappingMode::manual && a.reason != library::MappingMode::assignedMac;
    // Example: an automatically mapped prop runs "my-poi" while the slot needs "sim-poi-60":
    // refused. If it ran "lf.poi.apa102.20" with 20 pixels, or the slot had been mapped by hand,
    // it would become a target. Without a document for the slot's profile nothing would be pushed,
    // so there is nothing to confirm.
    if (profile_doc != show.profiles.end() && automatic && !current_profile.empty() &&
        !entry.profileId.empty() && current_profile != entry.profileId &&
        !is_stock_profile(current_profile, current_pixels)) {
      rows[a.slot] =
          refused_row(a.slot, a.mac,
                      fmt::format("profile change needs confirmation: device runs {}, slot needs {}",
                                  current_profile, entry.profileId));
      continue;
    }
    Target t;
    t.slot = a.slot;
    t.mac = *mac;
    t.mac_text = *a.mac;
    t.device = &dev->second;
    // Whether the prop holds this slot's own blob is asked of the prop itself below: two props
    // that swapped slots report the same show and build ids and would otherwise keep the wrong
    // blob.
    t.upload = true;
    if (profile_doc != show.profiles.end()) {
      auto doc = records::parse_json(profile_doc->second);
      t.has_profile_job = true;
      t.profile = doc ? std::move(*doc) : nlohmann::json::object();
    }
    selection.targets.push_back(std::move(t));
  }
  return selection;
}

// 3. Profiles: each target's profile pushed, at most `bound` at once, the table marked "checking"
// meanwhile.
asio::awaitable<void> push_profiles(Core& core, controller::ControllerHandle c, std::vector<Target>& targets,
                                    std::size_t bound, std::shared_ptr<ProfilePusher> pusher) {
  // Pointers into `targets` stay valid over the co_awaits because no step adds or removes a target
  // after selection.
  std::vector<Target*> profile_jobs;
  for (Target& t : targets)
    if (t.has_profile_job) profile_jobs.push_back(&t);
  if (profile_jobs.empty()) co_return;
  {
    // The block frees the lock before the first co_await; held across a suspension, it would block
    // other users of the table for the length of the pushes.
    std::lock_guard lock(core.profiles_mutex);
    for (const Target* t : profile_jobs)
      core.profiles[t->mac_text] =
          ProfileStatus{t->mac_text, t->device->entry.profileId, "checking", std::nullopt};
  }
  core.profiles_changed = true;
  co_await runtime::for_each_bounded(profile_jobs, bound, [&](Target* job) -> asio::awaitable<void> {
    Target& t = *job;
    // Without a pusher the push counts as failed, so the upload is dropped and the row reports it;
    // slots without a profile document are not affected.
    if (!pusher) {
      t.profile_outcome = ProfilePushOutcome{false, "device profile sync is not available"};
      co_return;
    }
    t.profile_outcome = co_await pusher->push_profile(c, t.mac, t.device->entry.profileId, t.profile);
  });
  core.profiles_changed = true;
}

// 4. No upload to a prop whose profile could not be given.
void drop_uploads_of_failed_profiles(std::vector<Target>& targets) {
  for (Target& t : targets)
    if (t.profile_failed()) t.upload = false;
}

asio::awaitable<void> skip_upload_if_held(controller::ControllerHandle c, Target* job) {
  // Named locals only: a temporary inside a co_await expression is not safe with this compiler.
  const std::string sha256 = job->device->sha256;
  const bool held = co_await device_has_show(c, job->mac, sha256);
  if (held) job->upload = false;
}

// 5. Props that already hold their own slot's blob need no upload (all asked at once).
asio::awaitable<void> skip_props_holding_their_blob(controller::ControllerHandle c,
                                                    std::vector<Target>& targets) {
  std::vector<asio::awaitable<void>> asks;
  for (Target& t : targets)
    if (t.upload) asks.push_back(skip_upload_if_held(c, &t));
  co_await runtime::join_all(std::move(asks));
}

// 6. Uploads, each with its own copy of the slot's blob.
asio::awaitable<void> upload_blobs(controller::ControllerHandle c, std::vector<Target>& targets) {
  std::vector<controller::UploadJob> jobs;
  std::map<proto::MacAddress, Target*> by_mac;
  for (Target& t : targets) {
    if (!t.upload) continue;
    controller::UploadJob job;
    job.mac = t.mac;
    job.blob = std::make_shared<const std::vector<std::uint8_t>>(*t.device->blob);
    job.build_id = t.device->header.build_id;
    job.sha256 = t.device->sha256;  // computed from the blob as the bundle was read
    jobs.push_back(std::move(job));
    by_mac[t.mac] = &t;
  }
  if (jobs.empty()) co_return;
  auto outcomes = co_await controller::upload_show_to_devices(c, std::move(jobs));
  for (auto& [mac, outcome] : outcomes) {
    const auto it = by_mac.find(mac);
    if (it == by_mac.end()) continue;
    // A target whose MAC is missing from the outcomes keeps upload_made false; with no failed
    // profile it is then counted as skipped, and its row rests on the verification.
    it->second->upload_made = true;
    it->second->uploaded = outcome.has_value();
    if (!outcome) it->second->upload_error = propapi::describe_device_http_error(outcome.error());
  }
}

// The endpoint is looked up again after the uploads, not reused from selection, so a prop that
// left the device table meanwhile is reported as "device unknown".
asio::awaitable<void> verify_target(controller::ControllerHandle c, Target* job,
                                    std::optional<controller::DeviceRecord> endpoint) {
  const std::string sha256 = job->device->sha256;
  library::SlotVerify verify = co_await check_slot_show_hash(c, job->mac_text, endpoint, sha256);
  job->verify = std::move(verify);
}

// 7. What every prop stores now (all asked at once).
asio::awaitable<void> verify_stored_shows(controller::ControllerHandle c, std::vector<Target>& targets) {
  std::vector<asio::awaitable<void>> checks;
  for (Target& t : targets)
    checks.push_back(verify_target(c, &t, controller::controller_device_endpoint(*c, t.mac)));
  co_await runtime::join_all(std::move(checks));
}

// 8. Stored only into the session this run was made for, never into a show opened meanwhile.
void store_verification(Core& core, const std::shared_ptr<ShowSession>& session,
                        const std::vector<Target>& targets) {
  std::lock_guard lock(core.session_mutex);
  // The pointer comparison is reliable because the run still owns its session: no new session can
  // be given the same address. reapply_session changes a session in place, so a settings change
  // does not lose the checks.
  if (core.session == session)
    for (const Target& t : targets) session->verify[t.slot] = t.verify;
}

// The row of a target after its steps.
SlotUploadRow target_row(const Target& t) {
  SlotUploadRow row;
  row.slot = t.slot;
  row.mac = t.mac_text;
  row.profile = !t.profile_outcome          ? "none"
                : t.profile_outcome->error  ? "failed"
                : t.profile_outcome->pushed ? "pushed"
                                            : "unchanged";
  // The first failure in step order wins. A prop with a failed profile push may well hold the
  // right blob from before, with its verification ok, and still gets a failed row.
  if (t.profile_failed()) {
    row.error = "device profile: " + *t.profile_outcome->error;
  } else if (t.upload_made && !t.uploaded) {
    row.error = t.upload_error;
  } else if (t.verify.status == library::VerifyStatus::ok) {
    row.error = std::nullopt;
  } else if (t.verify.message) {
    row.error = t.verify.message;
  } else {
    row.error = fmt::format("verification: {}",
                            t.verify.status == library::VerifyStatus::missing ? "missing" : "mismatch");
  }
  // May be true beside an error: the upload succeeded but the prop then reported another hash.
  row.uploaded = t.upload_made && t.uploaded;
  return row;
}

// 9. and 10. The rows of the targets beside the refused ones, in slot order, and the totals.
SlotUploadResult slot_upload_result(std::map<std::uint32_t, SlotUploadRow> rows,
                                    const std::vector<Target>& targets) {
  std::uint32_t failed_profiles = 0;
  std::uint32_t uploads_made = 0;
  SlotUploadResult result;
  for (const Target& t : targets) {
    SlotUploadRow row = target_row(t);
    if (t.profile_failed()) ++failed_profiles;
    if (t.upload_made) ++uploads_made;
    if (row.uploaded) ++result.uploaded;
    // The map is keyed by slot, so targets fall in between the refused rows in ascending order;
    // selection gives a slot either a refusal or a target, so no refusal is overwritten.
    rows[t.slot] = std::move(row);
  }
  for (auto& [slot, row] : rows) {
    row.ok = !row.error.has_value();
    if (!row.ok) ++result.failed;
    result.slots.push_back(std::move(row));
  }
  const auto n = static_cast<std::int64_t>(targets.size());
  // With 5 targets, 1 failed profile and 3 uploads tried, 1 is skipped. A failed upload is in
  // uploads_made, so it counts as failed and not as skipped. Failed profiles lose their upload, so
  // no target is subtracted twice. Refused slots are outside n and count as failed.
  result.skipped = static_cast<std::uint32_t>(std::max<std::int64_t>(n - failed_profiles - uploads_made, 0));
  return result;
}

}  // namespace

asio::awaitable<std::expected<SlotUploadResult, AppError>> prepare_show_on_devices(
    std::shared_ptr<Core> core, std::optional<std::vector<std::uint32_t>> slots, bool force,
    std::shared_ptr<ProfilePusher> pusher) {
  const auto started = std::chrono::steady_clock::now();
  if (auto up = require_network(*core); !up) co_return std::unexpected(up.error());
  const controller::ControllerHandle c = core->controller_handle();

  const SessionSnapshot snapshot = snapshot_session(*core);
  if (!snapshot.session) co_return std::unexpected(AppError::no_show());
  if (!c) co_return std::unexpected(AppError::other("the device controller is not running"));
  // Keeps the loaded show alive while targets point into it, even if another show is opened during
  // the run.
  const std::shared_ptr<const library::LoadedShow> show = snapshot.session->show;
  // A configured 0 is raised to 1, so that at least one push may run at a time.
  const std::size_t bound = std::max<std::size_t>(c->config().upload_concurrency, 1);

  auto selection = select_targets(*c, *show, snapshot.assignments, slots);
  if (!selection) co_return std::unexpected(std::move(selection.error()));
  std::vector<Target>& targets = selection->targets;

  co_await push_profiles(*core, c, targets, bound, std::move(pusher));
  drop_uploads_of_failed_profiles(targets);
  // With force the props are not asked first, so a prop that already holds its blob gets it again.
  if (!force) co_await skip_props_holding_their_blob(c, targets);
  co_await upload_blobs(c, targets);
  co_await verify_stored_shows(c, targets);
  store_verification(*core, snapshot.session, targets);
  SlotUploadResult result = slot_upload_result(std::move(selection->rows), targets);

  // 11. The session and the device view are due for a refresh.
  core->session_changed = true;
  core->refresh_now = true;
  result.durationMs = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started)
          .count());
  co_return result;
}

}  // namespace core
