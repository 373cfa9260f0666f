// Measuring what a piece of work costs in memory: the work runs in a forked child, whose peak
// resident size the kernel reports when it ends. The child inherits the parent's pages, so a
// caller compares against an idle child (the same call with work that does nothing).
#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <functional>

namespace base::testing {

// Runs `work` in a child process and returns the child's peak resident memory in bytes, or -1
// when the child did not exit with 0 (`work` answered false, or the child was killed).
inline long child_peak_rss(const std::function<bool()>& work) {
  const pid_t pid = fork();
  if (pid == 0) _exit(work() ? 0 : 1);
  int status = 0;
  struct rusage usage {};
  if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return usage.ru_maxrss * 1024L;
}

// Limits the calling process's address space to `headroom` bytes beyond what it has mapped now.
// (Under AddressSanitizer a process maps terabytes of shadow memory at start, so a fixed limit
// would refuse its very first allocation.) Meant for a child of child_peak_rss.
inline bool limit_address_space(std::uint64_t headroom) {
  std::FILE* status = std::fopen("/proc/self/status", "r");
  if (status == nullptr) return false;
  unsigned long long vm_kib = 0;
  char line[256];
  while (std::fgets(line, sizeof line, status) != nullptr) {
    if (std::sscanf(line, "VmSize: %llu kB", &vm_kib) == 1) break;
  }
  std::fclose(status);
  const rlimit limit{.rlim_cur = vm_kib * 1024 + headroom, .rlim_max = vm_kib * 1024 + headroom};
  return vm_kib > 0 && setrlimit(RLIMIT_AS, &limit) == 0;
}

}  // namespace base::testing
