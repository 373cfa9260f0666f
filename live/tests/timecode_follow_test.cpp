// The timecode follower on injected arrival instants (locking, jumps, the threshold, repeats,
// freewheel, lost, resumed), the frame checks and conversions, the status and event forms, and
// the receive task on loopback (the buffer's limit, our own timecode output followed).
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <vector>

#include "base/testing/eventually.hpp"
#include "live/tests/dmx_output_fixture.hpp"
#include "live/tests/timecode_follow_fixtures.hpp"
#include "live/timecode_follow.hpp"
#include "live/timecode_output.hpp"
#include "net/udp_socket.hpp"

namespace live {
namespace {

using namespace std::chrono_literals;
using testing::art_timecode;

// The chase's parameters: 120 ms threshold, 250 ms silence, 8 s freewheel, 16, 2, 3.
FollowConfig chase_config() {
  FollowConfig c;
  c.bind = net::SocketAddress::v4(net::Ipv4Address::loopback(), 0);
  return c;
}

// A follower state whose time base is local 0; instants are given in local µs.
struct CoreFixture {
  base::FakeMonotonicClock clock{5'000'000'000};
  FollowerCore core{chase_config(), clock, clock.now()};

  base::MonoInstant at(std::int64_t local_us) const { return base::add_us(core.time_base, local_us); }
  // A 25 fps frame number n (0..) arriving at local time t.
  std::optional<FollowerEvent> frame25(std::int64_t n, std::int64_t t) {
    const auto s = static_cast<std::uint8_t>(n / 25);
    std::lock_guard lock(core.mutex);
    return timecode_to_position(core, 0, static_cast<std::uint8_t>(s / 60), static_cast<std::uint8_t>(s % 60),
                                static_cast<std::uint8_t>(n % 25), 1, at(t));
  }
  std::optional<FollowerEvent> tick(std::int64_t t) {
    std::lock_guard lock(core.mutex);
    return check_follower_silence(core, at(t));
  }
  FollowerState state() {
    std::lock_guard lock(core.mutex);
    return core.state;
  }
  // Locks on frames 0, 1, 2 arriving exactly on time from local 1 s (offset 1 s).
  void lock_at_one_second() {
    ASSERT_EQ(frame25(0, 1'000'000), std::nullopt);
    ASSERT_EQ(frame25(1, 1'040'000), std::nullopt);
    ASSERT_EQ(frame25(2, 1'080'000), (FollowerEvent{FollowerLocked{80'000}}));
  }
};

TEST(TimecodeFollower, LocksOnTheThirdFrameAtTheSmallestOffset) {
  CoreFixture f;
  EXPECT_EQ(f.frame25(0, 1'000'500), std::nullopt);
  EXPECT_EQ(f.state(), FollowerState::locking);
  EXPECT_EQ(f.frame25(1, 1'040'000), std::nullopt);
  EXPECT_EQ(f.state(), FollowerState::locking);
  // Offsets 1,000,500, 1,000,000, 1,000,900: the smallest wins.
  EXPECT_EQ(f.frame25(2, 1'080'900), (FollowerEvent{FollowerLocked{80'900}}));
  EXPECT_EQ(f.state(), FollowerState::locked);
  EXPECT_EQ(f.core.offset_us, 1'000'000);
  EXPECT_EQ(f.core.window.size(), 3u);
}

TEST(TimecodeFollower, LockingRestartsWhenASampleDisagreesAndGoesIdleInSilence) {
  CoreFixture f;
  EXPECT_EQ(f.frame25(0, 1'000'000), std::nullopt);
  EXPECT_EQ(f.frame25(1, 1'040'000), std::nullopt);
  EXPECT_EQ(f.frame25(500, 1'080'000), std::nullopt);  // 20 s on: the candidates start afresh
  EXPECT_EQ(f.core.candidates.size(), 1u);
  EXPECT_EQ(f.tick(1'330'000), std::nullopt);  // exactly the silence limit: still locking
  EXPECT_EQ(f.state(), FollowerState::locking);
  EXPECT_EQ(f.tick(1'330'001), std::nullopt);
  EXPECT_EQ(f.state(), FollowerState::idle);
  EXPECT_TRUE(f.core.candidates.empty());
}

TEST(TimecodeFollower, InLineLateAndJumpingFramesWhileLocked) {
  struct Step {
    std::int64_t frame;
    std::int64_t at;
    std::optional<FollowerEvent> event;
    std::size_t window;
    std::int64_t offset;
  };
  // After locking at offset 1 s (window 3).
  const Step steps[] = {
      {3, 1'120'000 + 120'000, std::nullopt, 4, 1'000'000},  // exactly the threshold late: in line
      {4, 1'160'000 - 120'000, std::nullopt, 5,
       880'000},  // exactly the threshold early: in line, new minimum
      {5, 1'200'000 + 300'000, std::nullopt, 5, 880'000},  // one late frame: a candidate only
      {6, 1'240'000, std::nullopt, 6, 880'000},            // in line again: the candidate is gone
      {7, 1'280'000 + 500'000, std::nullopt, 6, 880'000},  // off line ...
      {8, 1'320'000 + 480'000, FollowerEvent{FollowerJump{1'800'000 - 880'000, 1'800'000 - 1'480'000}}, 2,
       1'480'000},  // ... a second agreeing one: the jump, the window holds those two
  };
  CoreFixture f;
  f.lock_at_one_second();
  for (const Step& s : steps) {
    SCOPED_TRACE(s.frame);
    EXPECT_EQ(f.frame25(s.frame, s.at), s.event);
    EXPECT_EQ(f.core.window.size(), s.window);
    EXPECT_EQ(f.core.offset_us, s.offset);
    EXPECT_EQ(f.state(), FollowerState::locked);
  }
  EXPECT_EQ(f.core.jumps, 1u);
  EXPECT_EQ(f.core.window, (std::vector<std::int64_t>{1'500'000, 1'480'000}));
  EXPECT_TRUE(f.core.candidates.empty());
}

TEST(TimecodeFollower, TwoOffLineFramesThatDisagreeGiveNoJump) {
  CoreFixture f;
  f.lock_at_one_second();
  EXPECT_EQ(f.frame25(3, 1'120'000 + 500'000), std::nullopt);
  EXPECT_EQ(f.frame25(4, 1'160'000 + 900'000), std::nullopt);  // 400 ms from the first candidate
  EXPECT_EQ(f.core.candidates.size(), 1u);
  EXPECT_EQ(f.core.jumps, 0u);
}

TEST(TimecodeFollower, ARepeatedFrameCountsButRenewsNoSampleThenFreewheelAndLost) {
  CoreFixture f;
  f.lock_at_one_second();  // last sample at 1,080,000
  // The desk stops on frame 2 and repeats it every 40 ms.
  for (std::int64_t t = 1'120'000; t <= 1'400'000; t += 40'000) EXPECT_EQ(f.frame25(2, t), std::nullopt);
  EXPECT_EQ(f.core.packets, 11u);
  EXPECT_EQ(f.core.last_sample_us, 1'080'000);
  EXPECT_EQ(f.tick(1'330'000), std::nullopt);  // exactly 250 ms: still locked
  EXPECT_EQ(f.tick(1'330'001), (FollowerEvent{FollowerFreewheel{330'001}}));
  EXPECT_EQ(f.state(), FollowerState::freewheel);
  EXPECT_EQ(f.tick(1'330'002), std::nullopt);
  EXPECT_EQ(f.tick(1'080'000 + 8'250'000), std::nullopt);
  EXPECT_EQ(f.tick(1'080'000 + 8'250'001), (FollowerEvent{FollowerLost{8'330'001}}));
  EXPECT_EQ(f.state(), FollowerState::lost);
  EXPECT_FALSE(f.core.offset_known);
  EXPECT_TRUE(f.core.window.empty());
  EXPECT_EQ(f.core.last_position_us, std::nullopt);
  EXPECT_EQ(f.tick(20'000'000), std::nullopt);
  // The repeated frame after lost is a sample again; a new stream locks from scratch.
  EXPECT_EQ(f.frame25(2, 30'000'000), std::nullopt);
  EXPECT_EQ(f.state(), FollowerState::locking);
  EXPECT_EQ(f.frame25(3, 30'040'000), std::nullopt);
  EXPECT_EQ(f.frame25(4, 30'080'000), (FollowerEvent{FollowerLocked{160'000}}));
}

TEST(TimecodeFollower, FreewheelResumesOnAnInLineFrameAndJumpsOnAnOffLinePair) {
  {
    CoreFixture f;
    f.lock_at_one_second();
    ASSERT_TRUE(f.tick(1'400'000));
    EXPECT_EQ(f.frame25(10, 1'400'000 + 10'000), (FollowerEvent{FollowerResumed{410'000}}));
    EXPECT_EQ(f.state(), FollowerState::locked);
  }
  {
    CoreFixture f;
    f.lock_at_one_second();
    ASSERT_TRUE(f.tick(1'400'000));
    EXPECT_EQ(f.frame25(100, 3'000'000), std::nullopt);  // 4 s of timecode 2 s of local time on
    EXPECT_EQ(f.state(), FollowerState::freewheel);
    EXPECT_EQ(f.frame25(101, 3'040'000), (FollowerEvent{FollowerJump{2'040'000, 4'040'000}}));
    EXPECT_EQ(f.state(), FollowerState::locked);
  }
}

TEST(TimecodeFollower, TheClockFollowsHoldsAfterLostAndIsExternal) {
  CoreFixture f;
  auto core = std::shared_ptr<FollowerCore>(&f.core, [](FollowerCore*) {});
  FollowerClock clock(core);
  EXPECT_TRUE(clock.drives_audio());
  EXPECT_EQ(clock.now_us(), 0);
  EXPECT_FALSE(clock.is_running());
  f.lock_at_one_second();
  f.clock.advance_us(1'500'000);  // local 1.5 s
  EXPECT_EQ(clock.now_us(), 500'000);
  EXPECT_TRUE(clock.is_running());
  const auto a = clock.anchor();
  EXPECT_EQ(a.position_us, base::elapsed_us(f.core.time_base, a.instant) - 1'000'000);
  clock.start(0, f.clock.now());
  clock.seek(9'000'000);
  clock.pause();
  clock.stop();
  EXPECT_EQ(clock.now_us(), 500'000);
  ASSERT_TRUE(f.tick(1'400'000));              // freewheel: still runs on
  ASSERT_TRUE(f.tick(1'080'000 + 8'250'001));  // lost
  f.clock.advance_us(10'000'000);
  EXPECT_FALSE(clock.is_running());
  EXPECT_EQ(clock.now_us(), 500'000);  // the last position it gave
}

TEST(TimecodeFollower, FrameChecksAndPositions) {
  struct Case {
    std::uint8_t h, m, s, f, type;
    std::optional<std::int64_t> us;  // none: dropped
  };
  const Case cases[] = {
      {0, 1, 0, 0, 2, std::nullopt},
      {0, 1, 0, 1, 2, std::nullopt},
      {0, 1, 0, 2, 2, 60'060'000},  // frame 1,800
      {0, 10, 0, 0, 2, 599'999'400},
      {0, 10, 0, 1, 2, 600'032'767},
      {1, 0, 0, 0, 2, 3'599'996'400},
      {0, 0, 0, 1, 2, 33'367},
      {0, 0, 0, 1, 0, 41'667},
      {0, 0, 1, 0, 3, 1'000'000},
      {23, 59, 59, 24, 1, 86'399'960'000},
      {0, 0, 0, 24, 0, std::nullopt},
      {0, 0, 0, 25, 1, std::nullopt},
      {0, 0, 0, 30, 2, std::nullopt},
      {0, 0, 0, 30, 3, std::nullopt},
      {0, 0, 60, 0, 1, std::nullopt},
      {0, 60, 0, 0, 1, std::nullopt},
      {24, 0, 0, 0, 1, std::nullopt},
      {0, 0, 0, 0, 4, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(std::vector<int>{c.h, c.m, c.s, c.f, c.type}));
    const auto frame = read_art_timecode(art_timecode(c.h, c.m, c.s, c.f, c.type));
    ASSERT_EQ(frame.has_value(), c.us.has_value());
    if (frame) {
      EXPECT_EQ(timecode_frame_position_us(*frame), *c.us);
    }
  }
}

TEST(TimecodeFollower, DatagramLayoutChecks) {
  auto good = art_timecode(1, 2, 3, 4, 1);
  good[10] = 0xEE;  // any protocol version
  good[11] = 0xEE;
  EXPECT_TRUE(read_art_timecode(good));
  EXPECT_FALSE(read_art_timecode(std::span(good).first(18)));
  auto id = good;
  id[7] = 'x';
  EXPECT_FALSE(read_art_timecode(id));
  auto op = good;
  op[8] = 0x00;
  op[9] = 0x50;  // OpDmx
  EXPECT_FALSE(read_art_timecode(op));
}

TEST(TimecodeFollower, SourceFilterAndIgnoreList) {
  const auto from = net::SocketAddress::v4(*net::Ipv4Address::parse("10.0.0.7"), 6454);
  struct Case {
    std::optional<net::IpAddress> filter;
    std::vector<net::SocketAddress> ignored;
    bool accepted;
  };
  const Case cases[] = {
      {std::nullopt, {}, true},
      {net::IpAddress(*net::Ipv4Address::parse("10.0.0.7")), {}, true},
      {net::IpAddress(*net::Ipv4Address::parse("10.0.0.8")), {}, false},
      {std::nullopt, {net::SocketAddress::v4(*net::Ipv4Address::parse("10.0.0.7"), 6455)}, true},
      {std::nullopt, {from}, false},
  };
  for (const Case& c : cases) {
    CoreFixture f;
    FollowerSource source;
    FollowConfig filters;
    filters.source_filter = c.filter;
    filters.ignored = c.ignored;
    (void)follower_accept_datagram(f.core, source, filters, art_timecode(0, 0, 0, 1, 1), from, f.at(0));
    EXPECT_EQ(f.core.packets, c.accepted ? 1u : 0u);
    EXPECT_EQ(source.address.has_value(), c.accepted);
  }
}

TimecodeFollower follower_over(std::shared_ptr<FollowerCore> core, std::uint16_t port) {
  TimecodeFollower f;
  f.core = std::move(core);
  f.source = std::make_shared<FollowerSource>();
  f.local_port = port;
  return f;
}

TEST(TimecodeFollower, StatusTextsAndJsonForms) {
  CoreFixture f;
  const auto core = std::shared_ptr<FollowerCore>(&f.core, [](FollowerCore*) {});
  const auto follower = follower_over(core, 6454);
  EXPECT_EQ(records::to_compact(timecode_follow_status(follower)),
            R"({"state":"idle","positionUs":null,"lastTimecode":null,"fps":null,"packets":0,"jumps":0,)"
            R"("source":null,"localPort":6454})");
  {
    std::lock_guard lock(f.core.mutex);
    (void)timecode_to_position(f.core, 1, 2, 3, 4, 2, f.at(0));
  }
  {
    std::lock_guard lock(follower.source->mutex);
    follower.source->address = net::SocketAddress::v6(net::Ipv6Address::loopback(), 6454);
  }
  EXPECT_EQ(records::to_compact(timecode_follow_status(follower)),
            R"({"state":"locking","positionUs":null,"lastTimecode":"01:02:03;04","fps":29.97,"packets":1,)"
            R"("jumps":0,"source":"[::1]:6454","localPort":6454})");
  {
    std::lock_guard lock(f.core.mutex);
    (void)timecode_to_position(f.core, 1, 2, 3, 4, 0, f.at(0));
  }
  const auto st = timecode_follow_status(follower);
  EXPECT_EQ(st.last_timecode, "01:02:03:04");
  EXPECT_EQ(st.fps, 24.0);
  EXPECT_EQ(records::to_compact(FollowerEvent{FollowerJump{-5, 83'412'000}}),
            R"({"kind":"jump","fromUs":-5,"toUs":83412000})");
  EXPECT_EQ(records::to_compact(FollowerEvent{FollowerLocked{7}}), R"({"kind":"locked","posUs":7})");
  EXPECT_EQ(records::to_compact(FollowerEvent{FollowerFreewheel{7}}), R"({"kind":"freewheel","posUs":7})");
  EXPECT_EQ(records::to_compact(FollowerEvent{FollowerResumed{7}}), R"({"kind":"resumed","posUs":7})");
  EXPECT_EQ(records::to_compact(FollowerEvent{FollowerLost{0}}), R"({"kind":"lost","posUs":0})");
}

// A follower on loopback with its task on a manual clock.
struct SocketFixture {
  runtime::ManualTimerClock clock;
  runtime::Runtime tasks{2};
  TimecodeFollower follower = *timecode_follow_start(chase_config(), tasks, clock);
  net::SocketAddress to = net::SocketAddress::v4(net::Ipv4Address::loopback(), follower.local_port);

  ~SocketFixture() { follower.stop(); }
  std::uint64_t packets() { return timecode_follow_status(follower).packets; }
};

TEST(TimecodeFollowerSocket, StatusBeforeTheFirstFrameAndDatagramsPastTheBuffer) {
  SocketFixture f;
  ASSERT_NE(f.follower.local_port, 0);
  const FollowerStatus idle = timecode_follow_status(f.follower);
  EXPECT_EQ(idle, (FollowerStatus{FollowerState::idle, std::nullopt, std::nullopt, std::nullopt, 0, 0,
                                  std::nullopt, f.follower.local_port}));
  auto tx = net::open_udp_socket(net::SocketAddress::v4(net::Ipv4Address::loopback(), 0), false);
  ASSERT_TRUE(tx);
  ASSERT_TRUE(tx->send_to(art_timecode(0, 0, 0, 1, 1, 601), f.to));  // one byte past the buffer
  ASSERT_TRUE(tx->send_to(art_timecode(0, 0, 0, 2, 1, 600), f.to));  // fills it exactly
  ASSERT_TRUE(base::testing::eventually([&] { return f.packets() == 1; }));
  const auto st = timecode_follow_status(f.follower);
  EXPECT_EQ(st.last_timecode, "00:00:00:02");
  EXPECT_EQ(st.source, tx->local_address()->to_string());
}

TEST(TimecodeFollowerSocket, FollowsOurOwnTimecodeOutput) {
  SocketFixture f;
  auto rx = f.follower.subscribe();
  // The output and the follower share one manual clock: arrivals are on the output's frame grid.
  auto host = std::make_shared<testing::DmxHost>();
  auto rt = new_show_control(host, net::Ipv4Address::loopback(), &f.tasks, &f.clock);
  host->set(TransportState::playing, 10'000'000);
  ASSERT_TRUE(start_timecode_output(*rt, {true, f.to.to_string(), 25, 0}));
  for (std::uint64_t n = 1; n <= 5; ++n) {
    ASSERT_TRUE(base::testing::eventually([&] { return f.packets() == n && f.clock.sleepers() == 3; }));
    host->set(TransportState::playing, 10'000'000 + static_cast<std::int64_t>(n) * 40'000);
    f.clock.advance(40ms);
  }
  ASSERT_TRUE(base::testing::eventually([&] { return f.packets() == 6; }));
  const auto ev = rx.try_recv();
  ASSERT_TRUE(ev);
  ASSERT_TRUE(std::holds_alternative<FollowerLocked>(*ev));
  const auto st = timecode_follow_status(f.follower);
  EXPECT_EQ(st.state, FollowerState::locked);
  EXPECT_EQ(st.last_timecode, "00:00:10:05");
  EXPECT_EQ(st.fps, 25.0);
  EXPECT_EQ(st.position_us, 10'200'000);  // the clock stands at the last frame's arrival
  stop_show_control(*rt);
}

TEST(TimecodeFollowerSocket, ABusyPortIsAnIoError) {
  auto holder = net::open_udp_socket(net::SocketAddress::v4(net::Ipv4Address::loopback(), 0), false);
  ASSERT_TRUE(holder);
  runtime::ManualTimerClock clock;
  runtime::Runtime tasks{1};
  FollowConfig c = chase_config();
  c.bind = *holder->local_address();
  const auto r = timecode_follow_start(c, tasks, clock);
  ASSERT_FALSE(r);
  EXPECT_EQ(net::fmt_net_error(r.error()), "io: Address already in use");
}

}  // namespace
}  // namespace live
