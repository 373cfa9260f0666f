// The beacon task's schedule as an outside observer sees it: tshark captures the running
// controller's beacon rounds on the loopback interface of the test's own network namespace. The
// controller runs on a manual clock that the test moves one period at a time, so the rounds the
// capture holds and the controller times they carry follow from the schedule alone, however busy
// the machine is.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "base/hex.hpp"
#include "base/testing/eventually.hpp"
#include "controller/start.hpp"
#include "controller/tasks.hpp"
#include "controller/testing/loopback_controller.hpp"
#include "net/testing/temp_dir.hpp"
#include "net/testing/tshark_capture.hpp"
#include "proto/auth.hpp"
#include "proto/msg.hpp"
#include "runtime/clock.hpp"
#include "runtime/runtime.hpp"

namespace controller {
namespace {

TEST(BeaconRate, TsharkSeesRoundsOnTheConfiguredSchedule) {
  if (!net::testing::TsharkCapture::present()) {
    if (net::testing::TsharkCapture::required()) FAIL() << "tshark is missing";
    GTEST_SKIP() << "tshark is not installed";
  }
  struct Case {
    double hz;
    int periods;  // how many beacon periods the clock is moved by
  };
  const Case cases[] = {Case{10.0, 20}, Case{25.0, 50}};
  // Where each case's rounds go: a socket that takes them, so nothing bounces.
  std::vector<net::UdpSocket> targets;
  std::vector<std::uint16_t> ports;
  std::string filter;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    auto target = net::open_udp_socket(net::SocketAddress::v4(net::Ipv4Address::loopback(), 0), false);
    ASSERT_TRUE(target);
    ports.push_back(target->local_address()->port);
    filter += (filter.empty() ? "" : " or ") + std::string("udp dst port ") + std::to_string(ports.back());
    targets.push_back(std::move(*target));
  }
  // One capture for every case (tshark takes seconds to start): "time<TAB>port<TAB>hex payload"
  // lines of the UDP datagrams to the targets. The payload is the UDP layer's own field: data.data
  // holds it only while no dissector claims the datagram, and tshark's Thrift heuristic claims
  // every beacon whose sequence number starts 0x82 then 0x21, 0x41, 0x61 or 0x81 (4 in 65,536),
  // which then showed as a round missing from the capture.
  net::testing::TempDir dir;
  const auto rounds_file = dir / "rounds.txt";
  net::testing::TsharkCapture capture("lo",
                                      {"-l", "-f", filter, "-T", "fields", "-e", "frame.time_epoch", "-e",
                                       "udp.dstport", "-e", "udp.payload"},
                                      rounds_file);
  ASSERT_TRUE(capture.capturing()) << capture.messages();
  // tshark says it captures before its filter sees packets: a probe sent until the capture holds
  // it shows that it does. The probe is one the Thrift heuristic claims (and no beacon), so that a
  // capture read from a field a dissector can empty fails here, every time.
  const std::vector<std::uint8_t> probe{'p', 'r', 'o', 'b', 0x82, 0x61, 0, 0, 0, 0, 0, 0};
  ASSERT_TRUE(base::testing::eventually([&] {
    (void)targets.front().send_to(probe, *targets.front().local_address());
    std::ifstream in(rounds_file);
    return std::string(std::istreambuf_iterator<char>(in), {}).find(base::to_hex(probe)) != std::string::npos;
  })) << "the capture never saw the probe";

  for (std::size_t case_index = 0; case_index < std::size(cases); ++case_index) {
    const Case& k = cases[case_index];
    const std::uint16_t port = ports[case_index];
    SCOPED_TRACE(k.hz);
    runtime::ManualTimerClock clock;
    runtime::Runtime rt(2);
    ControllerConfig config = testing::loopback_config();
    config.beacon_hz = k.hz;
    config.extra_targets.push_back(net::SocketAddress::v4(net::Ipv4Address::loopback(), port));
    StartOptions start_options;
    start_options.clock = &clock;
    auto started = start_controller(rt, config, start_options);
    ASSERT_TRUE(started);
    ControllerHandle c = *started;
    // The beacon and the sweep task both asleep on the clock: the clock moves only then, so every
    // tick is handled at the instant it is due.
    const auto both_asleep = [&] { return clock.sleepers() == 2; };
    ASSERT_TRUE(base::testing::eventually(both_asleep));
    ASSERT_TRUE(controller_claim(*c, false));  // rounds go out only while a session is owned
    const auto period = std::chrono::duration_cast<runtime::TimerClock::duration>(beacon_task_period(k.hz));
    for (int i = 0; i < k.periods; ++i) {
      const std::uint64_t before = c->counters().beacons_sent.load();
      clock.advance(period);
      ASSERT_TRUE(base::testing::eventually([&] {
        return c->counters().beacons_sent.load() > before && both_asleep();
      })) << "no round for period "
          << i;
    }
    shutdown_controller(*c);
    const std::uint64_t sent = c->counters().beacons_sent.load();

    // Every round the controller sent reaches the capture (one copy each: there are no props).
    std::vector<std::uint64_t> times;
    const auto read_times = [&] {
      times.clear();
      std::ifstream in(rounds_file);
      std::string line;
      while (std::getline(in, line)) {
        std::istringstream fields(line);
        double t = 0;
        unsigned to = 0;
        std::string hex;
        if (!(fields >> t >> to >> hex) || to != port) continue;
        auto decoded = proto::decode_tagged_datagram(net::testing::tshark_hex_bytes(hex), std::nullopt);
        if (!decoded || !std::holds_alternative<proto::Beacon>(decoded->packet.message)) continue;
        EXPECT_EQ(decoded->packet.sender_id, c->controller_id());
        times.push_back(std::get<proto::Beacon>(decoded->packet.message).ctrl_time_us);
      }
      return times.size() >= sent;
    };
    ASSERT_TRUE(base::testing::eventually(read_times))
        << times.size() << " of " << sent << " rounds captured";
    EXPECT_EQ(times.size(), sent);

    // The rounds' controller times: the claim's round at the start, one scheduled round at every
    // period after it, and the shutdown's rounds at the end; never a burst in between.
    const std::uint64_t period_us = static_cast<std::uint64_t>(std::llround(1e6 / k.hz));
    std::map<std::uint64_t, int> per_time;
    for (std::uint64_t t : times) ++per_time[t];
    ASSERT_EQ(per_time.size(), static_cast<std::size_t>(k.periods) + 1);
    const std::uint64_t first = per_time.begin()->first;
    int step = 0;
    for (const auto& [t, n] : per_time) {
      EXPECT_EQ(t, first + static_cast<std::uint64_t>(step) * period_us) << "round " << step;
      if (step > 0 && step < k.periods) {
        EXPECT_EQ(n, 1) << "rounds at period " << step;
      }
      ++step;
    }
  }
}

}  // namespace
}  // namespace controller
