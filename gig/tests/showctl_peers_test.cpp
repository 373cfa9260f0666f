// Show control driven by liblo's own tools against a Core with a real controller on loopback and
// simulated props: oscsend names a cue while stopped and then plays (the props start at the cue),
// play, seek and stop move four props, a next with play moves the set list on and plays, and a
// subscribed oscdump receives the status feedback.
#include <gtest/gtest.h>

#include <cstdlib>

#include "base/testing/eventually.hpp"
#include "core/transport_ops.hpp"
#include "gig/setlist_runner.hpp"
#include "gig/showctl_ops.hpp"
#include "gig/tests/preflight_rig.hpp"
#include "live/osc_server.hpp"
#include "live/showctl_runtime.hpp"
#include "net/testing/oscdump.hpp"

namespace gig {
namespace {

using gig::testing::GigSimRig;

int oscsend(std::uint16_t port, const std::string& rest) {
  return std::system(("oscsend 127.0.0.1 " + std::to_string(port) + " " + rest + " >/dev/null 2>&1").c_str());
}

struct PeerRig : GigSimRig {
  std::string alpha;
  std::string beta;
  std::uint16_t port = 0;  // the OSC listener's, on a port the system picks

  explicit PeerRig(std::size_t props = 2) : GigSimRig({.props = props}, {}, true) {
    auto with_cues = [&](const std::string& name, std::uint32_t variant) {
      auto show = gig::testing::variant_show(name, variant, all_macs());
      show.set("durationMs", "60000");
      show.set("markers",
               R"([{"tMs":0,"label":"Intro"},{"tMs":3000,"label":"Verse"},{"tMs":9500,"label":"Chorus"}])");
      return import(show, name + ".lfshow");
    };
    alpha = with_cues("Alpha", 11);
    beta = with_cues("Beta", 12);
    EXPECT_TRUE(all_online());
    store("set", {alpha, beta});
    const auto started = core::testing::block_on_strand(rt, setlist_start(core, "set", 0));
    EXPECT_TRUE(started && started->phase == RunPhase::ready);
    live::ShowCtlSettings s;
    s.osc.enabled = true;
    s.osc.port = 0;
    const auto set = runtime::block_on(rt, showctl_set(core, s));
    EXPECT_TRUE(set) << (set ? "" : set.error().text);
    port = live::showctl_status_snapshot(show_control(*core)).osc_port.value_or(0);
    EXPECT_NE(port, 0);
  }
  ~PeerRig() { live::stop_show_control(show_control(*core)); }

  // Every prop follows a playing beacon of the open show whose show time is at least `ms`.
  bool props_play_from(double ms) {
    const std::uint32_t show_id = core::transport_view(*core).show_id;
    for (std::size_t i = 0; i < fleet->size(); ++i) {
      std::lock_guard lock(fleet->device(i).state_mutex);
      const auto& b = fleet->device(i).state.beacon;
      if (!b || b->state != proto::TransportState::play || b->show_id != show_id) return false;
      if (static_cast<double>(static_cast<std::int64_t>(b->ctrl_time_us) - b->anchor_us) < ms * 1000)
        return false;
    }
    return true;
  }
};

TEST(ShowCtlPeers, CueWhileStoppedThenPlayStartsThePropsAtTheCue) {
  if (std::system("command -v oscsend >/dev/null && command -v oscdump >/dev/null") != 0)
    GTEST_SKIP() << "liblo-tools are not installed";
  PeerRig rig;
  ASSERT_EQ(oscsend(rig.port, "/lf/cue s Chorus"), 0);
  ASSERT_TRUE(base::testing::eventually([&] {
    std::lock_guard lock(rig.gig->armed_cue_mutex);
    return rig.gig->armed_cue.has_value();
  }));
  EXPECT_EQ(core::transport_view(*rig.core).state, proto::TransportState::stop)
      << "a cue while stopped only arms";
  ASSERT_EQ(oscsend(rig.port, "/lf/play"), 0);
  EXPECT_TRUE(core::testing::eventually([&] { return rig.props_play_from(9500 - 1000); }));
  EXPECT_GE(core::transport_view(*rig.core).show_time_ms, 9500 - 1000);
}

// Every prop follows a beacon of the open show in `state`.
bool props_in(PeerRig& rig, proto::TransportState state) {
  for (std::size_t i = 0; i < rig.fleet->size(); ++i) {
    std::lock_guard lock(rig.fleet->device(i).state_mutex);
    const auto& b = rig.fleet->device(i).state.beacon;
    if (!b || b->state != state) return false;
  }
  return true;
}

TEST(ShowCtlPeers, PlaySeekAndStopMoveFourProps) {
  if (std::system("command -v oscsend >/dev/null") != 0) GTEST_SKIP() << "liblo-tools are not installed";
  PeerRig rig(4);
  ASSERT_EQ(oscsend(rig.port, "/lf/play"), 0);
  ASSERT_TRUE(core::testing::eventually([&] { return rig.props_play_from(0); }));
  ASSERT_LT(core::transport_view(*rig.core).show_time_ms, 4000) << "the show began at its start";
  ASSERT_EQ(oscsend(rig.port, "/lf/seek f 5000"), 0);
  EXPECT_TRUE(core::testing::eventually([&] { return rig.props_play_from(5000); }));
  // In milliseconds: 5,000 s would be far past the minute-long show.
  EXPECT_LT(core::transport_view(*rig.core).show_time_ms, 30000);
  ASSERT_EQ(oscsend(rig.port, "/lf/stop"), 0);
  EXPECT_TRUE(core::testing::eventually([&] { return props_in(rig, proto::TransportState::stop); }));
  EXPECT_EQ(core::transport_view(*rig.core).state, proto::TransportState::stop);
}

TEST(ShowCtlPeers, NextWithPlayMovesTheSetListOnAndPlays) {
  if (std::system("command -v oscsend >/dev/null") != 0) GTEST_SKIP() << "liblo-tools are not installed";
  PeerRig rig;
  ASSERT_EQ(oscsend(rig.port, "/lf/next i 1"), 0);
  EXPECT_TRUE(core::testing::eventually([&] {
    std::lock_guard lock(rig.gig->run_mutex);
    return rig.gig->run && rig.gig->run->index == 1 && rig.gig->run->phase == RunPhase::playing;
  }));
  EXPECT_EQ(rig.open_show_name(), "Beta");
  EXPECT_EQ(core::transport_view(*rig.core).state, proto::TransportState::play);
  EXPECT_TRUE(core::testing::eventually([&] { return rig.props_play_from(0); }));
}

TEST(ShowCtlPeers, ASubscribedOscdumpGetsTheStatusFeedback) {
  if (std::system("command -v oscsend >/dev/null") != 0 || !net::testing::OscDump::present())
    GTEST_SKIP() << "liblo-tools are not installed";
  PeerRig rig;
  net::testing::OscDump dump(rig.dir.path() / "oscdump.txt");
  ASSERT_NE(dump.port(), 0) << "oscdump never listened";
  // Subscribe until the feedback arrives (each subscribe is one datagram, the feedback another).
  EXPECT_TRUE(core::testing::eventually([&] {
    (void)oscsend(rig.port, "/lf/subscribe i " + std::to_string(dump.port()));
    const std::string text = dump.text();
    return text.find("/lf/status/show s \"Alpha\"") != std::string::npos &&
           text.find("/lf/status/setlist ii 1 2") != std::string::npos;
  })) << dump.text();
}

}  // namespace
}  // namespace gig
