#include "audio/pacer.hpp"

#include <time.h>

#include <cerrno>

namespace audio {
namespace {

class SystemPacer final : public Pacer {
 public:
  const base::MonotonicClock& clock() const override { return base::system_monotonic_clock(); }
  void sleep_until(base::MonoInstant deadline) override {
    // The system monotonic clock reads CLOCK_BOOTTIME; the sleep runs on the same clock.
    const std::int64_t ns = deadline.time_since_epoch().count();
    if (ns <= 0) return;
    timespec at{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
    while (clock_nanosleep(CLOCK_BOOTTIME, TIMER_ABSTIME, &at, nullptr) == EINTR) {
    }
  }
};

}  // namespace

// Never destroyed: a detached player thread may still sleep on it while the process runs its
// exit-time destructors.
Pacer& system_pacer() {
  static SystemPacer* const pacer = new SystemPacer;
  return *pacer;
}

}  // namespace audio
