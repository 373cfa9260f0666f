#include "controller/credential_store.hpp"
#include "controller/testing/secret_service_session.hpp"

#include <gtest/gtest.h>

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

using testing::ProcessResult;
using testing::run_inside_secret_service;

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

  const ProcessResult run =
      run_inside_secret_service(kInnerRun, "SecretServiceBackend.StoresReadsAndDeletesInARealKeyring");
  EXPECT_EQ(run.exit_code, 0) << "the Secret Service test inside dbus-run-session failed (exit "
                              << run.exit_code << "); its output:\n"
                              << run.output;
  // The inner run must really have run the test, not matched nothing.
  EXPECT_NE(run.output.find("[  PASSED  ] 1 test"), std::string::npos) << run.output;
}

}  // namespace
}  // namespace controller
