// Compact device profiles as the front end writes them (every built-in template and a table of
// generated props, kept in sim/tests/data/compact_profiles.json by the front end's tests) pushed to
// a simulated prop on 127.0.0.1 with curl, and which bounds of the compact format the prop itself
// enforces.
#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/testing/build_paths.hpp"
#include "runtime/runtime.hpp"
#include "sim/config.hpp"
#include "sim/http_server.hpp"
#include "sim/tasks.hpp"
#include "sim/tests/shell_capture.hpp"

namespace sim {
namespace {

using nlohmann::json;

json compact_table() {
  std::ifstream in(std::filesystem::path(STAGEHAND_SOURCE_DIR) / "sim/tests/data/compact_profiles.json");
  std::stringstream text;
  text << in.rdbuf();
  return json::parse(text.str());
}

struct CompactProfileProp : ::testing::Test {
  runtime::Runtime rt{2};
  std::optional<SimRunningDevice> run;
  std::string base;
  std::filesystem::path body_file;

  void SetUp() override {
    SimStartOptions options;
    options.runtime = &rt;
    options.http = sim_http_starter();
    SimDeviceConfig config = build_sim_device_config(0);
    config.controller_addrs = {net::SocketAddress::v4(net::Ipv4Address::loopback(), 9)};
    auto started = start_sim_device(std::move(config), options);
    ASSERT_TRUE(started.has_value()) << started.error();
    run.emplace(std::move(*started));
    const auto port = run->device()->http_port.load();
    ASSERT_NE(port, 0);
    base = "http://127.0.0.1:" + std::to_string(port);
    body_file =
        std::filesystem::temp_directory_path() / ("compact_profile_" + std::to_string(::getpid()) + ".json");
  }
  void TearDown() override {
    if (run) run->shutdown();
    std::filesystem::remove(body_file);
  }

  // Runs the requests in order in one curl process: a profile is PUT to /api/profile, nullopt GETs
  // it. Returns the reply bodies (compact JSON, one line each).
  std::vector<std::string> exchange(const std::vector<std::optional<json>>& requests) const {
    std::ofstream config(body_file.string() + ".curl");
    for (std::size_t k = 0; k < requests.size(); k++) {
      if (k) config << "next\n";
      config << "url = \"" << base << "/api/profile\"\nsilent\nmax-time = 20\nwrite-out = \"\\n\"\n";
      if (!requests[k]) continue;
      const std::string file = body_file.string() + "." + std::to_string(k);
      std::ofstream(file) << requests[k]->dump();
      config << "request = \"PUT\"\nheader = \"Content-Type: application/json\"\nheader = \"Expect:\"\n"
             << "data-binary = \"@" << file << "\"\n";
    }
    config.close();
    std::stringstream out(testing::run_capture("curl -K " + body_file.string() + ".curl"));
    std::vector<std::string> lines;
    for (std::string line; std::getline(out, line);) lines.push_back(line);
    for (std::size_t k = 0; k < requests.size(); k++)
      std::filesystem::remove(body_file.string() + "." + std::to_string(k));
    std::filesystem::remove(body_file.string() + ".curl");
    return lines;
  }
};

TEST_F(CompactProfileProp, AcceptsEveryTemplateAndGeneratedProfile) {
  const json table = compact_table();
  ASSERT_GE(table.size(), 13u);
  std::vector<std::optional<json>> requests;
  for (const json& entry : table) {
    requests.emplace_back(entry.at("profile"));
    requests.emplace_back(std::nullopt);
  }
  const auto replies = exchange(requests);
  ASSERT_EQ(replies.size(), requests.size());
  for (std::size_t k = 0; k < table.size(); k++) {
    const json& entry = table[k];
    const json want = {{"ok", true}, {"pixel_count", entry.at("pixelCount")}};
    EXPECT_EQ(replies[2 * k], want.dump()) << entry.at("name");
    EXPECT_EQ(json::parse(replies[2 * k + 1], nullptr, false), entry.at("profile")) << entry.at("name");
  }
}

// Each bound of the compact format broken once on the 20-LED poi: whether the prop refuses it. The
// prop checks the counts and the power figures; ids, pins, chip names and the other value ranges
// are the writer's and the preparation's to keep.
TEST_F(CompactProfileProp, EnforcesTheCountAndPowerBounds) {
  json poi;
  for (const json& entry : compact_table())
    if (entry.at("name") == "lf.poi.apa102.20") poi = entry.at("profile");
  ASSERT_TRUE(poi.is_object());
  struct Row {
    const char* bound;
    std::function<void(json&)> edit;
    bool refused;
  };
  const auto strip = [](json& p, int k, const std::string& output) {
    p["strips"].push_back(
        {{"id", "x" + std::to_string(k)}, {"output", output}, {"count", 1}, {"offset", 0}, {"copies", 1}});
  };
  const std::vector<Row> rows = {
      {"3 outputs",
       [](json& p) {
         p["controller"]["outputs"] = json::array({{{"id", "a"}}, {{"id", "b"}}, {{"id", "c"}}});
       },
       true},
      {"17 strips",
       [&](json& p) {
         for (int k = 0; k < 16; k++) strip(p, k, "spi0");
       },
       true},
      {"strips on 3 outputs",
       [&](json& p) {
         strip(p, 1, "spi1");
         strip(p, 2, "spi2");
       },
       true},
      {"33 map entries",
       [](json& p) {
         for (int k = 0; k < 32; k++) p["pixels"]["map"].push_back(p["pixels"]["map"][0]);
       },
       true},
      {"5 map targets",
       [](json& p) {
         for (int k = 0; k < 4; k++)
           p["pixels"]["map"][0]["targets"].push_back(p["pixels"]["map"][0]["targets"][0]);
       },
       true},
      {"9 sag points",
       [](json& p) {
         for (int k = 0; k < 5; k++) p["power"]["sagCurve"].push_back({3.0, 0.1});
       },
       true},
      {"0 pixels", [](json& p) { p["pixels"]["count"] = 0; }, true},
      {"4097 pixels", [](json& p) { p["pixels"]["count"] = 4097; }, true},
      {"4097 LEDs on a strip", [](json& p) { p["strips"][0]["count"] = 4097; }, true},
      {"master brightness 1.5", [](json& p) { p["power"]["defaultMasterBrightness"] = 1.5; }, true},
      {"vMin 2.4", [](json& p) { p["power"]["battery"]["vMin"] = 2.4; }, true},
      {"a body over 16384 bytes", [](json& p) { p["type"] = std::string(16400, 'x'); }, true},
      {"an id of 64 bytes", [](json& p) { p["id"] = std::string(64, 'a'); }, false},
      {"an id with capitals", [](json& p) { p["id"] = "Poi"; }, false},
      {"a strip id of 16 bytes", [](json& p) { p["strips"][0]["id"] = std::string(16, 's'); }, false},
      {"a type of 24 characters", [](json& p) { p["type"] = std::string(24, 't'); }, false},
      {"data pin 49", [](json& p) { p["controller"]["outputs"][0]["dataPin"] = 49; }, false},
      {"clock 0 Hz", [](json& p) { p["controller"]["outputs"][0]["clockHz"] = 0; }, false},
      {"chip APA102-2020", [](json& p) { p["ledChip"]["model"] = "APA102-2020"; }, false},
      {"copies 256", [](json& p) { p["strips"][0]["copies"] = 256; }, false},
      {"offset 4096", [](json& p) { p["strips"][0]["offset"] = 4096; }, false},
      {"idle current 66 mA", [](json& p) { p["ledChip"]["idleCurrentPerLed_mA"] = 66; }, false},
      {"gamma 5", [](json& p) { p["calibration"]["gamma"] = 5; }, false},
      {"colour correction in lower case", [](json& p) { p["calibration"]["colorCorrection"] = "#ffb0f0"; },
       false},
      {"vMax 31", [](json& p) { p["power"]["battery"]["vMax"] = 31; }, false},
      {"column rate 0", [](json& p) { p["geometry"]["pov"]["maxColumnRate"] = 0; }, false},
  };
  std::vector<std::optional<json>> requests;
  for (const Row& row : rows) {
    json p = poi;
    row.edit(p);
    requests.emplace_back(std::move(p));
  }
  const auto replies = exchange(requests);
  ASSERT_EQ(replies.size(), rows.size());
  for (std::size_t k = 0; k < rows.size(); k++) {
    const json reply = json::parse(replies[k], nullptr, false);
    EXPECT_EQ(reply.contains("error"), rows[k].refused) << rows[k].bound << ": " << replies[k];
    EXPECT_EQ(reply.is_object() && reply.value("ok", false), !rows[k].refused) << rows[k].bound;
  }
}

}  // namespace
}  // namespace sim
