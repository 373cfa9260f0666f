// Importing a 20 MB show bundle into the library (read and check the show, hash it, store the
// bytes and the index, each through the atomic writer with its flushes to disk), beside `cp` and
// `sha256sum` of the same file in the same run, and the show check on its own.
#include "bench/reference_command.hpp"
#include "bundle/testing/bundle_builder.hpp"
#include "library/show_library.hpp"

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// A two-slot show with a 20 MB song: what a real show bundle mostly is.
struct Fixture {
  Bytes bundle;
  fs::path folder;
  fs::path file;

  Fixture() {
    std::mt19937 rng(27);
    Bytes song(20'000'000);
    for (auto& b : song) b = static_cast<std::uint8_t>(rng());  // compressed audio
    bundle = bundle::testing::ShowFixture()
                 .device({.slot = 0})
                 .device({.slot = 1, .name = "staff"})
                 .audio({.member = "audio/0123456789abcdef.mp3", .bytes = song})
                 .build();
    std::string pattern = (fs::temp_directory_path() / "library_bench_XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    folder = pattern;
    file = folder / "show.lfshow";
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(bundle.data()), static_cast<std::streamsize>(bundle.size()));
    std::fprintf(stderr, "bundle: %zu bytes at %s\n", bundle.size(), file.c_str());
  }
  ~Fixture() {
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_ImportShowBytes(benchmark::State& state) {
  const Fixture& f = fixture();
  auto lib = library::ShowLibrary::open_library(f.folder / "data");
  if (!lib) {
    state.SkipWithError(lib.error().message().c_str());
    return;
  }
  for (auto _ : state) {
    auto entry = (*lib)->import_show_bytes(f.bundle, "show.lfshow", library::kSourceFile);
    if (!entry) {
      state.SkipWithError(entry.error().message().c_str());
      return;
    }
    state.PauseTiming();  // the next round stores the bytes again, as a first import does
    if (!(*lib)->delete_library_entry(entry->id)) std::abort();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(f.bundle.size()));
}
BENCHMARK(BM_ImportShowBytes)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ReadShowFile(benchmark::State& state) {
  const Fixture& f = fixture();
  for (auto _ : state) {
    auto show = library::read_show_file(f.bundle);
    if (!show) {
      state.SkipWithError(show.error().message().c_str());
      return;
    }
    benchmark::DoNotOptimize(show->bundle.devices.size());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(f.bundle.size()));
}
BENCHMARK(BM_ReadShowFile)->Unit(benchmark::kMillisecond)->UseRealTime();

void run_tool(benchmark::State& state, const std::string& command) {
  bench::run_reference_command(state, command, static_cast<std::int64_t>(fixture().bundle.size()));
}

void BM_Cp(benchmark::State& state) {
  const Fixture& f = fixture();
  run_tool(state, "cp " + f.file.string() + " " + (f.folder / "copy.lfshow").string());
}
BENCHMARK(BM_Cp)->Unit(benchmark::kMillisecond)->UseRealTime();

// cp with the flush to disk that the library's writer also makes.
void BM_CpSync(benchmark::State& state) {
  const Fixture& f = fixture();
  const std::string copy = (f.folder / "copy.lfshow").string();
  run_tool(state, "cp " + f.file.string() + " " + copy + " && sync " + copy);
}
BENCHMARK(BM_CpSync)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Sha256sum(benchmark::State& state) {
  run_tool(state, "sha256sum " + fixture().file.string() + " > /dev/null");
}
BENCHMARK(BM_Sha256sum)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
