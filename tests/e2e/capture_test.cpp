// tshark captures ten seconds of a show playing on eight props on the controller's end of the
// link; the capture is kept as an artefact (artefacts/e2e_capture.pcapng in the build tree) and
// read back with tshark: beacon copies reach every prop at the beacon rate, and every prop asks
// for and gets clock-sync answers.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/testing/build_paths.hpp"
#include "net/testing/netns.hpp"
#include "net/testing/tshark_capture.hpp"
#include "proto/auth.hpp"
#include "proto/msg.hpp"
#include "tests/e2e/lan_show.hpp"

namespace e2e {
namespace {

using namespace std::chrono_literals;

struct Seen {
  std::vector<double> beacon_times;
  std::size_t sync_requests = 0;
  std::size_t sync_answers = 0;
  std::multiset<std::uint64_t> request_times;  // the props' clock in each captured request
  std::vector<std::uint64_t> answer_times;     // the request time each captured answer echoes
};

// The SYNC_REQ or SYNC_RESP in a captured payload (tag stripped, not checked): the prop's clock
// it carries or echoes.
std::optional<std::uint64_t> sync_time_of(const std::string& hex) {
  auto decoded = proto::decode_tagged_datagram(net::testing::tshark_hex_bytes(hex), std::nullopt);
  if (!decoded) return std::nullopt;
  if (const auto* req = std::get_if<proto::SyncReq>(&decoded->packet.message)) return req->t1_dev_us;
  if (const auto* resp = std::get_if<proto::SyncResp>(&decoded->packet.message)) return resp->t1_dev_us;
  return std::nullopt;
}

TEST(FleetCapture, TenSecondsShowBeaconsAtTheirRateAndSyncAnswersForEveryProp) {
  LanShowOptions o;
  o.props = 8;
  auto started = LanShow::start(o);
  ASSERT_TRUE(started.has_value()) << started.error();
  LanShow& show = **started;
  ASSERT_TRUE(
      eventually([&] { return controller::controller_devices_snapshot(show.controller()).size() == 8; }));
  ASSERT_TRUE(show.claim().has_value());
  ASSERT_TRUE(eventually([&] { return show.all_synced(500); }));
  controller::controller_play(show.controller(), 0, 200ms);

  const std::filesystem::path dir = std::filesystem::path(STAGEHAND_BINARY_DIR) / "artefacts";
  std::filesystem::create_directories(dir);
  const std::string path = (dir / "e2e_capture.pcapng").string();
  std::filesystem::remove(path);
  net::testing::TsharkCapture capture(net::testing::VethLan::kHostLink, {"-a", "duration:10", "-w", path});
  ASSERT_TRUE(capture.capturing()) << capture.messages();
  ASSERT_TRUE(capture.wait_ended(120s)) << "tshark did not end by itself";
  show.stop();

  // Kind byte of every datagram of the show network (magic "LF", version 3) by address pair.
  const std::string fields =
      net::testing::sh_output("tshark -n -r " + path +
                              " -Y udp -T fields -E separator=, -e frame.time_relative -e ip.src -e ip.dst "
                              "-e udp.payload 2>/dev/null");
  const std::string host = net::testing::VethLan::host_ip().to_string();
  std::map<std::string, Seen> props;
  std::size_t broadcast_beacons = 0;
  std::istringstream lines(fields);
  for (std::string line; std::getline(lines, line);) {
    std::vector<std::string> f;
    std::istringstream cols(line);
    for (std::string col; std::getline(cols, col, ',');) f.push_back(col);
    if (f.size() < 4 || f[3].size() < 8 || f[3].compare(0, 6, "4c4603") != 0) continue;
    const std::string kind = f[3].substr(6, 2);
    if (f[1] == host && kind == "04") {
      if (f[2] == net::testing::VethLan::broadcast_ip().to_string())
        ++broadcast_beacons;
      else
        props[f[2]].beacon_times.push_back(std::stod(f[0]));
    }
    if (f[1] == host && kind == "03") {
      if (auto t1 = sync_time_of(f[3])) props[f[2]].answer_times.push_back(*t1);
    }
    if (f[2] == host && kind == "02") {
      props[f[1]].sync_requests += 1;
      if (auto t1 = sync_time_of(f[3])) props[f[1]].request_times.insert(*t1);
    }
  }
  // The capture starts between a request and its answer now and then: only answers to requests
  // it holds count.
  for (auto& [ip, s] : props) {
    for (std::uint64_t t1 : s.answer_times) s.sync_answers += s.request_times.count(t1) > 0 ? 1u : 0u;
  }
  EXPECT_GT(broadcast_beacons, 0u) << "no directed broadcast copy of the beacons";
  for (std::size_t i = 0; i < 8; ++i) {
    const std::string ip = net::testing::VethLan::prop_ip(i).to_string();
    SCOPED_TRACE(ip);
    const Seen& s = props[ip];
    ASSERT_GE(s.beacon_times.size(), 2u);
    const double span = s.beacon_times.back() - s.beacon_times.front();
    // 10 rounds a second, a round's copies all in one burst. A late tick moves the schedule, so
    // on a loaded machine the stalls lower the average rate: the sender's own period is the
    // median gap between rounds, the average only bounds it from above (no bursts).
    std::vector<double> gaps;
    for (std::size_t k = 1; k < s.beacon_times.size(); ++k)
      gaps.push_back(s.beacon_times[k] - s.beacon_times[k - 1]);
    const auto middle = gaps.begin() + static_cast<std::ptrdiff_t>(gaps.size() / 2);
    std::nth_element(gaps.begin(), middle, gaps.end());
    const double period = *middle;
    EXPECT_GT(period, 1.0 / 12.0);
    EXPECT_LT(period, 1.0 / 8.0);
    EXPECT_LT(double(s.beacon_times.size() - 1) / span, 12.0);
    EXPECT_GT(span, 8.0);
    EXPECT_GT(s.sync_requests, 0u);
    EXPECT_GT(s.sync_answers, 0u);
    EXPECT_LE(s.sync_answers, s.sync_requests);
  }
}

}  // namespace
}  // namespace e2e
