// The remote-control host commands on a Core with the program's remote-control wiring.
#include "commands/remote_commands.hpp"

#include <gtest/gtest.h>

#include "controller/credential_store.hpp"
#include "gig/tests/preflight_rig.hpp"
#include "remote/core_link.hpp"
#include "remote/remote_gig.hpp"

namespace commands {
namespace {

using gig::testing::GigSimRig;

// Checks the host side of remote control on a simulated rig: how the host name is cleaned, which
// settings changes restart the server, and that the saved name also reaches the client. Settings
// go through remote_host_set, a task that the rigs run on the Core's strand and wait for; the
// other commands are called directly on the Core. Settings stay in the gig between calls, so the
// steps inside a test depend on their order.
TEST(RemoteHostName, Normalised) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"   ", "Lumaforge Stagehand"},
      {"  Desk A \t", "Desk A"},
      {std::string(41, 'x'), std::string(40, 'x')},
      {std::string(38, 'x') + "\xe2\x82\xac", std::string(38, 'x')},  // the euro sign's bytes 39 to 41
      {std::string(37, 'x') + "\xe2\x82\xac", std::string(37, 'x') + "\xe2\x82\xac"},
  };
  // The limit is 40 bytes, not characters, and a character is never split: 38 + 3 bytes is 41, so
  // the whole euro sign goes, while 37 + 3 is exactly 40 and stays.
  for (const Case& c : cases) EXPECT_EQ(normalise_remote_host_name(c.in), c.out) << c.in;
}

gig::GigEnv remote_env() {
  gig::GigEnv env;
  env.remote = remote::program_remote_hooks();
  return env;
}

struct HostRig : GigSimRig {
  HostRig() : GigSimRig({.props = 0}, remote_env(), true) {}
  // Blocks until the command has finished, so a test can look at the host right after it returns.
  std::expected<RemoteHostView, core::AppError> set(gig::RemoteHostSettings s) {
    return core::testing::block_on_strand(rt, glue::remote_host_set(core, RemoteHostSetArgs{std::move(s)}));
  }
  remote::RemoteHost& host() { return *gig->remote_host.get(); }
};

// One settings value is changed step by step, so that each call differs from the saved state in
// just the field under test.
TEST(RemoteHostCommands, SetStartsRestartsAndStopsByTheRules) {
  HostRig rig;
  ASSERT_TRUE(rig.core);
  EXPECT_EQ(core::fmt_app_error(glue::remote_pairing_open(*rig.core, {}).error()),
            "turn on remote control first");

  gig::RemoteHostSettings s;
  s.enabled = true;
  // No fixed port is asked for; the one in use is read from the status below.
  s.port = 0;
  s.name = "  Main desk  ";
  auto view = rig.set(s);
  ASSERT_TRUE(view) << core::fmt_app_error(view.error());
  EXPECT_EQ(view->settings.name, "Main desk");
  ASSERT_TRUE(view->status.running);
  const auto first_port = view->status.port;
  EXPECT_EQ(gig::gig_settings_snapshot(*rig.gig).remote.name, "Main desk");

  // A pairing window; default permissions alone keep the server and the window.
  ASSERT_TRUE(glue::remote_pairing_open(*rig.core, {}));
  // The saved name was trimmed. Sending the trimmed form leaves the permissions as the only
  // difference, so a name change cannot cause a restart here.
  s.name = "Main desk";
  s.default_permissions.brightness = true;
  view = rig.set(s);
  ASSERT_TRUE(view);
  // The same port and a window that is still open together show that the server was not replaced.
  EXPECT_EQ(view->status.port, first_port);
  EXPECT_TRUE(view->status.pairing.has_value());
  EXPECT_EQ(rig.host().default_permissions(), s.default_permissions);

  // A new name restarts the server: the window is gone.
  s.name = "Side desk";
  view = rig.set(s);
  ASSERT_TRUE(view);
  EXPECT_TRUE(view->status.running);
  EXPECT_FALSE(view->status.pairing.has_value());
  EXPECT_EQ(view->status.name, "Side desk");

  s.enabled = false;
  view = rig.set(s);
  ASSERT_TRUE(view);
  EXPECT_FALSE(view->status.running);
}

// The program's wiring with the remote-control client too (secrets in a fake store).
gig::GigEnv remote_env_with_client(controller::FakeCredentialStore& credentials) {
  gig::GigEnv env = remote_env();
  // The store is captured by reference and handed on as a pointer, so it must outlive the gig and
  // its client.
  env.start_remote_client = [&credentials](gig::GigState& gig, const std::shared_ptr<core::Core>& core) {
    remote::RemoteClientDeps deps;
    deps.credentials = &credentials;
    remote::start_remote_client(gig, core, std::move(deps));
  };
  return env;
}

// The store comes from outside because a base is built before the members and destroyed after
// them: a store held as a member here would not cover the life of GigSimRig.
struct HostAndClientRig : GigSimRig {
  explicit HostAndClientRig(controller::FakeCredentialStore& credentials)
      : GigSimRig({.props = 0}, remote_env_with_client(credentials), true) {}
  std::expected<RemoteHostView, core::AppError> set(gig::RemoteHostSettings s) {
    return core::testing::block_on_strand(rt, glue::remote_host_set(core, RemoteHostSetArgs{std::move(s)}));
  }
  remote::RemoteClient& client() { return *gig->remote_client.get(); }
};

TEST(RemoteHostCommands, TheSavedNameIsAlsoTheNameThisInstanceGivesAsARemote) {
  // Declared before the rig, so it is destroyed after it.
  controller::FakeCredentialStore credentials;
  HostAndClientRig rig(credentials);
  ASSERT_TRUE(rig.core);
  EXPECT_EQ(rig.client().client_name(), "Lumaforge Stagehand");
  // The client_name column is the expected value for both the saved setting and the client. The
  // disabled steps show that the name is passed on with the server off too.
  struct Step {
    bool enabled;
    std::string name;
    std::string client_name;
  } steps[] = {
      {true, "  Main desk \t", "Main desk"},
      {true, "Side desk", "Side desk"},  // a restart
      {false, "   ", "Lumaforge Stagehand"},
      {false, std::string(41, 'x'), std::string(40, 'x')},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    gig::RemoteHostSettings s;
    s.enabled = step.enabled;
    s.port = 0;
    s.name = step.name;
    auto view = rig.set(s);
    ASSERT_TRUE(view) << core::fmt_app_error(view.error());
    EXPECT_EQ(view->settings.name, step.client_name);
    EXPECT_EQ(rig.client().client_name(), step.client_name);
  }
  // The link is stopped before the saves are flushed, while the store still exists.
  rig.client().stop_remote_link();
  rig.client().flush_saves();
}

TEST(RemoteHostCommands, PermissionsAndForgetOfUnknownRemotes) {
  HostRig rig;
  ASSERT_TRUE(rig.core);
  EXPECT_EQ(core::fmt_app_error(glue::remote_client_permissions(*rig.core, {"ghost", {}}).error()),
            "unknown remote ghost");
  // Forgetting an unknown remote is no error, unlike setting its permissions: the answer is a
  // plain view.
  const RemoteHostView view = glue::remote_client_forget(*rig.core, {"ghost"});
  EXPECT_TRUE(view.status.clients.empty());
  EXPECT_FALSE(glue::remote_host_get(*rig.core, {}).status.running);
  EXPECT_FALSE(glue::remote_pairing_close(*rig.core, {}).status.pairing.has_value());
}

}  // namespace
}  // namespace commands
