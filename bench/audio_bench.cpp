// Decoding a 5-minute 44.1 kHz stereo MP3 and resampling it to a 48 kHz output, as the decoder
// thread does (decode, convert, remix, resample), beside `ffmpeg -i file -f null -` on the same
// file in the same run. The "realtime" counter is seconds of audio per second of work: the
// multiple of real time. Also the player on the emulated output (no device): how fast its audio
// clock runs against the monotonic clock over windows of real time.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "audio/convert.hpp"
#include "audio/decoder.hpp"
#include "audio/player.hpp"
#include "audio/player_shared.hpp"
#include "base/clock.hpp"
#include "base/file.hpp"

namespace {

constexpr double kSeconds = 300.0;

struct Fixture {
  std::filesystem::path dir;
  std::filesystem::path path;
  std::vector<std::uint8_t> bytes;

  Fixture() {
    std::string pattern = (std::filesystem::temp_directory_path() / "stagehand-audio-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    dir = pattern;
    path = dir / "song.mp3";
    // Two tones and a little noise, so that the encoder has something to work on.
    const std::string command =
        "ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i "
        "'aevalsrc=0.3*sin(2*PI*220*t)+0.1*sin(2*PI*3520*t)+0.02*(random(0)-0.5)|"
        "0.3*sin(2*PI*330*t)+0.1*sin(2*PI*2640*t)+0.02*(random(1)-0.5):s=44100:d=300' "
        "-c:a libmp3lame -b:a 192k '" +
        path.string() + "'";
    if (std::system(command.c_str()) != 0) std::abort();
    auto text = base::read_file(path);
    if (!text) std::abort();
    bytes.assign(text->begin(), text->end());
  }
  ~Fixture() {
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
};

const Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_DecodeAndResampleMp3To48k(benchmark::State& state) {
  const Fixture& f = fixture();
  std::size_t frames_out = 0;
  for (auto _ : state) {
    auto probe = audio::probe_audio_stream(f.bytes, std::string("mp3"));
    if (!probe) {
      state.SkipWithError(probe.error().text().c_str());
      return;
    }
    audio::LinearResampler resampler(2, probe->sample_rate(), 48000);
    std::vector<float> remix;
    std::vector<float> staging;
    remix.reserve(16384);
    staging.reserve(16384);
    frames_out = 0;
    for (;;) {
      auto block = audio::decode_next_block(*probe);
      if (!block) continue;
      if (!*block) break;
      remix.clear();
      audio::remix_channels(**block, static_cast<std::size_t>(probe->channels()), 2, remix);
      for (float& v : remix) {
        if (!std::isfinite(v)) v = 0.0f;
      }
      staging.clear();
      audio::resample_block(resampler, remix, staging);
      frames_out += staging.size() / 2;
      benchmark::DoNotOptimize(staging.data());
    }
  }
  state.counters["realtime"] =
      benchmark::Counter(kSeconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["frames_out"] = static_cast<double>(frames_out);
}
BENCHMARK(BM_DecodeAndResampleMp3To48k)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

// The reference: FFmpeg's own tool decoding the same file to nowhere (single-threaded decode,
// plus its process start).
void BM_FfmpegToNull(benchmark::State& state) {
  const std::string command = "ffmpeg -nostdin -hide_banner -loglevel error -threads 1 -i '" +
                              fixture().path.string() + "' -f null -";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError("ffmpeg failed");
      return;
    }
  }
  state.counters["realtime"] =
      benchmark::Counter(kSeconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FfmpegToNull)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

// The emulated output paces itself on the monotonic clock: over each iteration's two seconds of
// real time (after the 400 ms lead-in) its audio clock should run at the real rate. Counters: the
// audio time per real time ("rate", 1.0 when exact, as the mean over the run; "error_ppm", its
// difference from 1 in parts per million) and the underruns.
void BM_EmulatedOutputClockRate(benchmark::State& state) {
  const std::filesystem::path wav = fixture().dir / "tone.wav";
  const std::string command =
      "ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i "
      "'sine=frequency=220:sample_rate=8000:duration=600' -c:a pcm_s16le '" +
      wav.string() + "'";
  if (std::system(command.c_str()) != 0) {
    state.SkipWithError("ffmpeg failed");
    return;
  }
  auto text = base::read_file(wav);
  if (!text) {
    state.SkipWithError("no tone file");
    return;
  }
  audio::PlayerConfig config;
  config.output_device = audio::PlayerConfig::NoDevice{};
  auto player = audio::open_show_audio(std::vector<std::uint8_t>(text->begin(), text->end()), "wav", config);
  if (!player) {
    state.SkipWithError("the player did not open");
    return;
  }
  const base::MonotonicClock& mono = base::system_monotonic_clock();
  (*player)->start(0, mono.now() + std::chrono::milliseconds(400));
  std::this_thread::sleep_for(std::chrono::milliseconds(600));  // past the lead-in
  double audio_us = 0;
  double real_us = 0;
  for (auto _ : state) {
    const auto first = (*player)->anchor();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const auto second = (*player)->anchor();
    const double real = static_cast<double>(base::elapsed_us(first.instant, second.instant));
    real_us += real;
    audio_us += static_cast<double>(second.position_us - first.position_us);
    state.SetIterationTime(real / 1e6);
  }
  const double rate = real_us > 0 ? audio_us / real_us : 0.0;
  state.counters["rate"] = rate;
  state.counters["error_ppm"] = (rate - 1.0) * 1e6;
  state.counters["underruns"] = static_cast<double>((*player)->shared()->underruns.load());
  // Let the player's threads end before the process does.
  const std::weak_ptr<audio::PlayerShared> weak = (*player)->shared();
  player->reset();
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!weak.expired() && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}
BENCHMARK(BM_EmulatedOutputClockRate)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

}  // namespace
