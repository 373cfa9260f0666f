// A simulated prop's frame pipeline and render loop. render_sim_frame works out mode and show
// position from the prop's synced clock, has the engine draw the active show at that position,
// turns its 16-bit colours into 8-bit output and applies the live picture, blackout, the brightness
// cap and master, LED test patterns and the identify blink. It never fails: no show, an unsynced
// clock or a powered-off prop give a black frame with the matching state.
//
// Locks: `state` briefly, then `show` (held across the engine call) with `state` inside it, then
// `state` again. The render loop runs on the prop's render thread; peek renders (a frame for
// someone else, with no side effects) may come from any thread at the same time.
#pragma once

#include <cstdint>
#include <functional>

#include "base/clock.hpp"
#include "sim/device.hpp"

namespace sim {

// 16-bit engine colour to 8-bit output: (v + 128) / 257.
constexpr std::uint8_t sim_to8(std::uint16_t v) {
  return static_cast<std::uint8_t>((v + 128u) / 257u);
}

// x scaled by a U0.16 factor: (x * factor + 32767) / 65535.
constexpr std::uint8_t sim_scale8(std::uint8_t x, std::uint32_t factor) {
  return static_cast<std::uint8_t>((x * factor + 32767u) / 65535u);
}

// The brightness cap: (default_master x brightness_limit + 32767) / 65535.
constexpr std::uint32_t sim_brightness_cap(std::uint16_t default_master, std::uint16_t limit) {
  return (std::uint32_t{default_master} * limit + 32767u) / 65535u;
}

// One frame at `at`. peek = false is the render loop: it consumes due live frames, counts the
// frame and stores it as `last_frame`; peek = true does none of that.
SimFrame render_sim_frame(SimDevice& device, base::MonoInstant at, bool peek);

// The render period: 1 s below 2 fps, else 1,000,000 / min(fps, 1000) µs.
std::int64_t sim_render_period_us(std::uint32_t fps);

// The next frame's start after the one due at `deadline`: `deadline` plus 1 ms while live parts
// are queued, else plus the period; when `now` is already past that, at once (`sleep` false) with
// `now` as the new base. Late frames are never made up.
struct RenderDeadline {
  base::MonoInstant at;
  bool sleep = true;
};
RenderDeadline next_render_deadline(base::MonoInstant deadline, base::MonoInstant now, std::int64_t period_us,
                                    bool live_queued);

// Sleeps the render thread until an instant of the prop's monotonic clock.
using RenderSleeper = std::function<void(base::MonoInstant)>;

// The render thread's body: frames at the prop's rate until `stop` is set; also ends scan mode
// 60 s after it was last renewed. Without a sleeper it sleeps the thread for the time left on the
// prop's clock.
void run_sim_render_loop(SimDevice& device, RenderSleeper sleep_until = {});

}  // namespace sim
