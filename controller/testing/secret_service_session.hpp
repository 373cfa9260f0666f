// Running a test against a real Secret Service: a private session bus (dbus-run-session) with an
// unlocked GNOME Keyring in a throw-away home, and this same test binary inside it with an
// environment variable set and filtered to one test, which then talks to that keyring. The test
// checks the variable: set, it is the inner run and does the work; unset, it calls
// run_inside_secret_service and checks the inner run's exit code and output. Nothing of the
// user's own keyring is read or changed; everything the session starts is killed at its end.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace controller::testing {

// One read that returns at once, -1 when nothing is waiting.
inline ssize_t recv_nowait(int fd, char* buf, std::size_t size) {
  pollfd p{fd, POLLIN, 0};
  if (poll(&p, 1, 0) <= 0 || (p.revents & POLLIN) == 0) return -1;
  return read(fd, buf, size);
}

struct ProcessResult {
  int exit_code = -1;
  std::string output;
};

// Runs argv in a process group of its own and collects its output until it exits, or until the
// deadline. A daemon it starts (the keyring, or one the session bus activates) inherits the pipe,
// so the end of output is never waited for past the child's exit; at the end the whole group is
// killed, so nothing it left behind outlives the test.
inline ProcessResult run_capturing(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                                   std::chrono::seconds deadline) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return {-1, "pipe failed"};
  const pid_t pid = fork();
  if (pid < 0) return {-1, "fork failed"};
  if (pid == 0) {
    setpgid(0, 0);
    dup2(fds[1], 1);
    dup2(fds[1], 2);
    std::vector<char*> args, envp;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    execve(argv[0].c_str(), args.data(), envp.data());
    _exit(127);
  }
  setpgid(pid, pid);  // also here, so the group exists before anything below can race the child
  close(fds[1]);

  // The child's exit shows on a pidfd, so one poll waits for output and exit together.
  const int exit_fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  ProcessResult result;
  int status = 0;
  bool reaped = false;
  bool output_open = true;
  const auto give_up = std::chrono::steady_clock::now() + deadline;
  char buf[4096];
  while (!reaped) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(give_up - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      result.output += "\n[the child did not finish before the deadline; its process group was killed]\n";
      break;
    }
    // A closed pipe leaves only the exit to wait for (poll skips a negative fd).
    pollfd fds_to_wait[2] = {{output_open ? fds[0] : -1, POLLIN, 0}, {exit_fd, POLLIN, 0}};
    // Without a pidfd, look at the child's state every 100 ms.
    const int wait_ms =
        static_cast<int>(std::min<std::chrono::milliseconds::rep>(left.count(), exit_fd >= 0 ? 60'000 : 100));
    const int ready = poll(fds_to_wait, 2, wait_ms);
    if (ready < 0 && errno != EINTR) break;
    if (fds_to_wait[0].revents != 0) {
      const ssize_t n = read(fds[0], buf, sizeof buf);
      if (n > 0) {
        result.output.append(buf, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        output_open = false;
      }
    }
    if (waitpid(pid, &status, WNOHANG) == pid) reaped = true;
  }
  // Whatever the child wrote before it exited is in the pipe already: take it without waiting.
  if (reaped) {
    for (ssize_t n; (n = recv_nowait(fds[0], buf, sizeof buf)) > 0;) {
      result.output.append(buf, static_cast<std::size_t>(n));
    }
  }
  kill(-pid, SIGKILL);
  if (!reaped) {
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  if (exit_fd >= 0) close(exit_fd);
  close(fds[0]);
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

inline std::string find_program(const std::string& name) {
  for (const char* dir : {"/usr/bin", "/bin", "/usr/local/bin"}) {
    const std::string path = std::string(dir) + "/" + name;
    if (access(path.c_str(), X_OK) == 0) return path;
  }
  return {};
}

// Runs this binary with `inner_env`=1 and --gtest_filter=`test` inside a fresh session bus with
// an unlocked keyring. Exit code -1 with a reason when the service cannot be started.
inline ProcessResult run_inside_secret_service(const char* inner_env, const std::string& test) {
  const std::string dbus_run_session = find_program("dbus-run-session");
  const std::string keyring_daemon = find_program("gnome-keyring-daemon");
  if (dbus_run_session.empty())
    return {-1, "cannot start the Secret Service: dbus-run-session is not installed"};
  if (keyring_daemon.empty())
    return {-1, "cannot start the Secret Service: gnome-keyring-daemon is not installed"};

  // A private home for the keyring's files, so that no user keyring is read or changed.
  char pattern[] = "/tmp/stagehand-keyring-XXXXXX";
  if (mkdtemp(pattern) == nullptr) return {-1, "mkdtemp failed"};
  const std::filesystem::path home = pattern;
  std::filesystem::create_directories(home / "data");
  std::filesystem::create_directories(home / "run");
  std::filesystem::permissions(home / "run", std::filesystem::perms::owner_all);

  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  const std::string script =
      "echo -n stagehand-test | \"" + keyring_daemon +
      "\" --unlock --components=secrets >/dev/null 2>&1 || { echo 'gnome-keyring-daemon did not start'; exit "
      "90; }; "
      "exec \"$0\" --gtest_filter=" +
      test;
  const char* path = std::getenv("PATH");
  ProcessResult run = run_capturing(
      {dbus_run_session, "--", "/bin/sh", "-c", script, self},
      {std::string(inner_env) + "=1", "HOME=" + home.string(), "XDG_DATA_HOME=" + (home / "data").string(),
       "XDG_RUNTIME_DIR=" + (home / "run").string(), std::string("PATH=") + (path ? path : "/usr/bin:/bin")},
      std::chrono::seconds(120));
  std::error_code ignored;
  std::filesystem::remove_all(home, ignored);
  return run;
}

}  // namespace controller::testing
