// A show from end to end: a bundle with audio is imported into a fresh library of a Core started
// by bootstrap_core, opened, and played through the core's transport operations on four simulated
// props on loopback, with the show on the audio clock of an emulated output. The props' show time
// must follow the audio clock.
//
// Every clock of the run (the controller's, the background loop's, the props', the audio output's
// pacer) is one clock that runs twice as fast as the machine's, so 30 s of show take 15 s. The
// network and the threads still run in real time, so every delay on the way counts twice over in
// show time: the bound is kept with that handicap. A play whose audio the machine held back
// until the output ran dry is played again (see there).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "audio/pacer.hpp"
#include "base/testing/eventually.hpp"
#include "bundle/testing/bundle_builder.hpp"
#include "controller/start.hpp"
#include "controller/testing/loopback_controller.hpp"
#include "core/background_loop.hpp"
#include "core/bootstrap.hpp"
#include "core/offset_clock.hpp"
#include "core/session.hpp"
#include "core/tests/core_fixture.hpp"
#include "core/tests/sim_rig.hpp"
#include "core/transport_ops.hpp"
#include "engine/engine_show.hpp"
#include "engine/testing/blob_writer.hpp"
#include "net/testing/temp_dir.hpp"
#include "runtime/clock.hpp"
#include "runtime/runtime.hpp"
#include "sim/device.hpp"
#include "sim/testing/sim_fleet.hpp"

namespace core {
namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;

// The system's monotonic clock sped up `factor` times from the instant it is made.
class FastClock final : public runtime::TimerClock {
 public:
  explicit FastClock(std::int64_t factor) : factor_(factor), origin_(base::system_monotonic_clock().now()) {}

  time_point now() const override {
    return origin_ + (base::system_monotonic_clock().now() - origin_) * factor_;
  }
  std::optional<std::int64_t> os_us() const override { return now().time_since_epoch().count() / 1000; }

  asio::awaitable<void> sleep_until(time_point deadline) override {
    std::optional<asio::steady_timer> timer;
    for (time_point at = now(); at < deadline; at = now()) {
      if (!timer) timer.emplace(co_await asio::this_coro::executor);
      timer->expires_after(real_time_to(deadline, at));
      co_await timer->async_wait(asio::use_awaitable);
    }
  }

  // How long the machine takes for the span from `at` to `deadline` of this clock (at least 1 ns).
  std::chrono::nanoseconds real_time_to(time_point deadline, time_point at) const {
    return std::chrono::nanoseconds((deadline - at).count() / factor_ + 1);
  }

 private:
  const std::int64_t factor_;
  const time_point origin_;
};

class FastPacer final : public audio::Pacer {
 public:
  explicit FastPacer(const FastClock& clock) : clock_(clock) {}
  const base::MonotonicClock& clock() const override { return clock_; }
  void sleep_until(base::MonoInstant deadline) override {
    for (auto at = clock_.now(); at < deadline; at = clock_.now())
      std::this_thread::sleep_for(clock_.real_time_to(deadline, at));
  }

 private:
  const FastClock& clock_;
};

// The audio threads of a dropped player end on their own a little later, still reading their
// pacer: the clock and pacer live as long as the process, never destroyed (not even by the
// exit-time destructors, which such a thread may still outrun).
FastClock& fast_clock() {
  static FastClock* const clock = new FastClock(2);
  return *clock;
}
FastPacer& fast_pacer() {
  static FastPacer* const pacer = new FastPacer(fast_clock());
  return *pacer;
}

// Hang guard for waits on something that must happen (machine time).
template <class Pred>
bool eventually(Pred pred, std::chrono::seconds limit = 30s) {
  return base::testing::eventually(pred, limit);
}

constexpr std::size_t kProps = 4;
constexpr std::uint32_t kShowMs = 40'000;
constexpr std::uint32_t kTrackMs = 34'000;
constexpr std::int64_t kBoundUs = 2'000;

// One slot's blob: a solid colour over the whole show.
std::vector<std::uint8_t> slot_blob(std::uint16_t slot) {
  return testing::solid_slot_blob(slot, kShowMs, "end-to-end", 0x0040FFU + slot);
}

TEST(ShowEndToEnd, PropsFollowTheAudioClockOnFourSimulatedProps) {
  FastClock& clock = fast_clock();
  net::testing::TempDir dir;
  runtime::Runtime rt(3);

  // The Core, on its own controller on loopback.
  CoreOptions options = default_core_options(dir / "data");
  const controller::ControllerConfig config = controller::testing::loopback_config();
  options.controller_override = config;
  options.audio_output_override = audio::PlayerConfig::NoDevice{};
  options.audio_env.pacer = &fast_pacer();
  CoreEnv env;
  env.runtime = &rt;
  env.loop_clock = &clock;
  env.credentials = std::make_shared<controller::FakeCredentialStore>();
  env.controller.start = [&](const controller::ControllerConfig& c) {
    controller::StartOptions start;
    start.clock = &clock;
    return controller::start_controller(rt, c, std::move(start));
  };
  env.controller.shutdown = [](controller::Controller& c) { controller::shutdown_controller(c); };
  auto sink = std::make_shared<testing::RecordingSink>();
  auto started = bootstrap_core(options, sink, std::make_shared<NoShowModeHook>(), std::move(env));
  ASSERT_TRUE(started) << fmt_app_error(started.error());
  std::shared_ptr<Core> core = *started;
  const controller::ControllerHandle c = core->controller_handle();

  // The show: four slots and 34 s of audio, imported into the Core's library.
  bundle::testing::ShowFixture fixture;
  std::vector<std::vector<std::uint8_t>> blobs;
  for (std::uint16_t slot = 0; slot < kProps; ++slot) {
    blobs.push_back(slot_blob(slot));
    fixture.device({slot, "poi" + std::to_string(slot), blobs.back(), {}, {}});
  }
  fixture.audio({"audio/track.wav", testing::wav_bytes(16000, kTrackMs), {}});
  fixture.set("name", bundle::testing::json_string("End to end"));
  fixture.set("durationMs", std::to_string(kShowMs));
  auto entry = core->library->import_show_bytes(fixture.build(), "end-to-end.lfshow", "test");
  ASSERT_TRUE(entry) << entry.error().message();

  // Four props that know the show (as a preparation leaves them).
  sim::testing::SimFleetOptions fleet_options;
  fleet_options.count = kProps;
  fleet_options.controller = controller::testing::loopback_address(*c);
  fleet_options.runtime = &rt;
  fleet_options.clock = &clock;
  auto fleet = sim::testing::SimFleet::start(fleet_options);
  ASSERT_TRUE(fleet) << fleet.error();
  for (std::size_t i = 0; i < kProps; ++i)
    testing::seed_prop_show(*fleet, i, blobs[i], static_cast<std::uint8_t>(i));
  ASSERT_TRUE(eventually([&] { return controller::controller_devices_snapshot(*c).size() == kProps; }));
  ASSERT_TRUE(sink->wait_for("lf://devices", 2)) << "the loop reports the props it learnt";

  // Whether every prop of a reading at `at` holds the controller's clock to within 1.5 ms.
  const auto clocks_agree_at = [&](const std::vector<sim::testing::SimPropReading>& readings,
                                   base::MonoInstant at) {
    const std::int64_t controller_us = c->clock().at(at);
    return std::ranges::all_of(readings, [&](const sim::testing::SimPropReading& r) {
      return r.controller_time_us && std::abs(*r.controller_time_us - controller_us) <= 1500;
    });
  };

  // One play of the show from its start, opened anew (a fresh player, and the controller's count
  // of stalls starts again): readings at a few instants over 30 s of show, and what the audio
  // output and the controller's lock on the audio clock saw meanwhile.
  struct Reading {
    std::int64_t at_us = 0;
    std::int64_t before = 0;  // the audio clock just before the props were read
    std::int64_t after = 0;   // ... and just after
    std::vector<sim::testing::SimPropReading> props;
  };
  struct PlayThrough {
    std::vector<Reading> readings;
    std::uint64_t underruns = 0;
    std::uint64_t stalled_frames = 0;
    std::uint32_t stall_count = 0;
    std::size_t transport_events = 0;
    std::vector<std::string> errors;  // logged while it played
    // The show time at which a reading gave up on the props' clocks agreeing with the
    // controller's; the play ends there.
    std::optional<std::int64_t> clocks_off_at_us;
  };
  const auto play_through = [&](PlayThrough& out) {
    const std::size_t errors_before = sink->log_messages("error").size();
    const std::size_t events_before = sink->payloads("lf://transport").size();
    const auto summary = open_show_session(*core, entry->id);
    ASSERT_TRUE(summary) << summary.error().text;
    ASSERT_TRUE(summary->audio.hasAudio);
    ASSERT_FALSE(summary->audio.silent) << summary->audio.error.value_or("");
    proto::ShowClockHandle audio_clock;
    {
      std::lock_guard lock(c->transport_mutex);
      audio_clock = c->transport.clock;
    }
    const auto* offset = dynamic_cast<const OffsetClock*>(audio_clock.get());
    ASSERT_NE(offset, nullptr);
    ASSERT_TRUE(offset->drives_audio());

    // The props have learnt the controller's clock to within 1.5 ms (as props on a show network
    // have long before a show starts).
    ASSERT_TRUE(eventually([&] {
      for (const auto& r : fleet->snapshot())
        if (!r.synced || r.sync_error_us > 1500) return false;
      return true;
    })) << "every prop syncs to the controller";
    // Each filter has settled on the controller's clock: a prop's idea of it is within 1.5 ms of
    // the controller's own. A first sample skewed by a starved machine (one leg of the exchange
    // delayed) leaves the filter that far off, slewing back at 0.5 ms a second; the show starts
    // once it is back, as on a show network whose props joined long before.
    ASSERT_TRUE(eventually(
        [&] {
          const base::MonoInstant at = clock.now();
          return clocks_agree_at(fleet->snapshot(at), at);
        },
        120s))
        << "every prop's clock settles on the controller's";

    const auto played = core_transport_play(*core, 0.0, 1);
    ASSERT_TRUE(played) << played.error().text;
    ASSERT_TRUE(eventually([&] {
      for (const auto& r : fleet->snapshot())
        if (r.transport.mode != sim::SimMode::playing) return false;
      return true;
    })) << "every prop plays";

    for (const std::int64_t at_us : {2'000'000, 9'000'000, 16'000'000, 23'000'000, 30'000'000}) {
      ASSERT_TRUE(eventually([&] { return audio_clock->now_us() >= at_us; })) << at_us;
      // Read while every prop's idea of the controller's clock is within 1.5 ms of the
      // controller's own, as before the show. A starved stretch of the machine (one leg of each
      // exchange delayed for seconds) can throw a filter off in the middle of the show, and once
      // fast exchanges return its correction is slewed back at 0.5 ms a second; a reading in
      // between says nothing about whether the show follows the audio clock. The wait ends 10 s
      // on, or 1 s before the track.
      const std::int64_t give_up_us =
          std::min<std::int64_t>(at_us + 10'000'000, (kTrackMs - 1'000) * 1'000LL);
      Reading reading;
      reading.at_us = at_us;
      bool clocks_agree = false;
      ASSERT_TRUE(eventually([&] {
        reading.before = audio_clock->now_us();
        const base::MonoInstant at = clock.now();
        reading.props = fleet->snapshot(at);
        reading.after = audio_clock->now_us();
        clocks_agree = clocks_agree_at(reading.props, at);
        return clocks_agree || reading.after >= give_up_us;
      }));
      if (!clocks_agree) {
        out.clocks_off_at_us = reading.after;
        break;
      }
      out.readings.push_back(std::move(reading));
    }
    {
      std::lock_guard lock(core->session_mutex);
      ASSERT_TRUE(core->session);
      const auto shared = core->session->audio->player->shared();
      ASSERT_TRUE(shared);
      out.underruns = shared->underruns.load();
      out.stalled_frames = shared->stalled_frames.load();
    }
    out.stall_count = controller::controller_transport_snapshot(*c).stall_count;
    out.transport_events = sink->payloads("lf://transport").size() - events_before;
    const auto errors = sink->log_messages("error");
    out.errors.assign(errors.begin() + static_cast<std::ptrdiff_t>(errors_before), errors.end());
    const auto stopped = core_transport_stop(*core);
    EXPECT_EQ(stopped.state, proto::TransportState::stop);
  };

  // The audio reaches its emulated output through a ring of half a second of show (a quarter of
  // a second here), which the decoder thread keeps filled. A machine that holds the test's
  // threads back for longer (a loaded CI machine does, for a second at times) runs the output
  // dry, and the controller rightly leaves the audio clock for its own until the audio is back:
  // the player counts the frames it could not play. A play that lost frames so says nothing
  // about whether the props follow the audio clock, so the show is played again, three times at
  // most; every check below holds for the first play that lost none. The stretch that ran the
  // output dry starves the props' clock exchanges too, and can leave a filter off for longer than
  // a reading waits: a play that lost frames is played again whether or not its readings ended so.
  constexpr int kPlays = 3;
  PlayThrough run;
  for (int play = 1; play <= kPlays; ++play) {
    run = {};
    play_through(run);
    if (HasFatalFailure()) return;
    if (run.stalled_frames == 0) break;
    std::cerr << "play " << play << " lost audio frames to a starved machine (underruns " << run.underruns
              << ", stalled frames " << run.stalled_frames << ", stalls " << run.stall_count
              << (run.clocks_off_at_us ? ", a prop's clock off the controller's" : "") << ")\n";
  }
  EXPECT_EQ(run.stalled_frames, 0U) << "every play lost audio frames; the last: underruns " << run.underruns;
  ASSERT_FALSE(run.clocks_off_at_us) << "a prop's clock was still off the controller's at "
                                     << *run.clocks_off_at_us << " us of show";

  // Each prop's show time lies within the bound of the audio clock read just before and just
  // after the reading of all four.
  std::int64_t worst_us = 0;
  for (const Reading& reading : run.readings) {
    ASSERT_EQ(reading.props.size(), kProps);
    for (std::size_t i = 0; i < kProps; ++i) {
      const auto& r = reading.props[i];
      // The prop's own sync error names a clock filter thrown off (a starved machine delays
      // replies one way) apart from a show time that does not follow the audio clock.
      SCOPED_TRACE("prop " + std::to_string(i) + " at " + std::to_string(reading.at_us) + " us, sync error " +
                   std::to_string(r.sync_error_us) + " us");
      EXPECT_EQ(r.transport.mode, sim::SimMode::playing);
      EXPECT_GE(r.transport.position_us, reading.before - kBoundUs);
      EXPECT_LE(r.transport.position_us, reading.after + kBoundUs);
      worst_us = std::max(
          {worst_us, reading.before - r.transport.position_us, r.transport.position_us - reading.after});
    }
  }
  RecordProperty("worst_us", std::to_string(worst_us));
  EXPECT_EQ(run.stall_count, 0U) << "the audio clock never stalled";
  EXPECT_TRUE(run.errors.empty()) << run.errors.front();
  // The loop pushed the transport while the show played.
  EXPECT_GE(run.transport_events, 10U);

  fleet->shutdown();
  runtime::block_on(rt, stop_core_background_loop(*core).join());
  core.reset();
}

}  // namespace
}  // namespace core
