// The timecode output's packets as Wireshark reads them: the ArtTimeCode opcode, and the frame
// fields and type at bytes 14 to 18 of the UDP payload (tshark names no timecode field itself).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "live/artnet_wire.hpp"
#include "live/tests/dmx_output_fixture.hpp"
#include "live/timecode_output.hpp"
#include "net/testing/netns.hpp"
#include "net/testing/tshark_capture.hpp"

namespace live {
namespace {

using namespace std::chrono_literals;
using testing::settle;

// (opcode, payload hex) per captured packet.
std::vector<std::pair<std::string, std::string>> timecode_rows(const std::filesystem::path& path) {
  std::vector<std::pair<std::string, std::string>> rows;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    const auto comma = line.find(',');
    if (comma == std::string::npos) continue;
    rows.emplace_back(line.substr(0, comma), line.substr(comma + 1));
  }
  return rows;
}

// Binds the fixed Art-Net port and captures on loopback, which other tests of a
// parallel run share.
void frames_at_thirty_drop_frame() {
  const auto path =
      std::filesystem::temp_directory_path() / ("timecode-tshark-" + std::to_string(::getpid()) + ".txt");
  testing::OutputFixture f;
  testing::UdpReceiver rx(net::SocketAddress::v4(net::Ipv4Address::loopback(), kArtNetPort));
  const std::vector<std::string> args = {
      "-l",          "-f", "udp port 6454",        "-T", "fields",     "-E",
      "separator=,", "-e", "artnet.header.opcode", "-e", "udp.payload"};
  net::testing::TsharkCapture capture("lo", args, path);
  ASSERT_TRUE(capture.capturing()) << capture.messages();
  ASSERT_TRUE(testing::probe_until_captured([&] { return !timecode_rows(path).empty(); }));
  // 00:10:00;00 at 29.97 drop-frame is 599.9994 s; the output adds 1,000 ms.
  f.host->set(TransportState::playing, 598'999'400);
  ASSERT_TRUE(start_timecode_output(*f.rt, {true, "127.0.0.1", 29.97, 1000}));
  ASSERT_TRUE(settle(f.clock, 2, [] { return true; }));
  f.host->set(TransportState::playing, 598'999'400 + 33'367);
  f.clock.advance(std::chrono::nanoseconds(33'366'667));
  ASSERT_TRUE(settle(f.clock, 2, [] { return true; }));
  ASSERT_TRUE(base::testing::eventually([&] {
    std::size_t n = 0;
    for (const auto& r : timecode_rows(path)) n += r.first == "0x9700";
    return n == 2;
  }));
  capture.stop();
  std::vector<std::vector<std::uint8_t>> fields;
  for (const auto& [op, hex] : timecode_rows(path)) {
    if (op != "0x9700") continue;
    const auto bytes = net::testing::tshark_hex_bytes(hex);
    ASSERT_EQ(bytes.size(), 19u);
    fields.emplace_back(bytes.begin() + 14, bytes.end());
  }
  ASSERT_EQ(fields.size(), 2u);
  EXPECT_EQ(fields[0], (std::vector<std::uint8_t>{0, 0, 10, 0, 2}));
  EXPECT_EQ(fields[1], (std::vector<std::uint8_t>{1, 0, 10, 0, 2}));
  std::filesystem::remove(path);
}

TEST(TimecodeTshark, FramesOfAPlayingShowAtThirtyFramesDropFrame) {
  if (!net::testing::TsharkCapture::present()) {
    if (net::testing::TsharkCapture::required()) FAIL() << "tshark is missing";
    GTEST_SKIP() << "tshark is missing";
  }
  net::testing::run_on_own_netns_thread(frames_at_thirty_drop_frame);
}

}  // namespace
}  // namespace live
