#include "controller/credential_store.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace controller {
namespace {

TEST(FakeCredentialStore, BehavesLikeAStoreAndFailsOnRequest) {
  FakeCredentialStore store;
  EXPECT_EQ(store.read_secret("svc", "a").value(), std::nullopt);
  ASSERT_TRUE(store.write_secret("svc", "a", "one").has_value());
  ASSERT_TRUE(store.write_secret("svc", "a", "two").has_value());
  EXPECT_EQ(store.read_secret("svc", "a").value(), "two");
  EXPECT_EQ(store.read_secret("other", "a").value(), std::nullopt);
  EXPECT_TRUE(store.delete_secret("svc", "missing").has_value());

  store.fail_reads("locked");
  store.fail_writes("refused");
  store.fail_deletes("gone away");
  EXPECT_EQ(store.read_secret("svc", "a").error(), "locked");
  EXPECT_EQ(store.write_secret("svc", "a", "three").error(), "refused");
  EXPECT_EQ(store.delete_secret("svc", "a").error(), "gone away");
  EXPECT_EQ(store.get("svc", "a"), "two");  // failed operations change nothing
  EXPECT_EQ(store.writes_attempted(), 3u);
  EXPECT_EQ(store.deletes_attempted(), 2u);

  store.fail_deletes(std::nullopt);
  EXPECT_TRUE(store.delete_secret("svc", "a").has_value());
  EXPECT_EQ(store.size(), 0u);
}

// The Secret Service test runs twice: the outer run (as ctest starts it) starts a private session
// bus with an unlocked GNOME Keyring in a throw-away home and runs this same binary inside it, with
// kInnerRun set, filtered to this one test; the inner run talks to that keyring. When the service
// cannot be started, the outer run fails and says why; it never passes without the real service.
constexpr const char* kInnerRun = "STAGEHAND_SECRET_SERVICE_INNER";

struct ProcessResult {
  int exit_code = -1;
  std::string output;
};

ProcessResult run_capturing(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  int fds[2];
  if (pipe(fds) != 0) return {-1, "pipe failed"};
  const pid_t pid = fork();
  if (pid < 0) return {-1, "fork failed"};
  if (pid == 0) {
    dup2(fds[1], 1);
    dup2(fds[1], 2);
    close(fds[0]);
    close(fds[1]);
    std::vector<char*> args, envp;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    execve(argv[0].c_str(), args.data(), envp.data());
    _exit(127);
  }
  close(fds[1]);
  ProcessResult result;
  char buf[4096];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) != 0;) {
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    result.output.append(buf, static_cast<std::size_t>(n));
  }
  close(fds[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

std::string find_program(const std::string& name) {
  for (const char* dir : {"/usr/bin", "/bin", "/usr/local/bin"}) {
    const std::string path = std::string(dir) + "/" + name;
    if (access(path.c_str(), X_OK) == 0) return path;
  }
  return {};
}

void exercise_secret_service() {
  auto store = make_secret_service_store();
  const std::string service = "Lumaforge Stagehand test";
  const std::string key_text(64, 'a');

  auto wrote = store->write_secret(service, "network:default", key_text);
  ASSERT_TRUE(wrote.has_value()) << "the Secret Service did not take a write: " << wrote.error();
  auto read = store->read_secret(service, "network:default");
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_EQ(read.value(), key_text);

  // Replacing keeps one entry with the new text.
  ASSERT_TRUE(store->write_secret(service, "network:default", std::string(64, 'b')).has_value());
  EXPECT_EQ(store->read_secret(service, "network:default").value(), std::string(64, 'b'));

  // Entries are told apart by both service and account.
  EXPECT_EQ(store->read_secret(service, "network:other").value(), std::nullopt);
  EXPECT_EQ(store->read_secret("another service", "network:default").value(), std::nullopt);
  ASSERT_TRUE(store->write_secret(service, "device:default:0A:1B:2C:3D:4E:5F", key_text).has_value());
  EXPECT_EQ(store->read_secret(service, "device:default:0A:1B:2C:3D:4E:5F").value(), key_text);

  ASSERT_TRUE(store->delete_secret(service, "network:default").has_value());
  EXPECT_EQ(store->read_secret(service, "network:default").value(), std::nullopt);
  EXPECT_EQ(store->read_secret(service, "device:default:0A:1B:2C:3D:4E:5F").value(), key_text);
  // Deleting what is not there succeeds.
  EXPECT_TRUE(store->delete_secret(service, "network:default").has_value());
}

TEST(SecretServiceBackend, StoresReadsAndDeletesInARealKeyring) {
  if (std::getenv(kInnerRun) != nullptr) {
    exercise_secret_service();
    return;
  }

  const std::string dbus_run_session = find_program("dbus-run-session");
  const std::string keyring_daemon = find_program("gnome-keyring-daemon");
  ASSERT_FALSE(dbus_run_session.empty()) << "cannot start the Secret Service: dbus-run-session is not installed";
  ASSERT_FALSE(keyring_daemon.empty()) << "cannot start the Secret Service: gnome-keyring-daemon is not installed";

  // A private home for the keyring's files, so that no user keyring is read or changed.
  char pattern[] = "/tmp/stagehand-keyring-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::filesystem::path home = pattern;
  std::filesystem::create_directories(home / "data");
  std::filesystem::create_directories(home / "run");
  std::filesystem::permissions(home / "run", std::filesystem::perms::owner_all);

  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  const std::string script =
      "echo -n stagehand-test | \"" + keyring_daemon +
      "\" --unlock --components=secrets >/dev/null 2>&1 || { echo 'gnome-keyring-daemon did not start'; exit 90; }; "
      "exec \"$0\" --gtest_filter=SecretServiceBackend.StoresReadsAndDeletesInARealKeyring";
  const char* path = std::getenv("PATH");
  const ProcessResult run = run_capturing(
      {dbus_run_session, "--", "/bin/sh", "-c", script, self},
      {std::string(kInnerRun) + "=1", "HOME=" + home.string(), "XDG_DATA_HOME=" + (home / "data").string(),
       "XDG_RUNTIME_DIR=" + (home / "run").string(), std::string("PATH=") + (path ? path : "/usr/bin:/bin")});
  std::error_code ignored;
  std::filesystem::remove_all(home, ignored);

  EXPECT_EQ(run.exit_code, 0) << "the Secret Service test inside dbus-run-session failed (exit " << run.exit_code
                              << "); its output:\n"
                              << run.output;
  // The inner run must really have run the test, not matched nothing.
  EXPECT_NE(run.output.find("[  PASSED  ] 1 test"), std::string::npos) << run.output;
}

}  // namespace
}  // namespace controller
