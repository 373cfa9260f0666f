/*
 * Drives the show transport from received Art-Net timecode. start_timecode_chase brings the
 * follower in line with the settings and the open show, and a spawned task hands the follower's
 * events to handle_timecode_chase_event, which plays, seeks, pauses or stops. install_chase_clock
 * decides which clock a session runs on, and events move the transport only once that clock is the
 * chase clock. The shared state sits in ChaseState behind one mutex per group, so values are
 * copied or moved out under a lock and acted on after it is released.
 */
#include "core/timecode_chase.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "controller/controller.hpp"
#include "core/session.hpp"
#include "core/transport_ops.hpp"

namespace core {
namespace {

constexpr std::int64_t kChaseJumpThresholdUs = 120'000;
constexpr std::int64_t kChaseSilenceLimitUs = 250'000;
constexpr std::uint32_t kChaseJumpConfirmations = 2;
constexpr std::uint32_t kChaseLockConfirmations = 3;

// Returns a shared pointer, so the show stays alive for the caller after the session lock is
// released, even if the session closes meanwhile. Null when no session is open.
std::shared_ptr<const library::LoadedShow> open_show(Core& core) {
  std::lock_guard lock(core.session_mutex);
  return core.session ? core.session->show : nullptr;
}

// A null show matters for the bundle choice alone, where it means no chase; on wants the follower
// even with no show open.
bool chase_wanted(const live::ShowCtlSettings& s, const library::LoadedShow* show) {
  switch (s.chase) {
    case live::Source::on:
      return true;
    case live::Source::off:
      return false;
    case live::Source::bundle:
      return show != nullptr && show->meta.timecode && show->meta.timecode->chase == "artnet";
  }
  return false;
}

// The follower's parameters for the chase: any sender, 120 ms jump threshold, 250 ms silence,
// the configured freewheel time, a window of 16, 2 frames to confirm a jump and 3 to lock.
live::FollowConfig chase_follow_config(const live::ShowCtlSettings& s, net::SocketAddress bind) {
  live::FollowConfig c;
  c.bind = bind;
  c.jump_threshold_us = kChaseJumpThresholdUs;
  c.silence_limit_us = kChaseSilenceLimitUs;
  // Widened to 64 bits before multiplying, so a long freewheel time cannot overflow: 5000 ms
  // becomes 5,000,000 µs.
  c.freewheel_window_us = std::int64_t{s.chase_freewheel_ms} * 1000;
  c.window_length = kChaseWindowLength;
  c.jump_confirmations = kChaseJumpConfirmations;
  c.lock_confirmations = kChaseLockConfirmations;
  return c;
}

// Rewrites a running follower's settings in place.
void set_follower_settings(live::FollowerCore& core, const live::ShowCtlSettings& s) {
  // The bind address is left empty because it is not copied below: a running follower keeps its
  // socket, and a new port needs a new follower.
  const live::FollowConfig c = chase_follow_config(s, {});
  std::lock_guard lock(core.mutex);
  core.jump_threshold_us = c.jump_threshold_us;
  core.silence_limit_us = c.silence_limit_us;
  core.freewheel_window_us = c.freewheel_window_us;
  core.window_length = c.window_length;
  core.jump_confirmations = c.jump_confirmations;
  core.lock_confirmations = c.lock_confirmations;
}

// Does nothing on an empty slot. Apart from the destructor, callers first move the slot out of
// ChaseState, so the follower is stopped without follower_mutex held.
void stop_slot(std::optional<ChaseSlot>& slot) {
  if (!slot) return;
  slot->follower.stop();
  slot->forward.abort();
  slot.reset();
}

// Stops the chase (the shutdown step).
void stop_chase(ChaseState& st) {
  std::optional<ChaseSlot> old;
  {
    std::lock_guard lock(st.follower_mutex);
    old = std::exchange(st.follower, std::nullopt);
  }
  stop_slot(old);
}

void register_shutdown_step(const std::shared_ptr<Core>& core) {
  ChaseState& st = *core->chase_state;
  std::lock_guard lock(st.step_mutex);
  // Every successful start calls this; the stored id keeps the step from being added twice, and
  // step_mutex covers both the test and the registration.
  if (st.shutdown_step) return;
  // The step holds the core weakly, since a shared pointer in the callback would keep the core
  // alive for as long as the step is registered.
  std::weak_ptr<Core> weak = core;
  st.shutdown_step =
      core->exit_steps->add_shutdown_step(ShutdownStage::timecode_chase, "timecode chase", [weak] {
        if (auto c = weak.lock()) stop_chase(*c->chase_state);
      });
}

// The health report's view of the chase.
void update_health_view(Core& core) {
  ChaseState& st = *core.chase_state;
  bool active = false;
  {
    std::lock_guard lock(st.follower_mutex);
    active = st.follower.has_value();
  }
  bool lost = false;
  {
    std::lock_guard lock(st.last_event_mutex);
    lost = st.last_event && std::holds_alternative<live::FollowerLost>(*st.last_event);
  }
  std::lock_guard lock(core.chase_mutex);
  core.chase.active = active;
  core.chase.last_lost = lost;
}

std::string seconds_text(std::int64_t us) {
  return fmt::format("{:.1f}", static_cast<double>(us) / 1e6);
}

std::optional<live::FollowerEvent> last_event_of(ChaseState& st) {
  std::lock_guard lock(st.last_event_mutex);
  return st.last_event;
}

}  // namespace

ChaseState::~ChaseState() {
  stop_slot(follower);
}

records::Record describe_record(records::Tag<ChaseStatusView>) {
  using R = ChaseStatusView;
  static constexpr records::Field kFields[] = {
      records::field<&R::active>("active"),        records::field<&R::clock_installed>("clockInstalled"),
      records::field<&R::status>("status"),        records::field<&R::error>("error"),
      records::field<&R::last_event>("lastEvent"), records::field<&R::timecode_lost>("timecodeLost"),
  };
  return {"ChaseStatusView", kFields};
}

void start_timecode_chase(const std::shared_ptr<Core>& core, const live::ShowCtlSettings& settings) {
  ChaseState& st = *core->chase_state;
  {
    // Stored before a follower can start, because install_chase_clock and the reaction to lost
    // timecode read this copy.
    std::lock_guard lock(st.settings_mutex);
    st.settings = settings;
  }
  const auto show = open_show(*core);
  const bool wanted = chase_wanted(settings, show.get());
  const std::uint16_t port = core->options.gig_options.chase_port.value_or(settings.chase_port);

  std::optional<ChaseSlot> stopped;
  bool kept = false;
  {
    std::lock_guard lock(st.follower_mutex);
    // A running follower survives only if it is still wanted on the same port. Going from port
    // 6454 to 6455 moves it out here and starts another below, while a changed freewheel time just
    // rewrites the running one.
    if (st.follower && (!wanted || st.follower->port != port))
      stopped = std::exchange(st.follower, std::nullopt);
    if (wanted && st.follower) {
      set_follower_settings(*st.follower->follower.core, settings);
      kept = true;
    }
  }
  stop_slot(stopped);

  if (wanted && !kept) {
    const live::FollowConfig config = chase_follow_config(
        settings, net::SocketAddress::v4(core->options.gig_options.service_bind_ip, port));
    // Starts out as an error, so a core without a loop runtime takes the same failure path as a
    // port that cannot be opened.
    std::expected<live::TimecodeFollower, std::string> started =
        std::unexpected(std::string("no task runtime"));
    if (core->loop_runtime != nullptr) {
      runtime::TimerClock& clock =
          core->loop_clock != nullptr ? *core->loop_clock : runtime::system_timer_clock();
      auto f = live::timecode_follow_start(config, *core->loop_runtime, clock);
      if (f)
        started = std::move(*f);
      else
        started = std::unexpected(net::fmt_net_error(f.error()));
    }
    if (started) {
      {
        std::lock_guard lock(st.error_mutex);
        st.error.reset();
      }
      ChaseSlot slot{*started, {}, port};
      slot.forward = core->loop_runtime->spawn(forward_chase_events(core, started->subscribe()));
      // follower_mutex was free while the new follower started, so another call may have stored a
      // slot in the meantime. It is taken out and stopped here, otherwise two followers would run.
      std::optional<ChaseSlot> replaced;
      {
        std::lock_guard lock(st.follower_mutex);
        replaced = std::exchange(st.follower, std::move(slot));
      }
      stop_slot(replaced);
      register_shutdown_step(core);
    } else {
      const std::string text =
          fmt::format("cannot receive Art-Net timecode on UDP {}: {}", port, started.error());
      log_to_ui(*core, "warn", text);
      std::lock_guard lock(st.error_mutex);
      st.error = text;
    }
  }

  // Read again from the state rather than taken from wanted, because a start that failed leaves no
  // follower.
  bool active = false;
  {
    std::lock_guard lock(st.follower_mutex);
    active = st.follower.has_value();
  }
  // The session has to be reapplied when follower and installed clock disagree, in either
  // direction. Turning the chase on during playback gives active true and clock_installed false:
  // this call then leaves the session as it is and logs the message.
  if (active != st.clock_installed.load() && show != nullptr) {
    const auto c = core->controller_handle();
    if (c) {
      const auto snap = controller::controller_transport_snapshot(*c);
      if (snap.state != proto::TransportState::stop)
        log_to_ui(*core, "info", "timecode chase applies after the show is stopped");
      else
        reapply_session(*core);
    }
  }
  update_health_view(*core);
  emit_chase_status(*core);
}

proto::ShowClockHandle install_chase_clock(Core& core, proto::ShowClockHandle audio_clock,
                                           std::int64_t base_offset_us, const library::LoadedShow& show) {
  ChaseState& st = *core.chase_state;
  std::shared_ptr<live::FollowerClock> follower_clock;
  {
    std::lock_guard lock(st.follower_mutex);
    if (st.follower) follower_clock = std::make_shared<live::FollowerClock>(st.follower->follower.core);
  }
  // Without a follower the chase clock is dropped and the flag cleared, so later follower events
  // are reported but do not touch the transport.
  if (!follower_clock) {
    {
      std::lock_guard lock(st.clock_mutex);
      st.chase_clock.reset();
    }
    st.clock_installed = false;
    return std::make_shared<OffsetClock>(std::move(audio_clock), base_offset_us);
  }
  std::optional<std::int64_t> offset_ms;
  {
    std::lock_guard lock(st.settings_mutex);
    offset_ms = st.settings.timecode_offset_ms;
  }
  std::int64_t t_ms = 0;
  // An offset in the settings wins over the manifest's, even when it is 0; with neither, T stays
  // 0.
  if (offset_ms)
    t_ms = *offset_ms;
  else if (show.meta.timecode)
    t_ms = show.meta.timecode->startOffsetMs;
  // The base offset is (A − L) × 1000: subtracting A leaves −(L + T) × 1000.
  const std::int64_t offset_us = base_offset_us - (show.meta.audioOffsetMs + t_ms) * 1000;
  // With A = 200, L = 50 and T = 1000 ms the base is 150,000 µs, and 150,000 − 1,200,000 gives
  // −1,050,000 µs, which is −(50 + 1000) × 1000.
  auto chase = std::make_shared<OffsetClock>(follower_clock, offset_us);
  {
    std::lock_guard lock(st.clock_mutex);
    st.chase_clock = chase;
  }
  // Raised after the clock is stored. The event handler needs both, so an event that arrives
  // between the two steps is merely reported.
  st.clock_installed = true;
  return chase;
}

void handle_timecode_chase_event(Core& core, const live::FollowerEvent& event) {
  ChaseState& st = *core.chase_state;
  {
    std::lock_guard lock(st.last_event_mutex);
    // Recorded before any test below, so the health view and the status show the event even when
    // the transport ignores it.
    st.last_event = event;
  }
  update_health_view(core);
  std::shared_ptr<OffsetClock> chase;
  {
    std::lock_guard lock(st.clock_mutex);
    chase = st.chase_clock;
  }
  const auto c = core.controller_handle();
  // The transport is left alone unless the chase clock is installed, a show is open and the
  // controller exists.
  if (!st.clock_installed.load() || open_show(core) == nullptr || !chase || !c) {
    emit_chase_status(core);
    return;
  }
  const auto snap = controller::controller_transport_snapshot(*c);
  const bool playing = snap.state == proto::TransportState::play;
  if (std::holds_alternative<live::FollowerFreewheel>(event)) {
    log_to_ui(core, "info", "timecode stopped — freewheeling");
  } else if (std::holds_alternative<live::FollowerLost>(event)) {
    // Loss is acted on during playback alone; a paused or stopped show stays as it is, with no
    // message.
    if (playing) {
      live::OnLoss on_loss = live::OnLoss::continue_;
      {
        std::lock_guard lock(st.settings_mutex);
        on_loss = st.settings.chase_on_loss;
      }
      switch (on_loss) {
        case live::OnLoss::pause:
          (void)core_transport_pause(core);
          log_to_ui(core, "error", "timecode lost — show paused");
          break;
        case live::OnLoss::stop:
          (void)core_transport_stop(core);
          log_to_ui(core, "error", "timecode lost — show stopped");
          break;
        case live::OnLoss::continue_:
          log_to_ui(core, "error", "timecode lost — continuing on the internal clock");
          break;
      }
    }
  } else {
    // Reached by every event other than freewheel and lost. The clock already includes the offset,
    // so p is a show position that needs no further correction.
    const std::int64_t p = chase->now_us();
    if (playing) {
      // While playing, a jump is the one event here that needs a seek; the others leave the
      // transport running as it is.
      if (std::holds_alternative<live::FollowerJump>(event)) {
        controller::controller_seek(*c, p);
        log_to_ui(core, "info", "timecode jump → " + seconds_text(p) + " s");
      }
    } else {
      // Any state but play ends up here, paused included. The controller is called directly with
      // no delay, since core_transport_play would add at least 400 ms of lead and start late
      // against the timecode; show mode must therefore be entered here.
      enter_show_mode(core);
      controller::controller_play(*c, p, std::chrono::nanoseconds(0));
      log_to_ui(core, "info", "timecode chase: playing from " + seconds_text(p) + " s");
    }
  }
  emit_chase_status(core);
}

// Takes the locks one after another, so the fields can come from slightly different moments.
ChaseStatusView chase_status_snapshot(Core& core) {
  ChaseState& st = *core.chase_state;
  ChaseStatusView v;
  {
    std::lock_guard lock(st.follower_mutex);
    if (st.follower) {
      v.active = true;
      v.status = live::timecode_follow_status(st.follower->follower);
    }
  }
  v.clock_installed = st.clock_installed.load();
  v.last_event = last_event_of(st);
  // Reported as lost only while the chase clock is installed; a session on the audio clock does
  // not depend on timecode.
  v.timecode_lost =
      v.clock_installed && v.last_event && std::holds_alternative<live::FollowerLost>(*v.last_event);
  {
    std::lock_guard lock(st.error_mutex);
    v.error = st.error;
  }
  return v;
}

void emit_chase_status(Core& core) {
  core.events->emit(kChaseEvent, records::to_value(chase_status_snapshot(core)));
}

boost::asio::awaitable<void> forward_chase_events(std::weak_ptr<Core> core,
                                                  runtime::BroadcastReceiver<live::FollowerEvent> events) {
  for (;;) {
    auto next = co_await events.recv();
    if (!next) {
      // Lagged means this receiver fell behind and missed events, so it carries on with the next
      // one; any other error ends the task.
      if (next.error().kind == runtime::BroadcastError::Kind::Lagged) continue;
      co_return;
    }
    // Owned for one event at a time. Holding the core across the wait in recv would keep it alive
    // for as long as the task waits.
    auto c = core.lock();
    if (!c) co_return;
    handle_timecode_chase_event(*c, *next);
  }
}

}  // namespace core
