// The threads of this process by the name each gives itself, for tests that check what a start
// left running and what a stop took back.
#pragma once

#include <dirent.h>

#include <chrono>
#include <cstddef>
#include <fstream>
#include <string>
#include <string_view>

#include "base/testing/eventually.hpp"

namespace base::testing {

// How many threads of this process are named `name` now.
inline std::size_t threads_named(std::string_view name) {
  std::size_t n = 0;
  DIR* dir = ::opendir("/proc/self/task");
  if (dir == nullptr) return 0;
  while (const dirent* e = ::readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
    std::string line;
    std::getline(comm, line);
    n += line == name ? 1U : 0U;
  }
  ::closedir(dir);
  return n;
}

// The count of threads named `name` once it is `expected`, or what it still is after the guard.
// A joined thread stays in the task list for a moment after the join returns (the join ends when
// the thread clears its id, before the kernel drops the task), so a count right after a stop may
// still show it; a thread that really runs on keeps the count up past the guard.
inline std::size_t threads_named_once_settled(
    std::string_view name, std::size_t expected,
    std::chrono::steady_clock::duration guard = std::chrono::seconds(10)) {
  std::size_t n = 0;
  (void)eventually([&] { return (n = threads_named(name)) == expected; }, guard);
  return n;
}

}  // namespace base::testing
