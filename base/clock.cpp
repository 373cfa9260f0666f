#include "base/clock.hpp"

#include <time.h>

namespace base {

std::int64_t elapsed_us(MonoInstant from, MonoInstant to) {
  // Nanoseconds / 1000 truncates toward zero for either sign, which is what whole seconds plus
  // nanoseconds / 1000 gives.
  return (to - from).count() / 1000;
}

MonoInstant add_us(MonoInstant at, std::int64_t us) {
  return at + MonoTimeline::duration(us * 1000);
}

std::uint64_t unix_time_ms(const WallClock& clock) {
  const std::int64_t us = clock.now_us();
  return us < 0 ? 0 : static_cast<std::uint64_t>(us / 1000);
}

namespace {

std::optional<std::int64_t> boottime_ns() {
  timespec ts{};
  if (clock_gettime(CLOCK_BOOTTIME, &ts) != 0) return std::nullopt;
  return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

// See clock.hpp for why this is CLOCK_BOOTTIME and not CLOCK_MONOTONIC.
class BootTimeClock final : public MonotonicClock {
 public:
  MonoInstant now() const override {
    // CLOCK_BOOTTIME cannot fail on a kernel this program runs on; 0 keeps the type total.
    return MonoInstant(MonoTimeline::duration(boottime_ns().value_or(0)));
  }
  std::optional<std::int64_t> os_us() const override {
    auto ns = boottime_ns();
    if (!ns) return std::nullopt;
    return *ns / 1000;
  }
};

class SystemWallClock final : public WallClock {
 public:
  std::int64_t now_us() const override {
    timespec ts{};
    if (clock_gettime(CLOCK_REALTIME, &ts) != 0 || ts.tv_sec < 0) return 0;
    return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000 + ts.tv_nsec / 1000;
  }
};

}  // namespace

// Never destroyed: detached threads (the audio player's) may still read them while the process
// runs its exit-time destructors.
const MonotonicClock& system_monotonic_clock() {
  static const BootTimeClock* const clock = new BootTimeClock;
  return *clock;
}

const WallClock& system_wall_clock() {
  static const SystemWallClock* const clock = new SystemWallClock;
  return *clock;
}

}  // namespace base
