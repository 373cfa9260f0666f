// Test support: a writer killed mid-write. Runs `write(i)` for i = 0, 1, 2, ... in a forked child
// and kills the child (SIGKILL) as soon as `finished` calls have returned, so the kill lands
// wherever the child is in the next call. For the fault tests of files; header-only.
#pragma once

#include <csignal>
#include <cstdint>

#include <sys/wait.h>
#include <unistd.h>

namespace records::testing {

// True when the child ran `finished` writes and was then killed.
template <class Write>
bool kill_during_writes(Write write, std::uint64_t finished) {
  int ready[2];
  if (::pipe(ready) != 0) return false;
  const pid_t pid = ::fork();
  if (pid < 0) return false;
  if (pid == 0) {
    ::close(ready[0]);
    for (std::uint64_t i = 0;; ++i) {
      write(i);
      const char done = 'w';
      if (::write(ready[1], &done, 1) != 1) ::_exit(1);
    }
  }
  ::close(ready[1]);
  bool ran = true;
  char done = 0;
  for (std::uint64_t k = 0; k < finished && ran; ++k) ran = ::read(ready[0], &done, 1) == 1;
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::close(ready[0]);
  return ran && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

}  // namespace records::testing
