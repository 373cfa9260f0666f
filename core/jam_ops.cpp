/*
 * Runs jam mode over the open show and passes commands to its engine. jam_start checks the
 * session, the props and the transport, starts the engine and then stores a JamRuntime in
 * Core::jam, which is what makes jam mode count as running. The commands lock that slot just long
 * enough to copy the shared engine handle, then call the engine unlocked, so one still in progress
 * keeps its engine alive while jam_end tears the runtime down. jam_end empties the slot first,
 * stops engine and status thread, and only then loads the show again.
 */
#include "core/jam_ops.hpp"

#include <pthread.h>

#include <algorithm>
#include <exception>
#include <limits>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <spdlog/spdlog.h>
#include <nlohmann/json.hpp>

#include "core/logging.hpp"
#include "core/ownership_ops.hpp"
#include "core/saturate.hpp"
#include "core/session.hpp"
#include "core/transport_ops.hpp"

namespace core {
namespace {

using live::JamBank;
using live::JamStatus;

AppError jam_refusal(std::string_view text) {
  return AppError::other(std::string(text));
}

// The open show's clock installed again and the show loaded, stopped (nothing without one).
void hand_show_back(Core& core) {
  // The lock stays held through the load because `s` refers into the session. Callers must not
  // hold session_mutex already.
  std::lock_guard lock(core.session_mutex);
  if (!core.session) return;
  const ShowSession& s = *core.session;
  load_session_into_controller(core, *s.audio, s.offset_us, *s.show);
}

// Only an absent text falls back to the bank's value; a text that does not parse is an error, so a
// mistyped quantize never launches at the default.
std::expected<live::Quantize, AppError> quantize_or_bank(const std::optional<std::string>& text,
                                                         const JamBank& bank) {
  if (!text) return bank.quantize;
  if (const auto q = live::parse_quantize(*text)) return *q;
  return std::unexpected(AppError::other("unknown quantize " + *text));
}

// The engine's error is converted twice, first to a bank error and then to the core's, so an
// invalid_show kind survives into the answer.
std::expected<live::JamLaunchResult, AppError> launch_answer(
    Core& core, const std::expected<std::int64_t, live::JamError>& at) {
  if (!at) return std::unexpected(jam_bank_app_error(live::jam_bank_error_text(at.error())));
  return jam_launch_result(core, *at);
}

std::expected<void, AppError> done_or_error(const std::expected<void, live::JamError>& done) {
  if (!done) return std::unexpected(jam_bank_app_error(live::jam_bank_error_text(done.error())));
  return {};
}

// Maps the MIDI real-time status bytes. Any other first byte, such as a note-on 0x90, gives
// nullopt and jam_midi skips it.
std::optional<live::MidiKind> midi_kind_of(std::uint8_t status) {
  switch (status) {
    case 0xF8:
      return live::MidiKind::clock;
    case 0xFA:
      return live::MidiKind::start;
    case 0xFB:
      return live::MidiKind::continue_;
    case 0xFC:
      return live::MidiKind::stop;
    default:
      return std::nullopt;
  }
}

}  // namespace

// ---- stop flag, runtime, status thread --------------------------------------------------------

void JamStopFlag::set() {
  {
    // The flag changes under the mutex so that a waiter that has just seen it unset, but does not
    // sleep yet, cannot miss the notification.
    std::lock_guard lock(mutex_);
    set_ = true;
  }
  cv_.notify_all();
}

bool JamStopFlag::is_set() const {
  std::lock_guard lock(mutex_);
  return set_;
}

bool JamStopFlag::wait_for(std::chrono::milliseconds d) {
  std::unique_lock lock(mutex_);
  // The predicate makes this return at once when the flag was set before the call, and ignores
  // spurious wake-ups. On a timeout the result is the flag's value at that moment.
  return cv_.wait_for(lock, d, [this] { return set_; });
}

JamRuntime::~JamRuntime() {
  // The jthread's own stop request would not end the loop, which watches only this flag, so the
  // flag must be set before the join. After jam_end the thread is already reset and only the flag
  // is set again.
  if (stop) stop->set();
  if (status_thread && status_thread->joinable()) status_thread->join();
}

void jam_status_thread(const std::shared_ptr<JamStopFlag>& stop, const std::shared_ptr<EventSink>& sink,
                       const std::shared_ptr<live::JamEngineHandle>& engine) {
  while (!stop->is_set()) {
    const live::JamState state = live::snapshot_jam_state(*engine);
    nlohmann::json value;
    try {
      // An exception leaving the thread's function would terminate the process, so a state that
      // cannot be serialized is sent as null and the loop goes on.
      value = live::serialize_jam_state_value(state);
    } catch (const std::exception&) {
      value = nullptr;
    }
    sink->emit(kJamEvent, value);
    if (stop->wait_for(kJamStatusPeriod)) break;
  }
}

// ---- bank, start, end -------------------------------------------------------------------------

AppError jam_bank_app_error(const live::JamBankError& error) {
  // Only invalid_show keeps its kind; every other bank error is passed on as plain text.
  if (error.kind == live::JamBankError::Kind::invalid_show)
    return AppError::of(AppError::Kind::invalid_show, error.text);
  return AppError::other(error.text);
}

std::expected<JamBank, AppError> jam_bank(Core& core) {
  std::lock_guard lock(core.session_mutex);
  if (!core.session) return std::unexpected(AppError::no_show());
  const ShowSession& s = *core.session;
  std::vector<live::JamSlotAssignment> slots;
  slots.reserve(s.assignments.size());
  for (const SlotAssignment& a : s.assignments) slots.push_back({a.slot, a.mac});
  auto bank = live::build_jam_scene_bank(s.show->meta, session_duration_ms(*s.show), slots);
  if (!bank) return std::unexpected(jam_bank_app_error(bank.error()));
  return std::move(*bank);
}

std::expected<JamStatus, AppError> jam_start(Core& core) {
  // One start at a time: a second one waits here, then finds jam mode running.
  std::lock_guard start_lock(core.jam_start_mutex);
  // Returns before any check or side effect, so a repeated start leaves the saved master and
  // blackout of the first one untouched.
  if (auto running = jam_get(core)) return std::move(*running);

  auto bank = jam_bank(core);
  if (!bank) return std::unexpected(std::move(bank.error()));

  // The session lock was released after the bank was built, so the show may have been closed since
  // and its presence is tested again.
  const std::optional<library::ShowSummary> summary = core_session_get(core);
  if (!summary) return std::unexpected(AppError::no_show());
  std::vector<const library::SlotRow*> assigned;
  // The pointers refer into `summary`, which must outlive `assigned`. Slots without a prop are
  // left out, so they never block a start.
  for (const library::SlotRow& row : summary->slots)
    if (row.mac) assigned.push_back(&row);
  if (assigned.empty()) return std::unexpected(jam_refusal("no props are assigned to this show"));
  const auto lacking =
      std::ranges::find_if(assigned, [](const library::SlotRow* row) { return !row->loaded; });
  if (lacking != assigned.end())
    return std::unexpected(AppError::other(
        fmt::format("prepare the show first: \u201c{}\u201d does not have it yet", (*lacking)->name)));

  if (const auto running = detect_running_show(core)) return std::unexpected(running->error());

  const controller::ControllerHandle c = core.controller_handle();
  if (!c) return std::unexpected(jam_refusal("the device controller is not running"));
  if (controller::controller_transport_snapshot(*c).state == proto::TransportState::play)
    return std::unexpected(jam_refusal("stop the running show first"));

  std::uint32_t show_id = 0;
  std::uint32_t duration_ms = 0;
  {
    std::lock_guard lock(core.session_mutex);
    if (!core.session) return std::unexpected(AppError::no_show());
    show_id = session_show_id(*core.session->show);
    // Clamped before narrowing: a duration of 4294967296 ms would otherwise wrap to 0, and now
    // becomes 4294967295.
    duration_ms = static_cast<std::uint32_t>(std::min<std::uint64_t>(
        session_duration_ms(*core.session->show), std::numeric_limits<std::uint32_t>::max()));
  }

  auto config = live::jam_config_from_bank(*bank, show_id, duration_ms);
  if (!config) return std::unexpected(jam_bank_app_error(config.error()));

  // Must be read before the engine starts, since these are the master and blackout values that
  // jam_end puts back.
  const controller::TransportSnapshot before = controller::controller_transport_snapshot(*c);

  live::JamStartOptions options;
  options.waiter = core.jam_tick_waiter;
  options.start_thread = core.jam_thread_starter;
  auto started = live::start_jam_engine(c, *config, options);
  if (!started) {
    // The engine may have put the transport on its own software clock before it failed: the
    // show gets its clock (and its audio) back, as at the end of jam mode.
    hand_show_back(core);
    return std::unexpected(jam_bank_app_error(live::jam_bank_error_text(started.error())));
  }

  // Entered only once the engine runs, so the failure returns above have no show mode to undo.
  enter_show_mode(core);

  auto runtime = std::make_unique<JamRuntime>();
  // The bank is moved out here; the config that needed it is already built and `bank` must not be
  // read below.
  runtime->bank = std::move(*bank);
  runtime->engine = std::shared_ptr<live::JamEngineHandle>(std::move(*started));
  runtime->stop = std::make_shared<JamStopFlag>();
  runtime->saved_master = before.master;
  runtime->saved_blackout = before.blackout;
  try {
    // The thread captures its own shared pointers and not the runtime, so moving the runtime into
    // the slot does not affect it. If the start throws, status_thread stays empty and jam_end
    // skips the join.
    runtime->status_thread.emplace(live::start_jam_thread(
        core.jam_thread_starter, [stop = runtime->stop, sink = core.events, engine = runtime->engine] {
          pthread_setname_np(pthread_self(), "lf-jam-status");
          jam_status_thread(stop, sink, engine);
        }));
  } catch (const std::system_error& e) {
    spdlog::warn("jam mode runs without status updates: {}", e.what());
  }

  std::unique_ptr<JamRuntime> replaced;
  {
    std::lock_guard lock(core.jam_mutex);
    // Empty under the start lock; a runtime found here would be ended rather than leaked.
    replaced = std::exchange(core.jam, std::move(runtime));
  }
  // Destroyed after the lock is released, because the destructor may wait for a status thread.
  replaced.reset();

  log_to_ui(core, "info", "jam mode started");
  emit_transport_event(core);

  auto status = jam_get(core);
  // jam_end does not take the start lock, so it can empty the slot between the store above and
  // this read.
  if (!status) return std::unexpected(jam_refusal("jam mode ended"));
  return std::move(*status);
}

std::expected<void, AppError> jam_end(Core& core) {
  std::unique_ptr<JamRuntime> runtime;
  {
    std::lock_guard lock(core.jam_mutex);
    // Taking the runtime out under the lock lets just one of several concurrent calls do the
    // teardown; the others find null and return. From here jam_get and the commands report jam
    // mode as off, although the engine is still stopping.
    runtime = std::move(core.jam);
  }
  if (!runtime) return {};

  // The flag is set first so the thread's pause ends early. The join must come before the null
  // event below, or a late state could follow it and show jam mode as still running.
  runtime->stop->set();
  live::stop_jam_engine(*runtime->engine);
  if (runtime->status_thread) {
    runtime->status_thread->join();
    runtime->status_thread.reset();
  }

  const controller::ControllerHandle c = core.controller_handle();
  hand_show_back(core);
  if (c) {
    // Set after the show is loaded, so the saved values are the last ones applied. Without a
    // controller they are dropped.
    controller::controller_set_blackout(*c, runtime->saved_blackout);
    controller::controller_set_master(*c, runtime->saved_master);
  }
  // The exchange lets a single caller see true, so the platform is told once, and not at all if
  // show mode was already left.
  if (core.show_mode_active.exchange(false) && core.platform) core.platform->set_show_mode(false, "", "");

  core.events->emit(kJamEvent, nullptr);
  emit_transport_event(core);
  log_to_ui(core, "info", "jam mode ended");
  return {};
}

// ---- reading and the guard --------------------------------------------------------------------

std::optional<JamStatus> jam_get(Core& core) {
  // The lock is held across the engine reads so that bank, state and tempo source all belong to
  // the same runtime.
  std::lock_guard lock(core.jam_mutex);
  if (!core.jam) return std::nullopt;
  JamStatus status;
  status.running = true;
  status.bank = core.jam->bank;
  status.status = live::snapshot_jam_state(*core.jam->engine);
  status.tempoSource = live::jam_get_tempo_source(*core.jam->engine);
  return status;
}

std::optional<live::JamState> jam_status(Core& core) {
  std::lock_guard lock(core.jam_mutex);
  if (!core.jam) return std::nullopt;
  return live::snapshot_jam_state(*core.jam->engine);
}

bool is_jam_running(Core& core) {
  std::lock_guard lock(core.jam_mutex);
  return core.jam != nullptr;
}

std::expected<JamRunning, AppError> require_jam_running(Core& core) {
  std::lock_guard lock(core.jam_mutex);
  if (!core.jam) return std::unexpected(jam_refusal(kJamNotRunning));
  // The bank is copied so that the caller can read its quantize after the lock is gone.
  return JamRunning{core.jam->engine, core.jam->bank};
}

// ---- engine operations ------------------------------------------------------------------------

live::JamLaunchResult jam_launch_result(Core& core, std::int64_t instant) {
  const controller::ControllerHandle c = core.controller_handle();
  // Without a controller the instant itself serves as now, which gives a wait of 0.
  const std::int64_t now = c ? c->now_us() : instant;
  const std::int64_t ahead = std::max<std::int64_t>(0, saturating_sub(instant, now));
  // Microseconds are rounded up to whole milliseconds: 1500 ahead gives 2, 1000 gives 1, and an
  // instant already past gives 0.
  return live::JamLaunchResult{instant, ahead / 1000 + (ahead % 1000 != 0 ? 1 : 0)};
}

std::expected<live::JamLaunchResult, AppError> jam_launch(Core& core, const std::optional<std::string>& lane,
                                                          const std::string& scene,
                                                          const std::optional<std::string>& quantize) {
  // Checked before the quantize, so while jam mode is off that is the error returned, even for an
  // unknown quantize text.
  auto running = require_jam_running(core);
  if (!running) return std::unexpected(std::move(running.error()));
  const auto q = quantize_or_bank(quantize, running->bank);
  if (!q) return std::unexpected(q.error());
  return launch_answer(core, live::jam_launch_scene(*running->engine, lane, scene, *q));
}

std::expected<live::JamLaunchResult, AppError> jam_stop(Core& core, const std::optional<std::string>& lane,
                                                        const std::optional<std::string>& quantize) {
  auto running = require_jam_running(core);
  if (!running) return std::unexpected(std::move(running.error()));
  const auto q = quantize_or_bank(quantize, running->bank);
  if (!q) return std::unexpected(q.error());
  return launch_answer(core, live::jam_stop_lane(*running->engine, lane, *q));
}

std::expected<void, AppError> jam_cancel(Core& core, const std::optional<std::string>& lane) {
  auto running = require_jam_running(core);
  if (!running) return std::unexpected(std::move(running.error()));
  return done_or_error(live::jam_cancel_lane(*running->engine, lane));
}

std::expected<void, AppError> jam_rejoin(Core& core, const std::string& lane) {
  auto running = require_jam_running(core);
  if (!running) return std::unexpected(std::move(running.error()));
  return done_or_error(live::jam_rejoin_lane(*running->engine, lane));
}

std::expected<void, AppError> jam_tempo(Core& core, double bpm) {
  // Both tests are needed: infinity is above 0, and 0 or a negative tempo is finite.
  if (!std::isfinite(bpm) || !(bpm > 0)) return std::unexpected(jam_refusal("invalid tempo"));
  auto running = require_jam_running(core);
  if (!running) return std::unexpected(std::move(running.error()));
  live::jam_set_tempo_now(*running->engine, bpm);
  return {};
}

std::expected<void, AppError> jam_tempo_source(Core& core, live::TempoSource source) {
  auto running = require_jam_running(core);
  if (!running) return std::unexpected(std::move(running.error()));
  // Tested after the running check, so a link request while jam mode is off gets the not-running
  // answer instead.
  if (source == live::TempoSource::link) return std::unexpected(jam_refusal(kJamLinkRefused));
  live::jam_set_tempo_source(*running->engine, source);
  return {};
}

std::uint64_t jam_midi(Core& core, std::span<const live::MidiIn> messages) {
  std::shared_ptr<live::JamEngineHandle> engine;
  {
    std::lock_guard lock(core.jam_mutex);
    if (!core.jam) return 0;
    // Only the handle is copied under the lock, so the batch is applied without holding up the
    // other jam calls.
    engine = core.jam->engine;
  }
  const std::int64_t instant = engine->shared->controller->now_us();
  std::uint64_t handed = 0;
  for (const live::MidiIn& message : messages) {
    // An empty message has no first byte to read; front() on it would be undefined.
    if (message.data.empty()) continue;
    const auto kind = midi_kind_of(message.data.front());
    if (!kind) continue;
    live::jam_apply_midi_clock(*engine, *kind, instant);
    ++handed;
  }
  // Counts the messages passed on, not those received: a clock, a note-on and a start give 2.
  return handed;
}

}  // namespace core
