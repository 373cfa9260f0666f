// Decoding a 5-minute 44.1 kHz stereo MP3 and resampling it to a 48 kHz output, as the decoder
// thread does (decode, convert, remix, resample), beside `ffmpeg -i file -f null -` on the same
// file in the same run. The "realtime" counter is seconds of audio per second of work: the
// multiple of real time.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "audio/convert.hpp"
#include "audio/decoder.hpp"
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

}  // namespace
