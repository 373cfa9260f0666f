// Times a reference tool (cp, sha256sum, unzip -t) inside a Google Benchmark loop, so that a
// benchmark can report our figure and the tool's on the same input in the same run. The command
// runs through the shell once per iteration; a failing command ends the benchmark with an error.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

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

struct CurlUpload {
  std::string file;
  std::string url;
};

// Uploads every file to its url with one curl process running up to `at_once` transfers at a time
// (`--parallel`), once per iteration, and counts the wall time of the whole process (curl gives no
// time for a batch); every transfer must be answered 200.
inline void run_curl_parallel_uploads(benchmark::State& state, const std::vector<CurlUpload>& uploads,
                                      std::size_t at_once, std::int64_t bytes_per_run) {
  std::string command = "curl -s --parallel --parallel-immediate --parallel-max " + std::to_string(at_once) +
                        " -w '%{http_code}\\n'";
  for (const CurlUpload& u : uploads) command += " -o /dev/null -T '" + u.file + "' " + u.url;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    FILE* pipe = ::popen(command.c_str(), "r");
    std::size_t ok = 0;
    unsigned code = 0;
    while (pipe != nullptr && std::fscanf(pipe, "%u", &code) == 1) ok += code == 200 ? 1 : 0;
    if (pipe != nullptr) ::pclose(pipe);
    const auto took = std::chrono::steady_clock::now() - start;
    if (ok != uploads.size()) {
      state.SkipWithError(("curl failed: " + command).c_str());
      return;
    }
    state.SetIterationTime(std::chrono::duration<double>(took).count());
  }
  state.SetBytesProcessed(state.iterations() * bytes_per_run);
}

// Downloads `url` with curl once per iteration (see run_curl_timed).
inline void run_curl_download(benchmark::State& state, const std::string& url, std::int64_t bytes_per_run) {
  run_curl_timed(state, "curl -s -o /dev/null -w '%{http_code} %{time_total}' '" + url + "'", bytes_per_run);
}

}  // namespace bench
