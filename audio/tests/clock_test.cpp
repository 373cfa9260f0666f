// The audio clock without any thread: a real player around a PlayerShared whose output the test
// pulls itself, on a fake monotonic clock.
#include <gtest/gtest.h>

#include <bit>

#include "audio/output.hpp"
#include "audio/player.hpp"
#include "audio/player_thread.hpp"
#include "base/clock.hpp"

namespace audio {
namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;

// Plays both sides of the ring on one thread: feed() writes what the decoder would, buffer() pulls
// what the device would, and the test reads the player's clock in between. Time moves only when a
// test moves it, so most readings can be compared exactly. Members are destroyed in reverse order,
// so the clock and the shared state outlive the player and the cursor built on them.
struct ClockRig {
  // 65536 slots take the largest feed here, 60000 samples and the two of the marker, even before
  // anything is pulled.
  ClockRig() : ends(make_sample_ring(1 << 16)) {
    auto [sender, rx] = runtime::unbounded_queue<PlayerMsg>();
    receiver.emplace(std::move(rx));
    auto real = std::make_unique<AudioPlayer::Real>(shared, std::move(sender), clock);
    player = std::make_shared<AudioPlayer>(std::move(real));
    // The reader moves into the cursor, so ends.second must not be used after this; ends.first
    // stays as the decoder's end.
    cursor.emplace(std::move(ends.second), shared, 1);
    // With one channel a sample is a frame, so feed() and buffer() can size their vectors in
    // frames.
    shared->output_channels = 1;
  }

  // The decoder's part: the marker of the current generation and `frames` samples.
  void feed(std::size_t frames) {
    // The two values travel as raw bits inside floats; a numeric conversion would change them. The
    // generation is read at the time of the call, so feed() has to come after the start or seek
    // whose sound it delivers.
    const float marker[] = {
        std::bit_cast<float>(kGenerationMarker),
        std::bit_cast<float>(static_cast<std::uint32_t>(shared->current_generation.load()))};
    // write() returns a smaller count when the ring is full, so the exact counts show that
    // everything went in. A failed ASSERT leaves feed() only; the calling test runs on.
    ASSERT_EQ(ends.first.write(marker), 2u);
    ASSERT_EQ(ends.first.write(std::vector<float>(frames, 0.25f)), frames);
  }
  // One device buffer handed over now, then the clock moves on by its length.
  void buffer(std::size_t frames, std::int64_t latency_us = 20000) {
    std::vector<float> out(frames);
    // The buffer is stamped before the clock moves, so on return the clock stands at the buffer's
    // end: 480 frames at 48000 Hz move it by 480 * 1'000'000 / 48000 = 10'000 us. The lower bound
    // of 1 keeps a rate of zero from dividing by zero.
    pull_output_samples(*cursor, out, clock.peek(), latency_us);
    clock.advance_us(static_cast<std::int64_t>(frames) * 1'000'000 /
                     std::max<std::uint32_t>(shared->output_rate, 1));
  }
  // Empties the queue, so a second call returns just what was sent since the first. The receiver
  // must still be there.
  std::vector<PlayerMsg> messages() {
    std::vector<PlayerMsg> out;
    while (auto m = receiver->try_pop()) out.push_back(*m);
    return out;
  }
  PendingTransport pending() {
    // The copy is made while the lock is held; the caller then reads it without one.
    std::lock_guard lock(shared->pending_mutex);
    return shared->pending;
  }

  base::FakeMonotonicClock clock{10'000'000'000};
  std::shared_ptr<PlayerShared> shared = std::make_shared<PlayerShared>();
  std::pair<RingWriter, RingReader> ends;
  // Optional so that a test can destroy the receiving end on its own while the player keeps
  // sending.
  std::optional<runtime::QueueReceiver<PlayerMsg>> receiver;
  std::shared_ptr<AudioPlayer> player;
  std::optional<OutputCursor> cursor;
};

TEST(AudioClock, BeforeAnyTransportOperation) {
  ClockRig rig;
  EXPECT_EQ(rig.player->now_us(), 0);
  EXPECT_FALSE(rig.player->is_running());
  EXPECT_TRUE(rig.player->drives_audio());
  rig.clock.advance_us(5'000'000);
  EXPECT_EQ(rig.player->now_us(), 0);
  // The anchor's instant follows the clock even at rest: it is the present one, not that of
  // construction.
  EXPECT_EQ(rig.player->anchor(), (proto::ClockAnchor{rig.clock.peek(), 0}));
}

TEST(AudioClock, StartWithALeadIn) {
  ClockRig rig;
  rig.shared->smoothed_latency_us = 20000;
  const std::int64_t p = 7'000'000;
  const base::MonoInstant at = rig.clock.peek() + std::chrono::seconds(1);
  rig.player->start(p, at);
  const PendingTransport pending = rig.pending();
  // A sample handed over now is heard 20 ms later, so the silence is the 1'000'000 us of lead less
  // 20'000: 980'000 us, or 47040 frames at 48000 Hz. The pending position lies that much before p,
  // while the clock, which tells what is heard now, reads the full second before it.
  EXPECT_EQ(pending.lead_frames, 47040);
  EXPECT_EQ(pending.position_us, p - 980000);
  EXPECT_EQ(pending.generation, 1u);
  ASSERT_TRUE(pending.anchor.has_value());
  EXPECT_EQ(pending.anchor->second, p);
  EXPECT_EQ(rig.player->now_us(), p - 1'000'000);
  EXPECT_TRUE(rig.player->is_running());

  // The output takes the change and plays the lead-in; the decoder delivers meanwhile.
  rig.feed(60000);
  std::int64_t last = rig.player->now_us();
  // Each buffer lasts 10 ms, so 100 of them reach `at`. The lead-in fills the first 98 (47040 /
  // 480) and the last two carry sound that is still within the latency. Hence the clock stays
  // below p until `at`, and one buffer of tolerance is enough after it.
  while (rig.clock.peek() < at) {
    rig.buffer(480);
    const std::int64_t now = rig.player->now_us();
    EXPECT_GE(now, last);
    if (rig.clock.peek() < at) {
      EXPECT_LT(now, p);
    }
    last = now;
  }
  EXPECT_NEAR(static_cast<double>(rig.player->now_us()), static_cast<double>(p), 10000.0);

  const auto msgs = rig.messages();
  ASSERT_EQ(msgs.size(), 1u);
  const auto* change = std::get_if<TransportChange>(&msgs[0]);
  ASSERT_NE(change, nullptr);
  EXPECT_EQ(change->generation, 1u);
  EXPECT_EQ(change->position_us, p);  // the decoder seeks to the target, not the lead-in start
}

TEST(AudioClock, StartInThePastOrCloserThanTheLatency) {
  // None of these leads exceeds the 20 ms latency, so the lead-in is 0 frames and not a negative
  // count. The clock still honours the requested instant: 100 ms later it reads 2'400'000 for
  // -300'000 and 2'085'000 for 15'000. No buffer is pulled, so this is the reading before the
  // output takes the change.
  for (const std::int64_t ahead_us : {-300'000, 0, 15'000}) {
    ClockRig rig;
    rig.shared->smoothed_latency_us = 20000;
    const base::MonoInstant at = rig.clock.peek() + microseconds(ahead_us);
    rig.player->start(2'000'000, at);
    EXPECT_EQ(rig.pending().lead_frames, 0) << ahead_us;
    EXPECT_EQ(rig.pending().position_us, 2'000'000) << ahead_us;
    rig.clock.advance_us(100'000);
    EXPECT_EQ(rig.player->now_us(), 2'000'000 + 100'000 - ahead_us) << ahead_us;
  }
}

TEST(AudioClock, PauseSeekAndStop) {
  ClockRig rig;
  rig.player->start(1'000'000, rig.clock.peek());
  rig.feed(48000);
  for (int i = 0; i < 20; ++i) rig.buffer(480);
  const std::int64_t before = rig.player->now_us();
  EXPECT_GT(before, 1'000'000);
  rig.player->pause();
  EXPECT_FALSE(rig.player->is_running());
  // Equality is exact because the fake clock has not moved since `before` was read.
  EXPECT_EQ(rig.player->now_us(), before);
  rig.clock.advance_us(50'000);
  EXPECT_EQ(rig.player->now_us(), before);
  for (int i = 0; i < 5; ++i) rig.buffer(480);  // taken over by the output, still frozen
  EXPECT_EQ(rig.player->now_us(), before);
  EXPECT_FALSE(rig.player->is_running());

  // A seek while paused moves the position without starting the clock, both before and after the
  // output takes it.
  rig.player->seek(4'000'000);
  EXPECT_EQ(rig.player->now_us(), 4'000'000);
  EXPECT_FALSE(rig.player->is_running());
  rig.buffer(480);
  EXPECT_EQ(rig.player->now_us(), 4'000'000);

  rig.player->stop();
  EXPECT_EQ(rig.player->now_us(), 0);
  rig.buffer(480);
  EXPECT_EQ(rig.player->now_us(), 0);
  EXPECT_FALSE(rig.player->is_running());
  EXPECT_EQ(rig.messages().size(), 4u);  // one transport change each
}

TEST(AudioClock, SeekWhileRunningFollowsWallTimeUntilTheOutputTakesIt) {
  ClockRig rig;
  rig.player->start(0, rig.clock.peek());
  rig.feed(48000);
  for (int i = 0; i < 10; ++i) rig.buffer(480);
  // The next readings subtract this latency, so it has to be exactly 20000 first; ten equal
  // measurements leave it there.
  EXPECT_EQ(rig.shared->smoothed_latency_us.load(), 20000);
  rig.player->seek(9'000'000);
  EXPECT_TRUE(rig.player->is_running());
  // The first sample from the target would be heard one latency from now, so the clock starts at
  // 8'980'000 and not at the target.
  EXPECT_EQ(rig.player->now_us(), 9'000'000 - 20000);
  rig.clock.advance_us(3000);
  EXPECT_EQ(rig.player->now_us(), 9'000'000 - 20000 + 3000);
  // Taken over: no marker of the new generation yet, the floor keeps the clock from stepping back.
  std::int64_t last = rig.player->now_us();
  for (int i = 0; i < 5; ++i) {
    rig.buffer(480);
    EXPECT_GE(rig.player->now_us(), last);
    last = rig.player->now_us();
  }
  // No feed() follows the seek, so the ring holds samples of the earlier generation only and the
  // output has nothing current to play.
  EXPECT_GT(rig.shared->stalled_frames.load(), 0u);
}

TEST(AudioClock, TheFloorHoldsWithinAGenerationOnly) {
  ClockRig rig;
  rig.player->start(0, rig.clock.peek());
  rig.feed(48000);
  for (int i = 0; i < 10; ++i) rig.buffer(480, 20000);
  const std::int64_t before = rig.player->now_us();
  rig.buffer(480, 30000);  // the latency jumps by 10 ms: the raw reading would step back
  EXPECT_GE(rig.player->now_us(), before);
  // A transport change resets the floor: a reading may then be smaller.
  rig.player->seek(0);
  // Were the floor kept across the seek, the clock would hold at the reading taken after ten
  // buffers of sound.
  EXPECT_LT(rig.player->now_us(), before);
}

TEST(AudioClock, PlayedRuleCapsTheElapsedTimeUnlessEmulated) {
  ClockRig rig;
  rig.player->start(0, rig.clock.peek());
  rig.feed(4800);
  rig.buffer(480, 0);
  rig.buffer(480, 0);
  // The last buffer was handed over 10 ms ago; a device that stops calling holds the clock.
  rig.clock.advance_us(500'000);
  // The second buffer starts at 10'000 us and lasts 10'000 us. Of the 510'000 us since its
  // handover just its own length counts, which gives 20'000.
  EXPECT_EQ(rig.player->now_us(), 20'000);
  // The same instant read again without the cap: the flag is looked up at each reading, and the
  // full 510'000 us now count.
  rig.shared->emulated_output = true;
  EXPECT_EQ(rig.player->now_us(), 10'000 + 10'000 + 500'000);
}

TEST(AudioClock, ARateOfZeroCountsAsOne) {
  ClockRig rig;
  rig.shared->output_rate = 0;
  rig.shared->smoothed_latency_us = 0;
  rig.player->start(0, rig.clock.peek() + std::chrono::seconds(3));
  // At one frame per second and no latency, three seconds of lead are three frames. The target is
  // 0, so the lead-in starts at a negative position.
  EXPECT_EQ(rig.pending().lead_frames, 3);
  EXPECT_EQ(rig.pending().position_us, -3'000'000);
  rig.feed(10);
  std::vector<float> out(2);
  // Pulled directly, since buffer() would also move the clock by the two seconds this buffer
  // lasts.
  pull_output_samples(*rig.cursor, out, rig.clock.peek(), 0);
  EXPECT_EQ(rig.cursor->silence_frames, 1u);  // 3 frames of lead-in, 2 of them played
  EXPECT_EQ(rig.player->now_us(), -3'000'000);
  rig.clock.advance_us(1'500'000);  // within the buffer's two frames of one second each
  EXPECT_EQ(rig.player->now_us(), -1'500'000);
  rig.clock.advance_us(1'500'000);
  // Three seconds have passed but the buffer holds two, so the clock stops at -3'000'000 +
  // 2'000'000.
  EXPECT_EQ(rig.player->now_us(), -1'000'000);
}

TEST(AudioClock, LoopRegionMessages) {
  ClockRig rig;
  rig.player->player_command(proto::PlayerRange{1000, 5000});
  // An empty range and a reversed one clear the loop just as no range does; a loop needs its start
  // before its end.
  rig.player->player_command(proto::PlayerRange{5000, 5000});
  rig.player->player_command(proto::PlayerRange{6000, 5000});
  rig.player->player_command(std::nullopt);
  const auto msgs = rig.messages();
  ASSERT_EQ(msgs.size(), 4u);
  const auto* set = std::get_if<SetLoop>(&msgs[0]);
  ASSERT_NE(set, nullptr);
  EXPECT_EQ(set->start_us, 1000);
  EXPECT_EQ(set->end_us, 5000);
  for (std::size_t i = 1; i < 4; ++i) EXPECT_TRUE(std::holds_alternative<ClearLoop>(msgs[i])) << i;
  EXPECT_EQ(rig.shared->current_generation.load(), 0u);  // no new generation
}

TEST(AudioClock, SendsToAGoneDecoderAreDropped) {
  ClockRig rig;
  // Destroys the receiving end, as when the decoder thread is gone. The generation and the clock
  // must still move on, so neither may depend on the message arriving. messages() cannot be called
  // from here on.
  rig.receiver.reset();
  rig.player->start(5, rig.clock.peek());
  rig.player->player_command(proto::PlayerRange{0, 1});
  EXPECT_EQ(rig.player->now_us(), 5);
  EXPECT_EQ(rig.shared->current_generation.load(), 1u);
}

TEST(AudioClock, StopFlagAndErrorText) {
  ClockRig rig;
  EXPECT_EQ(player_shared_text(*rig.player), std::nullopt);
  rig.shared->set_last_error("decode: demux: Invalid data found when processing input");
  EXPECT_EQ(player_shared_text(*rig.player), "decode: demux: Invalid data found when processing input");
  auto shared = rig.shared;
  // Drops the rig's player, whose destruction raises the stop flag; the shared state lives on and
  // can still be read.
  rig.player.reset();
  EXPECT_TRUE(shared->stop.load());
}

// A silent player has no PlayerShared, so the shared text has to come back as none without one.
// Its clock is plain elapsed time with no latency taken off: started at 1000, it reads 1250 after
// 250 us.
TEST(SilentPlayer, RunsOnASoftClock) {
  base::FakeMonotonicClock clock;
  auto player = AudioPlayer::silent(90'000'000, clock);
  EXPECT_TRUE(player->is_silent());
  EXPECT_FALSE(player->drives_audio());
  EXPECT_EQ(player->duration_us(), 90'000'000);
  EXPECT_EQ(player->shared(), nullptr);
  EXPECT_EQ(player_shared_text(*player), std::nullopt);
  EXPECT_EQ(player->now_us(), 0);
  player->player_command(proto::PlayerRange{0, 1000});  // no effect
  player->start(1000, clock.peek());
  clock.advance_us(250);
  EXPECT_EQ(player->now_us(), 1250);
  player->pause();
  clock.advance_us(250);
  EXPECT_EQ(player->now_us(), 1250);
  player->seek(40);
  EXPECT_EQ(player->anchor(), (proto::ClockAnchor{clock.peek(), 40}));
  player->stop();
  EXPECT_EQ(player->now_us(), 0);
  EXPECT_FALSE(player->is_running());
}

}  // namespace
}  // namespace audio
