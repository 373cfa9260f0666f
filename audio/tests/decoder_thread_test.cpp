// The decoder thread on its own: what it writes into the ring for transport changes, loop regions
// and the end of the audio. The source is an 8 kHz mono ramp played at 8 kHz mono, so every
// sample tells which source frame it came from.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <thread>

#include "audio/player_thread.hpp"
#include "audio/tests/audio_fixtures.hpp"
#include "base/testing/eventually.hpp"

namespace audio {
namespace {

std::vector<std::uint8_t> make_wav(const std::string& expression, double seconds, const std::string& codec) {
  net::testing::TempDir dir;
  const std::string path = (dir / "x.wav").string();
  const std::string command = "ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i \"aevalsrc='" +
                              expression + "':s=8000:d=" + std::to_string(seconds) + "\" -c:a " + codec +
                              " '" + path + "'";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  return testing::read_bytes(path);
}

// What comes out of the ring: a marker with its generation, or a sample.
struct Item {
  bool marker = false;
  std::uint32_t generation = 0;
  float sample = 0.0f;
};

class DecoderThread : public ::testing::Test {
 protected:
  void start(std::vector<std::uint8_t> bytes) {
    auto probe = probe_audio_stream(std::move(bytes), std::string("wav"));
    ASSERT_TRUE(probe.has_value()) << probe.error().text();
    auto [writer, ring_reader] = make_sample_ring(4096);
    reader.emplace(std::move(ring_reader));
    auto [tx, rx] = runtime::unbounded_queue<PlayerMsg>();
    sender.emplace(std::move(tx));
    thread = std::thread(decoder_thread_main, std::move(*probe), std::move(writer), shared, std::move(rx),
                         8000, 1);
  }
  void TearDown() override {
    shared->stop = true;
    if (thread.joinable()) thread.join();
  }

  // The next item, waiting for the thread (hang guard 10 s).
  Item next() {
    std::optional<float> s;
    if (!base::testing::eventually([&] { return (s = reader->pop()).has_value(); },
                                   std::chrono::seconds(10))) {
      ADD_FAILURE() << "the decoder wrote nothing";
      return Item{true, 0xFFFFFFFF, 0};
    }
    if (std::bit_cast<std::uint32_t>(*s) == kGenerationMarker) {
      std::optional<float> g;
      while (!(g = reader->pop())) std::this_thread::yield();
      return Item{true, std::bit_cast<std::uint32_t>(*g), 0.0f};
    }
    return Item{false, 0, *s};
  }
  // The source frame a ramp sample came from.
  static long frame_of(const Item& item) { return std::lround(item.sample * 16000.0f); }
  // Skips to the marker of `generation` (what the output's flush does).
  void skip_to(std::uint32_t generation) {
    for (int i = 0; i < 100000; ++i) {
      const Item item = next();
      if (item.marker && item.generation == generation) return;
    }
    ADD_FAILURE() << "no marker of generation " << generation;
  }
  void change(std::uint64_t generation, std::int64_t position_us) {
    shared->current_generation = generation;
    sender->push(TransportChange{generation, position_us});
  }

  std::shared_ptr<PlayerShared> shared = std::make_shared<PlayerShared>();
  std::optional<RingReader> reader;
  std::optional<runtime::QueueSender<PlayerMsg>> sender;
  std::thread thread;
};

TEST_F(DecoderThread, GenerationsSeeksLoopsAndTheEnd) {
  start(make_wav("0.5*t", 1.5, "pcm_s16le"));
  // Generation 0 starts at once from the beginning.
  Item first = next();
  ASSERT_TRUE(first.marker);
  EXPECT_EQ(first.generation, 0u);
  for (long want = 0; want < 100; ++want) EXPECT_EQ(frame_of(next()), want);

  change(1, 500'000);
  skip_to(1);
  for (long want = 4000; want < 4100; ++want) ASSERT_EQ(frame_of(next()), want);

  // A loop of 0.5..0.6 s and a position beyond it: the thread starts inside the loop, wrapped,
  // and restarts at its end frame exactly, without a marker.
  sender->push(SetLoop{500'000, 600'000});
  change(2, 750'000);
  skip_to(2);
  for (int round = 0; round < 3; ++round) {
    for (long want = (round == 0 ? 4400 : 4000); want < 4800; ++want) {
      const Item item = next();
      ASSERT_FALSE(item.marker);
      ASSERT_EQ(frame_of(item), want) << round;
    }
  }

  // Without the loop the audio runs to its end, which is reported for that generation.
  sender->push(ClearLoop{});
  change(3, 1'400'000);
  skip_to(3);
  for (long want = 11200; want < 12000; ++want) ASSERT_EQ(frame_of(next()), want);
  (void)base::testing::eventually([&] { return shared->end_of_audio_generation.load() == 3; },
                                  std::chrono::seconds(10));
  EXPECT_EQ(shared->end_of_audio_generation.load(), 3u);
  EXPECT_EQ(shared->last_error_text(), std::nullopt);
}

TEST_F(DecoderThread, ALoopShorterThanABlock) {
  start(make_wav("0.5*t", 1.0, "pcm_s16le"));
  sender->push(SetLoop{100'000, 100'500});  // four frames
  change(1, 100'000);
  skip_to(1);
  for (int round = 0; round < 50; ++round) {
    for (long want = 800; want < 804; ++want) ASSERT_EQ(frame_of(next()), want) << round;
  }
}

TEST_F(DecoderThread, NonFiniteSamplesNeverReachTheRing) {
  start(make_wav("if(between(n,100,110),0/0,if(between(n,200,210),1/0,if(between(n,300,310),-1/0,0.1)))", 0.1,
                 "pcm_f32le"));
  ASSERT_TRUE(next().marker);
  for (int i = 0; i < 800; ++i) {
    const Item item = next();
    ASSERT_FALSE(item.marker);
    ASSERT_TRUE(std::isfinite(item.sample)) << i;
    if ((i >= 100 && i <= 110) || (i >= 200 && i <= 210) || (i >= 300 && i <= 310)) {
      EXPECT_EQ(item.sample, 0.0f) << i;
    } else {
      EXPECT_EQ(item.sample, 0.1f) << i;
    }
  }
}

TEST_F(DecoderThread, EndsWhenThePlayerIsGone) {
  start(make_wav("0.5*t", 0.5, "pcm_s16le"));
  sender.reset();  // the player object was dropped without a stop flag
  thread.join();
}

}  // namespace
}  // namespace audio
