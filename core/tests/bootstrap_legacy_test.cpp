// The legacy-firmware bridge as start-up leaves it when the settings switch it on, on the bridge's
// own ports in a network namespace of the test's own: curl downloads a bundled image from it, and
// it is gone with the Core. (Switched off, nothing listens there: bootstrap_net_test.)
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "base/testing/eventually.hpp"
#include "controller/tests/controller_fixture.hpp"
#include "core/bootstrap.hpp"
#include "core/tests/core_fixture.hpp"
#include "crypto/sha256.hpp"
#include "net/testing/netns.hpp"
#include "net/testing/temp_dir.hpp"
#include "runtime/runtime.hpp"

namespace core {
namespace {

using net::testing::sh_output;

// Starts a Core in `data` with the legacy switch as given and a firmware folder whose one image
// serves the old firmware type "poi_v1"; reports what listens on the bridge's ports and what curl
// gets from the firmware server.
std::string run_core(const std::filesystem::path& data, bool legacy_on = true) {
  std::filesystem::create_directories(data / "fw");
  const std::string image = "legacy image bytes";
  net::testing::write_file(data / "fw" / "poi.bin", image);
  const std::string sha =
      crypto::sha256_hex({reinterpret_cast<const std::uint8_t*>(image.data()), image.size()});
  net::testing::write_file(data / "fw" / "manifest.json",
                           R"({"version":"3.2.0","images":[{"board":"poi","file":"poi.bin","sha256":")" +
                               sha + R"(","size":18,"legacyFwTypes":["poi_v1"]}]})");
  net::testing::write_file(data / "settings.json",
                           std::string(R"({"legacyBridge":)") + (legacy_on ? "true" : "false") + "}");
  runtime::Runtime rt{2};
  CoreOptions options = default_core_options(data);
  options.firmware_manifest = data / "fw" / "manifest.json";
  CoreEnv env;
  env.runtime = &rt;
  env.credentials = std::make_shared<controller::FakeCredentialStore>();
  env.controller.start = [](const controller::ControllerConfig& config)
      -> std::expected<controller::ControllerHandle, net::NetError> {
    controller::ControllerEnv cenv;
    cenv.sink = std::make_shared<controller::testing::CaptureSink>();
    cenv.local_port = 50123;
    return controller::make_controller(config, std::move(cenv));
  };
  env.controller.shutdown = [](controller::Controller&) {};
  auto sink = std::make_shared<testing::RecordingSink>();
  auto core = bootstrap_core(options, sink, std::make_shared<NoShowModeHook>(), std::move(env));
  if (!core) return "error=" + fmt_app_error(core.error()) + "\n";
  std::string r;
  r += "bridge=" + std::string((*core)->legacy ? "running" : "none") + "\n";
  r += "tcp8080=" + sh_output("ss -H -ltn 'sport = :8080' | wc -l");
  r += "udp44444=" + sh_output("ss -H -uan 'sport = :44444' | wc -l");
  r += "curl=" +
       sh_output("curl -s -m 10 -w ' %{http_code}' 'http://127.0.0.1:8080/?type=ota&fw_type=poi_v1_rev2'") +
       "\n";
  r += "warnings=" + std::to_string(sink->log_messages().size()) + "\n";
  // The background loop may hold the Core to the end of a pass; the bridge stops, its listener
  // closed, when the last reference goes. That may be on the loop's thread: the reference count
  // reaches zero as the Core's destructor starts there, so the listener is looked for until it
  // has gone.
  const std::weak_ptr<Core> gone = *core;
  core->reset();
  r += std::string("core_released=") +
       (base::testing::eventually([&] { return gone.expired(); }) ? "yes" : "no") + "\n";
  std::string listening;
  base::testing::eventually(
      [&] { return (listening = sh_output("ss -H -ltn 'sport = :8080' | wc -l")) == "0\n"; },
      base::testing::kEventuallyGuard, std::chrono::milliseconds(20));
  r += "after_stop_tcp8080=" + listening;
  return r;
}

TEST(BootstrapLegacyBridge, OnCurlGetsTheImageForItsFirmwareType) {
  net::testing::TempDir dir;
  auto run = net::testing::run_in_fresh_netns([&] { return run_core(dir / "data"); });
  EXPECT_EQ(run.report["bridge"], "running");
  EXPECT_EQ(run.report["tcp8080"], "1");
  EXPECT_EQ(run.report["udp44444"], "1");
  EXPECT_EQ(run.report["curl"], "legacy image bytes 200");
  EXPECT_EQ(run.report["warnings"], "0");
  EXPECT_EQ(run.report["core_released"], "yes");
  EXPECT_EQ(run.report["after_stop_tcp8080"], "0");
}

}  // namespace
}  // namespace core
