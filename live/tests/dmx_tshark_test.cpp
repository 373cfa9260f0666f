// The DMX output's packets as Wireshark's dissectors read them: ArtDmx sequence and universe, and
// an sACN stop's safe frames followed by three stream terminations (options 0x40).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "live/tests/dmx_output_fixture.hpp"
#include "net/testing/netns.hpp"
#include "net/testing/tshark_capture.hpp"

namespace live {
namespace {

using namespace std::chrono_literals;
using testing::fog_config;
using testing::OutputFixture;
using testing::settle;

std::vector<std::vector<std::string>> capture_rows(const std::filesystem::path& path) {
  std::vector<std::vector<std::string>> rows;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> row;
    std::stringstream s(line);
    for (std::string f; std::getline(s, f, ',');) row.push_back(f);
    row.resize(5);
    rows.push_back(row);
  }
  return rows;
}

// Binds the fixed Art-Net and sACN ports and captures on loopback, which other tests of a
// parallel run share.
void artdmx_fields_and_sacn_terminations() {
  const auto path =
      std::filesystem::temp_directory_path() / ("dmx-tshark-" + std::to_string(::getpid()) + ".txt");
  OutputFixture f;
  testing::UdpReceiver artnet_rx(net::SocketAddress::v4(net::Ipv4Address::loopback(), kArtNetPort));
  testing::UdpReceiver sacn_rx(net::SocketAddress::v4(net::Ipv4Address::loopback(), kSacnPort));
  const std::vector<std::string> args = {"-l",
                                         "-f",
                                         "udp port 6454 or udp port 5568",
                                         "--enable-protocol",
                                         "acn",
                                         "--enable-heuristic",
                                         "acn",
                                         "-o",
                                         "acn.dmx_enable:TRUE",
                                         "-T",
                                         "fields",
                                         "-E",
                                         "separator=,",
                                         "-e",
                                         "artnet.output.sequence",
                                         "-e",
                                         "artnet.output.universe",
                                         "-e",
                                         "acn.dmx.options",
                                         "-e",
                                         "acn.dmx.seq_number",
                                         "-e",
                                         "acn.dmx.universe"};
  net::testing::TsharkCapture capture("lo", args, path);
  ASSERT_TRUE(capture.capturing()) << capture.messages();
  ASSERT_TRUE(testing::probe_until_captured([&] { return !capture_rows(path).empty(); }));
  f.host->set(TransportState::playing, 500'000);
  f.rt->armed = true;
  ASSERT_TRUE(start_dmx_output(f.rt, fog_config("artnet", "127.0.0.1", 0x0123)));
  ASSERT_TRUE(settle(f.clock, 2, [] { return true; }));
  for (int i = 0; i < 3; ++i) {
    f.clock.advance(25ms);
    ASSERT_TRUE(settle(f.clock, 2, [] { return true; }));
  }
  stop_dmx_output(*f.rt);
  ASSERT_TRUE(start_dmx_output(f.rt, fog_config("sacn", "127.0.0.1", 9)));
  const auto out = f.output();
  stop_dmx_output(*f.rt);
  // Both drains and both senders sleep; step through the drain until everything has ended.
  ASSERT_TRUE(settle(f.clock, 4, [&] { return out->tick.finished(); }));
  for (int i = 0; i < 11; ++i) {
    f.clock.advance(25ms);
    ASSERT_TRUE(settle(f.clock, 4, [] { return true; }));
  }
  f.clock.advance(25ms);  // 300 ms: the drains stop both senders
  // tshark has printed the last packet once it prints nothing more: stop after a look at the file.
  ASSERT_TRUE(base::testing::eventually([&] {
    const auto rows = capture_rows(path);
    std::size_t ends = 0;
    for (const auto& r : rows) ends += r[2] == "64";
    return ends == 3;
  }));
  capture.stop();
  const auto rows = capture_rows(path);
  std::vector<int> artnet_seq;
  std::vector<std::vector<std::string>> sacn;
  for (const auto& r : rows) {
    if (!r[0].empty()) {
      EXPECT_EQ(r[1], std::to_string(0x0123));
      artnet_seq.push_back(std::stoi(r[0]));
    }
    if (!r[2].empty()) sacn.push_back(r);
  }
  ASSERT_GE(artnet_seq.size(), 3u);
  for (std::size_t i = 1; i < artnet_seq.size(); ++i) EXPECT_EQ(artnet_seq[i], artnet_seq[i - 1] + 1);
  ASSERT_GE(sacn.size(), 3u);
  std::size_t safe = 0;
  for (std::size_t i = 0; i < sacn.size(); ++i) {
    EXPECT_EQ(sacn[i][4], "9");
    if (i + 3 < sacn.size()) {
      EXPECT_EQ(sacn[i][2], "0");
      ++safe;
    } else {
      EXPECT_EQ(sacn[i][2], "64");  // Stream_Terminated
    }
    if (i > 0) {
      EXPECT_EQ(std::stoi(sacn[i][3]), (std::stoi(sacn[i - 1][3]) + 1) % 256);
    }
  }
  EXPECT_GE(safe, 11u);
  EXPECT_LE(safe, 14u);
  std::filesystem::remove(path);
}

TEST(DmxTshark, ArtDmxFieldsAndTheSacnTerminations) {
  if (!net::testing::TsharkCapture::present()) {
    if (net::testing::TsharkCapture::required()) FAIL() << "tshark is missing";
    GTEST_SKIP() << "tshark is missing";
  }
  net::testing::run_on_own_netns_thread(artdmx_fields_and_sacn_terminations);
}

}  // namespace
}  // namespace live
