// The timecode output on a manual clock, its packets received on loopback: what a request changes
// (identical requests, the rates, targets, disabling, an open failure) and what is sent while the
// transport plays, pauses and stops.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <array>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "live/artnet_wire.hpp"
#include "live/tests/dmx_output_fixture.hpp"
#include "live/timecode_output.hpp"
#include "net/testing/netns.hpp"

namespace live {
namespace {

using namespace std::chrono_literals;
using testing::settle;

// Bytes 14..18 of an ArtTimeCode: frames, seconds, minutes, hours, type.
using TimecodeFields = std::array<int, 5>;

TimecodeFields fields_of(const std::vector<std::uint8_t>& p) {
  if (p.size() < 19) return {-1, -1, -1, -1, -1};
  return {p[14], p[15], p[16], p[17], p[18]};
}

struct TimecodeOutFixture : testing::OutputFixture {
  testing::UdpReceiver rx{net::SocketAddress::v4(net::Ipv4Address::loopback(), 0)};

  TimecodeOutConfig to_rx(double fps = 25, std::int64_t offset_ms = 0) const {
    return {true, "127.0.0.1:" + std::to_string(rx.port), fps, offset_ms};
  }
  std::shared_ptr<TimecodeOutputRunning> running() {
    std::lock_guard lock(rt->timecode_out_mutex);
    return rt->timecode_out;
  }
  // Waits until the sender's two tasks sleep again after one frame period.
  void frame(runtime::TimerClock::duration period = 40ms) {
    clock.advance(period);
    ASSERT_TRUE(settle(clock, 2, [] { return true; }));
  }
  std::optional<TimecodeFields> next_fields() {
    auto p = rx.next();
    if (!p) return std::nullopt;
    return fields_of(*p);
  }
};

TEST(TimecodeOutput, AnIdenticalRequestKeepsTheSenderAndPublishesNothing) {
  TimecodeOutFixture f;
  ASSERT_TRUE(start_timecode_output(*f.rt, f.to_rx()));
  const auto first = f.running();
  ASSERT_NE(first, nullptr);
  const std::size_t statuses = f.host->status_count();
  EXPECT_EQ(statuses, 1u);
  EXPECT_TRUE(f.host->last_status()["timecodeRunning"]);
  ASSERT_TRUE(start_timecode_output(*f.rt, f.to_rx()));
  EXPECT_EQ(f.running(), first);
  EXPECT_EQ(f.host->status_count(), statuses);
  // Identical, but the sender is gone: a new one starts.
  {
    std::lock_guard lock(f.rt->timecode_out_mutex);
    f.rt->timecode_out.reset();
  }
  ASSERT_TRUE(start_timecode_output(*f.rt, f.to_rx()));
  EXPECT_NE(f.running(), nullptr);
  EXPECT_NE(f.running(), first);
  EXPECT_EQ(f.host->status_count(), statuses + 1);
  // A different offset replaces the sender.
  const auto second = f.running();
  ASSERT_TRUE(start_timecode_output(*f.rt, f.to_rx(25, 10)));
  EXPECT_NE(f.running(), second);
  // Disabled and none running: identical disabling requests do nothing.
  TimecodeOutConfig off = f.to_rx(25, 10);
  off.enabled = false;
  ASSERT_TRUE(start_timecode_output(*f.rt, off));
  EXPECT_EQ(f.running(), nullptr);
  const std::size_t after_off = f.host->status_count();
  ASSERT_TRUE(start_timecode_output(*f.rt, off));
  EXPECT_EQ(f.host->status_count(), after_off);
}

TEST(TimecodeOutput, RatesWithinAHundredthAreTakenOthersRefusedWithNothingChanged) {
  struct Case {
    double fps;
    int type;  // -1: refused
    const char* error;
  };
  const Case cases[] = {
      {29.975, 2, ""},
      {23.995, 0, ""},
      {24, 0, ""},
      {29.97, 2, ""},
      {30, 3, ""},
      {29.95, -1, "unsupported timecode fps 29.95 (24, 25, 29.97, 30)"},
      {24.01, -1, "unsupported timecode fps 24.01 (24, 25, 29.97, 30)"},
      {60, -1, "unsupported timecode fps 60 (24, 25, 29.97, 30)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fps);
    TimecodeOutFixture f;
    f.host->set(TransportState::playing, 2'000'000);
    ASSERT_TRUE(start_timecode_output(*f.rt, f.to_rx(25, 0)));
    ASSERT_TRUE(settle(f.clock, 2, [] { return true; }));
    ASSERT_EQ(f.next_fields(), (TimecodeFields{0, 2, 0, 0, 1}));
    const auto before = f.running();
    const std::size_t statuses = f.host->status_count();
    const auto r = start_timecode_output(*f.rt, f.to_rx(c.fps, 0));
    if (c.type < 0) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().kind, LiveError::Kind::other);
      EXPECT_EQ(r.error().text, c.error);
      EXPECT_EQ(f.running(), before);
      EXPECT_EQ(f.host->status_count(), statuses);
      EXPECT_EQ(f.status().timecode.fps, 25);
      continue;
    }
    ASSERT_TRUE(r) << r.error().text;
    ASSERT_TRUE(settle(f.clock, 2, [] { return true; }));
    auto got = f.next_fields();
    ASSERT_TRUE(got);
    EXPECT_EQ((*got)[4], c.type);
    EXPECT_EQ(f.status().timecode.fps, c.fps);
  }
}

// Binds the Art-Net port itself, which other tests of a parallel run bind too.
void targets_default_to_the_artnet_port() {
  TimecodeOutFixture f;
  testing::UdpReceiver artnet_rx(net::SocketAddress::v4(net::Ipv4Address::loopback(), kArtNetPort));
  f.host->set(TransportState::playing, 0);
  ASSERT_TRUE(start_timecode_output(*f.rt, {true, " 127.0.0.1 ", 25, 0}));
  ASSERT_TRUE(settle(f.clock, 2, [] { return true; }));
  auto p = artnet_rx.next();
  ASSERT_TRUE(p);
  EXPECT_EQ(fields_of(*p), (TimecodeFields{0, 0, 0, 0, 1}));
  const auto running = f.running();
  const auto r = start_timecode_output(*f.rt, {true, "stage-desk:6454", 25, 0});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "bad IP stage-desk:6454");
  EXPECT_EQ(f.running(), running);
  EXPECT_EQ(f.status().timecode.target, " 127.0.0.1 ");
  // With a port: that port.
  ASSERT_TRUE(start_timecode_output(*f.rt, f.to_rx()));
  ASSERT_TRUE(settle(f.clock, 2, [] { return true; }));
  EXPECT_EQ(f.next_fields(), (TimecodeFields{0, 0, 0, 0, 1}));
}

TEST(TimecodeOutput, TargetsDefaultToTheArtNetPortAndBadOnesChangeNothing) {
  net::testing::run_on_own_netns_thread(targets_default_to_the_artnet_port);
}

TEST(TimecodeOutput, PlayingPausedAndStoppedTransport) {
  TimecodeOutFixture f;
  // -5,000 ms at 3 s is below zero: 00:00:00:00.
  f.host->set(TransportState::playing, 3'000'000);
  ASSERT_TRUE(start_timecode_output(*f.rt, f.to_rx(25, -5000)));
  ASSERT_TRUE(settle(f.clock, 2, [] { return true; }));
  EXPECT_EQ(f.next_fields(), (TimecodeFields{0, 0, 0, 0, 1}));
  f.host->set(TransportState::playing, 7'080'000);  // 2.08 s after the offset
  f.frame();
  EXPECT_EQ(f.next_fields(), (TimecodeFields{2, 2, 0, 0, 1}));
  // Paused: the same frame once per frame period.
  f.host->set(TransportState::paused, 7'080'000);
  for (int i = 0; i < 3; ++i) {
    f.frame();
    EXPECT_EQ(f.next_fields(), (TimecodeFields{2, 2, 0, 0, 1}));
  }
  EXPECT_EQ(f.status().timecode_now, "00:00:02:02");
  // Stopped: nothing is sent and there is no timecode now.
  f.host->set(TransportState::stopped, 0);
  for (int i = 0; i < 3; ++i) f.frame();
  EXPECT_FALSE(f.rx.pending());
  EXPECT_EQ(f.status().timecode_now, std::nullopt);
  EXPECT_TRUE(f.status().timecode_running);
}

TEST(TimecodeOutput, DisablingStopsTheSenderWhateverItsFps) {
  TimecodeOutFixture f;
  f.host->set(TransportState::playing, 0);
  ASSERT_TRUE(start_timecode_output(*f.rt, f.to_rx()));
  ASSERT_TRUE(settle(f.clock, 2, [] { return true; }));
  ASSERT_TRUE(f.next_fields());
  TimecodeOutConfig off = f.to_rx(60, 0);
  off.enabled = false;
  ASSERT_TRUE(start_timecode_output(*f.rt, off));
  EXPECT_EQ(f.running(), nullptr);
  EXPECT_FALSE(f.host->last_status()["timecodeRunning"]);
  EXPECT_FALSE(f.host->last_status()["timecode"]["enabled"]);
  // Both tasks end: nothing sleeps on the clock any more and nothing more is sent.
  ASSERT_TRUE(settle(f.clock, 0, [] { return true; }));
  f.clock.advance(200ms);
  EXPECT_FALSE(f.rx.pending());
}

// Lowers the descriptor limit so that no new descriptor can be opened, for the life of the value.
struct NoNewDescriptors {
  rlimit saved{};
  NoNewDescriptors() {
    ::getrlimit(RLIMIT_NOFILE, &saved);
    rlimit low = saved;
    low.rlim_cur = 3;
    ::setrlimit(RLIMIT_NOFILE, &low);
  }
  ~NoNewDescriptors() { ::setrlimit(RLIMIT_NOFILE, &saved); }
};

TEST(TimecodeOutput, AnOpenFailureAfterTheOldSenderStoppedPublishesTheOutputOff) {
  TimecodeOutFixture f;
  ASSERT_TRUE(start_timecode_output(*f.rt, f.to_rx(25, 0)));
  const std::size_t statuses = f.host->status_count();
  std::expected<void, LiveError> r;
  {
    NoNewDescriptors limit;
    r = start_timecode_output(*f.rt, f.to_rx(30, 0));
  }
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, LiveError::Kind::network);
  EXPECT_FALSE(r.error().text.empty());
  EXPECT_EQ(f.running(), nullptr);
  ASSERT_EQ(f.host->status_count(), statuses + 1);
  EXPECT_FALSE(f.host->last_status()["timecodeRunning"]);
  EXPECT_EQ(f.host->last_status()["timecode"]["fps"], 25.0);  // the old configuration stays stored
  // The same request again tries again.
  ASSERT_TRUE(start_timecode_output(*f.rt, f.to_rx(30, 0)));
  EXPECT_NE(f.running(), nullptr);
}

}  // namespace
}  // namespace live
