/*
 * Checks device and format choice, sample conversion, the pull from the ring into device buffers,
 * latency smoothing, the ring itself and the emulated output, all without sound hardware. Most
 * pull tests go the same way: markers and samples are written to a ring, a transport change is
 * posted in PlayerShared, and a pull makes the cursor take the change over, drop ring content up
 * to the awaited marker and play what follows. Results show in the returned samples, the cursor's
 * fields and the counters and position in PlayerShared. Time in those tests is a plain value that
 * moves on with each pull, so the expected numbers are exact.
 */
#include "audio/output.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "audio/player.hpp"
#include "audio/player_thread.hpp"
#include "audio/tests/fake_audio_host.hpp"

namespace audio {
namespace {

using testing::FakeDeviceDesc;
using testing::FakeHost;
using testing::named_device;

// Keeps the bits and does not convert the value: markers and generation numbers travel through the
// float ring as bit patterns, and a numeric conversion would change them.
float word(std::uint32_t bits) {
  return std::bit_cast<float>(bits);
}

// A cursor over a fresh ring, with the writer end kept for the test.
struct Rig {
  // The cursor takes over the reader end, so `ends.second` is moved-from afterwards and the ring
  // is inspected through the writer, `ends.first`.
  explicit Rig(std::uint64_t channels = 2, std::size_t capacity = 4096)
      : shared(std::make_shared<PlayerShared>()),
        ends(make_sample_ring(capacity)),
        cursor(std::move(ends.second), shared, channels) {}

  // A marker takes two ring slots, the marker word and then the generation cut to 32 bits. Both
  // must fit, hence the check for 2.
  void write_marker(std::uint64_t generation) {
    const float marker[] = {word(kGenerationMarker), word(static_cast<std::uint32_t>(generation))};
    ASSERT_EQ(ends.first.write(marker), 2u);
  }
  // The ring accepts only what fits, so a short write must fail here; otherwise the test would go
  // on with samples missing.
  void write(std::vector<float> samples) { ASSERT_EQ(ends.first.write(samples), samples.size()); }
  // Posts a transport change stamped with the current test time. The cursor does not see it until
  // a later pull takes it over. With an anchor, the pair holds an instant and the position that
  // belongs to it.
  void change(std::uint64_t generation, std::int64_t position_us, bool running, std::int64_t lead_frames = 0,
              std::optional<std::pair<base::MonoInstant, std::int64_t>> anchor = std::nullopt) {
    // The generation number is stored while the lock is still held, so a reader that holds the
    // lock sees it together with its matching pending change.
    std::lock_guard lock(shared->pending_mutex);
    shared->pending = PendingTransport{now, anchor, generation, position_us, lead_frames, running};
    shared->current_generation = generation;
  }
  // Runs one output callback for `frames` frames. The clock then moves by 10 ms whatever the frame
  // count, so small pulls do not model real playing time.
  std::vector<float> pull(std::size_t frames, std::int64_t latency_us = 20000) {
    // Prefilled with a value the tests never expect, so a sample the pull leaves unwritten fails
    // the comparison with silence.
    std::vector<float> out(frames * cursor.channels, -7.0f);
    pull_output_samples(cursor, out, now, latency_us);
    now += std::chrono::milliseconds(10);
    return out;
  }
  PlayedPosition played() {
    std::lock_guard lock(shared->played_mutex);
    return shared->played;
  }

  // The declaration order matters: members are initialized in this order, and the cursor's
  // initializer uses both `shared` and `ends`.
  std::shared_ptr<PlayerShared> shared;
  std::pair<RingWriter, RingReader> ends;
  OutputCursor cursor;
  base::MonoInstant now{std::chrono::seconds(100)};
};

// Device order is part of the test: "Speakers (USB Audio)" comes before "USB", so a search that
// took the first partial match would return the wrong device for "USB".
TEST(OpenOutputDevice, NameMatching) {
  FakeHost host;
  host.add(named_device("Speakers (USB Audio)"));
  host.add(named_device("USB"));
  FakeDeviceDesc unreadable = named_device("");
  unreadable.name.reset();
  host.add(unreadable);
  struct Case {
    std::string wanted;
    // Empty means that no device may match and the error must name the wanted text.
    std::optional<std::string> chosen;
  };
  const Case cases[] = {
      {"USB", "USB"},                     // an exact match beats the earlier partial one
      {"Audio", "Speakers (USB Audio)"},  // the first partial match
      {"audio", std::nullopt},            // case-sensitive
      {"", "Speakers (USB Audio)"},       // empty: the first readable name
      {"Headphones", std::nullopt},
  };
  for (const Case& c : cases) {
    auto device = open_output_device(host, DeviceSelector(c.wanted));
    if (c.chosen) {
      ASSERT_TRUE(device.has_value()) << c.wanted;
      EXPECT_EQ(device->name, *c.chosen) << c.wanted;
    } else {
      ASSERT_FALSE(device.has_value()) << c.wanted;
      EXPECT_EQ(device.error().text(), "audio output: no output device matching " + c.wanted);
    }
  }
}

// Every name contains the empty string, so "Speakers" is a partial match, but the second device's
// empty name equals it exactly and an exact match wins over an earlier partial one.
TEST(OpenOutputDevice, EmptyNameTakesALaterDeviceWithAnEmptyName) {
  FakeHost host;
  host.add(named_device("Speakers"));
  host.add(named_device(""));
  auto device = open_output_device(host, DeviceSelector(std::string()));
  ASSERT_TRUE(device.has_value());
  EXPECT_EQ(device->name, "");
}

TEST(OpenOutputDevice, DefaultDeviceAndErrors) {
  FakeHost host;
  auto none = open_output_device(host, DeviceSelector(PlayerConfig::DefaultDevice{}));
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().text(), "audio output: no default output device");

  // A default device whose name cannot be read is still usable: it opens under the name "audio"
  // and keeps its own default configuration, here 44100 Hz.
  FakeDeviceDesc unnamed = named_device("", 44100);
  unnamed.name.reset();
  host.add(unnamed);
  host.set_default(0);
  auto fallback = open_output_device(host, DeviceSelector(PlayerConfig::DefaultDevice{}));
  ASSERT_TRUE(fallback.has_value());
  EXPECT_EQ(fallback->name, "audio");
  EXPECT_EQ(fallback->default_config.sample_rate, 44100u);

  // The fake returns this error only from the device listing, so the lookup has to go by name to
  // reach it. The host's text comes back behind the "audio output: " prefix.
  host.set_list_error("ALSA lib: cannot enumerate");
  auto listing = open_output_device(host, DeviceSelector(std::string("x")));
  ASSERT_FALSE(listing.has_value());
  EXPECT_EQ(listing.error().text(), "audio output: ALSA lib: cannot enumerate");
}

TEST(ChooseOutputConfig, Table) {
  const auto range = [](std::uint16_t ch, std::uint32_t lo, std::uint32_t hi, SampleFormat f) {
    return OutputConfigRange{ch, lo, hi, {}, f};
  };
  struct Case {
    const char* what;
    FakeDeviceDesc spec;
    std::uint32_t wanted;
    StreamConfig want;
  };
  FakeDeviceDesc same = named_device("a", 44100, 2, SampleFormat::i16);
  same.ranges_error = "must not be asked";
  FakeDeviceDesc prefers_f32 = named_device("b", 48000, 2, SampleFormat::i16);
  // The second range has 44100 as both its lowest and highest rate, so it also checks that the
  // bounds are inclusive.
  prefers_f32.ranges = {range(2, 8000, 96000, SampleFormat::i16), range(2, 44100, 44100, SampleFormat::f32)};
  FakeDeviceDesc prefers_channels = named_device("c", 48000, 2, SampleFormat::f32);
  // All three ranges are f32 and hold 22050 Hz, so the format cannot decide. The six-channel one
  // comes first but loses to the default's two channels.
  prefers_channels.ranges = {range(6, 8000, 96000, SampleFormat::f32),
                             range(2, 8000, 96000, SampleFormat::f32),
                             range(2, 8000, 96000, SampleFormat::f32)};
  FakeDeviceDesc f32_beats_channels = named_device("d", 48000, 2, SampleFormat::f32);
  // Only the six-channel range is f32. It wins although two other ranges have the default's
  // channel count, so format ranks before channels.
  f32_beats_channels.ranges = {range(2, 8000, 96000, SampleFormat::i16),
                               range(6, 8000, 96000, SampleFormat::f32),
                               range(2, 8000, 96000, SampleFormat::i32)};
  FakeDeviceDesc no_candidate = named_device("e", 48000, 2, SampleFormat::f32);
  // 44100 lies above the first range's limit of 32000, and the second range has zero channels. The
  // default configuration is used, so the stream runs at 48000 and not at the wanted rate.
  no_candidate.ranges = {range(2, 8000, 32000, SampleFormat::f32), range(0, 8000, 96000, SampleFormat::f32)};
  FakeDeviceDesc listing_fails = named_device("f", 48000, 2, SampleFormat::i32);
  listing_fails.ranges_error = "not an output device";
  const Case cases[] = {
      {"default rate equals the source rate", same, 44100, {2, 44100, SampleFormat::i16}},
      {"an f32 range beats an earlier i16 one", prefers_f32, 44100, {2, 44100, SampleFormat::f32}},
      {"two f32 ranges: the default's channel count", prefers_channels, 22050, {2, 22050, SampleFormat::f32}},
      {"f32 beats the channel count", f32_beats_channels, 44100, {6, 44100, SampleFormat::f32}},
      {"no range holds the rate (or has no channels)", no_candidate, 44100, {2, 48000, SampleFormat::f32}},
      {"listing fails", listing_fails, 44100, {2, 48000, SampleFormat::i32}},
  };
  for (const Case& c : cases) {
    FakeHost host;
    host.add(c.spec);
    host.set_default(0);
    auto device = open_output_device(host, DeviceSelector(PlayerConfig::DefaultDevice{}));
    ASSERT_TRUE(device.has_value()) << c.what;
    EXPECT_EQ(choose_output_config(*device, device->default_config, c.wanted), c.want) << c.what;
  }
}

TEST(DeviceSampleConversion, Table) {
  EXPECT_EQ(to_i16_sample(1.0f), 32767);
  EXPECT_EQ(to_i16_sample(-1.0f), -32768);
  EXPECT_EQ(to_i16_sample(0.5f), 16384);
  EXPECT_EQ(to_i16_sample(-0.99999f), -32767);  // truncated toward zero
  EXPECT_EQ(to_i16_sample(2.0f), 32767);
  EXPECT_EQ(to_u16_sample(0.0f), 32768);
  EXPECT_EQ(to_u16_sample(1.0f), 65535);
  EXPECT_EQ(to_u16_sample(-1.0f), 0);
  EXPECT_EQ(to_i32_sample(1.0f), std::numeric_limits<std::int32_t>::max());
  EXPECT_EQ(to_i32_sample(-1.0f), std::numeric_limits<std::int32_t>::min());
  EXPECT_EQ(to_i32_sample(0.5f), 1 << 30);
  // A plain cast of NaN or of an out-of-range float to an integer is undefined in C++, so the
  // result for such input is pinned here.
  EXPECT_EQ(to_i32_sample(std::nanf("")), 0);
  EXPECT_EQ(to_i32_sample(-3.0f), std::numeric_limits<std::int32_t>::min());
}

TEST(OutputStream, UnsupportedFormatsAreRefusedByName) {
  for (const SampleFormat format : {SampleFormat::u8, SampleFormat::i8, SampleFormat::i24, SampleFormat::u32,
                                    SampleFormat::i64, SampleFormat::u64}) {
    FakeHost host;
    host.add(named_device("dev", 48000, 2, format));
    host.set_default(0);
    auto device = open_output_device(host, DeviceSelector(PlayerConfig::DefaultDevice{}));
    ASSERT_TRUE(device.has_value());
    // A new rig for each format, because opening the stream takes the cursor away even when it is
    // refused.
    Rig rig;
    auto stream = open_output_stream(*device, StreamConfig{2, 48000, format}, std::move(rig.cursor),
                                     rig.shared, base::system_monotonic_clock());
    ASSERT_FALSE(stream.has_value());
    EXPECT_EQ(stream.error().text(),
              "audio output: unsupported sample format " + std::string(sample_format_name(format)));
  }
}

TEST(OutputStream, EveryFormatWritesTheConvertedSamples) {
  struct Case {
    SampleFormat format;
    std::size_t width;
  };
  for (const Case c : {Case{SampleFormat::f32, 4}, Case{SampleFormat::f64, 8}, Case{SampleFormat::i16, 2},
                       Case{SampleFormat::u16, 2}, Case{SampleFormat::i32, 4}}) {
    FakeHost host;
    FakeDeviceDesc spec = named_device("dev", 48000, 1, c.format);
    spec.buffer_frames = 4;
    host.add(spec);
    host.set_default(0);
    auto device = open_output_device(host, DeviceSelector(PlayerConfig::DefaultDevice{}));
    ASSERT_TRUE(device.has_value());
    // One channel and a buffer of four frames: the four samples written below fill exactly one
    // device buffer.
    Rig rig(1);
    rig.write_marker(1);
    rig.write({0.5f, -1.0f, 1.0f, 0.0f});
    rig.change(1, 0, true);
    auto stream = open_output_stream(*device, StreamConfig{1, 48000, c.format}, std::move(rig.cursor),
                                     rig.shared, base::system_monotonic_clock());
    ASSERT_TRUE(stream.has_value());
    // The fake's tick() does nothing and returns false until play() has been called.
    ASSERT_TRUE((*stream)->play().has_value());
    ASSERT_TRUE(host.stream()->tick());
    const std::vector<unsigned char> bytes = host.stream()->last_buffer();
    // Reads sample `i` as the type of the second argument, whose value is overwritten. The memcpy
    // avoids reading a byte buffer through a pointer of another type.
    const auto at = [&](std::size_t i, auto sample) {
      std::memcpy(&sample, bytes.data() + i * c.width, c.width);
      return sample;
    };
    const std::string name(sample_format_name(c.format));
    switch (c.format) {
      case SampleFormat::f32:
        EXPECT_EQ(at(0, 0.0f), 0.5f) << name;
        EXPECT_EQ(at(1, 0.0f), -1.0f) << name;
        break;
      case SampleFormat::f64:
        EXPECT_EQ(at(1, 0.0), -1.0) << name;
        break;
      case SampleFormat::i16:
        EXPECT_EQ(at(2, std::int16_t{}), 32767) << name;
        break;
      case SampleFormat::u16:
        // Sample 3 is 0.0, which in an unsigned format is the midpoint 32768 and not zero.
        EXPECT_EQ(at(3, std::uint16_t{}), 32768) << name;
        break;
      default:
        EXPECT_EQ(at(0, std::int32_t{}), 1 << 30) << name;
        break;
    }
    // The error callback stores the host's text unprefixed.
    host.stream()->fail("device unplugged");
    EXPECT_EQ(rig.shared->last_error_text(), "device unplugged");
  }
}

TEST(OutputCallback, PlaybackInstantNeverGoesBackAndLatencyIsNeverNegative) {
  Rig rig(1);
  rig.change(1, 0, false);
  OutputCallback callback(std::move(rig.cursor), SampleFormat::f32, base::system_monotonic_clock());
  std::vector<float> device(16);
  // 1.03 s minus 1.00 s is 30 ms. This and the later latencies differ by more than 5 ms from the
  // value before, so smoothing takes them over at once and the raw result is visible.
  callback(device.data(), device.size(), OutputTimes{1'000'000'000, 1'030'000'000});
  EXPECT_EQ(rig.shared->smoothed_latency_us.load(), 30000);
  // An earlier playback instant is replaced by the previous one: 1.03 s against a callback at
  // 1.01 s gives 20 ms.
  callback(device.data(), device.size(), OutputTimes{1'010'000'000, 1'000'000'000});
  EXPECT_EQ(callback.last_playback_ns(), 1'030'000'000u);
  EXPECT_EQ(rig.shared->smoothed_latency_us.load(), 20000);
  // A playback instant before the callback instant: raw latency 0.
  callback(device.data(), device.size(), OutputTimes{2'000'000'000, 1'500'000'000});
  EXPECT_EQ(rig.shared->smoothed_latency_us.load(), 0);
  EXPECT_EQ(callback.scratch_size(), 16384u);
  // The scratch buffer starts at 16384 samples, grows when a device buffer is larger, and keeps
  // the grown size when small buffers follow.
  std::vector<float> big(20000);
  callback(big.data(), big.size(), OutputTimes{3'000'000'000, 3'000'000'000});
  EXPECT_EQ(callback.scratch_size(), 20000u);
  callback(device.data(), device.size(), OutputTimes{4'000'000'000, 4'000'000'000});
  EXPECT_EQ(callback.scratch_size(), 20000u);
}

TEST(SmoothLatency, FollowsSmallStepsAndJumpsOnLargeOnes) {
  std::int64_t s = 0;
  s = smooth_latency(s, 20000);
  EXPECT_EQ(s, 20000);
  // A step of at most 5 ms moves the value by an eighth of the difference: 400 / 8 = 50.
  s = smooth_latency(s, 20400);
  EXPECT_EQ(s, 20050);
  // The difference of 9950 is above 5000, so the new value replaces the old one.
  s = smooth_latency(s, 30000);
  EXPECT_EQ(s, 30000);
  EXPECT_EQ(smooth_latency(20000, 19993), 20000);  // -7 / 8 truncates toward zero, not down
  EXPECT_EQ(smooth_latency(20000, 25000), 20625);  // 5 ms exactly still smooths
}

TEST(PullOutputSamples, PlaysTheAwaitedGenerationAndAppliesTheGain) {
  Rig rig(2);
  rig.shared->gain = 0.5f;
  rig.write_marker(0);
  // These samples are dropped in the flush towards marker 1 and take up no room in the output
  // buffer.
  rig.write({9, 9, 9, 9});  // an older generation's samples
  rig.write_marker(1);
  rig.write({0.2f, 0.4f, 0.6f, 0.8f});
  rig.change(1, 1'000'000, true);
  const std::vector<float> out = rig.pull(2);
  // Halving a float changes only its exponent, so exact comparison works here.
  EXPECT_EQ(out, (std::vector<float>{0.1f, 0.2f, 0.3f, 0.4f}));
  EXPECT_EQ(rig.cursor.frames_played, 2u);
  const PlayedPosition p = rig.played();
  EXPECT_EQ(p.base_us, 1'000'000);
  // `frames_before` leaves out the frames of the buffer being filled; those two are in
  // `frames_in_buffer`.
  EXPECT_EQ(p.frames_before, 0);
  EXPECT_EQ(p.frames_in_buffer, 2);
  EXPECT_TRUE(p.running);
  EXPECT_EQ(rig.shared->underruns.load(), 0u);
}

TEST(PullOutputSamples, MissingMarkerStallsWithoutCounting) {
  Rig rig(2);
  rig.change(3, 0, true);
  for (int i = 0; i < 3; ++i) {
    const std::vector<float> out = rig.pull(480);
    EXPECT_EQ(out, std::vector<float>(960, 0.0f));
  }
  // Waiting for a marker is a stall and not an underrun: all 3 * 480 frames are silent and the
  // played count stays at zero.
  EXPECT_EQ(rig.shared->stalled_frames.load(), 3u * 480);
  EXPECT_EQ(rig.shared->underruns.load(), 0u);
  EXPECT_EQ(rig.cursor.frames_played, 0u);
}

TEST(PullOutputSamples, LeadInSilenceCountsEvenBeforeTheMarker) {
  Rig rig(1);
  rig.change(1, -500, true, 3);
  std::vector<float> out = rig.pull(5);
  // Of the five silent frames, three are lead-in and move the clock; the other two are stalled
  // because no marker of generation 1 is in the ring.
  EXPECT_EQ(out, std::vector<float>(5, 0.0f));
  EXPECT_EQ(rig.cursor.frames_played, 3u);  // the lead-in; the rest waited for the marker
  EXPECT_EQ(rig.shared->stalled_frames.load(), 2u);
}

TEST(PullOutputSamples, StaleSamplesAreDiscardedWhilePaused) {
  Rig rig(1);
  rig.write_marker(1);
  rig.write({1, 2, 3});
  rig.write_marker(2);
  rig.write({4, 5});
  rig.change(2, 7000, false);
  EXPECT_EQ(rig.pull(4), std::vector<float>(4, 0.0f));
  EXPECT_EQ(rig.cursor.frames_played, 0u);
  EXPECT_FALSE(rig.cursor.flushing);
  // The flush reads marker 1, three samples and marker 2, seven floats in all, and leaves the two
  // samples of generation 2 for when playing resumes.
  EXPECT_EQ(rig.ends.first.ring().held(), 2u);  // paused: only the flush read the ring
  EXPECT_EQ(rig.pull(4), std::vector<float>(4, 0.0f));
  EXPECT_EQ(rig.ends.first.ring().held(), 2u);
  EXPECT_EQ(rig.played().base_us, 7000);
  EXPECT_FALSE(rig.played().running);
}

TEST(PullOutputSamples, AnotherGenerationsMarkerWhilePlayingFlushesAgain) {
  Rig rig(1);
  rig.write_marker(1);
  rig.write({1, 2});
  rig.write_marker(5);  // not awaited: what follows is dropped
  rig.write({3, 4});
  rig.change(1, 0, true);
  // The first two samples play before marker 5 turns up. The rest of the same buffer is silence,
  // and 3 and 4 are never heard.
  EXPECT_EQ(rig.pull(4), (std::vector<float>{1, 2, 0, 0}));
  EXPECT_TRUE(rig.cursor.flushing);
  EXPECT_EQ(rig.shared->stalled_frames.load(), 2u);
}

TEST(PullOutputSamples, UnderrunHoldsTheClockAndEndOfAudioRunsIt) {
  Rig rig(2);
  rig.write_marker(1);
  rig.write({0.1f, 0.1f});
  rig.change(1, 0, true);
  std::vector<float> out = rig.pull(3);
  EXPECT_EQ(out, (std::vector<float>{0.1f, 0.1f, 0, 0, 0, 0}));
  // Underruns count once per pull, stalled frames once per frame: one of the three stereo frames
  // had data, so two stalled.
  EXPECT_EQ(rig.shared->underruns.load(), 1u);
  EXPECT_EQ(rig.shared->stalled_frames.load(), 2u);
  EXPECT_EQ(rig.cursor.frames_played, 1u);
  rig.pull(3);
  EXPECT_EQ(rig.shared->underruns.load(), 2u);
  EXPECT_EQ(rig.shared->stalled_frames.load(), 5u);
  EXPECT_EQ(rig.cursor.frames_played, 1u);

  // The decoder reports the end of this generation: silence now counts as played.
  rig.shared->end_of_audio_generation = 1;
  rig.pull(3);
  rig.pull(3);
  // One real frame plus two silent buffers of three frames each gives 7.
  EXPECT_EQ(rig.cursor.frames_played, 7u);
  EXPECT_EQ(rig.shared->underruns.load(), 2u);
  EXPECT_TRUE(rig.shared->ended.load());
  EXPECT_EQ(rig.shared->ended_generation.load(), 1u);
  // Clears the flag as a consumer would, to show that a further pull for the same generation does
  // not raise it again.
  rig.shared->ended = false;
  rig.pull(3);
  EXPECT_FALSE(rig.shared->ended.load());  // reported once per generation
}

// The lead-in is the time to the anchor minus the output latency: 1,000,000 - 20,000 = 980,000 us,
// which is 47040 frames at 48 kHz. The base moves back by the same amount, so position p falls on
// the anchor. When the result would be negative, there is no silence and playing starts at p.
TEST(PullOutputSamples, AnchoredTakeOverComputesTheLeadIn) {
  struct Case {
    const char* what;
    std::int64_t anchor_ahead_us;
    std::uint64_t silence;
    std::int64_t base;
  };
  const std::int64_t p = 5'000'000;
  const Case cases[] = {
      {"one second ahead", 1'000'000, 47040, p - 980000},
      {"closer than the latency", 15000, 0, p},
      {"in the past", -40000, 0, p},
  };
  for (const Case& c : cases) {
    Rig rig(1);
    rig.change(1, 0, true, 0, std::pair{rig.now + std::chrono::microseconds(c.anchor_ahead_us), p});
    // A pull of zero frames takes the change over without using up the lead-in, so the full
    // silence count can be read.
    rig.pull(0);
    EXPECT_EQ(rig.cursor.silence_frames, c.silence) << c.what;
    EXPECT_EQ(rig.cursor.base_us, c.base) << c.what;
  }
}

TEST(PullOutputSamples, TakeOverWaitsWhileTheTransportLockIsHeld) {
  Rig rig(1);
  rig.change(1, 123, true);
  {
    std::lock_guard held(rig.shared->pending_mutex);
    // The pull runs on another thread because try-locking a std::mutex the same thread already
    // holds is undefined. The join also proves that the pull does not wait for the lock; if it
    // did, the test would hang.
    std::thread([&] { rig.pull(4); }).join();
  }
  EXPECT_EQ(rig.cursor.generation, 0u);
  // The change is still pending after the failed attempt, so the next pull takes it over.
  rig.pull(4);
  EXPECT_EQ(rig.cursor.generation, 1u);
  EXPECT_EQ(rig.cursor.base_us, 123);
}

// Capacity counts samples, not frames: 48000 * 2 * 0.5 s = 48000. The second case would come to
// 160 and is raised to the minimum of 4096.
TEST(RingCapacity, Table) {
  EXPECT_EQ(ring_capacity(48000, 2, 500), 48000u);
  EXPECT_EQ(ring_capacity(8000, 1, 20), 4096u);
  EXPECT_EQ(ring_capacity(192000, 6, 500), 576000u);
}

TEST(SampleRing, WrapsAndReportsFullAndEmpty) {
  auto [writer, reader] = make_sample_ring(5);
  std::vector<float> in = {1, 2, 3, 4, 5, 6};
  // All five slots are usable, and a write takes what fits and returns the count. After three pops
  // below, three of the four new values fit and 10 is left out.
  EXPECT_EQ(writer.write(in), 5u);
  EXPECT_EQ(writer.write(in), 0u);
  for (float want : {1.0f, 2.0f, 3.0f}) EXPECT_EQ(reader.pop(), want);
  EXPECT_EQ(writer.write(std::vector<float>{7, 8, 9, 10}), 3u);
  std::vector<float> got;
  while (auto s = reader.pop()) got.push_back(*s);
  EXPECT_EQ(got, (std::vector<float>{4, 5, 7, 8, 9}));
  // Many rounds over the doubled position range.
  for (int round = 0; round < 50; ++round) {
    // Three floats per round in five slots shift the starting slot every round, so blocks cross
    // the wrap at different places.
    ASSERT_EQ(writer.write(std::vector<float>{static_cast<float>(round), 0.5f, 0.25f}), 3u);
    ASSERT_EQ(reader.ring().held(), 3u);
    EXPECT_EQ(reader.pop(), static_cast<float>(round));
    EXPECT_EQ(reader.pop(), 0.5f);
    EXPECT_EQ(reader.pop(), 0.25f);
    EXPECT_EQ(reader.pop(), std::nullopt);
  }
}

TEST(SampleRing, OneWriterOneReaderAcrossThreadsLoseNothing) {
  auto [writer, reader] = make_sample_ring(1000);
  // Static storage lets the lambda use the constant without capturing it, even where std::min
  // binds a reference to it. Integers of this size are exact as floats.
  static constexpr int kCount = 200000;
  // The init-capture makes an ordinary reference, since some compilers refuse to capture a
  // structured binding directly.
  std::thread producer([&w = writer] {
    int next = 0;
    std::vector<float> chunk;
    while (next < kCount) {
      chunk.clear();
      for (int i = next; i < std::min(kCount, next + 333); ++i) chunk.push_back(static_cast<float>(i));
      // Moves on only by what the ring accepted, so the part of a chunk that did not fit is sent
      // again in the next round.
      next += static_cast<int>(w.write(chunk));
    }
  });
  int expected = 0;
  while (expected < kCount) {
    if (auto s = reader.pop()) {
      ASSERT_EQ(*s, static_cast<float>(expected));
      ++expected;
    }
  }
  producer.join();
}

TEST(EmulatedOutput, PeriodAndCatchUp) {
  EXPECT_EQ(emulated_period(480, 48000), std::chrono::milliseconds(10));
  // Buffers below 16 frames are timed as 16, and a rate of zero is treated as 1 Hz, which makes 16
  // frames last 16 seconds.
  EXPECT_EQ(emulated_period(8, 48000), emulated_period(16, 48000));
  EXPECT_EQ(emulated_period(16, 0), std::chrono::seconds(16));

  Rig rig(2);
  rig.change(1, 0, true);
  // 960 floats are 480 stereo frames, which is the 10 ms period at 48 kHz.
  std::vector<float> block(960);
  base::MonoInstant tick = rig.now;
  // The thread wakes 35 ms after the tick it waited for: that tick and the three after it.
  EXPECT_EQ(emulate_due_buffers(rig.cursor, block, tick, rig.now + std::chrono::milliseconds(35),
                                std::chrono::milliseconds(10), 20000),
            4u);
  // Buffers fall due at 0, 10, 20 and 30 ms, and the next tick is 40 ms. Each buffer gets its own
  // due time as callback instant, so the last one reports 30 ms and not the wake-up at 35 ms.
  EXPECT_EQ(tick, rig.now + std::chrono::milliseconds(40));
  EXPECT_EQ(rig.played().callback_instant, rig.now + std::chrono::milliseconds(30));
  EXPECT_EQ(rig.played().latency_us, 20000);
}

}  // namespace
}  // namespace audio
