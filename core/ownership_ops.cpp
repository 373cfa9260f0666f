/*
 * Compares the controller's per-prop ownership rows with the session recorded in its identity, and
 * turns the result into a refusal, an offer or a re-attach. update_reattach_offer fills the slot
 * core.reattach_offer; the getter copies it out, and dismissing empties it while remembering the
 * session. core_safety_reattach does not read that slot: it looks up the record and the rows
 * afresh, so it also works with no offer pending. It builds the session first, then swaps the
 * clock, asks the controller, and installs the session only after the controller has agreed.
 */
#include "core/ownership_ops.hpp"

#include <memory>
#include <mutex>
#include <utility>

#include <fmt/format.h>

#include "base/hex.hpp"
#include "controller/identity.hpp"
#include "core/background_loop.hpp"
#include "core/event_payload.hpp"
#include "core/offset_clock.hpp"
#include "core/session.hpp"
#include "core/timecode_chase.hpp"
#include "core/transport_ops.hpp"

namespace core {

records::Record describe_record(records::Tag<SessionView>) {
  using R = SessionView;
  static constexpr records::Field kFields[] = {
      records::field<&R::sessionId>("sessionId"),   records::field<&R::showEntryId>("showEntryId"),
      records::field<&R::showName>("showName"),     records::field<&R::showId>("showId"),
      records::field<&R::positionMs>("positionMs"), records::field<&R::state>("state"),
      records::field<&R::devices>("devices"),       records::field<&R::freewheeling>("freewheeling"),
  };
  return {"SessionView", kFields};
}

// The params travel as serialised JSON text, next to the code and the plain message.
AppError RunningShow::error() const {
  return AppError::coded(code, params.dump(), message);
}

namespace {

std::string_view transport_state_text(proto::TransportState s) {
  switch (s) {
    case proto::TransportState::play:
      return "play";
    case proto::TransportState::pause:
      return "pause";
    case proto::TransportState::live:
      return "live";
    case proto::TransportState::stop:
      // Leaves the switch for the shared return, which also answers for a value outside the
      // enumeration.
      break;
  }
  return "stop";
}

bool owns_session(const controller::Controller& c) {
  return controller::controller_ownership_status(c).owning;
}

bool show_open(Core& core) {
  std::lock_guard lock(core.session_mutex);
  return core.session != nullptr;
}

std::optional<controller::SessionRecord> recorded(const controller::Controller& c) {
  // A controller without an identity has no recorded session, which callers treat like an empty
  // record.
  if (!c.identity()) return std::nullopt;
  return controller::recorded_session(*c.identity());
}

// The first row of this controller's props that follow the recorded session.
std::optional<controller::OwnershipRow> following_row(const controller::Controller& c,
                                                      const controller::SessionRecord& record) {
  // The rows carry the session id as hex text, so the recorded number is converted once before
  // comparing.
  const std::string id = base::hex8(record.session_id);
  for (auto& row : controller::controller_device_ownership_rows(c))
    if (row.ours && row.session_id == id) return std::move(row);
  return std::nullopt;
}

void emit_offer(Core& core, const std::shared_ptr<const SessionView>& offer) {
  // A null offer is sent as JSON null, which tells listeners that the offer is withdrawn.
  core.events->emit(kReattachEvent, offer ? json_or_null(*offer) : nlohmann::json(nullptr));
}

// Empties the slot; true when it held an offer.
bool take_offer(Core& core) {
  std::lock_guard lock(core.reattach_offer_mutex);
  // Reading and clearing happen under one lock, so of two callers racing to withdraw the same
  // offer only one gets true.
  return std::exchange(core.reattach_offer, nullptr) != nullptr;
}

}  // namespace

controller::ControllerStatus core_safety_ownership(Core& core) {
  const auto c = core.controller_handle();
  // Without a controller the answer is a default-constructed status, not an error.
  return c ? controller::controller_ownership_status(*c) : controller::ControllerStatus{};
}

void emit_ownership_event(Core& core) {
  core.events->emit(kOwnershipEvent, json_or_null(core_safety_ownership(core)));
}

std::expected<controller::ControllerStatus, AppError> core_safety_take_over(Core& core, bool confirm) {
  if (!confirm)
    return std::unexpected(
        AppError::other("taking over the show from another controller needs confirmation"));
  const auto c = core.controller_handle();
  if (!c) return std::unexpected(AppError::other("the device controller is not running"));
  if (auto claimed = controller::controller_claim(*c, true); !claimed)
    return std::unexpected(AppError::network(claimed.error()));
  log_to_ui(core, "warn", "took over the show from another controller");
  // Sent after the claim has succeeded, so the status it reads is the one that follows the
  // take-over.
  emit_ownership_event(core);
  return controller::controller_ownership_status(*c);
}

std::optional<RunningShow> detect_running_show(Core& core) {
  const auto c = core.controller_handle();
  if (!c) return std::nullopt;
  const controller::ControllerStatus status = controller::controller_ownership_status(*c);
  if (status.owning) return std::nullopt;
  // This controller's own rows are checked before the foreign ones, so when both kinds are running
  // the caller is told to re-attach or stop. The count is that of the first matching row, not a
  // sum: rows with 3 and 2 props report 3.
  for (const auto& row : controller::controller_device_ownership_rows(*c)) {
    if (!row.ours) continue;
    const std::size_t n = row.devices.size();
    return RunningShow{"show_running_ours",
                       {{"n", n}},
                       fmt::format("this Stagehand's show is still running on {} props \u2014 re-attach, or "
                                   "stop it first",
                                   n)};
  }
  for (const auto& f : status.foreign) {
    // A foreign controller that is known but not running a show does not block opening one.
    if (!f.running) continue;
    const std::size_t n = f.devices.size();
    return RunningShow{
        "show_running_foreign",
        {{"controller", base::hex8(f.controller_id)}, {"n", n}},
        fmt::format("another controller ({}) is running a show on {} props \u2014 take over first",
                    base::hex8(f.controller_id), n)};
  }
  return std::nullopt;
}

std::optional<SessionView> core_safety_reattach_offer(Core& core) {
  std::lock_guard lock(core.reattach_offer_mutex);
  if (!core.reattach_offer) return std::nullopt;
  return *core.reattach_offer;
}

void core_safety_reattach_dismiss(Core& core) {
  {
    std::lock_guard lock(core.reattach_offer_mutex);
    // The id must be saved before the slot is cleared; otherwise the next status pass would offer
    // the same session again. With no offer pending, the earlier dismissal is kept. A session with
    // another id is still offered.
    if (core.reattach_offer) core.reattach_dismissed = core.reattach_offer->sessionId;
    core.reattach_offer = nullptr;
  }
  emit_offer(core, nullptr);
}

void update_reattach_offer(Core& core) {
  const auto c = core.controller_handle();
  if (!c || owns_session(*c) || show_open(core)) {
    // The status pass comes here repeatedly, so null is sent only when an offer was really
    // removed.
    if (take_offer(core)) emit_offer(core, nullptr);
    return;
  }
  const auto record = recorded(*c);
  if (!record) return;  // nothing to offer: the slot stays as it is
  std::shared_ptr<const SessionView> offer;
  // When no prop follows the recorded session, `offer` stays null and the code below withdraws
  // whatever the slot held.
  if (const auto row = following_row(*c, *record)) {
    SessionView view;
    view.sessionId = row->session_id;
    view.showId = base::hex8(record->show_id);
    view.positionMs = row->max_show_time_ms;
    view.state = transport_state_text(record->state);
    view.devices = row->devices.size();
    view.freewheeling = row->freewheeling;
    // The recorded label is matched against library entry ids. If the entry is gone, the id and
    // name stay empty and the offer is still made, with "?" as the name in the log line.
    if (core.library) {
      for (const auto& entry : core.library->list_library_entries()) {
        if (entry.id != record->label) continue;
        view.showEntryId = entry.id;
        view.showName = entry.name;
        break;
      }
    }
    offer = std::make_shared<const SessionView>(std::move(view));
  }
  bool same = false;
  {
    std::lock_guard lock(core.reattach_offer_mutex);
    // The user dismissed this session's offer: it stays withdrawn while the props follow it.
    if (offer && offer->sessionId == core.reattach_dismissed) offer = nullptr;
    const auto& old = core.reattach_offer;
    // Only the session and the number of props decide whether listeners hear of it: going from 3
    // props to 4 sends the event and warning again, a new position alone does not. `old` refers to
    // the slot itself, so this must be computed before the assignment below, which refreshes the
    // slot in either case.
    same = (!old && !offer) ||
           (old && offer && old->sessionId == offer->sessionId && old->devices == offer->devices);
    core.reattach_offer = offer;
  }
  if (same) return;
  emit_offer(core, offer);
  if (offer)
    log_to_ui(core, "warn",
              fmt::format("the show {} is still running on {} props \u2014 re-attach to control it",
                          offer->showName.value_or("?"), offer->devices));
}

std::expected<library::ShowSummary, AppError> core_safety_reattach(Core& core) {
  const auto c = core.controller_handle();
  if (!c) return std::unexpected(AppError::other("the device controller is not running"));
  if (owns_session(*c)) return std::unexpected(AppError::other("already controlling a show"));
  const auto record = recorded(*c);
  if (!record) return std::unexpected(AppError::other("no show session to re-attach to"));
  const auto row = following_row(*c, *record);
  // Props following the session may have reached a later epoch than the record holds, so the row's
  // value is preferred; the recorded one serves when no prop follows.
  const std::uint32_t epoch = row ? row->max_epoch : record->epoch;

  // Done before the controller is touched, so a show that cannot be built returns here with the
  // clock still in place.
  auto built = build_session(core, record->label, 0);
  if (!built) return std::unexpected(built.error());
  auto session = std::make_shared<ShowSession>(std::move(*built));

  // The show clock goes in without stopping the transport the props are following; the one it
  // replaces is kept to put back if the controller refuses.
  proto::ShowClockHandle previous_clock;
  {
    // Held only to copy the handle; the lock is released before controller_swap_clock is called.
    std::lock_guard lock(c->transport_mutex);
    previous_clock = c->transport.clock;
  }
  controller::controller_swap_clock(
      *c, install_chase_clock(core, session->audio->player, session->offset_us, *session->show));
  // Taken from the recorded state, not from the controller's current one. A paused show counts as
  // running; a live or stopped one does not enter show mode.
  const bool was_running =
      record->state == proto::TransportState::play || record->state == proto::TransportState::pause;

  // The session is installed only once the controller holds the show again, so a refusal leaves
  // the core's open show (and its upload and profile tables) untouched.
  if (auto reattached = controller::controller_reattach(*c, *record, epoch); !reattached) {
    controller::controller_swap_clock(*c, std::move(previous_clock));
    return std::unexpected(AppError::network(reattached.error()));
  }
  install_session(core, std::move(session));
  if (was_running) enter_show_mode(core);
  take_offer(core);
  // Sent even if the slot was already empty, unlike in the status pass.
  emit_offer(core, nullptr);
  // The show time is in microseconds: 12,340,000 becomes 12.34 and is logged as 12.3 s.
  const double position_s = static_cast<double>(controller::controller_show_time_now(*c)) / 1e6;
  log_to_ui(core, "info", fmt::format("re-attached to the running show (position {:.1f} s)", position_s));
  emit_ownership_event(core);
  emit_transport_event(core);
  auto summary = core_session_get(core);
  // Listeners get null if no session is open by now, and the caller then gets the no-show error.
  core.events->emit(kSessionEvent, summary ? json_or_null(*summary) : nlohmann::json(nullptr));
  if (!summary) return std::unexpected(AppError::no_show());
  return std::move(*summary);
}

}  // namespace core
