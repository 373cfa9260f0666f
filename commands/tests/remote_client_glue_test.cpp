// The remote-side commands through the dispatcher against a Core whose gig part has its
// RemoteClient: what each answers before any link, and the events of a stop. The link itself is
// tested in remote/tests against a scripted primary.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>

#include "commands/tests/command_rig.hpp"
#include "controller/credential_store.hpp"
#include "core/exit_steps.hpp"
#include "gig/gig_state.hpp"
#include "remote/remote_gig.hpp"

namespace commands {
namespace {

using nlohmann::json;
using testing::Answered;
using testing::CommandRig;

// The credential store outlives the Core (and the client's writer) that uses it.
struct RemoteCredentials {
  controller::FakeCredentialStore credentials;
};

struct RemoteRig : RemoteCredentials, CommandRig {
  RemoteRig() {
    core::GigOptions options;
    options.remote_mdns = false;  // no browse: discovery lists the paired primaries alone
    gig::GigEnv env;
    env.start_remote_client = [this](gig::GigState& gig, const std::shared_ptr<core::Core>& core) {
      remote::RemoteClientDeps deps;
      deps.credentials = &credentials;
      remote::start_remote_client(gig, core, std::move(deps));
    };
    gig::gig_start(gig::load_gig_settings(dir / "data", options, std::move(env)), rig->core);
  }
};

TEST(RemoteCommands, AnswersBeforeAnyLink) {
  RemoteRig rig;
  const json idle = {{"status", "idle"}, {"primary", nullptr},   {"state", nullptr}, {"permissions", nullptr},
                     {"error", nullptr}, {"errorCode", nullptr}, {"rttMs", nullptr}, {"stateAtMs", nullptr}};
  EXPECT_EQ(rig.call("remote_get").value, idle);
  EXPECT_EQ(rig.call("remote_primaries").value, json::array());
  EXPECT_EQ(rig.call("remote_forget", json{{"id", "nobody"}}).value, false);
  EXPECT_EQ(rig.call("remote_discover", json{{"timeoutMs", nullptr}}).value, json::array());
  const struct {
    std::string name;
    json args;
    std::string message;
  } kRefusals[] = {
      {"remote_command", json{{"command", json{{"cmd", "go"}}}}, "not connected to a primary"},
      {"remote_connect", json::object(), "enter the primary's address"},
      {"remote_connect", json{{"id", "zz"}, {"code", " "}}, "unknown primary"},
      {"remote_connect", json{{"host", "127.0.0.1"}, {"code", "12345"}}, "the pairing code has 6 digits"},
  };
  for (const auto& c : kRefusals) {
    Answered answered = rig.call(c.name, c.args);
    ASSERT_EQ(answered.how, Answered::How::error) << c.name;
    EXPECT_EQ(answered.value["message"], c.message) << answered.value.dump();
  }
  // A disconnect without a link still sends the idle status.
  Answered dropped = rig.call("remote_disconnect");
  EXPECT_EQ(dropped.value, idle);
  ASSERT_TRUE(rig.events().wait_for("lf://remote"));
  EXPECT_EQ(rig.events().payloads("lf://remote").back(), idle);
}

TEST(RemoteCommands, ExitStopsTheLink) {
  RemoteRig rig;
  const auto names = rig.rig->core->exit_steps->shutdown_step_names();
  EXPECT_NE(std::find(names.begin(), names.end(), "remote client"), names.end());
}

}  // namespace
}  // namespace commands
