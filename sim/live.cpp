/*
 * Gathers the pixel runs of live frames and merges each due frame into the prop's picture.
 * accept_live_frame_part fills `pending`; overlay_live_frame empties it oldest first and advances
 * `shown_seq`, which in turn makes accept_live_frame_part refuse late parts. All buffers are sized
 * from `pixel_count`, so that field must change only through resize_live_frames.
 */
#include "sim/live.hpp"

#include <algorithm>

#include "base/wrap.hpp"

#include "base/wrap.hpp"

namespace sim {

LiveFrameState make_live_frame_state(std::uint32_t pixel_count) {
  LiveFrameState live;
  live.pixel_count = pixel_count;
  live.rgb.assign(std::size_t{pixel_count} * 3, 0);
  return live;
}

bool live_seq_newer(std::uint32_t a, std::uint32_t b) {
  return base::serial_diff(a, b) > 0;
}

namespace {

// Index of the oldest frame (in frame order) among those `pick` accepts; a later one replaces the
// choice when the choice is not older than it.
template <class Pred>
std::size_t oldest_index(const std::vector<PendingLiveFrame>& frames, Pred pick) {
  // The size doubles as "none found", which overlay_live_frame tests for. For frames 7, 5, 6 the
  // choice moves from 7 to 5 and stays there.
  std::size_t choice = frames.size();
  for (std::size_t i = 0; i < frames.size(); ++i) {
    if (!pick(frames[i])) continue;
    if (choice == frames.size() || !live_seq_newer(frames[i].seq, frames[choice].seq)) choice = i;
  }
  return choice;
}

}  // namespace

bool accept_live_frame_part(LiveFrameState& live, std::uint32_t seq, std::int64_t present_ctrl_us,
                            std::uint16_t px_offset, std::span<const std::uint8_t> data,
                            std::int64_t arrival_us) {
  if (data.size() < 3 || px_offset >= live.pixel_count) return false;
  if (live.has_frame && !live_seq_newer(seq, live.shown_seq)) return false;

  auto it = std::find_if(live.pending.begin(), live.pending.end(),
                         [&](const PendingLiveFrame& f) { return f.seq == seq; });
  if (it == live.pending.end()) {
    if (live.pending.size() >= kMaxPendingLiveFrames) {
      live.pending.erase(live.pending.begin() + static_cast<std::ptrdiff_t>(oldest_index(
                                                    live.pending, [](const auto&) { return true; })));
      live.stats.dropped += 1;
    }
    PendingLiveFrame f;
    f.seq = seq;
    // Both times come from the part that opens the frame; those of later parts are ignored.
    f.present_ctrl_us = present_ctrl_us;
    f.arrival_us = arrival_us;
    f.pixels.assign(std::size_t{live.pixel_count} * 3, 0);
    f.received.assign(live.pixel_count, 0);
    live.pending.push_back(std::move(f));
    // push_back may move the storage, so the iterator is taken anew.
    it = live.pending.end() - 1;
  }
  // Cuts the run at the end of the strip and drops an incomplete last pixel: 10 pixels, offset 8
  // and 12 bytes give min(2, 4) = 2.
  const std::size_t n = std::min<std::size_t>(live.pixel_count - px_offset, data.size() / 3);
  for (std::size_t k = 0; k < n; ++k) {
    const std::size_t px = px_offset + k;
    std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(3 * k), 3,
                it->pixels.begin() + static_cast<std::ptrdiff_t>(3 * px));
    // A repeated part overwrites the colors but is not counted twice, so `covered` cannot reach
    // the pixel count early.
    if (it->received[px] == 0) {
      it->received[px] = 1;
      it->covered += 1;
    }
  }
  return true;
}

void overlay_live_frame(LiveFrameState& live, std::int64_t local_now, bool synced, std::int64_t ctrl_now) {
  auto due = [&](const PendingLiveFrame& f) {
    if (synced && f.present_ctrl_us != 0) return ctrl_now >= f.present_ctrl_us;
    return f.covered >= live.pixel_count || local_now - f.arrival_us >= kLivePartWaitUs;
  };
  // Each pass removes a frame, so the loop ends. If 5 and 6 are both due, 6 lands on top, and
  // pixels it lacks keep the earlier picture.
  for (;;) {
    const std::size_t i = oldest_index(live.pending, due);
    if (i == live.pending.size()) return;
    PendingLiveFrame f = std::move(live.pending[i]);
    live.pending.erase(live.pending.begin() + static_cast<std::ptrdiff_t>(i));
    const std::size_t n = std::min<std::size_t>(f.received.size(), live.rgb.size() / 3);
    for (std::size_t px = 0; px < n; ++px)
      if (f.received[px] != 0)
        std::copy_n(f.pixels.begin() + static_cast<std::ptrdiff_t>(3 * px), 3,
                    live.rgb.begin() + static_cast<std::ptrdiff_t>(3 * px));
    live.has_frame = true;
    live.shown_seq = f.seq;
    live.stats.shown += 1;
    if (f.covered < live.pixel_count) live.stats.partial += 1;
    // An older frame can still be waiting for its time when a newer one is shown; it could never
    // be shown afterwards.
    live.stats.dropped += static_cast<std::uint64_t>(std::erase_if(
        live.pending, [&](const PendingLiveFrame& p) { return !live_seq_newer(p.seq, live.shown_seq); }));
  }
}

void clear_live_frames(LiveFrameState& live) {
  live.stats.dropped += live.pending.size();
  live.pending.clear();
  std::fill(live.rgb.begin(), live.rgb.end(), std::uint8_t{0});
  // With this false `shown_seq` is not consulted, so a sender may start again at a lower number.
  live.has_frame = false;
}

void resize_live_frames(LiveFrameState& live, std::uint32_t pixel_count) {
  if (pixel_count == live.pixel_count) return;
  live.pixel_count = pixel_count;
  live.rgb.assign(std::size_t{pixel_count} * 3, 0);
  live.stats.dropped += live.pending.size();
  // Pending buffers have the old size, and parts filed under the new count could write past their
  // end.
  live.pending.clear();
}

}  // namespace sim
