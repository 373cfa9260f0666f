// The standard output of a shell command, for tests that drive the simulated prop with curl.
#pragma once

#include <array>
#include <cstdio>
#include <string>

namespace sim::testing {

inline std::string run_capture(const std::string& cmd) {
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (p == nullptr) return out;
  std::array<char, 4096> buf{};
  std::size_t n = 0;
  while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
  ::pclose(p);
  return out;
}

}  // namespace sim::testing
