// LiveFrameState: a simulated prop's live picture and the live frames it is still collecting.
//
// A live frame may arrive in several LIVE_FRAME parts (runs of pixels). Parts are filed under their
// frame (at most 3 frames pending, the oldest by frame order dropped for a fourth); a frame is shown
// when it is due: at its presentation time by controller clock when the prop is synced and the
// frame names one, otherwise once complete or 20 ms after its first part. Frame numbers compare as
// 32-bit serial numbers (0 is newer than 0xFFFFFFFF); a part of a frame not newer than the last
// shown one is refused.
//
// Display counters (cumulative, never reset by a clear or resize):
//   shown   frames applied to the picture;
//   partial of those, frames applied before all their pixels had arrived;
//   dropped pending frames discarded without being shown (evicted by a newer frame, overtaken by a
//           shown newer frame, or emptied by a clear or resize).
//
// No lock of its own: every operation runs under the prop's `state` lock.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace sim {

struct PendingLiveFrame {
  std::uint32_t seq = 0;
  std::int64_t present_ctrl_us = 0;    // 0 = due when complete
  std::int64_t arrival_us = 0;         // local time of the first part
  std::vector<std::uint8_t> pixels;    // pixel_count x 3
  std::vector<std::uint8_t> received;  // one flag per pixel
  std::uint32_t covered = 0;           // distinct pixels received
};

struct LiveDisplayStats {
  std::uint64_t shown = 0;
  std::uint64_t partial = 0;
  std::uint64_t dropped = 0;
  friend bool operator==(const LiveDisplayStats&, const LiveDisplayStats&) = default;
};

inline constexpr std::size_t kMaxPendingLiveFrames = 3;
inline constexpr std::int64_t kLivePartWaitUs = 20'000;

struct LiveFrameState {
  std::uint32_t pixel_count = 0;
  std::vector<std::uint8_t> rgb;          // pixel_count x 3
  std::vector<PendingLiveFrame> pending;  // in order of first arrival
  bool has_frame = false;
  std::uint32_t shown_seq = 0;
  LiveDisplayStats stats;
};

// A state for `pixel_count` pixels, black, nothing pending.
LiveFrameState make_live_frame_state(std::uint32_t pixel_count);

// True when a is newer than b in 32-bit serial order.
bool live_seq_newer(std::uint32_t a, std::uint32_t b);

// Files one part; false (nothing changed) for fewer than 3 data bytes, an offset at or past the
// pixel count, or a frame not newer than the last shown.
bool accept_live_frame_part(LiveFrameState& live, std::uint32_t seq, std::int64_t present_ctrl_us,
                            std::uint16_t px_offset, std::span<const std::uint8_t> data,
                            std::int64_t arrival_us);

// Applies every frame that is due at `local_now` (ctrl_now only counts when `synced`).
void overlay_live_frame(LiveFrameState& live, std::int64_t local_now, bool synced, std::int64_t ctrl_now);

// Drops every pending frame, blacks out the picture and forgets the last shown frame.
void clear_live_frames(LiveFrameState& live);

// A new pixel count: black picture, nothing pending; the last shown frame number is kept. Nothing
// happens when the count is unchanged.
void resize_live_frames(LiveFrameState& live, std::uint32_t pixel_count);

}  // namespace sim
