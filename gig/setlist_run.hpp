// The running set list as data: the run record (RunState), its phases, the view the front end is
// sent (SetListRun), and the decisions the runner and its monitor make on it: what GO does, which
// command is refused, what a preparation's outcome leaves, what one monitor tick changes. All of
// it is pure (the caller passes the instant and what it read from the transport and the session),
// so the tables are tested on a fake clock; gig/setlist_runner.hpp carries the decisions out on
// the Core. Any thread; the caller holds the run lock around every function taking a RunState.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.hpp"
#include "core/app_error.hpp"
#include "core/preflight.hpp"
#include "gig/setlist.hpp"
#include "library/show_entry.hpp"
#include "proto/msg.hpp"
#include "records/record.hpp"

namespace core {
struct ShowSession;
}

namespace gig {

inline constexpr std::string_view kStillPreparingText = "the next show is still being prepared";
inline constexpr std::string_view kSetFinishedText = "the set list is finished";
inline constexpr std::string_view kNotLoadedText = "the show could not be loaded";
inline constexpr std::string_view kNoRunText = "no set list is running";
inline constexpr std::string_view kLastShowText = "this is the last show of the set";
inline constexpr std::string_view kFirstShowText = "this is the first show of the set";
inline constexpr std::string_view kNoPositionText = "no such position in the set list";
inline constexpr std::string_view kEmptySetText = "the set list is empty";
inline constexpr std::string_view kStopFirstText = "stop the running show first";
inline constexpr std::string_view kSetEndedText = "set list ended";
inline constexpr std::string_view kShowMissingText = "show missing from the library";
inline constexpr std::size_t kMaxPrepareErrors = 4;
// A countdown republishes the run when more than this has passed since the last lf://setrun.
inline constexpr std::chrono::milliseconds kCountdownRepublish{500};

enum class RunPhase : std::uint8_t {
  loading,
  preparing,
  ready,
  countdown,
  playing,
  jamming,
  finished,
  error
};
inline records::Enumeration describe_enum(records::Tag<RunPhase>) {
  static constexpr std::string_view kNames[] = {"loading", "preparing", "ready",    "countdown",
                                                "playing", "jamming",   "finished", "error"};
  return {kNames};
}

struct PrepareSummary {
  std::uint32_t uploaded = 0;
  std::uint32_t failed = 0;  // props not ready
  std::uint32_t skipped = 0;
  std::uint64_t duration_ms = 0;
  std::vector<std::string> errors;  // "#<slot> <error>" of the first failed slots
  friend bool operator==(const PrepareSummary&, const PrepareSummary&) = default;
};
records::Record describe_record(records::Tag<PrepareSummary>);

// The counts of a device preparation, with the errors of its first kMaxPrepareErrors failed slots.
PrepareSummary summarise_prepare(const core::SlotUploadResult& result);

// What a preparation put in place: the session it installed and the item it prepared. GO and a
// countdown start play only while the open session and the current item still are these.
struct PreparedItem {
  std::weak_ptr<core::ShowSession> session;
  std::string item_id;
  std::string show_id;
  std::int32_t latency_adjust_ms = 0;
};

struct RunState {
  SetList set;
  std::vector<bool> done;  // may be shorter than the items: the rest count as not done
  std::optional<std::string> message;
  std::optional<PrepareSummary> prepare;
  std::optional<base::MonoInstant> countdown_target;
  std::size_t index = 0;  // always below the item count
  bool busy = false;
  RunPhase phase = RunPhase::loading;
  // Which run this is: every start gives a new one, so a preparation applies its outcome only
  // to the run it began for.
  std::uint64_t generation = 0;
  std::optional<PreparedItem> prepared;
};

// A fresh run of `set` at `index` (phase loading, nothing done).
RunState new_run(SetList set, std::size_t index, std::uint64_t generation);

// Sets the done flag of item `i` (growing the flags when they are short).
void mark_done(RunState& run, std::size_t i);

// True while `open` is the session the run's preparation installed and the current item is still
// the one it prepared (same id, show and latency adjustment).
bool prepared_item_holds(const RunState& run, const core::ShowSession* open);

struct SetItemView {
  std::string id;
  std::string show_id;
  ItemKind kind = ItemKind::show;
  std::string name;
  std::uint64_t duration_ms = 0;
  bool missing = false;
  std::string notes;
  std::optional<double> brightness;
  std::int32_t latency_adjust_ms = 0;
  After after = After::go;
  std::uint32_t gap_ms = 0;
  std::string status;  // "current", "done" or "pending"
};
records::Record describe_record(records::Tag<SetItemView>);

struct SetListRun {
  std::string set_id;
  std::string name;
  std::string notes;
  std::uint64_t index = 0;
  std::uint64_t count = 0;
  RunPhase phase = RunPhase::loading;
  std::optional<std::string> message;
  std::optional<std::uint64_t> countdown_ms;
  std::optional<PrepareSummary> prepare;
  std::vector<SetItemView> items;
  bool jamming = false;
};
records::Record describe_record(records::Tag<SetListRun>);

// Milliseconds from `now` to the countdown's target (0 once passed); none outside a countdown.
std::optional<std::uint64_t> countdown_ms(const RunState& run, base::MonoInstant now);
SetListRun make_run_view(const RunState& run, const std::vector<library::ShowEntry>& library,
                         base::MonoInstant now);

// ---- refusals, in the order they are tested ----
// Start and hand-off once the set list was looked up (none: not in the store).
std::expected<void, core::AppError> check_start(const std::optional<SetList>& found, std::string_view id,
                                                std::size_t index);
// Next, previous, jump: none when allowed.
std::optional<std::string_view> next_refusal(const RunState* run);
std::optional<std::string_view> prev_refusal(const RunState* run);
std::optional<std::string_view> jump_refusal(const RunState* run, std::size_t index);

// ---- GO ----
enum class GoAction : std::uint8_t {
  plain_play,      // no run: the transport plays as its own command does
  refuse,          // `refusal` says why
  play_with_lead,  // ready: the item starts after the settings' lead
  play_now,        // countdown: the item starts after the shortest lead
  resume,          // playing but paused
  nothing,         // answer the transport view
  prepare_again,   // the prepared show is no longer open or no longer the item's: prepare first
};
struct GoDecision {
  GoAction action = GoAction::nothing;
  std::string refusal;
};
GoDecision decide_go(const RunState* run, proto::TransportState transport, const core::ShowSession* open);

// ---- preparation outcome ----
struct PrepareOutcome {
  std::optional<PrepareSummary> prepare;
  std::optional<std::string> message;
  bool hold = false;
};
// `result`: the summary, or the display text of a preparation that failed as a whole. A failure
// under a planned start holds like a partial one when `hold_on_failed_prepare` is set.
PrepareOutcome prepare_outcome(const std::expected<PrepareSummary, std::string>& result, bool planned,
                               bool hold_on_failed_prepare);
// Stores the outcome in the run and ends its preparation: ready, or countdown to the later of
// `planned` and `now`.
void apply_prepare_outcome(RunState& run, PrepareOutcome outcome, std::optional<base::MonoInstant> planned,
                           base::MonoInstant now);

// ---- one monitor tick ----
struct MonitorInputs {
  proto::TransportState state = proto::TransportState::stop;
  std::int64_t position_us = 0;
  std::uint32_t duration_ms = 0;
  bool loop = false;
  const core::ShowSession* session = nullptr;  // the open show; null: none
  std::optional<std::string> open_show_id;     // its library id
  bool jam_running = false;
  // Whether a countdown that ran out may start its item now: false while a preparation (or a
  // preflight) holds the props, and the countdown then waits for a later tick.
  bool may_start = true;
  base::MonoInstant now{};
};
enum class MonitorAction : std::uint8_t {
  none,
  advance,        // stop the transport; prepare `next_index` with `planned_start`
  finish,         // stop the transport; delete the resume hint
  start_item,     // the countdown ran out: start the current item
  prepare_again,  // the countdown ran out on a show no longer prepared: prepare `next_index` again
};
struct MonitorDecision {
  MonitorAction action = MonitorAction::none;
  bool changed = false;
  std::size_t next_index = 0;
  std::optional<base::MonoInstant> planned_start;
};
// Decides and changes the run (nothing without a run or while it is busy).
MonitorDecision monitor_decide(RunState* run, const MonitorInputs& in);

// Whether a tick republishes a countdown: none ever sent, or more than kCountdownRepublish ago.
bool countdown_republish_due(std::optional<base::MonoInstant> last_emit, base::MonoInstant now);
// Every how many ticks the chase status goes out: half the ticks of a second, at least 1.
std::uint64_t chase_status_every(std::chrono::milliseconds period);

// setlist_save of the running set list: the new copy, done flags resized, the current item kept
// current where it moved (else the old index held to the new last).
void apply_saved_setlist(RunState& run, SetList saved);

}  // namespace gig
