// Times a reference tool (cp, sha256sum, unzip -t) inside a Google Benchmark loop, so that a
// benchmark can report our figure and the tool's on the same input in the same run. The command
// runs through the shell once per iteration; a failing command ends the benchmark with an error.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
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

// Runs the curl `command` (which must print "<status> <seconds>" with -w) once per iteration and
// counts curl's own transfer time (manual time: the process start is not the transfer's cost). A
// reply other than 200 ends the benchmark with an error.
inline void run_curl_timed(benchmark::State& state, const std::string& command, std::int64_t bytes_per_run) {
  for (auto _ : state) {
    FILE* pipe = ::popen(command.c_str(), "r");
    unsigned code = 0;
    double seconds = 0;
    const int got = pipe != nullptr ? std::fscanf(pipe, "%u %lf", &code, &seconds) : 0;
    if (pipe != nullptr) ::pclose(pipe);
    if (got != 2 || code != 200) {
      state.SkipWithError(("curl failed: " + command).c_str());
      return;
    }
    state.SetIterationTime(seconds);
  }
  state.SetBytesProcessed(state.iterations() * bytes_per_run);
}

// Uploads `file` to `url` with `curl -T` once per iteration (see run_curl_timed).
inline void run_curl_upload(benchmark::State& state, const std::string& file, const std::string& url,
                            std::int64_t bytes_per_run) {
  run_curl_timed(state, "curl -s -o /dev/null -w '%{http_code} %{time_total}' -T '" + file + "' " + url,
                 bytes_per_run);
}

// Downloads `url` with curl once per iteration (see run_curl_timed).
inline void run_curl_download(benchmark::State& state, const std::string& url, std::int64_t bytes_per_run) {
  run_curl_timed(state, "curl -s -o /dev/null -w '%{http_code} %{time_total}' '" + url + "'", bytes_per_run);
}

}  // namespace bench
