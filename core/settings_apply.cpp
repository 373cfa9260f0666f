/*
 * Carries a new settings record through the running program: sanitise, save, install in the Core,
 * then run the effects whose settings differ from those last applied. The comparison and the order
 * live in apply_settings, while the work on keys, network, audio and bridge sits behind
 * SettingsEffects. The effects find the new values in the Core, so the record must be installed
 * before the first of them runs. An effect that returns an error ends the call early and leaves
 * applied_settings unchanged.
 */
#include "core/settings_apply.hpp"

#include <cmath>
#include <mutex>
#include <utility>

#include "controller/controller.hpp"
#include "core/core.hpp"
#include "core/legacy_control.hpp"
#include "core/net_keys.hpp"
#include "core/network_restart.hpp"
#include "core/session.hpp"
#include "runtime/async_mutex.hpp"
#include "runtime/blocking.hpp"

namespace core {

namespace {

using boost::asio::awaitable;
using Done = std::expected<void, AppError>;

// What the runtime's stop leaves of a blocking step.
AppError stopping_error() {
  return AppError::other("the program is stopping");
}

// Blocking work goes through run_blocking, and each job captures its own shared_ptr, which keeps
// the Core alive until the job is done. Two results come back: the outer one is empty when the
// runtime stopped before giving an answer, the inner one is the job's own success or error.
class CoreSettingsEffects final : public SettingsEffects {
 public:
  awaitable<Done> switch_network_key(std::shared_ptr<Core> core) override {
    auto job = [core](std::stop_token) -> Done {
      CoreNetKeys keys(*core);
      fleet::NetKeyContext ctx = keys.context();
      auto switched = fleet::switch_show_network_key(ctx);
      if (!switched) {
        // Only an unknown device keeps its own error kind; the other key errors reach the front
        // end as plain text.
        if (switched.error().kind == fleet::KeyCommandError::Kind::unknown_device)
          return std::unexpected(AppError::unknown_device(switched.error().text));
        return std::unexpected(AppError::other(switched.error().text));
      }
      return {};
    };
    auto done = co_await runtime::run_blocking(std::move(job));
    if (!done) co_return std::unexpected(stopping_error());
    co_return std::move(*done);
  }

  awaitable<Done> restart_network(std::shared_ptr<Core> core) override {
    // The `core::` qualifier is needed: inside this class the bare name finds the member function,
    // not the free function. The same holds for reapply_session and set_legacy_bridge below.
    auto job = [core](std::stop_token) { return core::restart_network(core); };
    auto done = co_await runtime::run_blocking(std::move(job));
    if (!done) co_return std::unexpected(stopping_error());
    co_return std::move(*done);
  }

  bool transport_stopped(Core& core) override {
    const auto c = core.controller_handle();
    // Without a controller no show can be running, so that counts as stopped.
    return !c || controller::controller_transport_snapshot(*c).state == controller::TransportState::stop;
  }

  awaitable<void> reapply_session(std::shared_ptr<Core> core) override {
    auto job = [core](std::stop_token) {
      core::reapply_session(*core);
      // The job returns a value only to have a result; it is discarded, so a failure here does not
      // end the settings call.
      return true;
    };
    (void)co_await runtime::run_blocking(std::move(job));
  }

  void set_output_gain(Core& core, float volume) override {
    // The session is replaced whole under this mutex, so the lock keeps the session, its player
    // and its show in place until the gain is stored.
    std::lock_guard lock(core.session_mutex);
    if (!core.session || !core.session->audio) return;
    if (const auto shared = core.session->audio->player->shared())
      shared->gain.store(output_gain(core.session->show->meta.audioGainDb, volume));
  }

  awaitable<Done> set_legacy_bridge(std::shared_ptr<Core> core, bool on) override {
    auto done = co_await core::set_legacy_bridge(std::move(core), on);
    co_return done;
  }
};

bool network_changed(const Settings& a, const Settings& b) {
  return a.interface_ip != b.interface_ip || a.broadcast != b.broadcast || a.mdns != b.mdns ||
         a.upload_concurrency != b.upload_concurrency;
}

bool audio_changed(const Settings& a, const Settings& b) {
  return a.latency_offset_ms != b.latency_offset_ms || a.play_audio != b.play_audio ||
         a.audio_output != b.audio_output;
}

bool volume_changed(const Settings& a, const Settings& b) {
  // One float step below 1.0 is 2^-24, under the limit, so it counts as unchanged; 0.50 to 0.51 is
  // far above it.
  return std::fabs(static_cast<double>(a.volume) - static_cast<double>(b.volume)) >
         static_cast<double>(kVolumeEpsilon);
}

}  // namespace

SettingsEffects& core_settings_effects() {
  static CoreSettingsEffects effects;
  return effects;
}

// For example +20 dB is a factor of 10, held to 4; at volume 0.5 the result is 2, and at volume 1
// the 4 is held to 2.
float output_gain(double audio_gain_db, float volume) {
  return session_gain(audio_gain_db, volume);
}

awaitable<std::expected<Settings, AppError>> apply_settings(std::shared_ptr<Core> core, Settings given,
                                                            std::function<void(bool)> keep_screen_on,
                                                            SettingsEffects& effects) {
  // Held across every co_await up to the end of the coroutine, early returns included, so
  // applied_settings is read and written here by one call at a time.
  runtime::AsyncMutex::Guard serial = co_await core->settings_apply_mutex.lock();
  // Sanitising comes before any comparison: with 32 uploads in force, a given 50 becomes 32 and
  // causes no network restart.
  const Settings next = sanitize_settings(std::move(given));
  // What is in force: kept from here on, so that a call failing after it stored its record leaves
  // the comparison to the next call.
  if (!core->applied_settings) core->applied_settings = snapshot_settings(*core);
  const Settings before = *core->applied_settings;

  auto save = [next, path = core->settings_path](std::stop_token) { return save_settings(next, path); };
  auto saved = co_await runtime::run_blocking(std::move(save));
  if (!saved) co_return std::unexpected(stopping_error());
  // A failed write ends the call before the install, so the Core keeps its old record and no
  // effect runs.
  if (!*saved) co_return std::unexpected(std::move(saved->error()));
  {
    // The block releases this lock before the next co_await; the effects can then read the
    // settings themselves.
    std::lock_guard lock(core->settings_mutex);
    core->settings = next;
  }

  if (next.show_network != before.show_network) {
    Done switched = co_await effects.switch_network_key(core);
    if (!switched) co_return std::unexpected(std::move(switched.error()));
  }
  if (network_changed(next, before)) {
    Done restarted = co_await effects.restart_network(core);
    if (!restarted) co_return std::unexpected(std::move(restarted.error()));
  }
  if (audio_changed(next, before)) {
    if (effects.transport_stopped(*core)) {
      co_await effects.reapply_session(core);
    } else {
      log_to_ui(*core, "info", kAudioAfterStop);
    }
  }
  // A volume change needs no rebuild and no stopped transport: it goes straight to the gain of the
  // open session, also during a show.
  if (volume_changed(next, before)) effects.set_output_gain(*core, next.volume);
  if (next.legacy_bridge != before.legacy_bridge) {
    Done bridged = co_await effects.set_legacy_bridge(core, next.legacy_bridge);
    if (!bridged) co_return std::unexpected(std::move(bridged.error()));
  }
  // Calling an empty std::function would throw, hence the test.
  if (keep_screen_on) keep_screen_on(next.keep_screen_on);
  // Must stay last: set any earlier, a retry with the same record after a failed step would find
  // no difference and skip that step.
  core->applied_settings = next;
  co_return next;
}

awaitable<std::expected<Settings, AppError>> apply_settings(std::shared_ptr<Core> core, Settings given,
                                                            std::function<void(bool)> keep_screen_on) {
  // `effects` is taken by reference across suspensions, which works here because the Core's own
  // object is a static.
  auto applied = co_await apply_settings(std::move(core), std::move(given), std::move(keep_screen_on),
                                         core_settings_effects());
  co_return applied;
}

}  // namespace core
