// Reading and verifying a 20 MB show bundle (four 144-pixel blobs of 2.5 MB light-painting
// pictures and a 10 MB WAV, deflated), beside `unzip -t` (inflate and check every CRC-32) and
// `sha256sum` of the same file in the same run; the import check as a whole process (a small
// program around read_show_bundle_file) against `unzip -tqq`, with their ratio. Also the two
// CRC-32s over 16 MiB.
#include "base/testing/build_paths.hpp"
#include "bench/reference_command.hpp"
#include "bundle/show_bundle.hpp"
#include "bundle/testing/bundle_builder.hpp"
#include "engine/lf_engine.h"
#include "engine/testing/blob_writer.hpp"

#include <benchmark/benchmark.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// A blob of one picture clip: 144 pixels, `columns` columns of smooth colour with a little noise,
// about as compressible as a photograph painted onto a staff.
Bytes picture_blob(std::uint16_t slot, std::uint16_t columns, std::mt19937& rng) {
  engine::testing::BlobDesc spec;
  spec.pixel_count = 144;
  spec.device_slot = slot;
  engine::testing::PictureDesc pic;
  pic.width = columns;
  pic.height = 144;
  pic.rgb.resize(std::size_t{columns} * 144 * 3);
  for (std::size_t c = 0; c < columns; ++c) {
    for (std::size_t p = 0; p < 144; ++p) {
      std::uint8_t* px = &pic.rgb[(c * 144 + p) * 3];
      px[0] = static_cast<std::uint8_t>((c / 8 + p) + (rng() & 7));
      px[1] = static_cast<std::uint8_t>((c / 16 + 2 * p) + (rng() & 7));
      px[2] = static_cast<std::uint8_t>((255 - p) + (rng() & 7));
    }
  }
  spec.pictures = {pic};
  spec.clips = {engine::testing::solid_clip(0, 600000, 0xFFFFFF)};
  return engine::testing::write_blob(spec);
}

// A WAV file of `size` bytes: 16-bit stereo at 44.1 kHz, two tones and some noise, which deflates
// about as little as recorded music does.
Bytes wav(std::size_t size, std::mt19937& rng) {
  Bytes out = {'R', 'I', 'F', 'F', 0,  0, 0,   0,   'W', 'A',  'V',  'E', 'f', 'm',  't',
               ' ', 16,  0,   0,   0,  1, 0,   2,   0,   0x44, 0xAC, 0,   0,   0x10, 0xB1,
               2,   0,   4,   0,   16, 0, 'd', 'a', 't', 'a',  0,    0,   0,   0};
  const auto put32 = [&](std::size_t at, std::size_t v) {
    for (int i = 0; i < 4; ++i)
      out[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
  };
  put32(4, size - 8);
  put32(40, size - out.size());
  out.reserve(size);
  for (std::size_t n = 0; out.size() + 2 <= size; ++n) {
    const double t = static_cast<double>(n / 2) / 44100.0;
    const double v = 9000 * std::sin(2 * 3.14159265 * 220 * t) + 5000 * std::sin(2 * 3.14159265 * 331 * t) +
                     static_cast<double>(static_cast<int>(rng() % 2001) - 1000);
    const auto sample = static_cast<std::int16_t>(v);
    out.push_back(static_cast<std::uint8_t>(sample & 0xFF));
    out.push_back(static_cast<std::uint8_t>((sample >> 8) & 0xFF));
  }
  out.resize(size);
  return out;
}

struct Fixture {
  Bytes bundle;
  std::string path;

  Fixture() {
    std::mt19937 rng(2024);
    bundle::testing::ShowFixture show;
    for (std::uint16_t slot = 0; slot < 4; ++slot) {
      show.device(
          {.slot = slot, .name = "staff-" + std::to_string(slot), .blob = picture_blob(slot, 5800, rng)});
    }
    show.audio({.member = "audio/0123456789abcdef.wav", .bytes = wav(10'000'000, rng)});
    bundle = show.build();

    char name[] = "/tmp/bundle_bench_XXXXXX";
    const int fd = mkstemp(name);
    if (fd < 0) std::abort();
    close(fd);
    path = name;
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bundle.data()), static_cast<std::streamsize>(bundle.size()));
    std::fprintf(stderr, "bundle: %zu bytes at %s\n", bundle.size(), path.c_str());
  }
  ~Fixture() { std::remove(path.c_str()); }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void run_tool(benchmark::State& state, const std::string& command) {
  bench::run_reference_command(state, command, static_cast<std::int64_t>(fixture().bundle.size()));
}

void BM_ReadShowBundle(benchmark::State& state) {
  const Fixture& f = fixture();
  for (auto _ : state) {
    auto show = bundle::read_show_bundle(f.bundle);
    if (!show) {
      state.SkipWithError(show.error().text().c_str());
      return;
    }
    benchmark::DoNotOptimize(show->devices.size());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(f.bundle.size()));
}
BENCHMARK(BM_ReadShowBundle)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same from the file, as the tools below start from it.
void BM_ReadShowBundleFromFile(benchmark::State& state) {
  const Fixture& f = fixture();
  for (auto _ : state) {
    std::ifstream in(f.path, std::ios::binary | std::ios::ate);
    Bytes bytes(static_cast<std::size_t>(in.tellg()));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    auto show = bundle::read_show_bundle(bytes);
    if (!show) {
      state.SkipWithError(show.error().text().c_str());
      return;
    }
    benchmark::DoNotOptimize(show->devices.size());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(f.bundle.size()));
}
BENCHMARK(BM_ReadShowBundleFromFile)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same through read_show_bundle_file (the file read into memory with its bounds), as the
// import check reads a show.
void BM_ReadShowBundleFile(benchmark::State& state) {
  const Fixture& f = fixture();
  for (auto _ : state) {
    auto show = bundle::read_show_bundle_file(f.path);
    if (!show) {
      state.SkipWithError(show.error().text().c_str());
      return;
    }
    benchmark::DoNotOptimize(show->devices.size());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(f.bundle.size()));
}
BENCHMARK(BM_ReadShowBundleFile)->Unit(benchmark::kMillisecond)->UseRealTime();

// Wall time of one run of `command`, in milliseconds; negative when it fails.
double run_ms(const std::string& command) {
  const auto start = std::chrono::steady_clock::now();
  if (std::system(command.c_str()) != 0) return -1;
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// The whole-process import check against `unzip -tqq` of the same file, each run 21 times in
// turn (the file stays in the page cache), as medians and their ratio.
void BM_ImportCheckProcessVsUnzip(benchmark::State& state) {
  const Fixture& f = fixture();
  const std::string ours =
      std::string(STAGEHAND_BINARY_DIR) + "/" + BUNDLE_IMPORT_CHECK_IN_BUILD + " " + f.path;
  const std::string unzip = "unzip -tqq " + f.path + " > /dev/null";
  double ours_ms = 0;
  double unzip_ms = 0;
  for (auto _ : state) {
    std::vector<double> a, b;
    for (int round = 0; round < 21; ++round) {
      a.push_back(run_ms(ours));
      b.push_back(run_ms(unzip));
    }
    if (*std::min_element(a.begin(), a.end()) < 0 || *std::min_element(b.begin(), b.end()) < 0) {
      state.SkipWithError("a run failed");
      return;
    }
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    ours_ms = a[a.size() / 2];
    unzip_ms = b[b.size() / 2];
  }
  state.counters["import_check_ms"] = ours_ms;
  state.counters["unzip_tqq_ms"] = unzip_ms;
  state.counters["ratio"] = ours_ms / unzip_ms;
  std::fprintf(stderr, "whole process, median of 21: import check %.2f ms, unzip -tqq %.2f ms, ratio %.3f\n",
               ours_ms, unzip_ms, ours_ms / unzip_ms);
}
BENCHMARK(BM_ImportCheckProcessVsUnzip)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_UnzipTest(benchmark::State& state) {
  run_tool(state, "unzip -tqq " + fixture().path + " > /dev/null");
}
BENCHMARK(BM_UnzipTest)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Sha256sum(benchmark::State& state) {
  run_tool(state, "sha256sum " + fixture().path + " > /dev/null");
}
BENCHMARK(BM_Sha256sum)->Unit(benchmark::kMillisecond)->UseRealTime();

// What starting a tool costs, to read the two figures above.
void BM_ProcessStart(benchmark::State& state) {
  run_tool(state, "true");
}
BENCHMARK(BM_ProcessStart)->Unit(benchmark::kMillisecond)->UseRealTime();

const Bytes& crc_input() {
  static const Bytes data = [] {
    Bytes d(16 << 20);
    std::mt19937 rng(1);
    for (auto& b : d) b = static_cast<std::uint8_t>(rng());
    return d;
  }();
  return data;
}

void BM_Crc32Engine(benchmark::State& state) {
  const Bytes& d = crc_input();
  for (auto _ : state) benchmark::DoNotOptimize(lf_crc32(d.data(), static_cast<std::uint32_t>(d.size()), 0));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(d.size()));
}
BENCHMARK(BM_Crc32Engine)->Unit(benchmark::kMillisecond);

void BM_Crc32Zlib(benchmark::State& state) {
  const Bytes& d = crc_input();
  for (auto _ : state) benchmark::DoNotOptimize(::crc32(0L, d.data(), static_cast<uInt>(d.size())));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(d.size()));
}
BENCHMARK(BM_Crc32Zlib)->Unit(benchmark::kMillisecond);

}  // namespace
