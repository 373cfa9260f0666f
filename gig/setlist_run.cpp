/*
 * Holds the rules of a running set list as functions over a RunState; they update the run or
 * return a decision for the caller to carry out. apply_prepare_outcome takes a prepared item to
 * ready or countdown, monitor_decide takes it on to playing or jamming, and at its end to loading
 * the next item or to finished. decide_go answers a GO in each phase. While busy is set, GO and
 * moves are refused and the monitor waits; apply_prepare_outcome clears it. Nothing here locks, so
 * callers must guard the run themselves.
 */
#include "gig/setlist_run.hpp"

#include <algorithm>
#include <utility>

#include "core/session.hpp"

namespace gig {

namespace {

bool transport_playing(proto::TransportState s) {
  return s == proto::TransportState::play;
}

// Null when the index is past the end, as in a set list without items, so callers have to check.
const SetItem* current_item(const RunState& run) {
  return run.index < run.set.items.size() ? &run.set.items[run.index] : nullptr;
}

// A done list shorter than the items is tolerated: a flag that is not there reads as not done.
bool is_done(const RunState& run, std::size_t i) {
  return i < run.done.size() && run.done[i];
}

std::string not_ready_text(std::uint32_t n, bool held) {
  return std::to_string(n) + (held ? " props not ready — auto-advance held: press GO to start anyway (the "
                                     "props stay dark)"
                                   : " props not ready (they stay dark)");
}

}  // namespace

records::Record describe_record(records::Tag<PrepareSummary>) {
  using R = PrepareSummary;
  static constexpr records::Field kFields[] = {
      records::field<&R::uploaded>("uploaded"), records::field<&R::failed>("failed"),
      records::field<&R::skipped>("skipped"),   records::field<&R::duration_ms>("durationMs"),
      records::field<&R::errors>("errors"),
  };
  return {"PrepareSummary", kFields};
}

records::Record describe_record(records::Tag<SetItemView>) {
  using R = SetItemView;
  static constexpr records::Field kFields[] = {
      records::field<&R::id>("id"),
      records::field<&R::show_id>("showId"),
      records::field<&R::kind>("kind"),
      records::field<&R::name>("name"),
      records::field<&R::duration_ms>("durationMs"),
      records::field<&R::missing>("missing"),
      records::field<&R::notes>("notes"),
      records::field<&R::brightness>("brightness"),
      records::field<&R::latency_adjust_ms>("latencyAdjustMs"),
      records::field<&R::after>("after"),
      records::field<&R::gap_ms>("gapMs"),
      records::field<&R::status>("status"),
  };
  return {"SetItemView", kFields};
}

records::Record describe_record(records::Tag<SetListRun>) {
  using R = SetListRun;
  static constexpr records::Field kFields[] = {
      records::field<&R::set_id>("setId"),    records::field<&R::name>("name"),
      records::field<&R::notes>("notes"),     records::field<&R::index>("index"),
      records::field<&R::count>("count"),     records::field<&R::phase>("phase"),
      records::field<&R::message>("message"), records::field<&R::countdown_ms>("countdownMs"),
      records::field<&R::prepare>("prepare"), records::field<&R::items>("items"),
      records::field<&R::jamming>("jamming"),
  };
  return {"SetListRun", kFields};
}

PrepareSummary summarise_prepare(const core::SlotUploadResult& result) {
  PrepareSummary s{result.uploaded, result.failed, result.skipped, result.durationMs, {}};
  for (const core::SlotUploadRow& row : result.slots) {
    if (row.ok) continue;
    // Tested before adding, so the list stops at exactly kMaxPrepareErrors, while s.failed still
    // carries the full count.
    if (s.errors.size() == kMaxPrepareErrors) break;
    s.errors.push_back("#" + std::to_string(std::uint64_t{row.slot} + 1) + " " + row.error.value_or(""));
  }
  return s;
}

void mark_done(RunState& run, std::size_t i) {
  // Grows a list that is too short, with the flags in between not done: marking 4 in a list of 2
  // makes it 5 long.
  if (run.done.size() <= i) run.done.resize(i + 1, false);
  run.done[i] = true;
}

RunState new_run(SetList set, std::size_t index, std::uint64_t generation) {
  RunState run;
  // Sized before the next line moves the set away, after which its item count could not be relied
  // on.
  run.done.assign(set.items.size(), false);
  run.set = std::move(set);
  run.index = index;
  run.generation = generation;
  return run;
}

// Tells whether the open show is still the one prepared for the current item. Id, show and latency
// must all match, since a latency changed later was not part of what was opened; a change of
// brightness, notes or gap does not undo the preparation.
bool prepared_item_holds(const RunState& run, const core::ShowSession* open) {
  if (!run.prepared || open == nullptr) return false;
  const PreparedItem& p = *run.prepared;
  // An expired session locks to null, which cannot equal open, already known to be non-null here.
  if (p.session.lock().get() != open) return false;
  const SetItem* item = current_item(run);
  return item != nullptr && item->id == p.item_id && item->show_id == p.show_id &&
         item->latency_adjust_ms == p.latency_adjust_ms;
}

std::optional<std::uint64_t> countdown_ms(const RunState& run, base::MonoInstant now) {
  if (run.phase != RunPhase::countdown || !run.countdown_target) return std::nullopt;
  // A target that is reached or passed reads 0; subtracting would give a negative number that
  // wraps when made unsigned. Otherwise the rest is cut to whole milliseconds, so 1999.9 ms left
  // reads 1999.
  if (*run.countdown_target <= now) return 0;
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(*run.countdown_target - now).count());
}

SetListRun make_run_view(const RunState& run, const std::vector<library::ShowEntry>& library,
                         base::MonoInstant now) {
  SetListRun v;
  v.set_id = run.set.id;
  v.name = run.set.name;
  v.notes = run.set.notes;
  v.index = run.index;
  v.count = run.set.items.size();
  v.phase = run.phase;
  v.message = run.message;
  v.countdown_ms = countdown_ms(run, now);
  v.prepare = run.prepare;
  v.jamming = run.phase == RunPhase::jamming;
  v.items.reserve(run.set.items.size());
  for (std::size_t i = 0; i < run.set.items.size(); ++i) {
    const SetItem& item = run.set.items[i];
    const auto entry = std::ranges::find(library, item.show_id, &library::ShowEntry::id);
    const bool missing = entry == library.end();
    // A show missing from the library still gets a row, with "?" and 0 ms, so positions in the
    // view match those in the run. The index is compared before the done flag: an item played
    // earlier and returned to reads "current", not "done".
    v.items.push_back(SetItemView{
        .id = item.id,
        .show_id = item.show_id,
        .kind = item.kind,
        .name = missing ? "?" : entry->name,
        .duration_ms = missing ? 0 : entry->durationMs,
        .missing = missing,
        .notes = item.notes,
        .brightness = item.brightness,
        .latency_adjust_ms = item.latency_adjust_ms,
        .after = item.after,
        .gap_ms = item.gap_ms,
        .status = i == run.index    ? "current"
                  : is_done(run, i) ? "done"
                                    : "pending",
    });
  }
  return v;
}

std::expected<void, core::AppError> check_start(const std::optional<SetList>& found, std::string_view id,
                                                std::size_t index) {
  if (!found)
    return std::unexpected(
        core::AppError::of(core::AppError::Kind::show_not_found, "set list " + std::string(id)));
  // Tested before the position, since index 0 of an empty set list would otherwise be reported as
  // a bad position.
  if (found->items.empty()) return std::unexpected(core::AppError::other(std::string(kEmptySetText)));
  if (index >= found->items.size())
    return std::unexpected(core::AppError::other(std::string(kNoPositionText)));
  return {};
}

std::optional<std::string_view> next_refusal(const RunState* run) {
  if (run == nullptr) return kNoRunText;
  // Adding to the index, rather than subtracting 1 from the size, avoids an unsigned wrap for an
  // empty set list: 0 + 1 >= 0 refuses.
  if (run->index + 1 >= run->set.items.size()) return kLastShowText;
  if (run->busy) return kStillPreparingText;
  return std::nullopt;
}

std::optional<std::string_view> prev_refusal(const RunState* run) {
  if (run == nullptr) return kNoRunText;
  // Position comes before busy, so at the first show the answer is the same while a preparation is
  // under way.
  if (run->index == 0) return kFirstShowText;
  if (run->busy) return kStillPreparingText;
  return std::nullopt;
}

std::optional<std::string_view> jump_refusal(const RunState* run, std::size_t index) {
  if (run == nullptr) return kNoRunText;
  // Only positions past the end are refused; the current index is a valid target.
  if (index >= run->set.items.size()) return kNoPositionText;
  if (run->busy) return kStillPreparingText;
  return std::nullopt;
}

GoDecision decide_go(const RunState* run, proto::TransportState transport, const core::ShowSession* open) {
  if (run == nullptr) return {GoAction::plain_play, {}};
  // busy refuses on its own, whatever the phase says.
  if (run->busy || run->phase == RunPhase::loading || run->phase == RunPhase::preparing)
    return {GoAction::refuse, std::string(kStillPreparingText)};
  switch (run->phase) {
    case RunPhase::ready:
    case RunPhase::countdown: {
      // The phase alone is not enough: another show may have been opened, or the item edited,
      // since the preparation. The item is then prepared again, so that GO does not start the
      // wrong show.
      if (!prepared_item_holds(*run, open))
        return {GoAction::prepare_again, std::string(kStillPreparingText)};
      return {run->phase == RunPhase::ready ? GoAction::play_with_lead : GoAction::play_now, {}};
    }
    case RunPhase::playing:
      // GO resumes a paused transport and otherwise does nothing, so a second press does not
      // restart the show.
      return {transport == proto::TransportState::pause ? GoAction::resume : GoAction::nothing, {}};
    case RunPhase::jamming:
      return {GoAction::nothing, {}};
    case RunPhase::finished:
      return {GoAction::refuse, std::string(kSetFinishedText)};
    case RunPhase::error:
      // The run's own message explains the refusal, for example the first error a preflight left
      // there; the general text stands in when there is none.
      return {GoAction::refuse, run->message.value_or(std::string(kNotLoadedText))};
    default:
      return {GoAction::refuse, std::string(kStillPreparingText)};
  }
}

// Decides what a finished preparation leaves behind. A hold needs both a planned start and the
// hold setting: with 3 failed props these two give the "auto-advance held" text and hold, while
// without a planned start the same 3 give only the shorter warning.
PrepareOutcome prepare_outcome(const std::expected<PrepareSummary, std::string>& result, bool planned,
                               bool hold_on_failed_prepare) {
  // A preparation that failed outright has no summary, so applying this outcome also clears the
  // one from before.
  if (!result) return {std::nullopt, result.error(), planned && hold_on_failed_prepare};
  const std::uint32_t n = result->failed;
  if (n == 0) return {*result, std::nullopt, false};
  const bool hold = planned && hold_on_failed_prepare;
  return {*result, not_ready_text(n, hold), hold};
}

void apply_prepare_outcome(RunState& run, PrepareOutcome outcome, std::optional<base::MonoInstant> planned,
                           base::MonoInstant now) {
  run.prepare = std::move(outcome.prepare);
  run.message = std::move(outcome.message);
  run.busy = false;
  // Without a planned start, or when held, the item waits for GO, and any older target must go.
  if (!planned || outcome.hold) {
    run.phase = RunPhase::ready;
    run.countdown_target.reset();
  } else {
    run.phase = RunPhase::countdown;
    // A preparation may outlast the gap. Planned for second 5 but done at second 8, the target
    // becomes 8, and the countdown is due at once.
    run.countdown_target = std::max(*planned, now);
  }
}

// Moves the run by at most one step, judged from one snapshot of the inputs. changed tells the
// caller that the run was altered. advance and prepare_again leave busy set, and while it is set
// later calls return without a decision, so the caller has to carry the preparation through.
MonitorDecision monitor_decide(RunState* run, const MonitorInputs& in) {
  MonitorDecision d;
  if (run == nullptr || run->busy) return d;
  const SetItem* item = current_item(*run);
  if (item == nullptr) return d;
  // Another show playing in the transport must not be taken for this item.
  const bool same_show = in.open_show_id && *in.open_show_id == item->show_id;
  const std::size_t i = run->index;

  // The common end of a show and a jam. Setting busy and loading in the same call keeps the next
  // call from advancing a second time. run->index is not moved here; next_index tells the caller
  // where to go.
  const auto item_ended = [&] {
    mark_done(*run, i);
    d.changed = true;
    if (i + 1 < run->set.items.size()) {
      d.action = MonitorAction::advance;
      d.next_index = i + 1;
      // The gap counts from the end of this item, not from when the next one is ready: with 5000
      // ms and 3 s of preparation, 2 s of countdown remain. Without auto there is no planned start
      // and the next item waits for GO.
      if (item->after == After::auto_) d.planned_start = in.now + std::chrono::milliseconds(item->gap_ms);
      run->busy = true;
      run->phase = RunPhase::loading;
    } else {
      d.action = MonitorAction::finish;
      run->phase = RunPhase::finished;
      run->message.reset();
    }
  };

  switch (run->phase) {
    case RunPhase::ready:
    case RunPhase::countdown:
      // While a jam runs, a due countdown cannot fire, and only a jam item with the same show open
      // changes phase.
      if (in.jam_running) {
        if (item->kind == ItemKind::jam && same_show) {
          run->phase = RunPhase::jamming;
          run->countdown_target.reset();
          run->message.reset();
          d.changed = true;
        }
      } else if (transport_playing(in.state) && same_show) {
        // The transport is what counts, so a play not begun by the countdown also makes the item
        // the playing one.
        run->phase = RunPhase::playing;
        run->countdown_target.reset();
        d.changed = true;
      } else if (run->phase == RunPhase::countdown && in.may_start && run->countdown_target &&
                 in.now >= *run->countdown_target) {
        d.changed = true;
        if (!prepared_item_holds(*run, in.session)) {
          // The show the countdown would start is not the prepared one any more: prepare the
          // item again, keeping its planned start.
          d.action = MonitorAction::prepare_again;
          d.next_index = i;
          d.planned_start = run->countdown_target;
          run->countdown_target.reset();
          run->busy = true;
          run->phase = RunPhase::loading;
        } else {
          // The phase stays at countdown but the target is gone, so a later call cannot start the
          // item twice. It turns to playing once a call sees the transport playing this show.
          run->countdown_target.reset();
          d.action = MonitorAction::start_item;
        }
      }
      break;
    case RunPhase::playing:
      if (in.jam_running) break;
      if (in.state == proto::TransportState::stop) {
        // A stop before the end is not an ending: the item is not marked done, the run does not
        // advance, and the same item can be started again.
        run->phase = RunPhase::ready;
        run->message.reset();
        d.changed = true;
      } else if (transport_playing(in.state) && in.duration_ms > 0 && !in.loop &&
                 in.position_us >= std::int64_t{in.duration_ms} * 1000) {
        // Position is in microseconds and duration in milliseconds, so a 90000 ms show ends at
        // 90000000. A looping show, or one with duration 0, does not end this way.
        item_ended();
      }
      break;
    case RunPhase::jamming:
      // A jam item ends when the jam stops running, whatever the position or duration.
      if (!in.jam_running) item_ended();
      break;
    default:
      break;
  }
  return d;
}

bool countdown_republish_due(std::optional<base::MonoInstant> last_emit, base::MonoInstant now) {
  // Due at once when nothing was sent yet, afterwards only when strictly more than the interval
  // has passed.
  return !last_emit || now - *last_emit > kCountdownRepublish;
}

// How many periods make up about half a second, and at least 1: 50 ms gives 1000 / 50 = 20 a
// second, so 10, while 400 ms gives 2 a second, so 1.
std::uint64_t chase_status_every(std::chrono::milliseconds period) {
  // A period of zero or less counts as 1 ms, which keeps the division below defined.
  const std::int64_t p = std::max<std::int64_t>(period.count(), 1);
  const std::int64_t per_second = p > 1000 ? 0 : 1000 / p;
  return static_cast<std::uint64_t>(std::max<std::int64_t>(per_second / 2, 1));
}

// Puts an edited set list under a run and follows the current item by id: at b in a, b, c, saving
// b, a, c moves the index from 1 to 0.
void apply_saved_setlist(RunState& run, SetList saved) {
  std::optional<std::string> current;
  // Copied out, because the next line replaces the items the id lives in.
  if (run.index < run.set.items.size()) current = run.set.items[run.index].id;
  run.set = std::move(saved);
  const std::size_t n = run.set.items.size();
  run.done.resize(n, false);
  // When the current item was removed, the index keeps its place but is pulled back inside the
  // list: index 4 with 3 items left becomes 2, and an empty list gives 0, avoiding n - 1 wrapping.
  const auto found = current ? std::ranges::find(run.set.items, *current, &SetItem::id) : run.set.items.end();
  if (found != run.set.items.end())
    run.index = static_cast<std::size_t>(found - run.set.items.begin());
  else
    run.index = n == 0 ? 0 : std::min(run.index, n - 1);
}

}  // namespace gig
