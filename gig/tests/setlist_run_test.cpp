/*
 * Exercises the rules of a set-list run by calling its decision functions directly, with no
 * runtime, lock or real clock. A typical test builds a RunState over the same three-item set, sets
 * the phase, busy flag or message it needs, calls one function and compares both the returned
 * decision and what was changed in the run. Time comes in as an argument counted from one fixed
 * instant, so limits can be hit to the nanosecond. A preparation is modelled by recording a
 * session in the run, and a changed open show by passing a different session to the decision.
 */
#include "gig/setlist_run.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/session.hpp"
#include "records/record.hpp"

namespace gig {
namespace {

using namespace std::chrono_literals;
using proto::TransportState;

// Lies well above the clock's zero, so tests can also use instants before it, such as kT0 - 1s for
// a plan that is already past.
const base::MonoInstant kT0 = base::MonoInstant{} + 1000s;

// The defaults give a show item that waits for GO with no gap. Fields not set here keep the
// defaults of SetItem, which the view test relies on for its empty notes and null brightness.
SetItem run_item(std::string id, std::string show, After after = After::go, std::uint32_t gap = 0,
                 ItemKind kind = ItemKind::show) {
  SetItem item;
  item.id = std::move(id);
  item.show_id = std::move(show);
  item.after = after;
  item.gap_ms = gap;
  item.kind = kind;
  return item;
}

// The items differ on purpose, and tests pick them by index: 0 is the first and goes on by itself
// after 2000 ms, 1 is the middle one with a gap of 0, and 2 is the last, the single jam item and
// the one that waits for GO. Changing an item here shifts expectations in several tests.
SetList three_items() {
  SetList set;
  set.id = "set1";
  set.name = "Friday";
  set.items = {run_item("a", "showA", After::auto_, 2000), run_item("b", "showB", After::auto_, 0),
               run_item("c", "showC", After::go, 0, ItemKind::jam)};
  return set;
}

// A session standing for the open show of `show_id`.
std::shared_ptr<core::ShowSession> open_show(std::string show_id) {
  auto session = std::make_shared<core::ShowSession>();
  session->entry.id = std::move(show_id);
  return session;
}

// A run at `index` in `phase`, prepared on `session` for its current item.
RunState run_at(std::size_t index, RunPhase phase, const std::shared_ptr<core::ShowSession>& session = {}) {
  // The last argument is the run's generation. Any value would do here, because no test in this
  // suite compares it.
  RunState run = new_run(three_items(), index, 1);
  run.phase = phase;
  if (session) {
    const SetItem& item = run.set.items[index];
    // Copies the item's id, show and latency as they are now. A test that edits the item
    // afterwards makes the run disagree with its own preparation, which is how the stale cases are
    // produced.
    run.prepared = PreparedItem{session, item.id, item.show_id, item.latency_adjust_ms};
  }
  return run;
}

// Several refusals can apply at once, and the user sees just one, so the order matters: no run
// first, then the position, then busy. The runs at either end are busy as well, to show that the
// position text wins.
TEST(SetListRefusals, AreTestedInTheirOrder) {
  RunState last = run_at(2, RunPhase::ready);
  last.busy = true;  // the position refusals come before busy
  RunState first = run_at(0, RunPhase::ready);
  first.busy = true;
  RunState busy = run_at(1, RunPhase::ready);
  busy.busy = true;
  RunState idle = run_at(1, RunPhase::ready);

  EXPECT_EQ(next_refusal(nullptr), kNoRunText);
  EXPECT_EQ(next_refusal(&last), kLastShowText);
  EXPECT_EQ(next_refusal(&busy), kStillPreparingText);
  EXPECT_EQ(next_refusal(&idle), std::nullopt);
  EXPECT_EQ(prev_refusal(nullptr), kNoRunText);
  EXPECT_EQ(prev_refusal(&first), kFirstShowText);
  EXPECT_EQ(prev_refusal(&busy), kStillPreparingText);
  EXPECT_EQ(prev_refusal(&idle), std::nullopt);
  EXPECT_EQ(jump_refusal(nullptr, 0), kNoRunText);
  // Index 3 is one past the end of three items. The run is busy too, so this also fixes that the
  // position is checked first.
  EXPECT_EQ(jump_refusal(&busy, 3), kNoPositionText);
  EXPECT_EQ(jump_refusal(&busy, 0), kStillPreparingText);
  EXPECT_EQ(jump_refusal(&idle, 2), std::nullopt);

  // An empty optional stands for a set list that was not found. The id that was asked for ends up
  // in the error text, since there is no set to take a name from.
  const auto missing = check_start(std::nullopt, "x1", 0);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, core::AppError::Kind::show_not_found);
  EXPECT_EQ(missing.error().text, "set list x1");
  SetList empty;
  EXPECT_EQ(check_start(empty, "e", 5).error().text, kEmptySetText);  // before the index
  // With three items, 3 is the first index refused and 2, tested next, is the last one accepted.
  EXPECT_EQ(check_start(three_items(), "set1", 3).error().text, kNoPositionText);
  EXPECT_TRUE(check_start(three_items(), "set1", 2));
}

// The run is prepared on the very session that is passed as open, so the check of the preparation
// passes and the phase, busy flag and transport alone decide. In the playing phase the transport
// matters: paused resumes, while play and stop leave GO without effect.
TEST(SetListGo, ActsByPhase) {
  const auto session = open_show("showB");
  struct Case {
    RunPhase phase;
    bool busy;
    TransportState transport;
    // The run's own message. In the error phase it becomes the refusal text, and with no message
    // the general not-loaded text takes its place, as the last two rows show.
    std::optional<std::string> message;
    GoAction action;
    std::string refusal;
  };
  const Case cases[] = {
      {RunPhase::loading,
       false,
       TransportState::stop,
       {},
       GoAction::refuse,
       std::string(kStillPreparingText)},
      {RunPhase::preparing,
       false,
       TransportState::stop,
       {},
       GoAction::refuse,
       std::string(kStillPreparingText)},
      {RunPhase::ready, true, TransportState::stop, {}, GoAction::refuse, std::string(kStillPreparingText)},
      {RunPhase::ready, false, TransportState::stop, {}, GoAction::play_with_lead, ""},
      {RunPhase::countdown, false, TransportState::stop, {}, GoAction::play_now, ""},
      {RunPhase::playing, false, TransportState::pause, {}, GoAction::resume, ""},
      {RunPhase::playing, false, TransportState::play, {}, GoAction::nothing, ""},
      {RunPhase::playing, false, TransportState::stop, {}, GoAction::nothing, ""},
      {RunPhase::jamming, false, TransportState::stop, {}, GoAction::nothing, ""},
      {RunPhase::finished, false, TransportState::stop, {}, GoAction::refuse, std::string(kSetFinishedText)},
      {RunPhase::error, false, TransportState::stop, "show missing from the library", GoAction::refuse,
       "show missing from the library"},
      {RunPhase::error, false, TransportState::stop, {}, GoAction::refuse, std::string(kNotLoadedText)},
  };
  for (const Case& c : cases) {
    RunState run = run_at(1, c.phase, session);
    run.busy = c.busy;
    run.message = c.message;
    const GoDecision d = decide_go(&run, c.transport, session.get());
    // The rows have no name, so a failure prints the phase to tell which one it was.
    EXPECT_EQ(d.action, c.action) << records::to_value(c.phase);
    EXPECT_EQ(d.refusal, c.refusal) << records::to_value(c.phase);
  }
  // Without a run GO is not refused but falls back to an ordinary play, unlike next, prev and
  // jump, which answer that there is no run.
  EXPECT_EQ(decide_go(nullptr, TransportState::stop, nullptr).action, GoAction::plain_play);
}

// A ready run may start only if the open session is the one recorded by the preparation and the
// current item still has the recorded id, show and latency. Each row after the first breaks one of
// these conditions and must lead to a new preparation instead of a start.
TEST(SetListGo, PlaysOnlyTheShowItsPreparationInstalled) {
  const auto prepared = open_show("showB");
  const auto by_hand = open_show("showB");  // the same library show, opened by other means
  struct Case {
    const char* what;
    const core::ShowSession* open;
    // Applied after run_at has recorded the preparation, so an edit changes the item but not the
    // record. The lambdas capture nothing, which lets them convert to this plain function pointer.
    void (*edit)(RunState&);
    GoAction action;
  };
  const Case cases[] = {
      {"as prepared", prepared.get(), [](RunState&) {}, GoAction::play_with_lead},
      {"another session open", by_hand.get(), [](RunState&) {}, GoAction::prepare_again},
      {"no show open", nullptr, [](RunState&) {}, GoAction::prepare_again},
      {"item's show changed", prepared.get(), [](RunState& r) { r.set.items[1].show_id = "showX"; },
       GoAction::prepare_again},
      {"item's latency changed", prepared.get(), [](RunState& r) { r.set.items[1].latency_adjust_ms = 20; },
       GoAction::prepare_again},
      {"another item current", prepared.get(), [](RunState& r) { r.set.items[1].id = "other"; },
       GoAction::prepare_again},
      {"never prepared", prepared.get(), [](RunState& r) { r.prepared.reset(); }, GoAction::prepare_again},
  };
  for (const Case& c : cases) {
    RunState run = run_at(1, RunPhase::ready, prepared);
    c.edit(run);
    // The transport is stopped and the run is ready and not busy in each row, so a result other
    // than play_with_lead can come from the preparation check alone.
    const GoDecision d = decide_go(&run, TransportState::stop, c.open);
    EXPECT_EQ(d.action, c.action) << c.what;
    if (d.action == GoAction::prepare_again) {
      EXPECT_EQ(d.refusal, kStillPreparingText) << c.what;
    }
  }
}

// The error list is capped at four entries while the failed count stays complete, so 6 failures
// give failed = 6 and four texts.
TEST(SetListPrepare, SummaryListsAtMostFourFailedSlots) {
  core::SlotUploadResult result;
  result.uploaded = 1;
  result.failed = 6;
  result.skipped = 2;
  result.durationMs = 77;
  const auto row = [](std::uint32_t slot, bool ok, std::optional<std::string> error) {
    core::SlotUploadRow r;
    r.slot = slot;
    r.ok = ok;
    r.error = std::move(error);
    return r;
  };
  // A slot that succeeded adds no text, so the list begins with slot 1.
  result.slots.push_back(row(0, true, std::nullopt));
  // Slots count from 0 but are shown from 1: slot 1 with "err1" becomes "#2 err1". Slots 5 and 6
  // fall past the cap and are left out.
  for (std::uint32_t slot = 1; slot <= 6; ++slot)
    result.slots.push_back(row(slot, false, "err" + std::to_string(slot)));
  const PrepareSummary s = summarise_prepare(result);
  EXPECT_EQ(s, (PrepareSummary{1, 6, 2, 77, {"#2 err1", "#3 err2", "#4 err3", "#5 err4"}}));
  // Comparing the text, not parsed values, also fixes the names and the order of the keys.
  EXPECT_EQ(
      records::to_compact(s),
      R"({"uploaded":1,"failed":6,"skipped":2,"durationMs":77,"errors":["#2 err1","#3 err2","#4 err3","#5 err4"]})");
}

// A countdown starts only when a start was planned and either nothing failed or the hold setting
// is off. Otherwise the run becomes ready and waits for GO. The text about holding appears only
// when failed props really stopped a planned start; with no plan, or with the hold off, the
// shorter text is used.
TEST(SetListPrepare, OutcomeByFailuresPlanAndHold) {
  const std::string held =
      " props not ready — auto-advance held: press GO to start anyway (the props stay dark)";
  const std::string dark = " props not ready (they stay dark)";
  // The fields are uploaded, failed, skipped, duration in ms and the error texts, so this is 3
  // uploaded and none failed.
  const PrepareSummary none_failed{3, 0, 0, 5, {}};
  const PrepareSummary three_failed{0, 3, 0, 5, {}};
  struct Case {
    // A summary means the preparation ran to its end, perhaps with failed props. An error means it
    // failed as a whole, and its text becomes the run's message unchanged.
    std::expected<PrepareSummary, std::string> result;
    bool planned;
    bool hold_setting;
    std::optional<std::string> message;
    RunPhase phase;
  };
  const Case cases[] = {
      {none_failed, false, true, std::nullopt, RunPhase::ready},
      {none_failed, true, true, std::nullopt, RunPhase::countdown},
      {three_failed, false, true, "3" + dark, RunPhase::ready},
      {three_failed, true, true, "3" + held, RunPhase::ready},
      {three_failed, true, false, "3" + dark, RunPhase::countdown},
      {std::unexpected("network down"), false, true, "network down", RunPhase::ready},
      {std::unexpected("network down"), true, false, "network down", RunPhase::countdown},
      // A preparation that failed as a whole does not count down under the hold either.
      {std::unexpected("network down"), true, true, "network down", RunPhase::ready},
  };
  for (const Case& c : cases) {
    RunState run = run_at(0, RunPhase::preparing);
    run.busy = true;
    const auto planned = c.planned ? std::optional(kT0 + 2s) : std::nullopt;
    apply_prepare_outcome(run, prepare_outcome(c.result, c.planned, c.hold_setting), planned, kT0);
    EXPECT_EQ(run.message, c.message);
    EXPECT_EQ(run.phase, c.phase) << c.message.value_or("");
    // Busy must be cleared on failure as well, because a run left busy refuses GO, next, prev and
    // jump, and the monitor stands back from it.
    EXPECT_FALSE(run.busy);
    // After a whole failure there is no summary to keep, so the run holds one exactly when the
    // result has a value.
    EXPECT_EQ(run.prepare.has_value(), c.result.has_value());
    EXPECT_EQ(run.countdown_target.has_value(), c.phase == RunPhase::countdown);
  }
}

// A preparation may take longer than the gap allowed. A plan of one second ago then becomes kT0,
// meaning start at once, while a plan three seconds ahead is kept as it is.
TEST(SetListPrepare, CountdownTargetIsTheLaterOfPlanAndNow) {
  RunState run = run_at(0, RunPhase::preparing);
  apply_prepare_outcome(run, {}, kT0 - 1s, kT0);
  EXPECT_EQ(run.countdown_target, kT0);
  apply_prepare_outcome(run, {}, kT0 + 3s, kT0);
  EXPECT_EQ(run.countdown_target, kT0 + 3s);
}

// Gives a tick with the transport stopped and no show open unless told otherwise. The duration is
// 4000 ms, so an item ends at a position of 4'000'000 us; position, jam and loop keep their
// defaults until a test sets them.
MonitorInputs tick_at(base::MonoInstant now, TransportState state = TransportState::stop,
                      const std::shared_ptr<core::ShowSession>& session = {}) {
  MonitorInputs in;
  in.now = now;
  in.state = state;
  in.session = session.get();
  if (session) in.open_show_id = session->entry.id;
  in.duration_ms = 4000;
  return in;
}

// Each row runs one monitor tick and checks the phase it leaves, the action handed to the caller
// and whether the run counts as changed.
TEST(SetListMonitor, DecisionTable) {
  const auto a = open_show("showA");
  const auto c = open_show("showC");
  const auto other = open_show("showZ");
  struct Case {
    const char* what;
    std::size_t index;
    RunPhase phase;
    MonitorInputs in;
    RunPhase after;
    MonitorAction action;
    bool changed;
  };
  MonitorInputs jam_on_c = tick_at(kT0, TransportState::stop, c);
  jam_on_c.jam_running = true;
  MonitorInputs jam_on_a = tick_at(kT0, TransportState::stop, a);
  jam_on_a.jam_running = true;
  // Playing at 4'000'000 us of a 4000 ms show, which is the exact end. The inputs below are copies
  // with one condition altered, so each row shows that this condition alone keeps the item from
  // ending.
  MonitorInputs ended = tick_at(kT0, TransportState::play, a);
  ended.position_us = 4'000'000;
  MonitorInputs ended_jam_running = ended;
  ended_jam_running.jam_running = true;
  MonitorInputs paused_past_end = ended;
  paused_past_end.state = TransportState::pause;
  MonitorInputs looped = ended;
  looped.loop = true;
  MonitorInputs zero_length = ended;
  // Every position is at or past a duration of 0, so without a special case such a show would end
  // on its first tick.
  zero_length.duration_ms = 0;
  const Case cases[] = {
      {"jam item, jam on, same show", 2, RunPhase::ready, jam_on_c, RunPhase::jamming, MonitorAction::none,
       true},
      {"jam item in countdown", 2, RunPhase::countdown, jam_on_c, RunPhase::jamming, MonitorAction::none,
       true},
      {"show item, jam on", 0, RunPhase::ready, jam_on_a, RunPhase::ready, MonitorAction::none, false},
      {"started by hand", 0, RunPhase::ready, tick_at(kT0, TransportState::play, a), RunPhase::playing,
       MonitorAction::none, true},
      {"another show started", 0, RunPhase::ready, tick_at(kT0, TransportState::play, other), RunPhase::ready,
       MonitorAction::none, false},
      {"playing, jam on", 0, RunPhase::playing, ended_jam_running, RunPhase::playing, MonitorAction::none,
       false},
      {"stopped by hand", 0, RunPhase::playing, tick_at(kT0, TransportState::stop, a), RunPhase::ready,
       MonitorAction::none, true},
      {"ended", 0, RunPhase::playing, ended, RunPhase::loading, MonitorAction::advance, true},
      {"last ended", 2, RunPhase::playing, ended, RunPhase::finished, MonitorAction::finish, true},
      {"paused past the end", 0, RunPhase::playing, paused_past_end, RunPhase::playing, MonitorAction::none,
       false},
      {"loop region", 0, RunPhase::playing, looped, RunPhase::playing, MonitorAction::none, false},
      {"duration 0", 0, RunPhase::playing, zero_length, RunPhase::playing, MonitorAction::none, false},
      {"jamming, jam on", 2, RunPhase::jamming, jam_on_c, RunPhase::jamming, MonitorAction::none, false},
      {"jam ended, last", 2, RunPhase::jamming, tick_at(kT0), RunPhase::finished, MonitorAction::finish,
       true},
      {"jam ended", 1, RunPhase::jamming, tick_at(kT0), RunPhase::loading, MonitorAction::advance, true},
      {"loading", 0, RunPhase::loading, ended, RunPhase::loading, MonitorAction::none, false},
      {"preparing", 0, RunPhase::preparing, ended, RunPhase::preparing, MonitorAction::none, false},
      {"finished", 0, RunPhase::finished, ended, RunPhase::finished, MonitorAction::none, false},
      {"error", 0, RunPhase::error, ended, RunPhase::error, MonitorAction::none, false},
  };
  for (const Case& cs : cases) {
    // Item 2 is prepared on its own show, the others on showA. The row "jam ended" uses item 1,
    // which is a show item: once the phase is jamming, the phase decides and not the item's kind.
    RunState run = run_at(cs.index, cs.phase, cs.index == 2 ? c : a);
    // A marker that tells the two endings apart: finishing clears the message, while advancing
    // leaves it for the preparation that follows.
    run.message = "note";
    const MonitorDecision d = monitor_decide(&run, cs.in);
    EXPECT_EQ(run.phase, cs.after) << cs.what;
    EXPECT_EQ(d.action, cs.action) << cs.what;
    EXPECT_EQ(d.changed, cs.changed) << cs.what;
    if (cs.action == MonitorAction::finish) {
      EXPECT_EQ(run.message, std::nullopt) << cs.what;
    }
    if (cs.action == MonitorAction::advance) {
      // Advancing marks the run busy in the same tick, so the following ticks stand back and the
      // item cannot advance twice while the next one is prepared.
      EXPECT_TRUE(run.busy) << cs.what;
      EXPECT_EQ(d.next_index, cs.index + 1) << cs.what;
      EXPECT_TRUE(run.done[cs.index]) << cs.what;
      EXPECT_EQ(run.message, "note") << cs.what;
    }
  }
}

TEST(SetListMonitor, StandsBackWithoutRunOrWhileBusy) {
  MonitorInputs ended = tick_at(kT0, TransportState::play, open_show("showA"));
  // 10 s is far past the 4 s duration, so the run would advance here if it were not busy.
  ended.position_us = 10'000'000;
  EXPECT_EQ(monitor_decide(nullptr, ended).action, MonitorAction::none);
  RunState run = run_at(0, RunPhase::playing);
  run.busy = true;
  EXPECT_FALSE(monitor_decide(&run, ended).changed);
  EXPECT_EQ(run.phase, RunPhase::playing);
}

// The end is inclusive: 3'999'999 us of 4000 ms still plays and 4'000'000 us advances. The first
// tick leaves the run as it was, so the same run serves for both.
TEST(SetListMonitor, ItemEndsAtItsDurationNotOneMicrosecondBefore) {
  const auto a = open_show("showA");
  MonitorInputs in = tick_at(kT0, TransportState::play, a);
  RunState run = run_at(0, RunPhase::playing, a);
  in.position_us = 4'000'000 - 1;
  EXPECT_EQ(monitor_decide(&run, in).action, MonitorAction::none);
  in.position_us = 4'000'000;
  const MonitorDecision d = monitor_decide(&run, in);
  ASSERT_EQ(d.action, MonitorAction::advance);
  // The gap belongs to the item that ended, not to the one that follows: B has a gap of 0, yet the
  // start is planned 2000 ms after now.
  EXPECT_EQ(d.planned_start, kT0 + 2000ms);  // A: auto after 2000 ms

  // An item that waits for GO hands over no planned start, whatever the next item says.
  RunState go_run = run_at(0, RunPhase::playing, a);
  // Item A keeps its gap of 2000 ms and B is still automatic, so only A's setting can take the
  // plan away.
  go_run.set.items[0].after = After::go;
  EXPECT_EQ(monitor_decide(&go_run, in).planned_start, std::nullopt);
}

// The steps share one run, and the first two must leave its target in place for the third to fire.
// The target itself counts as reached; one millisecond earlier does not.
TEST(SetListMonitor, CountdownFiresAtItsTargetNeverBeforeNorDuringJam) {
  const auto b = open_show("showB");
  RunState run = run_at(1, RunPhase::countdown, b);
  run.countdown_target = kT0;
  EXPECT_EQ(monitor_decide(&run, tick_at(kT0 - 1ms, TransportState::stop, b)).action, MonitorAction::none);
  // Five seconds overdue, but a running jam holds the start back. Item B is not a jam item, so the
  // run does not turn to jamming either.
  MonitorInputs jam = tick_at(kT0 + 5s, TransportState::stop, b);
  jam.jam_running = true;
  EXPECT_EQ(monitor_decide(&run, jam).action, MonitorAction::none);
  const MonitorDecision d = monitor_decide(&run, tick_at(kT0, TransportState::stop, b));
  EXPECT_EQ(d.action, MonitorAction::start_item);
  EXPECT_TRUE(d.changed);
  EXPECT_EQ(run.countdown_target, std::nullopt);
  EXPECT_EQ(run.phase, RunPhase::countdown);  // the start sets the phase
}

// Both sessions have the id showB, so comparing ids would not notice that the prepared one is no
// longer open. The countdown must not start a session it did not prepare.
TEST(SetListMonitor, CountdownOnAnUnpreparedShowPreparesAgainKeepingItsStart) {
  const auto b = open_show("showB");
  const auto by_hand = open_show("showB");
  RunState run = run_at(1, RunPhase::countdown, b);
  run.countdown_target = kT0;
  const MonitorDecision d = monitor_decide(&run, tick_at(kT0 + 50ms, TransportState::stop, by_hand));
  EXPECT_EQ(d.action, MonitorAction::prepare_again);
  // Here next_index names the current item, which is to be prepared once more, not the one after
  // it.
  EXPECT_EQ(d.next_index, 1u);
  // The old target is handed on although it passed 50 ms ago. When the new preparation is done,
  // the later of plan and now is taken, so a late start happens at once.
  EXPECT_EQ(d.planned_start, kT0);
  EXPECT_TRUE(run.busy);
  EXPECT_EQ(run.phase, RunPhase::loading);
}

// An empty time means nothing was sent yet and is always due. The limit is strict, so exactly 500
// ms is not enough; with ticks of 100 ms a countdown goes out every 600 ms.
TEST(SetListMonitor, RepublishesACountdownAfterMoreThanHalfASecond) {
  EXPECT_TRUE(countdown_republish_due(std::nullopt, kT0));
  EXPECT_FALSE(countdown_republish_due(kT0, kT0 + 500ms));
  EXPECT_TRUE(countdown_republish_due(kT0, kT0 + 500ms + 1ns));
}

// Turns the tick period into a number of ticks, 500 ms divided by the period: 100 ms gives 5. The
// result is at least 1, so 1500 ms gives 1 and not 0, and a period of 0 counts as 1 ms, which
// avoids a division by zero.
TEST(SetListMonitor, ChaseStatusTwiceASecond) {
  const std::pair<std::chrono::milliseconds, std::uint64_t> cases[] = {{100ms, 5}, {0ms, 500},  {1ms, 500},
                                                                       {250ms, 2}, {1000ms, 1}, {1500ms, 1}};
  for (const auto& [period, every] : cases) EXPECT_EQ(chase_status_every(period), every) << period.count();
}

TEST(SetListRunView, WritesEveryKeyInOrder) {
  RunState run = run_at(1, RunPhase::countdown);
  run.done = {true};  // shorter than the items
  // The remainder of 999 us is cut off, not rounded, so 1500 is expected.
  run.countdown_target = kT0 + 1500ms + 999us;
  run.prepare = PrepareSummary{2, 0, 1, 40, {}};
  // The library holds only showB. The shows of items A and C are not found, so the view gives item
  // A the name "?" and marks it missing instead of dropping it.
  library::ShowEntry b;
  b.id = "showB";
  b.name = "Bee";
  b.durationMs = 4000;
  const std::string text = records::to_compact(make_run_view(run, {b}, kT0));
  // The ordered variant keeps the keys as they were written; the plain json type would sort them
  // and the comparison with dump() below would say nothing about the order.
  const auto view = nlohmann::ordered_json::parse(text);
  EXPECT_EQ(view["countdownMs"], 1500);
  EXPECT_TRUE(
      text.starts_with(R"({"setId":"set1","name":"Friday","notes":"","index":1,"count":3,)"
                       R"("phase":"countdown","message":null,"countdownMs":1500,"prepare":{"uploaded":2,)"))
      << text;
  EXPECT_EQ(view["items"][0]["status"], "done");
  EXPECT_EQ(view["items"][1]["status"], "current");
  EXPECT_EQ(view["items"][2]["status"], "pending");
  EXPECT_EQ(view["items"][0]["name"], "?");
  EXPECT_EQ(view["items"][0]["missing"], true);
  EXPECT_EQ(
      view["items"][1].dump(),
      R"({"id":"b","showId":"showB","kind":"show","name":"Bee","durationMs":4000,"missing":false,)"
      R"("notes":"","brightness":null,"latencyAdjustMs":0,"after":"auto","gapMs":0,"status":"current"})");
  // The target lies at about 1501 ms, so at 2 s it has passed and the view shows 0, not a negative
  // time.
  EXPECT_EQ(records::to_value(make_run_view(run, {}, kT0 + 2s))["countdownMs"], 0);
  // The countdown target is still set in the run, yet the view writes null, because the phase
  // decides whether there is a countdown to show.
  run.phase = RunPhase::ready;
  const std::string ready = records::to_compact(make_run_view(run, {}, kT0));
  EXPECT_NE(ready.find(R"("countdownMs":null,"prepare":{)"), std::string::npos) << ready;
  EXPECT_TRUE(ready.ends_with(R"(],"jamming":false})")) << ready;
}

// The current item is looked up by its id in the saved order. If it is gone, the old index stays
// when it is still valid and otherwise moves back to the last item: index 2 of a set cut to two
// items becomes 1. An empty set gives 0.
TEST(SetListSave, KeepsTheCurrentItemCurrent) {
  struct Case {
    const char* what;
    std::size_t index;
    std::vector<std::string> new_order;
    std::size_t new_index;
  };
  const Case cases[] = {
      {"moved to the front", 1, {"b", "a", "c"}, 0},
      {"moved to the end", 0, {"b", "c", "a"}, 2},
      {"removed, old index still valid", 1, {"a", "c"}, 1},
      {"removed, old index past the end", 2, {"a", "b"}, 1},
      {"all removed", 2, {}, 0},
  };
  for (const Case& c : cases) {
    RunState run = run_at(c.index, RunPhase::ready);
    run.done = {true, true, true};
    SetList saved = three_items();
    saved.items.clear();
    // The show ids made here, such as "showb", differ from the "showB" of the run, so the item can
    // be found again only by its own id.
    for (const std::string& id : c.new_order) saved.items.push_back(run_item(id, "show" + id));
    apply_saved_setlist(run, saved);
    EXPECT_EQ(run.index, c.new_index) << c.what;
    // The done flags must follow the new item count, whether items were removed or merely moved.
    EXPECT_EQ(run.done.size(), c.new_order.size()) << c.what;
    EXPECT_EQ(run.phase, RunPhase::ready) << c.what;
  }
  // An added item starts as not done, and the flags of the items before it are kept.
  RunState grown = run_at(0, RunPhase::ready);
  grown.done = {true, false, false};
  SetList more = three_items();
  more.items.push_back(run_item("d", "showD"));
  apply_saved_setlist(grown, more);
  EXPECT_EQ(grown.done, (std::vector<bool>{true, false, false, false}));
}

}  // namespace
}  // namespace gig
