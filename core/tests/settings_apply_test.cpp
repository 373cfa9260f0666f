// apply_settings on a Core whose running parts are replaced by a recorder: which change of the
// record sets which effect in motion, in which order, what a failing step leaves for the next call
// with the same record, and two calls at once.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <limits>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/testing/eventually.hpp"
#include "core/network_restart.hpp"
#include "core/settings_apply.hpp"
#include "core/tests/core_fixture.hpp"
#include "net/testing/temp_dir.hpp"
#include "runtime/blocking.hpp"
#include "runtime/runtime.hpp"

namespace core {
namespace {

using boost::asio::awaitable;
using Done = std::expected<void, AppError>;

// Records each effect as a line; the transport state, failures and a slow key store are set by
// the test.
class RecordingEffects final : public SettingsEffects {
 public:
  // The name is read from the Core's copy of the settings, not passed in. The recorded line
  // therefore also proves that the new record was stored before this step ran.
  awaitable<Done> switch_network_key(std::shared_ptr<Core> core) override {
    const std::string network = snapshot_settings(*core).show_network;
    if (hold_key_switch) {
      // The condition wait blocks its thread, so it is handed to run_blocking and the coroutine
      // awaits the outcome instead of blocking in its own body.
      auto wait = [this](std::stop_token) {
        std::unique_lock lock(mutex_);
        // Counted and announced before the wait. The wait releases the mutex, so held() can see
        // the new value while this call is still stuck here. The count is not lowered afterwards.
        ++held_;
        changed_.notify_all();
        // The predicate covers spurious wake-ups and a release that came before the wait began.
        changed_.wait(lock, [this] { return !hold_key_switch; });
        return true;
      };
      (void)co_await runtime::run_blocking(std::move(wait));
    }
    // Recorded before the failure is returned, so a failed key switch leaves a line too. A failing
    // restart or bridge returns first and leaves none.
    record("key " + network);
    if (key_failure) co_return std::unexpected(AppError::other("key store locked"));
    co_return Done{};
  }
  awaitable<Done> restart_network(std::shared_ptr<Core> /*core*/) override {
    if (playing) co_return std::unexpected(AppError::other(kStopBeforeNetworkChange));
    record("restart");
    co_return Done{};
  }
  bool transport_stopped(Core& /*core*/) override { return !playing; }
  awaitable<void> reapply_session(std::shared_ptr<Core> /*core*/) override {
    record("audio");
    co_return;
  }
  // fmt prints the shortest text that reads back as the same float, so 0.3F is recorded as "gain
  // 0.3".
  void set_output_gain(Core& /*core*/, float volume) override { record(fmt::format("gain {}", volume)); }
  awaitable<Done> set_legacy_bridge(std::shared_ptr<Core> /*core*/, bool on) override {
    // An error_code converts to true once it holds an error; the default one lets the bridge start
    // or stop.
    if (bridge_failure) co_return std::unexpected(AppError::network(net::NetError::Io{bridge_failure}));
    record(on ? "bridge on" : "bridge off");
    co_return Done{};
  }

  void record(std::string line) {
    std::lock_guard lock(mutex_);
    lines_.push_back(std::move(line));
  }
  std::vector<std::string> take() {
    std::lock_guard lock(mutex_);
    // Empties the list as it reads it, so the next take() shows only what later calls caused.
    return std::exchange(lines_, {});
  }
  void release_key_switch() {
    // The flag changes under the mutex that the waiter checks it with. Otherwise a wake-up could
    // fall between its check and its sleep and be lost.
    std::lock_guard lock(mutex_);
    hold_key_switch = false;
    changed_.notify_all();
  }
  int held() {
    std::lock_guard lock(mutex_);
    return held_;
  }

  // Drives two answers at once: transport_stopped gives false, and restart_network refuses with
  // the message of a running show.
  bool playing = false;
  bool key_failure = false;
  bool hold_key_switch = false;  // under mutex_ once calls run
  std::error_code bridge_failure;

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int held_ = 0;
  std::vector<std::string> lines_;
};

// A Core with default settings, its own runtime and the recorder. dir is declared first because
// the options of rig are built from its path.
struct ApplyRig {
  net::testing::TempDir dir;
  runtime::Runtime rt{2};
  testing::CoreRig rig{default_core_options(dir / "data")};
  RecordingEffects effects;

  // The data folder is needed before the first save. It is made here, once dir exists, and one
  // test replaces it with a plain file to make saving fail.
  ApplyRig() { std::filesystem::create_directories(dir / "data"); }

  std::expected<Settings, AppError> apply(Settings given) {
    // The keep-screen-on callback writes to the same recorder as the effects, so its place in the
    // order can be checked along with theirs.
    std::function<void(bool)> screen = [this](bool on) { effects.record(on ? "screen on" : "screen off"); };
    return runtime::block_on(rt, apply_settings(rig.core, std::move(given), std::move(screen), effects));
  }
  // Reads the file rather than the Core's copy, so a test can tell whether the two agree.
  Settings stored() const { return load_settings(rig.core->settings_path).settings; }
};

TEST(ApplySettings, EachFieldSetsItsEffectInMotion) {
  using Change = std::function<void(Settings&)>;
  struct Case {
    const char* name;
    Change change;
    std::vector<std::string> effects;
  };
  // The smallest step around the threshold: a volume 2^-23 away from the old one counts as
  // unchanged, while 2^-22 away sets the gain.
  const float almost = 1.0F - std::ldexp(1.0F, -23);  // exactly 2^-23 below: not more than it
  const Case cases[] = {
      {"unchanged", [](Settings&) {}, {"screen on"}},
      {"language", [](Settings& s) { s.language = "en"; }, {"screen on"}},
      {"countdownS", [](Settings& s) { s.countdown_s = 7; }, {"screen on"}},
      {"keepScreenOn", [](Settings& s) { s.keep_screen_on = false; }, {"screen off"}},
      {"interfaceIp", [](Settings& s) { s.interface_ip = "10.1.2.3"; }, {"restart", "screen on"}},
      {"interfaceIp empty text", [](Settings& s) { s.interface_ip = ""; }, {"restart", "screen on"}},
      {"broadcast", [](Settings& s) { s.broadcast = false; }, {"restart", "screen on"}},
      {"mdns", [](Settings& s) { s.mdns = false; }, {"restart", "screen on"}},
      {"uploadConcurrency", [](Settings& s) { s.upload_concurrency = 4; }, {"restart", "screen on"}},
      {"latencyOffsetMs", [](Settings& s) { s.latency_offset_ms = -40; }, {"audio", "screen on"}},
      {"audioOutput", [](Settings& s) { s.audio_output = "hw:1"; }, {"audio", "screen on"}},
      {"playAudio", [](Settings& s) { s.play_audio = false; }, {"audio", "screen on"}},
      {"volume", [](Settings& s) { s.volume = 0.5F; }, {"gain 0.5", "screen on"}},
      {"volume 2^-23 below", [almost](Settings& s) { s.volume = almost; }, {"screen on"}},
      {"volume 2^-22 below",
       [](Settings& s) { s.volume = 1.0F - std::ldexp(1.0F, -22); },
       {fmt::format("gain {}", 1.0F - std::ldexp(1.0F, -22)), "screen on"}},
      {"legacyBridge", [](Settings& s) { s.legacy_bridge = true; }, {"bridge on", "screen on"}},
      {"showNetwork", [](Settings& s) { s.show_network = "tour"; }, {"key tour", "screen on"}},
      {"showNetwork with blanks, trimmed", [](Settings& s) { s.show_network = "  default "; }, {"screen on"}},
      {"showNetwork and interfaceIp: key first",
       [](Settings& s) {
         // Two network fields at once: the key has to be switched before the network restarts.
         s.show_network = "tour";
         s.interface_ip = "10.1.2.3";
       },
       {"key tour", "restart", "screen on"}},
      {"everything at once",
       [](Settings& s) {
         // Touches each kind of effect and so fixes the whole order: key, restart, audio, gain,
         // bridge, screen.
         s.show_network = "tour";
         s.mdns = false;
         s.play_audio = false;
         s.volume = 0.25F;
         s.legacy_bridge = true;
         s.keep_screen_on = false;
       },
       {"key tour", "restart", "audio", "gain 0.25", "bridge on", "screen off"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh rig per case, so each change is measured against the default record and not against
    // the case before.
    ApplyRig r;
    Settings next;
    c.change(next);
    const auto result = r.apply(next);
    ASSERT_TRUE(result) << fmt_app_error(result.error());
    // The answer is the record after sanitising. That is why "  default " sets off no key switch
    // above: trimmed, it equals the name already in use.
    EXPECT_EQ(*result, sanitize_settings(next));
    EXPECT_EQ(r.effects.take(), c.effects);
    // The file and the Core's copy hold the record; the file is written even when unchanged.
    EXPECT_EQ(r.stored(), *result);
    EXPECT_EQ(snapshot_settings(*r.rig.core), *result);
    EXPECT_TRUE(r.rig.sink->events().empty());
  }
}

TEST(ApplySettings, APartialRecordResetsWhatItLeavesOutAndTheAnswerIsSanitised) {
  ApplyRig r;
  // The Core starts away from the defaults, so that a key missing from the given record shows up
  // as a change back. The name goes from "tour" to "default" and needs a key switch; the language
  // goes from "en" to "cs" without any effect of its own.
  r.rig.core->settings.show_network = "tour";
  r.rig.core->settings.language = "en";
  Settings given;  // {"volume": 1.5}: every other key its default
  given.volume = 1.5F;
  const auto result = r.apply(given);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->volume, 1.0F);
  EXPECT_EQ(result->language, "cs");
  // 1.5 held to 1.0 is no change of the volume; the show network goes back to "default".
  EXPECT_EQ(r.effects.take(), (std::vector<std::string>{"key default", "screen on"}));
}

TEST(ApplySettings, PlayingAnAudioChangeIsLoggedAndTheGainStillChanges) {
  ApplyRig r;
  // An audio change during playback is no error, unlike a network change. The call succeeds, the
  // reapply is left out and an info line says so, while the volume acts at once.
  r.effects.playing = true;
  Settings next;
  next.audio_output = "hw:2";
  next.volume = 0.3F;
  const auto result = r.apply(next);
  ASSERT_TRUE(result);
  EXPECT_EQ(r.effects.take(), (std::vector<std::string>{"gain 0.3", "screen on"}));
  EXPECT_EQ(r.rig.sink->log_messages("info"), std::vector<std::string>{kAudioAfterStop});
}

TEST(ApplySettings, ANetworkChangeRefusedWhilePlayingIsCarriedOutByTheSameRecordAfterTheStop) {
  ApplyRig r;
  r.effects.playing = true;
  Settings next;
  next.broadcast = false;
  next.volume = 0.3F;
  const auto refused = r.apply(next);
  // The refused restart ends the call, so the steps that come after it are not reached.
  ASSERT_FALSE(refused);
  EXPECT_EQ(fmt_app_error(refused.error()), kStopBeforeNetworkChange);
  EXPECT_EQ(r.stored(), next);  // both new values stored
  EXPECT_EQ(snapshot_settings(*r.rig.core), next);
  EXPECT_TRUE(r.effects.take().empty());  // no gain, no keep-screen-on

  r.effects.playing = false;
  // The record now equals the stored one, yet the restart and the gain are still due. What is in
  // force must therefore be tracked apart from what is stored; comparing with the stored settings
  // would find nothing to do.
  ASSERT_TRUE(r.apply(next));
  EXPECT_EQ(r.effects.take(), (std::vector<std::string>{"restart", "gain 0.3", "screen on"}));
  // Now in force: the same record once more does nothing but store it.
  ASSERT_TRUE(r.apply(next));
  EXPECT_EQ(r.effects.take(), std::vector<std::string>{"screen on"});
}

TEST(ApplySettings, AFailedKeySwitchOrBridgeStartIsRetriedByTheSameRecord) {
  ApplyRig r;
  Settings next;
  next.show_network = "tour";
  next.legacy_bridge = true;
  // The key switch is the first of the two steps, so its failure keeps the bridge from being
  // tried.
  r.effects.key_failure = true;
  const auto locked = r.apply(next);
  ASSERT_FALSE(locked);
  EXPECT_EQ(fmt_app_error(locked.error()), "key store locked");
  EXPECT_EQ(r.effects.take(), std::vector<std::string>{"key tour"});
  EXPECT_EQ(r.stored(), next);

  r.effects.key_failure = false;
  // Now the key switch passes and the bridge fails, which the caller sees as an io error.
  r.effects.bridge_failure = std::make_error_code(std::errc::address_in_use);
  const auto taken = r.apply(next);
  ASSERT_FALSE(taken);
  EXPECT_EQ(app_error_code(taken.error()), "io");
  EXPECT_EQ(r.effects.take(), std::vector<std::string>{"key tour"});

  r.effects.bridge_failure = {};
  ASSERT_TRUE(r.apply(next));
  // The key is switched once more although it succeeded in the call before. A record counts as in
  // force only when a call gets through, so the steps ahead of a failing one are repeated and must
  // bear being run twice.
  EXPECT_EQ(r.effects.take(), (std::vector<std::string>{"key tour", "bridge on", "screen on"}));
}

TEST(ApplySettings, ASaveThatFailsChangesNothing) {
  ApplyRig r;
  // A plain file in place of the data folder makes the save fail without relying on file
  // permissions.
  std::filesystem::remove_all(r.dir / "data");
  net::testing::write_file(r.dir / "data", "a file where the folder was");
  Settings next;
  next.broadcast = false;
  const auto result = r.apply(next);
  ASSERT_FALSE(result);
  EXPECT_EQ(app_error_code(result.error()), "io");
  // The save comes before the Core's copy and the effects, so a failed save leaves both as they
  // were.
  EXPECT_EQ(snapshot_settings(*r.rig.core), Settings{});
  EXPECT_TRUE(r.effects.take().empty());
}

// Takes the record by value because the task goes on after the spawning expression has ended. The
// effects are only pointed to, so the test must join the task before its rig goes. The answer is
// dropped, as the test looks at the file, the Core and the recorder, and the empty callback is why
// no screen lines appear there.
awaitable<void> apply_in_task(std::shared_ptr<Core> core, Settings settings, RecordingEffects* effects) {
  (void)co_await apply_settings(std::move(core), std::move(settings), {}, *effects);
}

TEST(ApplySettings, TwoOverlappingCallsWithASlowKeyStoreLeaveTheFileAndTheCoreAgreeing) {
  ApplyRig r;
  // Set before any task starts, so that the first call is certain to stop in its key switch.
  r.effects.hold_key_switch = true;
  Settings first;
  first.show_network = "first";
  first.volume = 0.5F;
  Settings second;
  second.show_network = "second";
  second.volume = 0.75F;
  auto a = r.rt.spawn(apply_in_task(r.rig.core, first, &r.effects));
  // The second call may start only once the first is inside its key switch. Without this wait
  // either could come first and the expected order would be a matter of luck.
  ASSERT_TRUE(base::testing::eventually([&] { return r.effects.held() == 1; }));
  auto b = r.rt.spawn(apply_in_task(r.rig.core, second, &r.effects));
  // The second waits for the first as a whole, before it stores anything.
  ASSERT_TRUE(base::testing::eventually([&] { return r.rig.core->settings_apply_mutex.waiters() == 1; }));
  // The first record is on file while its call is still held up, and the waiting second call has
  // not overwritten it.
  EXPECT_EQ(r.stored(), first);
  r.effects.release_key_switch();
  // Both tasks are joined before the checks, since until then the second may still be storing or
  // recording.
  runtime::block_on(r.rt, a.join());
  runtime::block_on(r.rt, b.join());
  EXPECT_EQ(r.stored(), second);
  EXPECT_EQ(snapshot_settings(*r.rig.core), second);
  // Two whole blocks with nothing mixed: the second call began its effects after the first had
  // finished its own.
  EXPECT_EQ(r.effects.take(), (std::vector<std::string>{"key first", "gain 0.5", "key second", "gain 0.75"}));
}

// The same rules as for the session's gain, here to a finer tolerance. 20 dB is a factor of 10,
// cut to 4; times 0.8 it is 3.2, cut to 2, and times 0.25 it is 1. A NaN volume counts as 1 and
// NaN decibels as a factor of 1, so neither reaches the output.
TEST(OutputGain, DecibelsTimesVolumeHeldToRange) {
  struct Case {
    double db;
    float volume;
    float gain;
  } cases[] = {
      {0.0, 0.7F, 0.7F},
      {0.0, 1.0F, 1.0F},
      {20.0, 0.8F, 2.0F},   // factor capped at 4, product capped at 2
      {20.0, 0.25F, 1.0F},  // factor capped at 4
      {-200.0, 1.0F, 0.0F},
      {0.0, std::numeric_limits<float>::quiet_NaN(), 1.0F},
      {std::numeric_limits<double>::quiet_NaN(), 0.5F, 0.5F},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{} dB, volume {}", c.db, c.volume));
    EXPECT_NEAR(output_gain(c.db, c.volume), c.gain, 1e-6F);
  }
}

}  // namespace
}  // namespace core

namespace core {
namespace {

// The Core's own effects on a Core whose controller starts are answered in memory.
struct RealEffectsRig {
  // Declared first, as the Core's options are built from this path.
  net::testing::TempDir dir;
  runtime::Runtime rt{2};
  testing::CoreRig rig{default_core_options(dir / "data")};
  std::atomic<int> starts{0};

  RealEffectsRig() {
    std::filesystem::create_directories(dir / "data");
    // Replaces the Core's way of starting a controller, so a restart is counted and gets a
    // controller made by the rig. The lambda keeps this, so the rig has to stay where it was
    // built.
    rig.core->start_controller = [this](const controller::ControllerConfig& config)
        -> std::expected<controller::ControllerHandle, net::NetError> {
      ++starts;
      return rig.make_controller(config);
    };
  }
  std::expected<Settings, AppError> apply(Settings given) {
    // No effects are passed, so the Core's own ones run; the callback for the screen is left
    // empty.
    return runtime::block_on(rt, apply_settings(rig.core, std::move(given), {}));
  }
};

TEST(ApplySettingsOnTheCore, KeySwitchThenRestartEachSendTheNetworkStatus) {
  RealEffectsRig r;
  Settings next;
  next.show_network = "tour";
  next.interface_ip = "10.1.2.3";
  const auto result = r.apply(next);
  ASSERT_TRUE(result) << fmt_app_error(result.error());
  // Both the key and the interface change, but only the restart starts a controller.
  EXPECT_EQ(r.starts, 1);
  // One status comes from the key switch and one from the restart.
  EXPECT_EQ(r.rig.sink->payloads("lf://net").size(), 2U);
}

TEST(ApplySettingsOnTheCore, RefusedWhilePlayingThenAppliedAfterTheStop) {
  RealEffectsRig r;
  // Kept for the whole test, to show at the end that the restart put another controller in place.
  const auto running = r.rig.core->controller_handle();
  controller::controller_load_show(*running, 7, 60'000);
  // With the real effects it is the controller's own transport that has to be running for the
  // restart to be refused.
  controller::controller_play(*running, 0, std::chrono::nanoseconds(0));
  Settings next;
  next.broadcast = false;
  next.volume = 0.4F;
  const auto refused = r.apply(next);
  ASSERT_FALSE(refused);
  EXPECT_EQ(fmt_app_error(refused.error()), kStopBeforeNetworkChange);
  // As with the recorder, the refused record is already on file, though no controller was started
  // for it.
  EXPECT_EQ(load_settings(r.rig.core->settings_path).settings, next);
  EXPECT_EQ(r.starts, 0);

  controller::controller_stop(*running);
  // The same record again, now with the transport stopped, carries out the restart that was
  // refused.
  const auto applied = r.apply(next);
  ASSERT_TRUE(applied) << fmt_app_error(applied.error());
  EXPECT_EQ(r.starts, 1);
  EXPECT_NE(r.rig.core->controller_handle(), running);
  // One status over both calls: the refusal sent none, and without a new show network there is no
  // key switch to add another.
  EXPECT_EQ(r.rig.sink->payloads("lf://net").size(), 1U);
}

}  // namespace
}  // namespace core
