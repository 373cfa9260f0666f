// apply_settings: the settings command's work. It takes the whole settings record the front end
// sends, sanitises and stores it, installs it in the Core and then carries out, in this order and
// each only after the one before has finished, what the change sets in motion while the program
// runs: the show network's key (showNetwork), a network restart (interfaceIp, broadcast, mdns,
// uploadConcurrency), the show audio (latencyOffsetMs, playAudio, audioOutput; only while the
// transport is stopped, else an info line), the live output gain (volume, by more than 2^-23),
// the legacy bridge (legacyBridge) and the companion plugin's keep-screen-on flag (always). A step
// that fails ends the call with its error; the record stays stored and installed.
//
// What changed is decided against the settings last applied in full (Core::applied_settings), not
// against the stored ones: a call that failed after storing (the restart refused while a show
// plays, an unreadable key store, the bridge's port taken) is carried out whole by the next call
// with the same record. Calls are serialised by Core::settings_apply_mutex for their whole run,
// so settings.json and the Core's copy always hold the same call's record.
//
// Threads: a task on the Core's runtime. The file write, the key-store read, the network restart,
// the audio rebuild and the bridge's start and stop run on the runtime's blocking-work pool.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <expected>
#include <functional>
#include <memory>

#include "core/app_error.hpp"
#include "core/settings.hpp"

namespace core {

class Core;

// A volume change larger than this reaches the live gain.
inline constexpr float kVolumeEpsilon = 1.1920929e-7F;  // 2^-23
inline constexpr const char* kAudioAfterStop = "audio changes apply after the show is stopped";

// The running parts a settings change reaches, one member each. core_settings_effects() is the
// Core's own; tests put a recorder in its place.
class SettingsEffects {
 public:
  virtual ~SettingsEffects() = default;
  // Loads and installs the key of the show network now installed in the settings (lf://net).
  virtual boost::asio::awaitable<std::expected<void, AppError>> switch_network_key(
      std::shared_ptr<Core> core) = 0;
  // A new controller from the installed settings; refused while the transport is not stopped.
  virtual boost::asio::awaitable<std::expected<void, AppError>> restart_network(
      std::shared_ptr<Core> core) = 0;
  virtual bool transport_stopped(Core& core) = 0;
  // Rebuilds the open session's audio from the installed settings.
  virtual boost::asio::awaitable<void> reapply_session(std::shared_ptr<Core> core) = 0;
  // The open session's live output gain for `volume` (nothing without a session).
  virtual void set_output_gain(Core& core, float volume) = 0;
  virtual boost::asio::awaitable<std::expected<void, AppError>> set_legacy_bridge(std::shared_ptr<Core> core,
                                                                                  bool on) = 0;
};

// The Core's own effects (stateless; lives to the end of the process).
SettingsEffects& core_settings_effects();

// The linear gain of the show's audio output: 10^(audioGainDb/20) held to 0..4, times `volume`,
// held to 0..2; 1 when that is not finite.
float output_gain(double audio_gain_db, float volume);

// The stored, sanitised record, or the first failing step's error. `keep_screen_on` sets the
// companion plugin's flag (empty: there is none).
boost::asio::awaitable<std::expected<Settings, AppError>> apply_settings(
    std::shared_ptr<Core> core, Settings given, std::function<void(bool)> keep_screen_on,
    SettingsEffects& effects);
boost::asio::awaitable<std::expected<Settings, AppError>> apply_settings(
    std::shared_ptr<Core> core, Settings given, std::function<void(bool)> keep_screen_on);

}  // namespace core
