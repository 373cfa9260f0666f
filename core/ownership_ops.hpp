// Show ownership in the core: who owns the show on the props, refusing to open a show over one
// still running, the offer to re-attach to a show this controller left running (after the program
// was closed with the show kept running), the re-attach itself, and taking a show over from
// another controller after explicit confirmation. The session mechanics are the controller's; the
// recorded session comes from the controller identity.
//
// The offer lives in Core::reattach_offer (own mutex); the status pass keeps it current
// (update_reattach_offer) and the commands read, dismiss or act on it. Each operation clones the
// controller handle under the Core's read lock and takes the session and offer locks one at a
// time, never together. Events are sent after every lock is released. Any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "controller/status_records.hpp"
#include "core/app_error.hpp"
#include "core/core.hpp"
#include "library/show_summary.hpp"
#include "records/record.hpp"

namespace core {

inline constexpr std::string_view kReattachEvent = "lf://reattach";

// A show of this controller still running on the props, as offered for re-attach.
struct SessionView {
  std::string sessionId;  // 8 lower-case hex digits
  std::optional<std::string> showEntryId;
  std::optional<std::string> showName;
  std::string showId;  // 8 lower-case hex digits
  std::uint32_t positionMs = 0;
  std::string state;  // the recorded transport state: "play", "pause", ...
  std::uint64_t devices = 0;
  std::uint64_t freewheeling = 0;
  friend bool operator==(const SessionView&, const SessionView&) = default;
};
records::Record describe_record(records::Tag<SessionView>);

// A show found running on the props: the coded error that refuses opening a show over it.
struct RunningShow {
  std::string code;  // "show_running_ours" or "show_running_foreign"
  nlohmann::json params;
  std::string message;
  AppError error() const;
};

controller::ControllerStatus core_safety_ownership(Core& core);
// Sends the ownership view as lf://ownership.
void emit_ownership_event(Core& core);

// Without `confirm`: refused, nothing happens. Otherwise claims the session with the take-over
// window open; the controller's refusal is the error.
std::expected<controller::ControllerStatus, AppError> core_safety_take_over(Core& core, bool confirm);

// None while this controller holds an active session or no show runs on the props.
std::optional<RunningShow> detect_running_show(Core& core);

std::optional<SessionView> core_safety_reattach_offer(Core& core);
// Empties the offer and sends lf://reattach null (also when there was none).
void core_safety_reattach_dismiss(Core& core);

// Takes the show recorded in the identity back under control, continuing the props' newest epoch,
// and opens it in the core. A failure leaves the core as it was (its open show and the
// controller's clock).
std::expected<library::ShowSummary, AppError> core_safety_reattach(Core& core);

// The status pass's step: builds the offer from the recorded session and the props following it,
// and sends lf://reattach when it changed (with a warning line when there is one); withdraws it
// while this controller owns a session or the core has a show open.
void update_reattach_offer(Core& core);

}  // namespace core
