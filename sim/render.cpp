/*
 * Turns a prop's state and show into one finished RGB frame, and paces the thread that does so
 * repeatedly. A frame is built in layers whose order matters: show or live picture, then master
 * and blackout, then test pattern, then identify blink, with the cap applied to whatever was drawn
 * last. The loop renders, checks scan mode and queued live data, and then derives the next start
 * from the previous deadline.
 */
#include "sim/render.hpp"

#include <algorithm>
#include <thread>

#include "engine/lf_engine.h"

namespace sim {
namespace {

constexpr std::int64_t kScanModeTimeoutUs = 60'000'000;

// C++ division truncates toward zero, which would make the step around time 0 twice as long. Here
// -1 / 50000 gives -1, so negative times continue the same rhythm.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  const std::int64_t q = a / b;
  return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

// For positive b the result is in 0..b-1, so it can serve as an index: -1 mod 10 gives 9.
std::int64_t floor_mod(std::int64_t a, std::int64_t b) {
  return a - floor_div(a, b) * b;
}

void fill_pixels(std::vector<std::uint8_t>& rgb, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  // Comparing i + 2 avoids the unsigned underflow that size() - 2 would have on an empty buffer.
  for (std::size_t i = 0; i + 2 < rgb.size(); i += 3) {
    rgb[i] = r;
    rgb[i + 1] = g;
    rgb[i + 2] = b;
  }
}

void scale_all(std::vector<std::uint8_t>& rgb, std::uint32_t factor) {
  for (std::uint8_t& x : rgb) x = sim_scale8(x, factor);
}

// Draws test pattern `pattern` (1..3) at local time t over p pixels.
void draw_test_pattern(std::vector<std::uint8_t>& rgb, std::uint8_t pattern, std::int64_t t,
                       std::uint32_t p) {
  switch (pattern) {
    case 1: {
      // Whole seconds modulo 3, giving red, green, blue. At t = 4.2 s it is 4 - 3 x 1 = 1, green;
      // at -0.5 s it is -1 + 3 = 2, blue.
      const std::int64_t phase = floor_div(t, 1'000'000) - 3 * floor_div(t, 3'000'000);
      fill_pixels(rgb, phase == 0 ? 255 : 0, phase == 1 ? 255 : 0, phase == 2 ? 255 : 0);
      break;
    }
    case 2:
      std::fill(rgb.begin(), rgb.end(), std::uint8_t{26});
      break;
    case 3: {
      std::fill(rgb.begin(), rgb.end(), std::uint8_t{0});
      // One white pixel moves on every 50 ms. At t = 1.23 s with p = 10 the step is 24, so pixel 4
      // (bytes 12 to 14) lights. p must not be 0, which the caller checks.
      const auto px = static_cast<std::size_t>(floor_mod(floor_div(t, 50'000), p));
      std::fill_n(rgb.begin() + static_cast<std::ptrdiff_t>(3 * px), 3, std::uint8_t{255});
      break;
    }
    default:
      break;
  }
}

}  // namespace

SimFrame render_sim_frame(SimDevice& device, base::MonoInstant at, bool peek) {
  SimFrame f;
  std::uint32_t p = 0;
  {
    // Released before `show` is taken, since the lock order is show, then state. The pixel count
    // read here fixes the frame's size even if the state changes later.
    std::lock_guard lock(device.state_mutex);
    f.local_time_us = sim_local_now_us(device.state, at);
    p = device.state.pixel_count;
  }
  const std::int64_t t = f.local_time_us;
  f.rgb.assign(std::size_t{p} * 3, 0);

  SimTransport tr;
  {
    std::lock_guard show_lock(device.show_mutex);
    const SimShowSummary summary = sim_show_summary(device.show);
    {
      std::lock_guard lock(device.state_mutex);
      // Resolved while `show` is still held, so the mode and position belong to the same show that
      // is rendered below.
      tr = sim_transport_at(device.state, summary, t, at);
    }
    if ((tr.mode == SimMode::playing || tr.mode == SimMode::paused) && device.show) {
      SimShowRecord& rec = *device.show;
      rec.engine.render16(tr.position_us, rec.out16);
      // Taken from the engine's 16-bit output, so brightness, blackout and overlays do not affect
      // it.
      f.crc32 = engine::frame_crc32(rec.out16);
      f.crc_valid = true;
      // Show and prop may differ in pixel count; prop pixels beyond the show stay black.
      const std::size_t n = std::min<std::size_t>(rec.out16.size(), f.rgb.size());
      for (std::size_t i = 0; i < n; ++i) f.rgb[i] = sim_to8(rec.out16[i]);
    }
  }
  f.show_running = tr.mode == SimMode::playing || tr.mode == SimMode::paused;
  f.show_pos_us = tr.position_us;

  std::lock_guard lock(device.state_mutex);
  SimState& s = device.state;
  f.synced = sim_state_synced(s);
  if (f.synced) f.ctrl_time_us = controller_time_at(s.sync, t).value_or(0);

  if (tr.mode == SimMode::wrong_show) std::fill(f.rgb.begin(), f.rgb.end(), std::uint8_t{0});
  if (tr.mode == SimMode::live) {
    // Changes the live queue, so a peek skips it and shows the picture already there.
    if (!peek) overlay_live_frame(s.live, t, f.synced, f.ctrl_time_us);
    const std::size_t n = std::min(f.rgb.size(), s.live.rgb.size());
    std::copy_n(s.live.rgb.begin(), n, f.rgb.begin());
  }

  const std::optional<proto::Beacon> beacon = sim_beacon_in_force(s, t);
  const std::uint32_t master = beacon ? beacon->master_brightness : 65535u;
  const std::uint8_t flags = beacon ? beacon->flags : 0;
  const std::uint32_t cap = sim_brightness_cap(s.default_master, s.brightness_limit);
  // The lower of the two limits wins; they are not multiplied. With cap 32768 and master 49151 the
  // factor is 32768, and a channel of 200 becomes 100.
  const std::uint32_t factor = std::min(cap, master);
  if (beacon && (flags & proto::kBeaconBlackout) != 0 && sim_mode_is_busy(tr.mode)) {
    std::fill(f.rgb.begin(), f.rgb.end(), std::uint8_t{0});
  } else if (factor != 65535) {
    scale_all(f.rgb, factor);
  }

  std::uint8_t pattern = s.test_mode;
  // A pattern set on the prop itself wins over the beacon's flag. The flag is read from the stored
  // beacon, not from the beacon in force used above.
  if (pattern == 0 && s.beacon && (s.beacon->flags & proto::kBeaconTestMode) != 0) pattern = 1;
  bool drawn = false;
  if (p > 0 && pattern != 0) {
    draw_test_pattern(f.rgb, pattern, t, p);
    drawn = true;
  }
  if (s.identify_until && t < *s.identify_until) {
    // Alternates colour and black every 150 ms: t = 310 ms is step 2, coloured; 460 ms is step 3,
    // black.
    if (floor_div(t, 150'000) % 2 != 0) {
      std::fill(f.rgb.begin(), f.rgb.end(), std::uint8_t{0});
    } else {
      fill_pixels(f.rgb, static_cast<std::uint8_t>(s.identify_color >> 16),
                  static_cast<std::uint8_t>(s.identify_color >> 8),
                  static_cast<std::uint8_t>(s.identify_color));
    }
    drawn = true;
  }
  // Patterns and the blink overwrite pixels that were already scaled, so the cap is applied again
  // here. Master and blackout are left out, which keeps identify visible during a blackout.
  if (drawn && cap != 65535) scale_all(f.rgb, cap);

  // fetch_add returns the old count, hence the + 1. A peek reports the current count without
  // advancing it.
  f.frame_no = peek ? device.frames_rendered.load() : device.frames_rendered.fetch_add(1) + 1;
  f.state = static_cast<std::uint8_t>(sim_mode_device_state(tr.mode));
  if (!peek) s.last_frame = f;
  return f;
}

std::int64_t sim_render_period_us(std::uint32_t fps) {
  // Also keeps 0 fps away from the division below.
  if (fps < 2) return 1'000'000;
  return 1'000'000 / std::min<std::uint32_t>(fps, 1000);
}

RenderDeadline next_render_deadline(base::MonoInstant deadline, base::MonoInstant now, std::int64_t period_us,
                                    bool live_queued) {
  // Counting from the old deadline instead of `now` keeps render time from adding up as drift.
  // With deadline 0, period 16666 and now 20000, the next frame starts at 20000 without a sleep.
  const base::MonoInstant next = base::add_us(deadline, live_queued ? 1'000 : period_us);
  if (now > next) return {now, false};
  return {next, true};
}

// `stop` is tested once per frame, so ending can take a full sleep, up to a second at the lowest
// rate.
void run_sim_render_loop(SimDevice& device, RenderSleeper sleep_until) {
  if (!sleep_until) {
    sleep_until = [&device](base::MonoInstant at) {
      const std::int64_t us = base::elapsed_us(device.now(), at);
      if (us > 0) std::this_thread::sleep_for(std::chrono::microseconds(us));
    };
  }
  const std::int64_t period = sim_render_period_us(device.config.fps);
  base::MonoInstant deadline = device.now();
  while (!device.stop.load()) {
    render_sim_frame(device, device.now(), false);
    bool queued = false;
    const base::MonoInstant now = device.now();
    {
      std::lock_guard lock(device.state_mutex);
      SimState& s = device.state;
      if (s.scan_mode && s.scan_since && base::elapsed_us(*s.scan_since, now) > kScanModeTimeoutUs) {
        s.scan_mode = false;
        s.scan_since.reset();
      }
      queued = !s.live.pending.empty();
    }
    const RenderDeadline next = next_render_deadline(deadline, now, period, queued);
    deadline = next.at;
    if (next.sleep) sleep_until(next.at);
  }
}

}  // namespace sim
