// Live frames: collecting parts, when a frame is due, frame order across the wrap, eviction, the
// display counters, clear and resize.
#include <gtest/gtest.h>

#include <numeric>

#include "sim/live.hpp"

namespace sim {
namespace {

// Grey pixels, three equal bytes each, so a part sent by a test can be told apart later by its
// value alone.
std::vector<std::uint8_t> pixels(std::size_t n, std::uint8_t value) {
  return std::vector<std::uint8_t>(3 * n, value);
}

// Reads the first channel only, which is enough because pixels() gives all three channels the same
// value.
std::uint8_t px(const LiveFrameState& live, std::size_t i) {
  return live.rgb[3 * i];
}

// The 300 pixels come as 0..199 and 200..299. Arguments after the frame number are presentation
// time, first pixel, bytes and arrival time in µs.
TEST(LiveFrames, TwoPartsInEitherOrderCompleteTheFrame) {
  for (bool reversed : {false, true}) {
    LiveFrameState live = make_live_frame_state(300);
    const auto a = pixels(200, 1), b = pixels(100, 2);
    if (reversed) {
      ASSERT_TRUE(accept_live_frame_part(live, 1, 0, 200, b, 0));
      // Drawn between the two parts: 100 of 300 pixels are there and the frame is 0 µs old, so
      // neither completeness nor waiting makes it due.
      overlay_live_frame(live, 0, false, 0);
      EXPECT_FALSE(live.has_frame) << "incomplete and fresh";
      ASSERT_TRUE(accept_live_frame_part(live, 1, 0, 0, a, 10));
    } else {
      ASSERT_TRUE(accept_live_frame_part(live, 1, 0, 0, a, 0));
      ASSERT_TRUE(accept_live_frame_part(live, 1, 0, 200, b, 10));
    }
    overlay_live_frame(live, 10, false, 0);
    EXPECT_TRUE(live.has_frame);
    EXPECT_EQ(px(live, 0), 1);
    EXPECT_EQ(px(live, 299), 2);
    // The counters read: frames shown, those shown incomplete, and frames dropped.
    EXPECT_EQ(live.stats, (LiveDisplayStats{1, 0, 0}));
  }
}

TEST(LiveFrames, LostPartIsShown20msAfterTheFirstOverThePreviousPicture) {
  LiveFrameState live = make_live_frame_state(300);
  // Frame 1 fills every pixel with 9 and is shown, which leaves a picture for the incomplete frame
  // 2 to be drawn over.
  accept_live_frame_part(live, 1, 0, 0, pixels(300, 9), 0);
  overlay_live_frame(live, 0, false, 0);
  accept_live_frame_part(live, 2, 0, 0, pixels(200, 4), 1'000);
  // The wait runs from the first part's arrival: 1,000 + 20,000 = 21,000 µs. One microsecond
  // earlier frame 1 must still stand.
  overlay_live_frame(live, 20'999, false, 0);
  EXPECT_EQ(live.shown_seq, 1u);
  overlay_live_frame(live, 21'000, false, 0);
  EXPECT_EQ(live.shown_seq, 2u);
  EXPECT_EQ(px(live, 199), 4);
  EXPECT_EQ(px(live, 200), 9) << "pixels 200..299 keep the previous picture";
  EXPECT_EQ(live.stats, (LiveDisplayStats{2, 1, 0}));
}

TEST(LiveFrames, PresentationTimeCountsOnlyWhenSynced) {
  LiveFrameState live = make_live_frame_state(10);
  accept_live_frame_part(live, 1, 1'050'000, 0, pixels(10, 5), 0);
  // Only the last argument, the controller's time, moves between these calls. Local time is
  // already 100 ms past the arrival, so the 20 ms wait does not bring a synced frame forward.
  overlay_live_frame(live, 100'000, true, 1'000'000);
  EXPECT_FALSE(live.has_frame) << "complete, but 50 ms early";
  overlay_live_frame(live, 100'000, true, 1'049'999);
  EXPECT_FALSE(live.has_frame);
  overlay_live_frame(live, 100'000, true, 1'050'000);
  EXPECT_TRUE(live.has_frame);

  LiveFrameState unsynced = make_live_frame_state(10);
  accept_live_frame_part(unsynced, 1, 1'050'000, 0, pixels(10, 5), 0);
  overlay_live_frame(unsynced, 0, false, 0);
  EXPECT_TRUE(unsynced.has_frame) << "unsynced: shown as soon as complete";
}

TEST(LiveFrames, AFourthFrameEvictsTheOldest) {
  LiveFrameState live = make_live_frame_state(10);
  // Sent out of order so that the oldest number, 5, is not the first to arrive: eviction goes by
  // frame number, not by arrival.
  for (std::uint32_t seq : {6u, 5u, 7u}) accept_live_frame_part(live, seq, 0, 0, pixels(2, 1), 0);
  ASSERT_TRUE(accept_live_frame_part(live, 8, 0, 0, pixels(2, 1), 0));
  ASSERT_EQ(live.pending.size(), 3u);
  for (const auto& f : live.pending) EXPECT_NE(f.seq, 5u);
  EXPECT_EQ(live.stats.dropped, 1u);
}

TEST(LiveFrames, FrameOrderAndRefusals) {
  LiveFrameState live = make_live_frame_state(10);
  // Showing frame 10 sets the bar that later parts are measured against.
  accept_live_frame_part(live, 10, 0, 0, pixels(10, 1), 0);
  overlay_live_frame(live, 0, false, 0);
  EXPECT_FALSE(accept_live_frame_part(live, 9, 0, 0, pixels(1, 1), 0)) << "older";
  EXPECT_FALSE(accept_live_frame_part(live, 10, 0, 0, pixels(1, 1), 0)) << "the shown one";
  EXPECT_TRUE(accept_live_frame_part(live, 11, 0, 0, pixels(1, 1), 0));

  LiveFrameState wrap = make_live_frame_state(4);
  // In 32-bit arithmetic 0 - 0xFFFFFFFF is 1, one step ahead; a plain less-than would refuse every
  // frame after the wrap.
  accept_live_frame_part(wrap, 0xFFFFFFFF, 0, 0, pixels(4, 1), 0);
  overlay_live_frame(wrap, 0, false, 0);
  EXPECT_TRUE(accept_live_frame_part(wrap, 0, 0, 0, pixels(4, 2), 0)) << "0 is newer than 0xFFFFFFFF";

  LiveFrameState shape = make_live_frame_state(10);
  EXPECT_FALSE(accept_live_frame_part(shape, 1, 0, 10, pixels(1, 1), 0)) << "offset = pixel count";
  EXPECT_FALSE(accept_live_frame_part(shape, 1, 0, 0, std::vector<std::uint8_t>{1, 2}, 0)) << "under 3 bytes";
  // Five pixels from pixel 8 would reach 12; only 8 and 9 exist, so two count as covered.
  ASSERT_TRUE(accept_live_frame_part(shape, 1, 0, 8, pixels(5, 7), 0));
  EXPECT_EQ(shape.pending[0].covered, 2u) << "cut at the end of the prop";
  ASSERT_TRUE(accept_live_frame_part(shape, 2, 0, 0, std::vector<std::uint8_t>(7, 3), 0));
  EXPECT_EQ(shape.pending[1].covered, 2u) << "7 bytes are 2 pixels";
}

TEST(LiveFrames, SeveralDueFramesApplyInOrder) {
  LiveFrameState live = make_live_frame_state(4);
  accept_live_frame_part(live, 4, 0, 0, pixels(2, 4), 0);  // pixels 0, 1
  accept_live_frame_part(live, 3, 0, 0, pixels(4, 3), 0);  // all four
  // At 30 ms both are due: 3 because it is complete, 4 because its wait is over. Applying them by
  // arrival would let 3 cover pixels 0 and 1.
  overlay_live_frame(live, 30'000, false, 0);
  EXPECT_EQ(live.shown_seq, 4u);
  EXPECT_EQ(px(live, 0), 4);
  EXPECT_EQ(px(live, 3), 3) << "4 drawn over 3";
  EXPECT_TRUE(live.pending.empty());
  EXPECT_EQ(live.stats, (LiveDisplayStats{2, 1, 0}));
}

TEST(LiveFrames, AShownFrameDropsOlderPendingOnes) {
  LiveFrameState live = make_live_frame_state(4);
  accept_live_frame_part(live, 5, 0, 0, pixels(1, 5), 0);       // incomplete, stays pending
  accept_live_frame_part(live, 6, 0, 0, pixels(4, 6), 15'000);  // complete
  // Frame 5 is 16 ms old with one pixel of four, so it is not due yet. Once 6 is shown, 5 is older
  // than the picture and counts as dropped.
  overlay_live_frame(live, 16'000, false, 0);
  EXPECT_EQ(live.shown_seq, 6u);
  EXPECT_TRUE(live.pending.empty());
  EXPECT_EQ(live.stats, (LiveDisplayStats{1, 0, 1}));
}

TEST(LiveFrames, ClearAndResize) {
  LiveFrameState live = make_live_frame_state(60);
  accept_live_frame_part(live, 10, 0, 0, pixels(60, 8), 0);
  overlay_live_frame(live, 0, false, 0);
  accept_live_frame_part(live, 11, 0, 0, pixels(5, 8), 0);
  // A new size gives a black buffer of 3 * 120 = 360 bytes and drops the pending frame 11.
  resize_live_frames(live, 120);
  EXPECT_EQ(live.rgb, std::vector<std::uint8_t>(360, 0));
  EXPECT_TRUE(live.pending.empty());
  EXPECT_EQ(live.stats.dropped, 1u);
  EXPECT_FALSE(accept_live_frame_part(live, 10, 0, 0, pixels(1, 1), 0)) << "the last shown number is kept";
  resize_live_frames(live, 120);  // unchanged: nothing happens
  // This pending part shows whether the next resize to the same size does anything: a rebuild
  // would empty the list.
  accept_live_frame_part(live, 12, 0, 0, pixels(1, 1), 0);
  resize_live_frames(live, 120);
  EXPECT_EQ(live.pending.size(), 1u);

  // The pending frame 12 brings the dropped count to 2. Unlike a resize, a clear also forgets the
  // last shown number, so 3 is accepted after 10.
  clear_live_frames(live);
  EXPECT_FALSE(live.has_frame);
  EXPECT_TRUE(live.pending.empty());
  EXPECT_EQ(live.stats.dropped, 2u);
  EXPECT_TRUE(accept_live_frame_part(live, 3, 0, 0, pixels(1, 1), 0))
      << "after a clear any number is accepted";
}

}  // namespace
}  // namespace sim
