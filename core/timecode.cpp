#include "core/timecode.hpp"

#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "core/saturate.hpp"

namespace core {
namespace {

bool rate_is(double rate, double target) {
  return std::fabs(rate - target) < 0.01;
}

// t * num / den without overflow for every non-negative 64-bit t.
std::uint64_t scale(std::uint64_t t, std::uint64_t num, std::uint64_t den) {
  return static_cast<std::uint64_t>(static_cast<unsigned __int128>(t) * num / den);
}

}  // namespace

std::string format_timecode(const TimecodeFormat& format, std::int64_t position_us) {
  const std::int64_t offset_us = saturating_mul(format.offset_ms, 1000);
  // Past the end of the range the position stays at the end; only a sum below 0 counts as 0.
  const std::int64_t t_signed = saturating_add(position_us, offset_us);
  const std::uint64_t t = t_signed < 0 ? 0 : static_cast<std::uint64_t>(t_signed);

  std::uint64_t frames = 0;
  std::uint64_t n = 30;
  bool drop = false;
  if (rate_is(format.frame_rate, 24.0)) {
    frames = scale(t, 24, 1'000'000);
    n = 24;
  } else if (rate_is(format.frame_rate, 25.0)) {
    frames = t / 40'000;
    n = 25;
  } else if (rate_is(format.frame_rate, 29.97)) {
    frames = scale(t, 30'000, 1'001'000'000);
    // Drop-frame numbering: frames 0 and 1 of every minute are skipped, except every tenth minute.
    const std::uint64_t d = frames / 17'982;
    const std::uint64_t m = frames % 17'982;
    frames += 18 * d + (m < 2 ? 0 : 2 * ((m - 2) / 1'798));
    drop = true;
  } else {
    frames = scale(t, 30, 1'000'000);
  }
  const std::uint64_t ff = frames % n;
  const std::uint64_t s = frames / n;
  return fmt::format("{:02}:{:02}:{:02}{}{:02}", (s / 3600) % 24, (s / 60) % 60, s % 60, drop ? ';' : ':',
                     ff);
}

}  // namespace core
