// Times a reference tool (cp, sha256sum, unzip -t) inside a Google Benchmark loop, so that a
// benchmark can report our figure and the tool's on the same input in the same run. The command
// runs through the shell once per iteration; a failing command ends the benchmark with an error.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <string>

namespace bench {

inline void run_reference_command(benchmark::State& state, const std::string& command,
                                  std::int64_t bytes_per_run) {
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError(("failed: " + command).c_str());
      return;
    }
  }
  state.SetBytesProcessed(state.iterations() * bytes_per_run);
}

}  // namespace bench
