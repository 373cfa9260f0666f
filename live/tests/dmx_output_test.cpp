// The bundle's DMX output: the universe fill, curves and bytes as tables; when frames are safe;
// the start checks and their texts; keeping or reopening by key; the safe latch, the emergency
// transmission, open failures, IPv6 targets and the drain, each at the boundary a user meets.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "live/artnet_wire.hpp"
#include "live/sacn_wire.hpp"
#include "live/tests/dmx_output_fixture.hpp"

namespace live {
namespace {

using namespace std::chrono_literals;
using testing::DmxHost;
using testing::fog_config;
using testing::OutputFixture;
using testing::settle;
using testing::UdpReceiver;

std::vector<std::uint8_t> bytes(std::initializer_list<int> v) {
  std::vector<std::uint8_t> out;
  for (int x : v) out.push_back(static_cast<std::uint8_t>(x));
  return out;
}

DmxChannel ch(double def, double safe) {
  return {"c", def, safe};
}

TEST(DmxFill, SlotsAndFrameLength) {
  struct Case {
    const char* what;
    std::vector<DmxFixture> fixtures;
    std::size_t length;
    std::vector<std::pair<std::size_t, int>> slots;  // slot (from 1), byte
  } cases[] = {
      {"no fixtures", {}, 2, {{1, 0}, {2, 0}}},
      {"address 1, one channel", {{"a", "", 1, {ch(0, 9)}}}, 2, {{1, 9}, {2, 0}}},
      {"address 510, five channels",
       {{"a", "", 510, {ch(0, 1), ch(0, 2), ch(0, 3), ch(0, 4), ch(0, 5)}}},
       512,
       {{510, 1}, {511, 2}, {512, 3}}},
      {"address 0, three channels", {{"a", "", 0, {ch(0, 1), ch(0, 2), ch(0, 3)}}}, 2, {{1, 2}, {2, 3}}},
      {"address 0, no channels", {{"a", "", 0, {}}}, 2, {{1, 0}}},
      {"later fixture wins",
       {{"a", "", 1, {ch(0, 1), ch(0, 1)}}, {"b", "", 2, {ch(0, 7), ch(0, 8)}}},
       3,
       {{1, 1}, {2, 7}, {3, 8}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    DmxUniverse u;
    u.fill(0xEE);
    fill_dmx_universe(u, c.fixtures, {}, false, 0);
    EXPECT_EQ(dmx_frame_length(c.fixtures), c.length);
    for (auto [slot, v] : c.slots) EXPECT_EQ(u[slot - 1], v) << slot;
    std::size_t nonzero = 0;
    for (auto b : u) nonzero += b != 0;
    std::size_t want = 0;
    for (auto [slot, v] : c.slots) want += v != 0;
    EXPECT_EQ(nonzero, want);
  }
}

TEST(DmxFill, ByteConversion) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  for (auto [v, b] : {std::pair{254.5, 255},
                      {300.0, 255},
                      {-3.0, 0},
                      {nan, 0},
                      {inf, 0},
                      {-inf, 0},
                      {127.5, 128},
                      {0.49, 0},
                      {39.84375, 40}}) {
    EXPECT_EQ(dmx_byte(v), b) << v;
  }
}

TEST(DmxFill, CurveShapesAndEnds) {
  auto two = [](CurveShape shape) { return Curve{{{0, 0, shape}, {1000, 255, CurveShape::linear}}}; };
  struct Case {
    Curve curve;
    double t;
    double value;
  } cases[] = {
      {two(CurveShape::hold), 999.9, 0},
      {two(CurveShape::hold), 1000, 255},
      {two(CurveShape::linear), 500, 127.5},
      {two(CurveShape::smooth), 250, 255 * 0.15625},
      {two(CurveShape::ease_in), 500, 255 * 0.25},
      {two(CurveShape::ease_out), 500, 255 * 0.75},
      {two(CurveShape::linear), -10, 0},
      {two(CurveShape::linear), 5000, 255},
      {Curve{}, 10, 0},
      {Curve{{{0, 5, CurveShape::linear}, {2000, 9, CurveShape::linear}, {1000, 1, CurveShape::linear}}},
       1500, 1},
  };
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(dmx_curve_value(c.curve, c.t), c.value) << c.t;
  // A track whose curve has no points gives 0, not the channel's default; no track: the default.
  const std::vector<DmxFixture> fx = {{"fog", "", 1, {ch(50, 1), ch(60, 2)}}};
  const std::vector<DmxTrack> tracks = {{"t", "fog", 0, {}}, {"u", "fog", 0, two(CurveShape::linear)}};
  DmxUniverse u;
  fill_dmx_universe(u, fx, tracks, true, 500);
  EXPECT_EQ(u[0], 0);
  EXPECT_EQ(u[1], 60);
  fill_dmx_universe(u, fx, {}, true, 500);
  EXPECT_EQ(u[0], 50);
  fill_dmx_universe(u, fx, tracks, false, 500);
  EXPECT_EQ(u[0], 1);
  EXPECT_EQ(u[1], 2);
}

TEST(DmxFrameNow, LiveOnlyWhilePlayingEnabledArmedAndNotBlackedOut) {
  struct Case {
    const char* what;
    TransportState state;
    bool blackout, armed, enabled;
    bool live;
  } cases[] = {
      {"playing, armed", TransportState::playing, false, true, true, true},
      {"paused", TransportState::paused, false, true, true, false},
      {"stopped", TransportState::stopped, false, true, true, false},
      {"blackout", TransportState::playing, true, true, true, false},
      {"disarmed", TransportState::playing, false, false, true, false},
      {"disabled", TransportState::playing, false, true, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    OutputFixture f;
    auto config = fog_config("artnet", "127.0.0.1", 1);
    config.enabled = c.enabled;
    f.rt->dmx_config = config;
    f.rt->armed = c.armed;
    f.host->set(c.state, 500'000, c.blackout);
    const auto now = dmx_universe_now(*f.rt);
    ASSERT_TRUE(now.frame);
    EXPECT_EQ(now.frame->universe, 1);
    EXPECT_EQ(now.frame->bytes, c.live ? bytes({100, 20}) : bytes({3, 4}));
  }
  OutputFixture f;
  EXPECT_FALSE(dmx_universe_now(*f.rt).frame);
}

TEST(DmxStart, ChecksAndTheirTexts) {
  struct Case {
    const char* what;
    std::string kind, host;
    std::uint16_t universe;
    std::optional<std::uint8_t> priority;
    std::string error;
  } cases[] = {
      {"port address too high", "artnet", "", 32768, {}, "Art-Net universe (port address) must be 0..32767"},
      {"sACN universe 0", "sacn", "", 0, {}, "sACN universe must be 1..63999"},
      {"sACN universe 64000", "sacn", "", 64000, {}, "sACN universe must be 1..63999"},
      {"sACN priority 201", "sacn", "", 1, 201, "sACN priority must be 0..200"},
      {"kind in capitals", "Artnet", "", 1, {}, "unknown DMX output kind \"Artnet\" (artnet | sacn)"},
      {"kind with a quote", "dm\"x", "", 1, {}, "unknown DMX output kind \"dm\\\"x\" (artnet | sacn)"},
      {"a host name", "artnet", " fog ", 1, {}, "bad IP fog"},
      {"sACN unicast host name", "sacn", "stage", 1, {}, "bad IP stage"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    OutputFixture f;
    auto running = fog_config("artnet", "127.0.0.1:9", 1);
    ASSERT_TRUE(start_dmx_output(f.rt, running));
    auto config = fog_config(c.kind, c.host, c.universe);
    config.output.priority = c.priority;
    const auto r = start_dmx_output(f.rt, config);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, c.error);
    const auto st = f.status();
    EXPECT_FALSE(st.dmx_running);  // the old output was stopped
    EXPECT_TRUE(st.dmx_available);
    EXPECT_EQ(st.dmx_error, c.error);
    EXPECT_EQ(f.host->last_status()["dmxError"], c.error);
    // The next good start clears it.
    ASSERT_TRUE(start_dmx_output(f.rt, running));
    EXPECT_EQ(f.status().dmx_error, std::nullopt);
    EXPECT_TRUE(f.status().dmx_running);
  }
}

TEST(DmxStart, WhatTheOutputGoesTo) {
  OutputFixture f;
  ASSERT_TRUE(start_dmx_output(f.rt, fog_config("artnet", "", 1)));
  EXPECT_EQ(f.output()->key.target, net::SocketAddress::v4(net::Ipv4Address::broadcast(), kArtNetPort));
  ASSERT_TRUE(start_dmx_output(f.rt, fog_config("artnet", "127.0.0.1", 1)));
  EXPECT_EQ(f.output()->key.target, net::SocketAddress::v4(net::Ipv4Address::loopback(), kArtNetPort));
  ASSERT_TRUE(start_dmx_output(f.rt, fog_config("sacn", "   ", 1)));
  EXPECT_EQ(f.output()->key.kind, DmxOutputKind::sacn_multicast);
  ASSERT_TRUE(start_dmx_output(f.rt, fog_config("sacn", "127.0.0.1", 1)));
  EXPECT_EQ(f.output()->key.kind, DmxOutputKind::sacn_unicast);
  EXPECT_EQ(f.output()->key.target, net::SocketAddress::v4(net::Ipv4Address::loopback(), kSacnPort));
  auto multicast = fog_config("sacn", "127.0.0.1", 1);
  multicast.output.multicast = true;
  ASSERT_TRUE(start_dmx_output(f.rt, multicast));
  EXPECT_EQ(f.output()->key.kind, DmxOutputKind::sacn_multicast);
  // Disabled, without fixtures or without a setup: no output, nothing reported.
  auto disabled = multicast;
  disabled.enabled = false;
  ASSERT_TRUE(start_dmx_output(f.rt, disabled));
  EXPECT_EQ(f.output(), nullptr);
  auto empty = multicast;
  empty.fixtures.clear();
  ASSERT_TRUE(start_dmx_output(f.rt, multicast));
  ASSERT_TRUE(start_dmx_output(f.rt, empty));
  EXPECT_EQ(f.output(), nullptr);
  ASSERT_TRUE(start_dmx_output(f.rt, std::nullopt));
  EXPECT_FALSE(f.status().dmx_available);
  EXPECT_EQ(f.status().dmx_error, std::nullopt);
}

TEST(DmxStart, KeepsOrReopensByKey) {
  const auto base = fog_config("sacn", "127.0.0.1:5568", 2);
  struct Case {
    const char* what;
    void (*change)(DmxConfig&);
    bool kept;
  } cases[] = {
      {"same", [](DmxConfig&) {}, true},
      {"fixtures and tracks",
       [](DmxConfig& c) {
         c.fixtures[0].channels.push_back({"x", 1, 1});
         c.tracks.clear();
       },
       true},
      {"priority", [](DmxConfig& c) { c.output.priority = 150; }, false},
      {"universe", [](DmxConfig& c) { c.output.universe = 3; }, false},
      {"kind", [](DmxConfig& c) { c.output.kind = "artnet"; }, false},
      {"target port", [](DmxConfig& c) { c.output.host = "127.0.0.1:5569"; }, false},
      {"to multicast", [](DmxConfig& c) { c.output.multicast = true; }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    OutputFixture f;
    f.host->set(TransportState::playing, 500'000);
    f.rt->armed = true;
    ASSERT_TRUE(start_dmx_output(f.rt, base));
    const auto before = f.output();
    auto changed = base;
    c.change(changed);
    ASSERT_TRUE(start_dmx_output(f.rt, changed));
    const auto after = f.output();
    ASSERT_NE(after, nullptr);
    EXPECT_EQ(after == before, c.kept);
    if (!c.kept) {
      // The old sender was left with the safe frame for its drain.
      const auto& old = std::get<SacnSender>(before->sender);
      std::lock_guard lock(old.state().mutex);
      EXPECT_EQ(old.state().universes.at(2).data, bytes({3, 4}));
    }
    if (const auto* s = std::get_if<SacnSender>(&after->sender)) {
      EXPECT_EQ(s->state().priority, changed.output.priority.value_or(100));
    }
    // A kept output takes the new setup at its next frame.
    (void)send_dmx_frame_now(*f.rt, after->sender);
    const auto frame = dmx_frame_of(changed, true, 500);
    EXPECT_EQ(f.stored(changed.output.universe), frame.bytes);
  }
}

TEST(DmxLatch, WhilePlayingHoldsUntilTheTransportStopsAndPlaysAgain) {
  OutputFixture f;
  f.host->set(TransportState::playing, 500'000);
  ASSERT_TRUE(start_dmx_output(f.rt, fog_config("artnet", "127.0.0.1:9", 1)));
  // The tick's first frame comes when its task first runs: waited for, so that it cannot land
  // between the frames sent below, nor take the first playing frame's clearing of the latch.
  ASSERT_TRUE(settle(f.clock, 2, [] { return true; }));
  set_dmx_armed(*f.rt, true);
  EXPECT_EQ(f.stored(1), bytes({100, 20}));
  latch_dmx_safe(*f.rt);
  EXPECT_EQ(f.stored(1), bytes({3, 4}));
  EXPECT_TRUE(f.host->last_status()["dmxSafeLatched"]);
  const auto& sender = f.output()->sender;
  // The tick's next frames, still playing: the latch holds.
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(send_dmx_frame_now(*f.rt, sender));
  EXPECT_EQ(f.stored(1), bytes({3, 4}));
  EXPECT_TRUE(f.status().dmx_safe_latched);
  f.host->set(TransportState::stopped);
  EXPECT_FALSE(send_dmx_frame_now(*f.rt, sender));
  EXPECT_TRUE(f.status().dmx_safe_latched);
  // Playing anew: the first frame clears it and owes the status.
  f.host->set(TransportState::playing, 500'000);
  EXPECT_TRUE(send_dmx_frame_now(*f.rt, sender));
  EXPECT_EQ(f.stored(1), bytes({100, 20}));
  EXPECT_FALSE(f.status().dmx_safe_latched);
  EXPECT_FALSE(send_dmx_frame_now(*f.rt, sender));
}

TEST(DmxLatch, WhileStoppedEndsWithTheFirstPlayingFrameOfTheTick) {
  OutputFixture f;
  ASSERT_TRUE(start_dmx_output(f.rt, fog_config("artnet", "127.0.0.1:9", 1)));
  set_dmx_armed(*f.rt, true);
  latch_dmx_safe(*f.rt);
  EXPECT_TRUE(f.status().dmx_safe_latched);
  ASSERT_TRUE(settle(f.clock, 2, [] { return true; }));
  const std::size_t statuses = f.host->status_count();
  f.host->set(TransportState::playing, 250'000);
  f.clock.advance(25ms);
  ASSERT_TRUE(settle(f.clock, 2, [&] { return f.host->status_count() == statuses + 1; }));
  EXPECT_FALSE(f.host->last_status()["dmxSafeLatched"]);
  EXPECT_EQ(f.stored(1), bytes({50, 20}));
}

TEST(DmxEmergency, SendsTheSafeFrameThreeTimesAtOnceAndHolds) {
  OutputFixture f;
  UdpReceiver rx(net::SocketAddress::v4(net::Ipv4Address::loopback(), 0));
  f.host->set(TransportState::playing, 500'000);
  f.rt->armed = true;
  ASSERT_TRUE(start_dmx_output(f.rt, fog_config("artnet", "127.0.0.1:" + std::to_string(rx.port), 1)));
  ASSERT_TRUE(settle(f.clock, 2, [] { return true; }));
  while (rx.pending()) {
  }
  const std::size_t statuses = f.host->status_count();
  dmx_emergency_safe(*f.rt);
  std::optional<int> seq;
  for (int i = 0; i < 3; ++i) {
    const auto p = rx.next();
    ASSERT_TRUE(p);
    ASSERT_EQ(p->size(), 20u);
    EXPECT_EQ((*p)[18], 3);
    EXPECT_EQ((*p)[19], 4);
    if (seq) {
      EXPECT_EQ((*p)[12], artnet_next_sequence(static_cast<std::uint8_t>(*seq)));
    }
    seq = (*p)[12];
  }
  EXPECT_EQ(f.host->status_count(), statuses);  // no event
  EXPECT_TRUE(f.rt->safe_latched.load());
  // The next tick, still playing, keeps the safe values.
  f.clock.advance(25ms);
  ASSERT_TRUE(settle(f.clock, 2, [] { return true; }));
  const auto p = rx.next();
  ASSERT_TRUE(p);
  EXPECT_EQ((*p)[18], 3);
  EXPECT_EQ(f.stored(1), bytes({3, 4}));
}

TEST(DmxEmergency, NothingRunningSendsNothingButLatches) {
  OutputFixture f;
  dmx_emergency_safe(*f.rt);
  EXPECT_TRUE(f.rt->safe_latched.load());
  EXPECT_EQ(f.host->status_count(), 0u);
}

TEST(DmxStart, AnOpenFailureAfterTheOldOutputStoppedIsReported) {
  OutputFixture f;
  ASSERT_TRUE(start_dmx_output(f.rt, fog_config("artnet", "127.0.0.1:9", 1)));
  {
    std::lock_guard lock(f.host->mutex);
    f.host->iface = *net::Ipv4Address::parse("10.250.0.1");  // not on this machine
  }
  const auto r = start_dmx_output(f.rt, fog_config("sacn", "", 1));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, LiveError::Kind::network);
  const auto st = f.host->last_status();
  EXPECT_FALSE(st["dmxRunning"]);
  ASSERT_TRUE(st["dmxError"].is_string());
  EXPECT_EQ(st["dmxError"].get<std::string>(), "network: " + r.error().text);
  EXPECT_EQ(f.status(), showctl_status_snapshot(*f.rt));
}

TEST(DmxStart, AnIpv6TargetGetsASocketOfItsFamily) {
  for (const std::string kind : {"artnet", "sacn"}) {
    SCOPED_TRACE(kind);
    OutputFixture f;
    UdpReceiver rx(net::SocketAddress::v6(net::Ipv6Address::loopback(), 0));
    f.host->set(TransportState::playing, 500'000);
    f.rt->armed = true;
    ASSERT_TRUE(start_dmx_output(f.rt, fog_config(kind, "[::1]:" + std::to_string(rx.port), 5)));
    EXPECT_TRUE(f.status().dmx_running);
    f.clock.advance(25ms);
    std::optional<std::vector<std::uint8_t>> p;
    do {
      p = rx.next();
      ASSERT_TRUE(p);
    } while (p->size() < 20);
    const std::size_t at = kind == "artnet" ? kArtDmxHeader : kSacnDataHeader;
    ASSERT_GE(p->size(), at + 2);
    EXPECT_EQ((*p)[at], 100);
    EXPECT_EQ((*p)[at + 1], 20);
  }
}

TEST(DmxStop, SafeFramesForTheDrainThenThreeTerminations) {
  OutputFixture f;
  UdpReceiver rx(net::SocketAddress::v4(net::Ipv4Address::loopback(), 0));
  f.host->set(TransportState::playing, 500'000);
  f.rt->armed = true;
  ASSERT_TRUE(start_dmx_output(f.rt, fog_config("sacn", "127.0.0.1:" + std::to_string(rx.port), 9)));
  ASSERT_TRUE(settle(f.clock, 2, [] { return true; }));
  while (rx.pending()) {
  }
  const auto out = f.output();
  stop_dmx_output(*f.rt);
  EXPECT_FALSE(f.status().dmx_running);
  // The tick has ended; the sender and the drain sleep.
  ASSERT_TRUE(settle(f.clock, 2, [&] { return out->tick.finished(); }));
  for (int i = 0; i < 11; ++i) {
    f.clock.advance(25ms);
    ASSERT_TRUE(settle(f.clock, 2, [] { return true; }));
  }
  f.clock.advance(25ms);
  ASSERT_TRUE(settle(f.clock, 0, [] { return true; }));
  std::size_t safe = 0;
  std::vector<std::vector<std::uint8_t>> ends;
  while (ends.size() < 3) {
    const auto p = rx.next();
    ASSERT_TRUE(p);
    ASSERT_EQ(p->size(), 128u);
    EXPECT_EQ((*p)[126], 3);
    EXPECT_EQ((*p)[127], 4);
    if ((*p)[112] == kSacnStreamTerminated)
      ends.push_back(*p);
    else
      EXPECT_TRUE(ends.empty()) << "data after a termination";
    safe += (*p)[112] == 0;
  }
  EXPECT_GE(safe, 11u);
  EXPECT_LE(safe, 13u);
  EXPECT_EQ(ends[1][111], static_cast<std::uint8_t>(ends[0][111] + 1));
  EXPECT_EQ(ends[2][111], static_cast<std::uint8_t>(ends[1][111] + 1));
  EXPECT_FALSE(rx.pending());
}

TEST(DmxStop, StopShowControlStopsTheOutputSafely) {
  OutputFixture f;
  f.host->set(TransportState::playing, 500'000);
  f.rt->armed = true;
  ASSERT_TRUE(start_dmx_output(f.rt, fog_config("artnet", "127.0.0.1:9", 1)));
  const auto out = f.output();
  stop_show_control(*f.rt);
  EXPECT_EQ(f.output(), nullptr);
  const auto& s = std::get<ArtNetSender>(out->sender);
  std::lock_guard lock(s.state().mutex);
  EXPECT_EQ(s.state().universes.at(1), bytes({3, 4}));
}

TEST(BundleDmx, SummaryAndEffectiveConfig) {
  auto c = fog_config("sacn", "10.0.0.2", 7);
  c.armed = true;
  const auto v = records::to_value(bundle_dmx_summary(c));
  EXPECT_EQ(
      v.dump(),
      R"({"armed":true,"enabled":true,"fixtures":1,"host":"10.0.0.2","kind":"sacn","tracks":1,"universe":7})");
  EXPECT_EQ(effective_dmx_config(c, std::nullopt)->output.host, "10.0.0.2");
  EXPECT_EQ(effective_dmx_config(c, std::string("10.0.0.9"))->output.host, "10.0.0.9");
  EXPECT_FALSE(effective_dmx_config(std::nullopt, std::string("10.0.0.9")));
}

}  // namespace
}  // namespace live
