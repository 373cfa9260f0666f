/*
 * Checks the conversions from caller values to controller units, and then the transport operations
 * on a Core from CoreRig. The operations are called directly and judged by the view or error they
 * return and by the show-mode calls the hook records; the last test reads the emitted event from
 * the sink. The rig's time stands still until rig.advance, so countdowns compare exactly. The play
 * test is one sequence in which each step starts from the state the previous one left.
 */
#include "core/transport_ops.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "core/session.hpp"
#include "core/tests/core_fixture.hpp"

namespace core {
namespace {

using namespace std::chrono_literals;
using proto::TransportState;

TEST(TransportConversions, LeadTime) {
  // A countdown of 0 still leaves 400 ms of lead. From 1 up it counts seconds, capped at 10, so 25
  // gives 10,000 ms.
  const std::vector<std::pair<std::uint32_t, std::chrono::milliseconds>> cases = {
      {0, 400ms},    {1, 1000ms},   {3, 3000ms},
      {10, 10000ms}, {25, 10000ms}, {std::numeric_limits<std::uint32_t>::max(), 10000ms}};
  for (const auto& [countdown, lead] : cases) EXPECT_EQ(play_lead_time(countdown), lead) << countdown;
}

TEST(TransportConversions, Position) {
  // NaN and negatives become 0 and huge values saturate, because converting a double outside the
  // int64 range is undefined in C++.
  const std::vector<std::pair<double, std::int64_t>> cases = {
      {-5.0, 0},
      {std::nan(""), 0},
      {1.5, 1500},
      {1e300, std::numeric_limits<std::int64_t>::max()},
      {std::numeric_limits<double>::infinity(), std::numeric_limits<std::int64_t>::max()},
      {-std::numeric_limits<double>::infinity(), 0},
  };
  for (const auto& [ms, us] : cases) EXPECT_EQ(position_ms_to_us(ms), us) << ms;
}

TEST(TransportConversions, Brightness) {
  // Input is held to 0–1 and scaled to 65,535: 0.5 gives 32,767.5, which rounds up to 32,768.
  const std::vector<std::pair<double, std::uint16_t>> cases = {{1.7, 65535},      {-1.0, 0}, {0.5, 32768},
                                                               {std::nan(""), 0}, {0.0, 0},  {1.0, 65535}};
  for (const auto& [value, master] : cases) EXPECT_EQ(brightness_to_master(value), master) << value;
}

TEST(TransportOps, PlayWithoutShowIsRefusedAndSendsNothing) {
  testing::CoreRig rig;
  const auto result = core_transport_play(*rig.core, std::nullopt, std::nullopt);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, AppError::Kind::no_show);
  EXPECT_TRUE(rig.hook->calls.empty());
  EXPECT_EQ(transport_view(*rig.core).state, TransportState::stop);
}

TEST(TransportOps, PlayPauseResumeSeekAndStop) {
  testing::CoreRig rig;
  rig.open_fake_session("Night show", 2);
  Core& core = *rig.core;

  auto view = core_transport_play(core, 1'000.0, 0);
  ASSERT_TRUE(view);
  EXPECT_EQ(view->state, TransportState::play);
  EXPECT_DOUBLE_EQ(view->starts_in_ms, 400.0);  // the fake time does not move

  // Playing without a start position changes nothing: no new countdown.
  const std::uint32_t epoch = view->epoch;
  // A newly scheduled start would show 5,000 ms for this countdown of 5; the same epoch and 400 ms
  // prove there was none.
  view = core_transport_play(core, std::nullopt, 5);
  ASSERT_TRUE(view);
  EXPECT_EQ(view->epoch, epoch);
  EXPECT_DOUBLE_EQ(view->starts_in_ms, 400.0);

  // The countdown uses up 400 ms of this second, so the show runs 600 ms on from 1,000 ms and
  // pauses at 1,600 ms.
  rig.advance(1s);
  const auto paused = core_transport_pause(core);
  EXPECT_EQ(paused.state, TransportState::pause);
  EXPECT_DOUBLE_EQ(paused.show_time_ms, 1'600.0);

  // Resume after the setting's countdown (3 s) from the paused position.
  view = core_transport_play(core, std::nullopt, std::nullopt);
  ASSERT_TRUE(view);
  EXPECT_EQ(view->state, TransportState::play);
  EXPECT_DOUBLE_EQ(view->starts_in_ms, 3'000.0);

  const auto sought = core_transport_seek(core, -5);
  EXPECT_DOUBLE_EQ(sought.show_time_ms, 0.0);

  const auto stopped = core_transport_stop(core);
  EXPECT_EQ(stopped.state, TransportState::stop);
  core_transport_stop(core);
  // One on with the show's name and the count of assigned slots, one off however often stopped.
  EXPECT_EQ(rig.hook->calls, (std::vector<std::string>{"on|Night show|2", "off||"}));
}

TEST(TransportOps, BrightnessBlackoutAndLoop) {
  testing::CoreRig rig;
  Core& core = *rig.core;
  // The view is computed from the rounded 16-bit master, so it reads slightly above 0.5.
  EXPECT_DOUBLE_EQ(core_transport_brightness(core, 0.5).brightness, 32768.0 / 65535.0);
  EXPECT_TRUE(core_transport_blackout(core, true).blackout);

  const auto refused = core_transport_loop(core, 1000, 1000);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text, "loop end must be after loop start");

  auto looped = core_transport_loop(core, 1000, 3000);
  ASSERT_TRUE(looped);
  EXPECT_EQ(looped->loop_start_ms, 1000U);
  EXPECT_EQ(looped->loop_end_ms, 3000U);
  // A start without an end clears the loop set above instead of keeping its old end.
  looped = core_transport_loop(core, 1000, std::nullopt);
  ASSERT_TRUE(looped);
  EXPECT_EQ(looped->loop_start_ms, std::nullopt);
  EXPECT_EQ(looped->loop_end_ms, std::nullopt);
}

TEST(TransportOps, TransportEventCarriesTheView) {
  testing::CoreRig rig;
  // 42 is 0x2a, which the event carries as text padded to eight hex digits.
  rig.core->controller->transport.show_id = 42;
  emit_transport_event(*rig.core);
  const auto events = rig.sink->events();
  ASSERT_EQ(events.size(), 1U);
  EXPECT_EQ(events[0].first, "lf://transport");
  EXPECT_EQ(events[0].second.at("showId"), "0000002a");
  EXPECT_EQ(events[0].second.at("state"), "stop");
}

}  // namespace
}  // namespace core
