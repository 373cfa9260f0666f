/*
 * Carries out on the Core what the pure set list decisions call for: preparing an item, GO, next,
 * previous, jump, hand-off, and the periodic monitor tick. The run lives in GigState under
 * `run_mutex`; code that crosses an await or spawns a job carries the run's generation and gives
 * up once it no longer matches. `setlist_prepare_lock` reserves the props: a preparation waits for
 * it with no run lock held, while GO and a countdown start only try it inside the run lock.
 * Changes are published through `emit_setrun`, which takes `run_mutex` itself and so must be
 * called after that lock is released.
 */
#include "gig/setlist_runner.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

#include <algorithm>
#include <chrono>
#include <exception>
#include <mutex>
#include <utility>

#include <nlohmann/json.hpp>

#include "controller/controller.hpp"
#include "core/preflight.hpp"
#include "core/session.hpp"
#include "core/timecode_chase.hpp"
#include "core/transport_ops.hpp"
#include "gig/gig_state.hpp"
#include "records/record.hpp"
#include "runtime/blocking.hpp"
#include "runtime/interval.hpp"

namespace gig {

namespace {

using boost::asio::awaitable;
using core::AppError;

AppError refusal(std::string_view text) {
  return AppError::other(std::string(text));
}

// Runs `change` on the run of `generation` under the run lock and publishes; false (nothing
// changed, nothing sent) when that run is gone.
template <class F>
bool change_run(core::Core& core, std::uint64_t generation, F change) {
  GigState& gig = gig_state(core);
  {
    std::lock_guard lock(gig.run_mutex);
    // A job begun for run 3 lands here after a new start made run 4: the numbers differ, so its
    // late change is dropped instead of landing on the newer run.
    if (!gig.run || gig.run->generation != generation) return false;
    change(*gig.run);
  }
  // Sent outside the block above because building the view locks `run_mutex` again.
  emit_setrun(core);
  return true;
}

// Ends a preparation in the error phase. `busy` has to drop too, since the monitor ignores a busy
// run and a hand-off is refused while it is set.
void fail_prepare(core::Core& core, std::uint64_t generation, std::string message) {
  change_run(core, generation, [&](RunState& run) {
    run.phase = RunPhase::error;
    run.message = std::move(message);
    run.busy = false;
  });
}

// The run's view while it is still the run of `generation`; else "set list ended".
std::expected<SetListRun, AppError> view_of(core::Core& core, std::uint64_t generation) {
  GigState& gig = gig_state(core);
  // The library is listed before the run lock is taken, so other users of the run do not wait for
  // it.
  const auto library = library_entries(core);
  std::lock_guard lock(gig.run_mutex);
  if (!gig.run || gig.run->generation != generation) return std::unexpected(refusal(kSetEndedText));
  return make_run_view(*gig.run, library, gig.clock().now());
}

// A preparation as a job of its own on the caller's executor.
awaitable<void> spawn_prepare(std::shared_ptr<core::Core> core, std::size_t index,
                              std::optional<base::MonoInstant> planned, std::uint64_t generation) {
  // The caller only waits for the spawn, not for the preparation, whose progress is seen through
  // the published run. The coroutine owns its `core` pointer, which keeps the Core alive until the
  // job ends.
  auto executor = co_await boost::asio::this_coro::executor;
  boost::asio::co_spawn(executor, setlist_prepare_item(std::move(core), index, planned, generation),
                        [](std::exception_ptr) {});
}

// A jam item waits (at most 4 s) until every mapped prop reports its show loaded.
awaitable<void> wait_for_loaded_props(core::Core& core, runtime::TimerClock& clock) {
  // Running out of time is not a failure: the function returns the same way and the item goes on
  // to its outcome with whatever props have loaded.
  const base::MonoInstant deadline = clock.now() + std::chrono::seconds(4);
  while (clock.now() < deadline) {
    const auto summary = core::core_session_get(core);
    if (!summary) co_return;
    // Slots without a mac have no prop that could report, so they never hold the wait up.
    const bool waiting = std::ranges::any_of(
        summary->slots, [](const library::SlotRow& row) { return row.mac.has_value() && !row.loaded; });
    if (!waiting) co_return;
    // The last sleep is cut to the deadline: 3.98 s in, it lasts 20 ms rather than 50.
    co_await clock.sleep_until(std::min(deadline, clock.now() + std::chrono::milliseconds(50)));
  }
}

}  // namespace

controller::TransportSnapshot transport_now(core::Core& core) {
  const controller::ControllerHandle c = core.controller_handle();
  if (!c) return {};
  return controller::controller_transport_snapshot(*c);
}

// Without a library the list is empty, which a preparation then reports as a show missing from the
// library.
std::vector<library::ShowEntry> library_entries(core::Core& core) {
  return core.library ? core.library->list_library_entries() : std::vector<library::ShowEntry>{};
}

// Hands out shared ownership, so the session stays valid for the caller even if another show is
// opened once the lock is released.
std::shared_ptr<core::ShowSession> open_session(core::Core& core) {
  std::lock_guard lock(core.session_mutex);
  return core.session;
}

// Opens the show on a blocking worker so that the executor stays free. The closure owns the core
// pointer and the id, since it runs apart from this coroutine's frame. Each kind of failure comes
// back as an error value: a refused open, an exception, or a worker that ended without a result
// (the empty optional).
awaitable<OpenedShow> open_item_show(std::shared_ptr<core::Core> core, std::string show_id,
                                     std::int32_t latency) {
  auto open = [core = std::move(core), show_id = std::move(show_id), latency](std::stop_token) -> OpenedShow {
    try {
      return core::open_show_session(*core, show_id, latency);
    } catch (const std::exception& e) {
      return std::unexpected(AppError::other(std::string("opening the show failed: ") + e.what()));
    }
  };
  std::optional<OpenedShow> opened = co_await runtime::run_blocking(std::move(open));
  if (!opened) co_return std::unexpected(AppError::other("opening the show failed: the worker ended"));
  co_return std::move(*opened);
}

std::optional<SetListRun> setlist_run_view(core::Core& core) {
  GigState& gig = gig_state(core);
  const auto library = library_entries(core);
  std::lock_guard lock(gig.run_mutex);
  if (!gig.run) return std::nullopt;
  return make_run_view(*gig.run, library, gig.clock().now());
}

// Publishes the current run, or null when there is none, which is how listeners learn that the set
// ended. Stamping `last_emit` here means a publication for whatever reason also postpones the next
// countdown republish.
void emit_setrun(core::Core& core) {
  GigState& gig = gig_state(core);
  {
    std::lock_guard lock(gig.last_emit_mutex);
    gig.last_emit = gig.clock().now();
  }
  const auto view = setlist_run_view(core);
  core.events->emit(kSetRunEvent, view ? records::to_value(*view) : nlohmann::json(nullptr));
  gig.signal_state_change();
}

// Acts on whichever run is current, with no generation test, and leaves `busy` as it was. Code
// that has awaited since it read the run needs `change_run` instead.
void set_run_status(core::Core& core, RunPhase phase, std::optional<std::string> message) {
  GigState& gig = gig_state(core);
  {
    std::lock_guard lock(gig.run_mutex);
    if (!gig.run) return;
    gig.run->phase = phase;
    gig.run->message = std::move(message);
  }
  emit_setrun(core);
}

// The counterpart of `fail_prepare` for a caller that holds no generation: it fails the run that
// is current at the time of the call.
void setlist_fail_prepare(core::Core& core, std::string message) {
  GigState& gig = gig_state(core);
  {
    std::lock_guard lock(gig.run_mutex);
    if (!gig.run) return;
    gig.run->phase = RunPhase::error;
    gig.run->message = std::move(message);
    gig.run->busy = false;
  }
  emit_setrun(core);
}

void setlist_end_body(core::Core& core) {
  GigState& gig = gig_state(core);
  std::optional<RunState> ended;
  {
    std::lock_guard lock(gig.run_mutex);
    // The run is taken out before anything else happens, so a preparation still under way finds
    // its generation gone and changes nothing more.
    ended = std::exchange(gig.run, std::nullopt);
  }
  // Done on the removed copy, outside the run lock. Only jam mode is ended here; a show that is
  // playing keeps playing.
  if (ended && ended->phase == RunPhase::jamming) (void)core::jam_end(core);
  // Without the hint, a later hand-off without an index starts this set at its first item.
  gig.setlists.save_setlist_run(std::nullopt);
  emit_setrun(core);
}

std::expected<SetList, AppError> setlist_save_body(core::Core& core, SetList set) {
  GigState& gig = gig_state(core);
  auto stored = gig.setlists.upsert_setlist(std::move(set));
  if (!stored) return stored;
  {
    std::lock_guard lock(gig.run_mutex);
    // The run receives the copy the store returned, not the argument, so both hold the same list.
    // A failed store has already returned, leaving the run untouched and nothing published.
    if (gig.run && gig.run->set.id == stored->id) apply_saved_setlist(*gig.run, *stored);
  }
  emit_setlists(core);
  emit_setrun(core);
  return stored;
}

std::expected<bool, AppError> setlist_delete_body(core::Core& core, std::string_view id) {
  GigState& gig = gig_state(core);
  bool running = false;
  {
    std::lock_guard lock(gig.run_mutex);
    running = gig.run && gig.run->set.id == id;
  }
  // The run ends before its list is deleted, so no run is left on a list the store no longer has.
  // This waits until the block above has closed because `setlist_end_body` takes the run lock
  // itself.
  if (running) setlist_end_body(core);
  auto removed = gig.setlists.delete_setlist(id);
  if (!removed) return std::unexpected(std::move(removed.error()));
  emit_setlists(core);
  return *removed;
}

// Takes one item from loading through opening its show and uploading to the props, to ready or
// countdown. Failures are written to the run rather than returned, so callers read the result from
// its view. Every return path gives up the preparation lock, at the latest when the guard is
// destroyed.
awaitable<void> setlist_prepare_item(std::shared_ptr<core::Core> core, std::size_t index,
                                     std::optional<base::MonoInstant> planned, std::uint64_t generation) {
  GigState& gig = gig_state(*core);
  // Preparations go one at a time. The wait can be long, so the generation is tested only after
  // it: a start made meanwhile turns this one into a no-op.
  runtime::AsyncMutex::Guard preparing = co_await gig.setlist_prepare_lock.lock();
  SetItem item;
  std::optional<ResumeHint> hint;
  {
    std::lock_guard lock(gig.run_mutex);
    if (!gig.run || gig.run->generation != generation) co_return;
    RunState& run = *gig.run;
    // Past the last item the set is finished: with 5 items, index 5 lands here. `hint` stays
    // empty, which is what makes the code below publish and stop.
    if (index >= run.set.items.size()) {
      run.busy = false;
      run.phase = RunPhase::finished;
    } else {
      run.index = index;
      run.phase = RunPhase::loading;
      run.message.reset();
      run.countdown_target.reset();
      run.prepare.reset();
      // Forgetting the previous item's record keeps GO from matching the old session while the new
      // one is being opened.
      run.prepared.reset();
      run.busy = true;
      // A copy, because the list may be saved with changes, or the run replaced, during the awaits
      // below.
      item = run.set.items[index];
      hint = ResumeHint{run.set.id, index};
    }
  }
  if (!hint) {
    emit_setrun(*core);
    co_return;
  }
  // Stored before the show is opened, so a hand-off after an interruption resumes at this item
  // even if its preparation never completed.
  gig.setlists.save_setlist_run(hint);
  emit_setrun(*core);

  const auto library = library_entries(*core);
  if (std::ranges::find(library, item.show_id, &library::ShowEntry::id) == library.end()) {
    fail_prepare(*core, generation, std::string(kShowMissingText));
    co_return;
  }
  // Playback or a jam has to end before the session under it is replaced.
  if (core::is_jam_running(*core) || transport_now(*core).state != proto::TransportState::stop)
    (void)core::core_transport_stop(*core);

  OpenedShow opened = co_await open_item_show(core, item.show_id, item.latency_adjust_ms);
  if (!opened) {
    fail_prepare(*core, generation, core::fmt_app_error(opened.error()));
    co_return;
  }
  // Read after the open, so this is the session the item will play from. It is recorded in the run
  // at the end, and GO compares it with the one open then.
  const std::shared_ptr<core::ShowSession> session = open_session(*core);
  if (item.brightness) (void)core::core_transport_brightness(*core, *item.brightness);
  // Opening took time; if the run was ended or replaced meanwhile, stop here before anything is
  // uploaded to the props.
  if (!change_run(*core, generation, [](RunState& run) {
        run.phase = RunPhase::preparing;
        run.message.reset();
      }))
    co_return;

  auto pusher = gig.env.profile_pusher ? gig.env.profile_pusher : core::device_profile_pusher();
  // Props that fail individually are counted in the result; an error here means the preparation
  // failed as a whole.
  auto devices = co_await core::prepare_show_on_devices(core, std::nullopt, false, std::move(pusher));
  if (devices && item.kind == ItemKind::jam) co_await wait_for_loaded_props(*core, gig.clock());

  std::expected<PrepareSummary, std::string> result =
      devices ? std::expected<PrepareSummary, std::string>(summarise_prepare(*devices))
              : std::unexpected(core::fmt_app_error(devices.error()));
  // Read after the upload, so a setting changed while it ran still counts.
  const bool hold = gig_settings_snapshot(gig).setlist.hold_on_failed_prepare;
  PrepareOutcome outcome = prepare_outcome(result, planned.has_value(), hold);
  // Taken after the upload, because a planned start may have passed by now: planned for second 5
  // and finished at second 7, the countdown targets 7 and runs out at once.
  const base::MonoInstant now = gig.clock().now();
  // The lock is given up in the same hold of the run lock that settles the run: whoever sees the
  // item ready (GO, the monitor at the end of a countdown) never finds the props still held by
  // the preparation that made it so.
  change_run(*core, generation, [&](RunState& run) {
    apply_prepare_outcome(run, std::move(outcome), planned, now);
    // Records the values that were prepared, from the copy. If the list was edited during the
    // upload, `prepared_item_holds` sees the difference and the item is prepared again.
    run.prepared = PreparedItem{session, item.id, item.show_id, item.latency_adjust_ms};
    preparing.release();
  });
}

// Starts the current item and returns the phase it leads to; writing that phase into the run is
// left to the caller. `countdown_s` is the lead: none takes the one from the settings, 0 the
// shortest. A jam item ignores it. The kind is read under the run lock, which is released before
// the transport is touched.
std::expected<RunPhase, AppError> setlist_play_current_item(core::Core& core,
                                                            std::optional<std::uint32_t> countdown_s) {
  GigState& gig = gig_state(core);
  bool jam = false;
  {
    std::lock_guard lock(gig.run_mutex);
    if (gig.run && gig.run->index < gig.run->set.items.size())
      jam = gig.run->set.items[gig.run->index].kind == ItemKind::jam;
  }
  if (jam) {
    auto started = core::jam_start(core);
    if (!started) return std::unexpected(std::move(started.error()));
    return RunPhase::jamming;
  }
  auto played = core::core_transport_play(core, 0.0, countdown_s);
  if (!played) return std::unexpected(std::move(played.error()));
  return RunPhase::playing;
}

awaitable<std::expected<SetListRun, AppError>> setlist_start(std::shared_ptr<core::Core> core, std::string id,
                                                             std::size_t index) {
  GigState& gig = gig_state(*core);
  const std::optional<SetList> found = gig.setlists.find_setlist(id);
  // Refused before anything is stopped, so a bad id or position leaves the transport and the
  // present run as they were.
  if (auto ok = check_start(found, id, index); !ok) co_return std::unexpected(std::move(ok.error()));
  // Must come before the transport test: a jam is ended for the user, while a show that is playing
  // makes the start fail.
  if (core::is_jam_running(*core)) (void)core::core_transport_stop(*core);  // ends jam mode
  if (transport_now(*core).state != proto::TransportState::stop)
    co_return std::unexpected(refusal(kStopFirstText));
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(gig.run_mutex);
    // The new number cuts off preparations of the replaced run, including one still waiting for
    // the preparation lock.
    generation = ++gig.run_generation;
    gig.run = new_run(*found, index, generation);
  }
  co_await setlist_prepare_item(core, index, std::nullopt, generation);
  // A failed preparation still yields a view, with phase error and its message; an error is
  // returned only if the run was ended or replaced meanwhile.
  co_return view_of(*core, generation);
}

awaitable<std::expected<SetListRun, AppError>> setlist_handoff(std::shared_ptr<core::Core> core,
                                                               std::string id,
                                                               std::optional<std::size_t> index) {
  GigState& gig = gig_state(*core);
  std::size_t start = 0;
  // An explicit index wins; otherwise the stored hint counts, but only for the same set. With a
  // hint of set A at 3, handing off A starts at 3 and handing off B at 0. Whether the position
  // still exists is tested by `setlist_start`.
  if (index) {
    start = *index;
  } else if (const auto hint = gig.setlists.read_setlist_run(); hint && hint->set_id == id) {
    start = static_cast<std::size_t>(hint->index);
  }
  {
    std::lock_guard lock(gig.run_mutex);
    if (gig.run && gig.run->busy) co_return std::unexpected(refusal(kStillPreparingText));
  }
  co_return co_await setlist_start(std::move(core), std::move(id), start);
}

awaitable<std::expected<controller::PlaybackState, AppError>> setlist_go(std::shared_ptr<core::Core> core) {
  GigState& gig = gig_state(*core);
  const controller::TransportSnapshot s = transport_now(*core);
  // Held for the whole call, so the raw pointer given to `decide_go` stays valid.
  const std::shared_ptr<core::ShowSession> session = open_session(*core);
  // A start holds the props as a preparation does: one that has begun, or one that is about to
  // open another show, never finds the transport started under it. Tried under the run lock, in
  // step with the run it decides on (a preparation gives the lock up in the hold of the run lock
  // that settles the run).
  std::optional<runtime::AsyncMutex::Guard> starting;
  GoDecision decision;
  std::uint64_t generation = 0;
  std::size_t index = 0;
  {
    std::lock_guard lock(gig.run_mutex);
    // Only tried, never awaited, as the run lock is held here. The guard is declared outside this
    // block, so it covers the transport start and the phase change further down.
    starting = gig.setlist_prepare_lock.try_lock();
    RunState* run = gig.run ? &*gig.run : nullptr;
    decision = decide_go(run, s.state, session.get());
    const bool starts = decision.action == GoAction::play_with_lead ||
                        decision.action == GoAction::play_now || decision.action == GoAction::prepare_again;
    // Plain play, resume and a mere answer do not need the props, so a held lock turns only the
    // three starting actions into a refusal.
    if (starts && !starting) decision = {GoAction::refuse, std::string(kStillPreparingText)};
    if (run) {
      generation = run->generation;
      index = run->index;
      if (decision.action == GoAction::prepare_again) {
        // Marked in the same hold as the decision, so the monitor leaves the run alone until the
        // spawned preparation takes over.
        run->busy = true;
        run->phase = RunPhase::loading;
      }
    }
  }
  switch (decision.action) {
    case GoAction::plain_play:
    case GoAction::resume:
      co_return core::core_transport_play(*core, std::nullopt, std::nullopt);
    case GoAction::refuse:
      co_return std::unexpected(AppError::other(decision.refusal));
    case GoAction::prepare_again:
      emit_setrun(*core);
      // The new job waits for the preparation lock until this call returns and drops `starting`.
      // Awaiting the preparation itself here would deadlock on that guard.
      co_await spawn_prepare(core, index, std::nullopt, generation);
      co_return std::unexpected(AppError::other(decision.refusal));
    case GoAction::nothing:
      co_return core::transport_view(*core);
    case GoAction::play_with_lead:
    case GoAction::play_now:
      break;
  }
  const auto lead = decision.action == GoAction::play_now ? std::optional<std::uint32_t>(0) : std::nullopt;
  auto phase = setlist_play_current_item(*core, lead);
  // The run is not changed on failure: a ready item stays ready and GO can be pressed again.
  if (!phase) co_return std::unexpected(std::move(phase.error()));
  change_run(*core, generation, [&](RunState& run) {
    run.phase = *phase;
    run.countdown_target.reset();
    run.message.reset();
  });
  co_return core::transport_view(*core);
}

namespace {

// Jump, next and previous once allowed: the transport stopped, the item prepared, the run's view.
awaitable<std::expected<SetListRun, AppError>> step_to(std::shared_ptr<core::Core> core, std::size_t index,
                                                       std::uint64_t generation) {
  // Stops at once, before the preparation has to wait its turn for the lock.
  if (transport_now(*core).state != proto::TransportState::stop) (void)core::core_transport_stop(*core);
  co_await setlist_prepare_item(core, index, std::nullopt, generation);
  co_return view_of(*core, generation);
}

}  // namespace

awaitable<std::expected<SetListRun, AppError>> setlist_goto_index(std::shared_ptr<core::Core> core,
                                                                  std::size_t index) {
  GigState& gig = gig_state(*core);
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(gig.run_mutex);
    const RunState* run = gig.run ? &*gig.run : nullptr;
    if (const auto refused = jump_refusal(run, index)) co_return std::unexpected(refusal(*refused));
    // Dereferencing is valid only because `jump_refusal` refuses a null run; next and previous
    // rely on the same rule.
    generation = run->generation;
  }
  co_return co_await step_to(std::move(core), index, generation);
}

awaitable<std::expected<SetListRun, AppError>> setlist_next(std::shared_ptr<core::Core> core) {
  GigState& gig = gig_state(*core);
  std::size_t target = 0;
  std::uint64_t generation = 0;
  {
    // Checked and marked in one hold of the run lock: a refused next leaves the done flags alone.
    std::lock_guard lock(gig.run_mutex);
    RunState* run = gig.run ? &*gig.run : nullptr;
    if (const auto refused = next_refusal(run)) co_return std::unexpected(refusal(*refused));
    // Only an item that was playing counts as done; stepping past one that is merely ready leaves
    // it pending.
    if (run->phase == RunPhase::playing) mark_done(*run, run->index);
    target = run->index + 1;
    generation = run->generation;
  }
  co_return co_await step_to(std::move(core), target, generation);
}

awaitable<std::expected<SetListRun, AppError>> setlist_prev(std::shared_ptr<core::Core> core) {
  GigState& gig = gig_state(*core);
  std::size_t target = 0;
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(gig.run_mutex);
    const RunState* run = gig.run ? &*gig.run : nullptr;
    if (const auto refused = prev_refusal(run)) co_return std::unexpected(refusal(*refused));
    // The index is unsigned, so 0 - 1 would wrap to a huge value; `prev_refusal` has to turn the
    // first item away before this line.
    target = run->index - 1;
    generation = run->generation;
  }
  co_return co_await step_to(std::move(core), target, generation);
}

// One tick: gather the inputs without the run lock, decide and change the run under it, then act
// on the transport with the lock released. It never waits for a preparation; those are spawned on
// `jobs`, so ticks keep coming while one runs.
void setlist_monitor(const std::shared_ptr<core::Core>& core, std::uint64_t tick,
                     const boost::asio::any_io_executor& jobs) {
  GigState& gig = gig_state(*core);
  const controller::TransportSnapshot s = transport_now(*core);
  const std::shared_ptr<core::ShowSession> session = open_session(*core);
  MonitorInputs in;
  in.state = s.state;
  in.position_us = s.position_us;
  in.duration_ms = s.duration_ms;
  in.loop = s.loop_region.has_value();
  in.session = session.get();
  if (session) in.open_show_id = session->entry.id;
  in.jam_running = core::is_jam_running(*core);
  in.now = gig.clock().now();
  // A countdown's start holds the props like GO does (see setlist_go), tried in the same hold of
  // the run lock as the decision.
  std::optional<runtime::AsyncMutex::Guard> starting;
  MonitorDecision d;
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(gig.run_mutex);
    const bool counting = gig.run && gig.run->phase == RunPhase::countdown;
    // Tried only during a countdown, so an ordinary tick never makes a GO at the same moment fail
    // for want of the lock.
    if (counting) starting = gig.setlist_prepare_lock.try_lock();
    in.may_start = !counting || starting.has_value();
    d = monitor_decide(gig.run ? &*gig.run : nullptr, in);
    // Read in the same hold as the decision, so the actions below apply to the run it was made
    // for.
    if (gig.run) generation = gig.run->generation;
  }
  switch (d.action) {
    case MonitorAction::advance:
      (void)core::core_transport_stop(*core);
      [[fallthrough]];
    case MonitorAction::prepare_again:
      // For `prepare_again` this tick still holds `starting`, so the job cannot get past its first
      // await until the reset below.
      boost::asio::co_spawn(jobs, setlist_prepare_item(core, d.next_index, d.planned_start, generation),
                            [](std::exception_ptr) {});
      break;
    case MonitorAction::finish:
      (void)core::core_transport_stop(*core);
      gig.setlists.save_setlist_run(std::nullopt);
      break;
    case MonitorAction::start_item: {
      // Lead 0, since the countdown has already served as the wait.
      auto phase = setlist_play_current_item(*core, 0);
      if (phase)
        change_run(*core, generation, [&](RunState& run) {
          run.phase = *phase;
          run.message.reset();
        });
      else
        change_run(*core, generation, [&](RunState& run) {
          run.phase = RunPhase::error;
          run.message = core::fmt_app_error(phase.error());
        });
      d.changed = false;  // published above
      break;
    }
    case MonitorAction::none:
      break;
  }
  // Given up before publishing, so a preparation spawned above can proceed and a GO prompted by
  // the new state is not refused.
  starting.reset();

  bool counting_down = false;
  {
    std::lock_guard lock(gig.run_mutex);
    // Read again because the decision or the start may have moved the run out of the countdown.
    counting_down = gig.run && gig.run->phase == RunPhase::countdown;
  }
  std::optional<base::MonoInstant> last_emit;
  {
    std::lock_guard lock(gig.last_emit_mutex);
    last_emit = gig.last_emit;
  }
  // With exact 100 ms ticks a countdown is sent on every sixth: at 500 ms the limit is only
  // reached, at 600 ms it is exceeded.
  if (d.changed || (counting_down && countdown_republish_due(last_emit, gig.clock().now())))
    emit_setrun(*core);

  const std::uint32_t epoch = transport_now(*core).epoch;
  // The exchange stores the new epoch and returns the old one, so each change seen by a tick is
  // signalled once.
  if (gig.last_epoch.exchange(epoch) != epoch) gig.signal_state_change();

  // The chase status, twice a second while a timecode follower exists.
  const std::int64_t period_ms = std::max<std::int64_t>(1, gig.options.monitor_period.count());
  // A period of 100 ms gives 10 ticks a second and a status on every 5th. At 1000 ms half of 1
  // rounds down to 0, and the minimum of 1 below sends it on each tick and keeps the modulo from
  // dividing by zero.
  const std::uint64_t per_second = period_ms > 1000 ? 0 : static_cast<std::uint64_t>(1000 / period_ms);
  const std::uint64_t every = std::max<std::uint64_t>(1, per_second / 2);
  if (tick % every == 0 && core::chase_status_snapshot(*core).active) core::emit_chase_status(*core);
}

// Holds only a weak pointer while waiting, so the monitor does not keep the Core alive; the first
// tick after the Core is gone ends the task.
awaitable<void> setlist_monitor_task(std::weak_ptr<core::Core> weak) {
  runtime::TimerClock* clock = nullptr;
  std::chrono::milliseconds period{100};
  {
    const auto core = weak.lock();
    if (!core) co_return;
    GigState& gig = gig_state(*core);
    clock = &gig.clock();
    period = gig.options.monitor_period;
  }
  const auto jobs = co_await boost::asio::this_coro::executor;
  // Ticks missed during a delay are skipped rather than made up in a burst.
  runtime::Interval interval(*clock, period, runtime::MissedTick::Skip);
  for (std::uint64_t tick = 1;; ++tick) {
    co_await interval.tick();
    // Locked anew for each tick and released at the end of the loop body, before the next wait.
    const auto core = weak.lock();
    if (!core) co_return;
    setlist_monitor(core, tick, jobs);
  }
}

}  // namespace gig
