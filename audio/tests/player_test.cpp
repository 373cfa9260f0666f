// The player thread on a fake audio host and on the emulated output, with time moved by the test.
#include "audio/player.hpp"

#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

#include <thread>

#include "audio/player_thread.hpp"
#include "audio/tests/audio_fixtures.hpp"
#include "audio/tests/fake_audio_host.hpp"
#include "audio/tests/test_pacers.hpp"
#include "base/testing/eventually.hpp"
#include "controller/transport.hpp"

namespace audio {
namespace {

using std::chrono::milliseconds;
using testing::FakeDeviceDesc;
using testing::FakeHost;
using testing::ManualPacer;
using testing::named_device;
using testing::SteppingPacer;
using testing::Tone;

// A long, quiet-to-make tone: 8 kHz mono WAV, resampled by the player.
const std::vector<std::uint8_t>& tone_wav() {
  static const std::vector<std::uint8_t> bytes = [] {
    net::testing::TempDir dir;
    return testing::make_tone_file(dir, "tone.wav", Tone{220.0, 8000, 1, 20.0}, "-c:a pcm_s16le");
  }();
  return bytes;
}

// Waits (hang guard 10 s) until every thread of a dropped player has let go of its state.
// Ends the test's hold on a dropped player's shared state: waits (hang guard 10 s) until the
// player thread no longer uses the host, pacer and clock the test gave it, so that the test may
// destroy them, and then until every thread of the player has let the state go.
void wait_released(std::shared_ptr<PlayerShared> shared) {
  EXPECT_TRUE(base::testing::eventually(
      [&] { return shared->output_thread_done.load(std::memory_order_acquire); }, std::chrono::seconds(10)))
      << "the player thread did not end";
  const std::weak_ptr<PlayerShared> weak = shared;
  shared.reset();
  EXPECT_TRUE(base::testing::eventually([&] { return weak.expired(); }, std::chrono::seconds(10)))
      << "the player's threads did not let the shared state go";
}

std::vector<std::string> captured_warnings(const std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt>& sink) {
  std::vector<std::string> out;
  for (std::string line : sink->last_formatted()) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    out.push_back(line);
  }
  return out;
}

// Records the length of every sleep and runs one buffer of the fake stream in each.
struct SettleRig {
  SteppingPacer pacer;
  FakeHost host;
  std::mutex mutex;
  std::vector<std::int64_t> sleeps_us;

  explicit SettleRig(FakeDeviceDesc spec) {
    host.add(std::move(spec));
    host.set_default(0);
    pacer.set_hook([this] {
      if (auto* stream = host.stream()) stream->tick();
    });
  }
  std::expected<std::shared_ptr<AudioPlayer>, PlayerError> open(PlayerConfig config = {}) {
    return open_show_audio(tone_wav(), "WAV", config, PlayerEnv{&host, &pacer});
  }
};

TEST(PlayerThread, LatencySettlesAfterThreeSteadyReadings) {
  FakeDeviceDesc spec = named_device("Speakers", 48000, 2, SampleFormat::f32);
  spec.latency_script_us = {20000, 20000, 20400, 20300};
  SettleRig rig(spec);
  auto player = rig.open();
  ASSERT_TRUE(player.has_value()) << player.error().text();
  EXPECT_EQ((*player)->device_name(), "Speakers");
  EXPECT_EQ((*player)->output_rate(), 48000u);
  EXPECT_EQ((*player)->output_channels(), 2u);
  EXPECT_EQ((*player)->source_rate(), 8000u);
  EXPECT_EQ((*player)->source_channels(), 1u);
  EXPECT_EQ((*player)->duration_us(), 20'000'000);
  EXPECT_FALSE((*player)->shared()->emulated_output.load());
  // Four 40 ms readings (the first has nothing before it to compare with), then the answer.
  EXPECT_EQ(rig.pacer.sleeps_of(milliseconds(40)), 4);
  EXPECT_GT((*player)->shared()->smoothed_latency_us.load(), 0);
  std::shared_ptr<PlayerShared> shared = (*player)->shared();
  player->reset();
  wait_released(std::move(shared));
}

TEST(PlayerThread, UnsettledLatencyAnswersAfterAbout600Ms) {
  struct Case {
    const char* what;
    std::vector<std::int64_t> script;
  };
  const Case cases[] = {
      {"jumping readings", {20000, 30000, 20000, 30000, 20000, 30000}},
      {"no latency at all", {0}},
  };
  for (const Case& c : cases) {
    FakeDeviceDesc spec = named_device("Speakers");
    spec.latency_script_us = c.script;
    std::vector<std::int64_t> script;
    for (int i = 0; i < 40; ++i) script.push_back(c.script[static_cast<std::size_t>(i) % c.script.size()]);
    spec.latency_script_us = script;
    SettleRig rig(spec);
    auto player = rig.open();
    ASSERT_TRUE(player.has_value()) << c.what;
    // 40 ms readings until 600 ms have passed: fifteen of them.
    EXPECT_EQ(rig.pacer.sleeps_of(milliseconds(40)), 15) << c.what;
    std::shared_ptr<PlayerShared> shared = (*player)->shared();
    player->reset();
    wait_released(std::move(shared));
  }
}

TEST(PlayerThread, StreamsAtTheSourceRateWhenTheDeviceOffersIt) {
  FakeDeviceDesc spec = named_device("Speakers", 48000, 2, SampleFormat::i16);
  spec.ranges = {OutputConfigRange{2, 8000, 48000, {}, SampleFormat::i16}};
  SettleRig rig(spec);
  auto player = rig.open();
  ASSERT_TRUE(player.has_value());
  EXPECT_EQ((*player)->output_rate(), 8000u);
  EXPECT_EQ(rig.host.stream()->config(), (StreamConfig{2, 8000, SampleFormat::i16}));
  std::shared_ptr<PlayerShared> shared = (*player)->shared();
  player->reset();
  wait_released(std::move(shared));
}

TEST(PlayerThread, OutputFailures) {
  struct Case {
    const char* what;
    FakeDeviceDesc spec;
    PlayerConfig config;
    std::string want;
  };
  FakeDeviceDesc u8 = named_device("Old card", 48000, 2, SampleFormat::u8);
  FakeDeviceDesc build = named_device("Speakers");
  build.build_error = "Device unavailable";
  FakeDeviceDesc play = named_device("Speakers");
  play.play_error = "Illegal combination of I/O devices";
  PlayerConfig strict;
  strict.output_device = std::string("Headphones");
  strict.emulate_when_no_device = false;
  const Case cases[] = {
      {"a format the output cannot play", u8, {}, "audio output: unsupported sample format u8"},
      {"building the stream fails", build, {}, "audio output: Device unavailable"},
      {"starting the stream fails", play, {}, "audio output: Illegal combination of I/O devices"},
      {"no device and no emulation", named_device("Speakers"), strict,
       "audio output: no output device matching Headphones"},
  };
  for (const Case& c : cases) {
    SettleRig rig(c.spec);
    auto player = rig.open(c.config);
    ASSERT_FALSE(player.has_value()) << c.what;
    EXPECT_EQ(player.error().text(), c.want) << c.what;
  }
}

TEST(PlayerThread, MissingDeviceFallsBackToTheNullSink) {
  auto sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(8);
  sink->set_pattern("%l %v");
  spdlog::default_logger()->sinks().push_back(sink);
  SettleRig rig(named_device("Speakers"));
  PlayerConfig config;
  config.output_device = std::string("Headphones");
  auto player = rig.open(config);
  spdlog::default_logger()->sinks().pop_back();
  ASSERT_TRUE(player.has_value());
  EXPECT_EQ((*player)->device_name(), "null");
  EXPECT_EQ((*player)->output_channels(), 2u);
  EXPECT_EQ((*player)->output_rate(), 48000u);
  EXPECT_TRUE((*player)->shared()->emulated_output.load());
  EXPECT_EQ(
      captured_warnings(sink),
      (std::vector<std::string>{"warning audio output unavailable (audio output: no output device matching "
                                "Headphones); using the null sink"}));
  std::shared_ptr<PlayerShared> shared = (*player)->shared();
  player->reset();
  wait_released(std::move(shared));
}

TEST(PlayerThread, PortAudioWithoutSoundCardsFallsBackToTheNullSink) {
  // This machine has no sound card: PortAudio starts with no devices, which is not a failure.
  auto player = open_show_audio(tone_wav(), "wav", PlayerConfig{});
  ASSERT_TRUE(player.has_value()) << player.error().text();
  if ((*player)->device_name() == "null") {
    EXPECT_TRUE((*player)->shared()->emulated_output.load());
  }
  std::shared_ptr<PlayerShared> shared = (*player)->shared();
  player->reset();
  wait_released(std::move(shared));
}

TEST(PlayerThread, ProbeErrorsComeBackUnchanged) {
  auto player = open_show_audio(std::vector<std::uint8_t>(100, 7), "mp3", PlayerConfig{});
  ASSERT_FALSE(player.has_value());
  EXPECT_EQ(player.error().text().rfind("decode: probe: ", 0), 0u);
}

// The emulated output on a manual clock: every 10 ms of fake time one block is pulled.
class EmulatedPlayer : public ::testing::Test {
 protected:
  void SetUp() override {
    PlayerConfig config;
    config.output_device = PlayerConfig::NoDevice{};
    auto opened = open_show_audio(tone_wav(), "wav", config, PlayerEnv{nullptr, &pacer});
    ASSERT_TRUE(opened.has_value()) << opened.error().text();
    player = *opened;
    shared = player->shared();
    pacer.wait_parked();
  }
  void TearDown() override {
    // The pacer lets its sleeper go first: dropping the player joins its thread.
    pacer.release();
    player.reset();
    wait_released(std::move(shared));
  }

  // Waits until the decoder has written the current generation's samples, then moves time on a
  // block at a time, so that the output never runs dry for want of a real-time decoder.
  void play_for_us(std::int64_t us) {
    while (us > 0) {
      (void)base::testing::eventually([&] { return decoder_ready(); }, std::chrono::seconds(10));
      const std::int64_t by = std::min<std::int64_t>(us, 10'000);
      pacer.advance_us(by, 10'000);
      us -= by;
    }
  }
  // The decoder has written the current generation's marker and a good part of its samples (or
  // all of them), or stale samples fill the ring and only the output's next pull can clear them.
  bool decoder_ready() const {
    const std::uint64_t current = shared->current_generation.load();
    const std::size_t held = shared->ring->held();
    if (shared->written_generation.load() == current) {
      return held >= 4000 || shared->end_of_audio_generation.load() == current;
    }
    return held > shared->ring->capacity() / 2;
  }
  // One block without waiting for the decoder: how the output takes over a change.
  void one_block() { pacer.advance_us(10'000, 10'000); }
  base::MonoInstant now() const { return pacer.clock().now(); }

  ManualPacer pacer;
  std::shared_ptr<AudioPlayer> player;
  std::shared_ptr<PlayerShared> shared;
};

TEST_F(EmulatedPlayer, RunsAtTheOutputsPaceAndHoldsWhenPaused) {
  EXPECT_EQ(player->device_name(), "null");
  EXPECT_EQ(player->output_rate(), 48000u);
  EXPECT_EQ(player->now_us(), 0);
  player->start(0, now() + milliseconds(400));
  std::int64_t last = player->now_us();
  EXPECT_EQ(last, -400'000);
  for (int i = 0; i < 140; ++i) {  // 1.4 s
    play_for_us(10'000);
    const std::int64_t reading = player->now_us();
    EXPECT_GE(reading, last);
    last = reading;
  }
  // At 400 ms the show reached 0; a second later it is at 1 s.
  EXPECT_NEAR(static_cast<double>(player->now_us()), 1'000'000.0, 10'000.0);
  EXPECT_EQ(shared->underruns.load(), 0u);

  player->pause();
  const std::int64_t paused = player->now_us();
  EXPECT_FALSE(player->is_running());
  play_for_us(200'000);
  EXPECT_EQ(player->now_us(), paused);

  player->seek(5'000'000);
  EXPECT_FALSE(player->is_running());
  play_for_us(50'000);
  EXPECT_EQ(player->now_us(), 5'000'000);

  player->start(5'000'000, now() + milliseconds(400));
  play_for_us(900'000);
  EXPECT_NEAR(static_cast<double>(player->now_us()), 5'500'000.0, 10'000.0);

  player->stop();
  EXPECT_EQ(player->now_us(), 0);
  play_for_us(30'000);
  EXPECT_EQ(player->now_us(), 0);
  EXPECT_FALSE(player->is_running());
}

TEST_F(EmulatedPlayer, SeekWhileRunningGoesOnFromTheNewPosition) {
  player->start(0, now() + milliseconds(400));
  play_for_us(1'000'000);
  player->seek(12'000'000);
  EXPECT_EQ(player->now_us(), 12'000'000 - 20'000);
  one_block();  // the output takes it and discards the old samples
  std::int64_t last = player->now_us();
  for (int i = 0; i < 100; ++i) {
    play_for_us(10'000);
    EXPECT_GE(player->now_us(), last);
    last = player->now_us();
  }
  // A second of play after the hand-over, less the output latency and the block spent waiting.
  EXPECT_NEAR(static_cast<double>(player->now_us()), 12'000'000.0 + 1'010'000 - 20'000 - 10'000, 10'000.0);
}

TEST_F(EmulatedPlayer, RunsOnPastTheEndOfTheAudio) {
  player->start(19'500'000, now() + milliseconds(400));
  play_for_us(400'000 + 1'000'000);
  // 0.5 s of audio, then silence counted as played: the clock does not stop at the end.
  EXPECT_NEAR(static_cast<double>(player->now_us()), 20'500'000.0, 10'000.0);
  EXPECT_EQ(shared->end_of_audio_generation.load(), shared->current_generation.load());
}

TEST_F(EmulatedPlayer, TheTransportFollowsTheAudioClockWithoutJumps) {
  controller::Transport transport(player, controller::ControllerClock{0, now()}, 1);
  controller::transport_load(transport, 1, 30'000);
  controller::transport_start_play(transport, 2'000'000, milliseconds(400), now());
  const std::uint32_t epoch = transport.epoch;
  for (int tick = 0; tick < 50; ++tick) {  // 5 s of beacon ticks
    play_for_us(100'000);
    EXPECT_EQ(controller::transport_track_clock(transport, now()), controller::ClockTrackResult::nothing)
        << tick;
    EXPECT_EQ(transport.epoch, epoch) << tick;
    EXPECT_NEAR(static_cast<double>(controller::transport_position_at(transport, now())),
                static_cast<double>(player->now_us()), 20'000.0)
        << tick;
  }
  EXPECT_FALSE(transport.tracking.stalled);
  // Pause and resume go through the clock as well; the lock picks up again without a jump.
  controller::transport_pause_now(transport, now());
  play_for_us(300'000);
  controller::transport_resume(transport, milliseconds(400), now());
  const std::uint32_t resumed = transport.epoch;
  for (int tick = 0; tick < 20; ++tick) {
    play_for_us(100'000);
    EXPECT_EQ(controller::transport_track_clock(transport, now()), controller::ClockTrackResult::nothing)
        << tick;
    EXPECT_EQ(transport.epoch, resumed) << tick;
  }
}

}  // namespace
}  // namespace audio
