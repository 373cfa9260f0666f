// bootstrap_core with a recording controller start: the order of the two starts, what the Core
// keeps of them, and what reaches the user.
#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <thread>

#include "base/testing/eventually.hpp"
#include "controller/tests/controller_fixture.hpp"
#include "core/bootstrap.hpp"
#include "core/tests/core_fixture.hpp"
#include "net/testing/temp_dir.hpp"
#include "runtime/clock.hpp"
#include "runtime/runtime.hpp"

namespace core {
namespace {

using namespace std::chrono_literals;

using core::testing::RecordingSink;
using net::testing::TempDir;

// A start that answers from a script, one answer per call (a controller on a capture sink for
// success), and records every configuration and every shutdown.
struct ScriptedStart {
  std::deque<std::optional<net::NetError>> answers;  // none: success
  std::vector<controller::ControllerConfig> configs;
  std::vector<std::shared_ptr<controller::Controller>> started;
  int shutdowns = 0;

  ControllerStarter starter() {
    return {[this](const controller::ControllerConfig& config)
                -> std::expected<controller::ControllerHandle, net::NetError> {
              configs.push_back(config);
              std::optional<net::NetError> answer;
              if (!answers.empty()) {
                answer = answers.front();
                answers.pop_front();
              }
              if (answer) return std::unexpected(*answer);
              controller::ControllerEnv env;
              env.sink = std::make_shared<controller::testing::CaptureSink>();
              env.local_port = config.controller_port == 0 ? 50123 : config.controller_port;
              auto c = controller::make_controller(config, std::move(env));
              started.push_back(c);
              return c;
            },
            [this](controller::Controller&) { ++shutdowns; }};
  }
};

struct Bootstrap {
  TempDir dir;
  std::filesystem::path data = dir / "data" / "deeper";
  std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
  std::shared_ptr<controller::FakeCredentialStore> credentials =
      std::make_shared<controller::FakeCredentialStore>();
  ScriptedStart start;
  CoreOptions options = default_core_options(data);
  controller::IdentityEnv identity_env;
  runtime::Runtime* rt = nullptr;  // none: no background loop
  runtime::TimerClock* loop_clock = nullptr;

  std::expected<std::shared_ptr<Core>, AppError> run() {
    CoreEnv env;
    env.runtime = rt;
    env.loop_clock = loop_clock;
    env.controller = start.starter();
    env.credentials = credentials;
    env.identity_env = identity_env;
    return bootstrap_core(options, sink, std::make_shared<NoShowModeHook>(), std::move(env));
  }
};

const net::NetError kTaken = net::NetError::PortInUse{
    "UDP port 45455 is already in use by lf-sim (simulator).", std::string("lf-sim"), 4242U, 45455};
const net::NetError kIoFailure = net::NetError::Io{std::make_error_code(std::errc::address_not_available)};

TEST(Bootstrap, FirstStartOnAnEmptyDataFolder) {
  Bootstrap b;
  auto core = b.run();
  ASSERT_TRUE(core) << fmt_app_error(core.error());
  const Core& c = **core;
  EXPECT_TRUE(std::filesystem::is_directory(b.data));
  EXPECT_EQ(snapshot_settings(c), sanitize_settings(default_settings()));
  EXPECT_FALSE(std::filesystem::exists(b.data / "settings.json")) << "the settings are not written back";
  EXPECT_TRUE(std::filesystem::exists(b.data / "controller-identity.json"));
  ASSERT_TRUE(c.identity);
  EXPECT_EQ(c.controller->identity(), c.identity);
  EXPECT_FALSE(c.firmware);
  EXPECT_TRUE(c.refresh_now.load());
  EXPECT_FALSE(c.port_conflict());
  EXPECT_FALSE(c.net_key.get());
  ASSERT_EQ(b.start.configs.size(), 1U);
  EXPECT_EQ(b.start.configs[0].controller_port, 45455);
  EXPECT_TRUE(b.sink->events().empty());
  EXPECT_EQ(c.settings_path, b.data / "settings.json");
}

TEST(Bootstrap, SecondStartOnAFreePort) {
  struct Case {
    const char* name;
    net::NetError first;
    bool conflict_kept;
  };
  const Case cases[] = {{"port taken", kTaken, true}, {"another failure", kIoFailure, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bootstrap b;
    b.start.answers = {c.first, std::nullopt};
    auto core = b.run();
    ASSERT_TRUE(core);
    ASSERT_EQ(b.start.configs.size(), 2U);
    EXPECT_EQ(b.start.configs[1].controller_port, 0);
    EXPECT_EQ((*core)->controller->local_port(), 50123);
    const auto warnings = b.sink->log_messages();
    ASSERT_EQ(warnings.size(), 1U);
    EXPECT_EQ(warnings[0], "UDP port 45455 is unavailable (" + net::fmt_net_error(c.first) +
                               "); using port 50123 \xE2\x80\x94 broadcast discovery is limited (is another "
                               "Lumaforge controller running?)");
    if (c.conflict_kept) {
      EXPECT_EQ((*core)->port_conflict(),
                (controller::PortConflict{45455, "UDP port 45455 is already in use by lf-sim (simulator).",
                                          std::string("lf-sim"), 4242U, 50123}));
    } else {
      EXPECT_FALSE((*core)->port_conflict());
    }
  }
}

TEST(Bootstrap, NoCoreWhenTheLastStartFails) {
  struct Case {
    const char* name;
    std::uint16_t configured;
    std::deque<std::optional<net::NetError>> answers;
    std::size_t starts;
  };
  const Case cases[] = {
      {"both starts fail", 45455, {kTaken, kIoFailure}, 2},
      {"port 0 configured", 0, {kIoFailure}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bootstrap b;
    controller::ControllerConfig config;
    config.controller_port = c.configured;
    if (c.configured == 0) b.options.controller_override = config;
    b.start.answers = c.answers;
    auto core = b.run();
    ASSERT_FALSE(core);
    EXPECT_EQ(fmt_app_error(core.error()), "network: " + net::fmt_net_error(kIoFailure));
    EXPECT_EQ(b.start.configs.size(), c.starts);
    EXPECT_TRUE(b.start.started.empty());
    EXPECT_TRUE(b.sink->events().empty()) << "nothing is sent";
  }
}

TEST(Bootstrap, TheCoreStopsItsControllerWhenItGoes) {
  Bootstrap b;
  auto core = b.run();
  ASSERT_TRUE(core);
  EXPECT_EQ(b.start.shutdowns, 0);
  core->reset();
  EXPECT_EQ(b.start.shutdowns, 1);
}

TEST(Bootstrap, StartsTheBackgroundLoopThatEndsWithTheCore) {
  runtime::ManualTimerClock clock;  // outlives the runtime, which ends the loop first
  runtime::Runtime rt(2);
  Bootstrap b;
  b.rt = &rt;
  b.loop_clock = &clock;
  auto core = b.run();
  ASSERT_TRUE(core);
  // The first pass comes at once and, with the refresh asked for at the start, lists the devices.
  ASSERT_TRUE(b.sink->wait_for("lf://devices"));
  EXPECT_EQ(b.sink->payloads("lf://devices")[0], nlohmann::json::array());
  // The loop listens to the controller that was started.
  ASSERT_EQ(b.start.started.size(), 1U);
  b.start.started[0]->emit(controller::event::Warning{"from the controller"});
  ASSERT_TRUE(b.sink->wait_for("lf://log"));
  EXPECT_EQ(b.sink->log_messages(), std::vector<std::string>{"from the controller"});

  runtime::TaskHandle loop;
  {
    std::lock_guard lock((*core)->loop_task_mutex);
    loop = (*core)->loop_task;
  }
  ASSERT_FALSE(loop.finished());
  // Back in its wait (holding no reference), then the Core goes.
  (void)base::testing::eventually([&] { return clock.sleepers() != 0; });
  ASSERT_EQ(clock.sleepers(), 1U);
  std::weak_ptr<Core> weak = *core;
  core->reset();
  // The Core is gone (its controller stopped) and the loop ends at its next wake-up, sending
  // nothing more.
  EXPECT_TRUE(weak.expired());
  EXPECT_EQ(b.start.shutdowns, 1);
  const std::size_t sent = b.sink->events().size();
  clock.advance(std::chrono::seconds(1));
  EXPECT_EQ(runtime::block_on(rt, loop.join()), runtime::TaskOutcome::Completed);
  EXPECT_EQ(b.sink->events().size(), sent);
}

// Fails every write of the identity file, so that no identity can be stored.
class FailingWrites final : public records::FileOps {
 public:
  ssize_t write(int, const void*, std::size_t) override {
    errno = ENOSPC;
    return -1;
  }
};

TEST(Bootstrap, IdentityFailureOnlyLogs) {
  Bootstrap b;
  FailingWrites failing;
  b.identity_env.file_ops = &failing;
  auto core = b.run();
  ASSERT_TRUE(core);
  EXPECT_FALSE((*core)->identity);
  EXPECT_TRUE(b.sink->events().empty()) << "the identity warning goes to the log only";
  ASSERT_EQ(b.start.configs.size(), 1U);
  EXPECT_FALSE(b.start.configs[0].identity);
}

TEST(Bootstrap, UnreadableNetworkKeyRunsWithoutKey) {
  Bootstrap b;
  b.credentials->put(kAppName, "network:default", "not a key");
  auto core = b.run();
  ASSERT_TRUE(core);
  EXPECT_FALSE((*core)->net_key.get());
  {
    std::lock_guard lock((*core)->controller->key_table_mutex);
    EXPECT_FALSE((*core)->controller->key_table.network_key);
  }
  const auto warnings = b.sink->log_messages();
  ASSERT_EQ(warnings.size(), 1U);
  EXPECT_TRUE(warnings[0].starts_with("network key: ")) << warnings[0];
}

TEST(Bootstrap, StoredKeysReachTheController) {
  Bootstrap b;
  const auto key = controller::testing::key_of(0x5A);
  b.options.data_dir = b.data;
  Settings s;
  s.show_network = "  tour  ";
  ASSERT_TRUE(save_settings(s, b.data / "settings.json"));
  {
    controller::KeyStore store(kAppName, b.data, *b.credentials);
    ASSERT_TRUE(controller::keystore_store_net_key(store, "network:tour", "tour", key));
    ASSERT_TRUE(controller::keystore_set_device_key(store, "tour", controller::testing::mac_n(7),
                                                    controller::DeviceKeyChange::mark_no_key()));
  }
  auto core = b.run();
  ASSERT_TRUE(core);
  ASSERT_TRUE((*core)->net_key.get());
  EXPECT_EQ((*core)->net_key.get()->key, key);
  EXPECT_EQ(controller::key_for_device(*(*core)->controller, controller::testing::mac_n(1)), key);
  EXPECT_EQ(controller::key_for_device(*(*core)->controller, controller::testing::mac_n(7)), std::nullopt);
  EXPECT_TRUE(b.sink->events().empty());
}

TEST(Bootstrap, SettingsFaultsAndTheLegacySwitchReachTheUser) {
  Bootstrap b;
  std::filesystem::create_directories(b.data);
  ASSERT_TRUE(records::write_json_atomic(b.data / "settings.json",
                                         std::string_view(R"({"countdownS":"soon","legacyBridge":true})")));
  auto core = b.run();
  ASSERT_TRUE(core);
  EXPECT_TRUE(snapshot_settings(**core).legacy_bridge);
  const auto warnings = b.sink->log_messages();
  ASSERT_EQ(warnings.size(), 3U);
  EXPECT_TRUE(warnings[0].starts_with("settings: `countdownS` is not valid")) << warnings[0];
  EXPECT_EQ(warnings[1], "settings: the file as it was is kept as settings.json.bad");
  EXPECT_TRUE(warnings[2].starts_with("legacy bridge: ")) << warnings[2];
}

TEST(Bootstrap, DataFolderThatCannotBeCreated) {
  Bootstrap b;
  ASSERT_TRUE(records::write_json_atomic(b.dir / "data", std::string_view("a file")));
  auto core = b.run();
  ASSERT_FALSE(core);
  EXPECT_EQ(core.error().kind, AppError::Kind::io);
  EXPECT_TRUE(b.start.configs.empty());
}

TEST(Bootstrap, FirmwareManifestIsReadWhenGiven) {
  Bootstrap b;
  const auto manifest = b.dir / "fw" / "manifest.json";
  ASSERT_TRUE(records::write_json_atomic(
      manifest, std::string_view(R"({"version":"2.1.0","images":[{"board":"poi","file":"poi.bin",)"
                                 R"("sha256":"ab","size":3,"sigFile":"poi.sig"}]})")));
  b.options.firmware_manifest = manifest;
  auto core = b.run();
  ASSERT_TRUE(core);
  ASSERT_TRUE((*core)->firmware);
  EXPECT_EQ((*core)->firmware->folder, b.dir / "fw");
  ASSERT_EQ((*core)->firmware->manifest.images.size(), 1U);
  EXPECT_EQ(firmware_image_row((*core)->firmware->manifest.images[0]),
            (FirmwareImageRow{"poi", "poi", 3, true, false}));
}

}  // namespace
}  // namespace core
