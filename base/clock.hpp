// Injected clocks: the monotonic clock (instants and the OS reading in microseconds) and the wall
// clock (microseconds since 1970). Every part of the program that needs the time takes one of these
// interfaces, so a test of a 5-second window runs on a fake clock and takes no 5 seconds. The
// clock that tasks sleep on, runtime::TimerClock, is a MonotonicClock on the same time line.
//
// Thread safety: every clock here, the fakes included, may be read from any thread at once.
// Lifetime: the system clocks are process-wide singletons; a fake must outlive whatever holds it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>

namespace base {

// The time line of monotonic instants: nanoseconds since an arbitrary origin (boot, on Linux).
// It has no now() of its own: instants are read through a MonotonicClock.
struct MonoTimeline {
  using rep = std::int64_t;
  using period = std::nano;
  using duration = std::chrono::duration<rep, period>;
  using time_point = std::chrono::time_point<MonoTimeline>;
  static constexpr bool is_steady = true;
};
using MonoInstant = MonoTimeline::time_point;

// Signed time from `from` to `to` in microseconds: positive when `to` is later, negative when it
// lies before; whole seconds x 1,000,000 plus nanoseconds / 1000, rounded toward zero.
std::int64_t elapsed_us(MonoInstant from, MonoInstant to);

// `at` moved by `us` microseconds (either sign).
MonoInstant add_us(MonoInstant at, std::int64_t us);

class MonotonicClock {
 public:
  virtual ~MonotonicClock() = default;
  // The process's monotonic instant now.
  virtual MonoInstant now() const = 0;
  // The operating system's monotonic clock in whole microseconds, or none when it cannot be read.
  virtual std::optional<std::int64_t> os_us() const = 0;
};

class WallClock {
 public:
  virtual ~WallClock() = default;
  // The system time in whole microseconds since 1970-01-01 00:00 UTC; 0 for a time before 1970.
  virtual std::int64_t now_us() const = 0;
};

// Milliseconds since 1970-01-01 00:00 UTC on `clock` (whole milliseconds, rounded down); 0 for a
// time before 1970.
std::uint64_t unix_time_ms(const WallClock& clock);

// Production clocks. The monotonic one reads CLOCK_BOOTTIME for both the instant and the OS
// microseconds: CLOCK_MONOTONIC stops while the machine sleeps and CLOCK_BOOTTIME does not. The
// identity file compares the OS clock against the wall clock to recognise a restart of the
// machine, and the show clocks run on these instants; on CLOCK_MONOTONIC a laptop's sleep would
// open a gap between the two that looks like a new boot and drops a running session.
const MonotonicClock& system_monotonic_clock();
const WallClock& system_wall_clock();

// A monotonic clock for tests: it stands still until told to move. `os_us` is the instant's
// nanoseconds / 1000 plus an offset, unless it is made unreadable. With an auto step, every
// reading of the instant moves the clock on by that step first (to make reads take time).
class FakeMonotonicClock final : public MonotonicClock {
 public:
  explicit FakeMonotonicClock(std::int64_t start_ns = 1'000'000'000) : ns_(start_ns) {}

  MonoInstant now() const override {
    const std::int64_t step = step_ns_.load();
    return MonoInstant(MonoTimeline::duration(ns_.fetch_add(step) + step));
  }
  std::optional<std::int64_t> os_us() const override {
    if (!os_readable_.load()) return std::nullopt;
    return ns_.load() / 1000 + os_offset_us_.load();
  }

  void advance_us(std::int64_t us) { ns_.fetch_add(us * 1000); }
  void advance_ns(std::int64_t ns) { ns_.fetch_add(ns); }
  void set_ns(std::int64_t ns) { ns_.store(ns); }
  void set_os_offset_us(std::int64_t us) { os_offset_us_.store(us); }
  void set_os_readable(bool readable) { os_readable_.store(readable); }
  void set_auto_step_ns(std::int64_t ns) { step_ns_.store(ns); }
  // The instant now, without the auto step.
  MonoInstant peek() const { return MonoInstant(MonoTimeline::duration(ns_.load())); }

 private:
  mutable std::atomic<std::int64_t> ns_;
  std::atomic<std::int64_t> step_ns_{0};
  std::atomic<std::int64_t> os_offset_us_{0};
  std::atomic<bool> os_readable_{true};
};

class FakeWallClock final : public WallClock {
 public:
  explicit FakeWallClock(std::int64_t us = 1'700'000'000'000'000) : us_(us) {}
  std::int64_t now_us() const override { return us_.load(); }
  void set_us(std::int64_t us) { us_.store(us); }
  void advance_us(std::int64_t us) { us_.fetch_add(us); }

 private:
  std::atomic<std::int64_t> us_;
};

}  // namespace base
