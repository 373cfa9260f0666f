// Reading and verifying a 20 MB show bundle (eight 144-pixel blobs of light-painting pictures,
// deflated, and a stored audio file), beside `unzip -t` (inflate and check every CRC-32) and
// `sha256sum` of the same file in the same run. Also the two CRC-32s over 16 MiB.
#include "bundle/show_bundle.hpp"
#include "bundle/testing/bundle_builder.hpp"
#include "engine/lf_engine.h"
#include "engine/testing/blob_writer.hpp"

#include <benchmark/benchmark.h>
#include <unistd.h>
#include <zlib.h>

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
  engine::testing::BlobSpec spec;
  spec.pixel_count = 144;
  spec.device_slot = slot;
  engine::testing::PictureSpec pic;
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

struct Fixture {
  Bytes bundle;
  std::string path;

  Fixture() {
    std::mt19937 rng(2024);
    bundle::testing::ShowFixture show;
    for (std::uint16_t slot = 0; slot < 8; ++slot) {
      show.device({.slot = slot, .name = "staff-" + std::to_string(slot), .blob = picture_blob(slot, 3600, rng)});
    }
    Bytes audio(9'500'000);
    for (auto& b : audio) b = static_cast<std::uint8_t>(rng());  // compressed audio does not deflate
    show.audio({.member = "audio/0123456789abcdef.mp3", .bytes = audio});
    bundle = show.build();

    char name[] = "/tmp/bundle_bench_XXXXXX";
    const int fd = mkstemp(name);
    if (fd < 0) std::abort();
    close(fd);
    path = name;
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bundle.data()),
                                                static_cast<std::streamsize>(bundle.size()));
    std::fprintf(stderr, "bundle: %zu bytes at %s\n", bundle.size(), path.c_str());
  }
  ~Fixture() { std::remove(path.c_str()); }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void run_tool(benchmark::State& state, const std::string& command) {
  const Fixture& f = fixture();
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError(("failed: " + command).c_str());
      return;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.bundle.size()));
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
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.bundle.size()));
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
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.bundle.size()));
}
BENCHMARK(BM_ReadShowBundleFromFile)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_UnzipTest(benchmark::State& state) { run_tool(state, "unzip -tqq " + fixture().path + " > /dev/null"); }
BENCHMARK(BM_UnzipTest)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Sha256sum(benchmark::State& state) { run_tool(state, "sha256sum " + fixture().path + " > /dev/null"); }
BENCHMARK(BM_Sha256sum)->Unit(benchmark::kMillisecond)->UseRealTime();

// What starting a tool costs, to read the two figures above.
void BM_ProcessStart(benchmark::State& state) { run_tool(state, "true"); }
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
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * d.size()));
}
BENCHMARK(BM_Crc32Engine)->Unit(benchmark::kMillisecond);

void BM_Crc32Zlib(benchmark::State& state) {
  const Bytes& d = crc_input();
  for (auto _ : state) benchmark::DoNotOptimize(::crc32(0L, d.data(), static_cast<uInt>(d.size())));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * d.size()));
}
BENCHMARK(BM_Crc32Zlib)->Unit(benchmark::kMillisecond);

}  // namespace
