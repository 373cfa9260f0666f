/*
 * Converts a show position to timecode: position and offset are summed in µs, turned into a frame
 * count, then split into hours, minutes, seconds and frames. The floating-point fps only picks a
 * row of the rate table; the counting itself is integer arithmetic.
 */
#include "live/showctl_timecode.hpp"

#include <cmath>
#include <limits>

#include <fmt/format.h>

namespace live {
namespace {

// timecode_text relies on the 30 fps row being at index 3, and artnet_type picks the case in
// timecode_of_time.
constexpr struct {
  double fps;
  TimecodeRate rate;
} kTimecodeRates[] = {
    {24.0, {0, 24, false}},
    {25.0, {1, 25, false}},
    {29.97, {2, 30, true}},
    {30.0, {3, 30, false}},
};

// t * num / den rounded down, exact for every 64-bit t.
std::uint64_t scale_down(std::uint64_t t, std::uint64_t num, std::uint64_t den) {
  return static_cast<std::uint64_t>(static_cast<unsigned __int128>(t) * num / den);
}

// P + O x 1000 in exact arithmetic, below 1 counted as 0, saturating at the top.
std::uint64_t show_time_us(std::int64_t position_us, std::int64_t offset_ms) {
  const __int128 sum = static_cast<__int128>(offset_ms) * 1000 + position_us;
  const __int128 top = std::numeric_limits<std::int64_t>::max();
  return sum < 1 ? 0 : static_cast<std::uint64_t>(sum > top ? top : sum);
}

}  // namespace

std::optional<TimecodeRate> timecode_rate(double fps) {
  // The rates are at least 0.03 apart, so at most one row matches; NaN matches none.
  for (const auto& r : kTimecodeRates)
    if (std::fabs(fps - r.fps) < 0.01) return r.rate;
  return std::nullopt;
}

Timecode timecode_of_time(std::uint64_t t, const TimecodeRate& rate) {
  std::uint64_t frames = 0;
  switch (rate.artnet_type) {
    case 0:
      frames = scale_down(t, 24, 1'000'000);
      break;
    case 1:
      frames = t / 40'000;
      break;
    case 2: {
      frames = scale_down(t, 30'000, 1'001'000'000);
      // Frame numbers 0 and 1 of every minute are skipped, except in every tenth minute.
      const std::uint64_t d = frames / 17'982;
      const std::uint64_t m = frames % 17'982;
      // After the block's first 1800 frames, each further minute holds 1798 and adds 2: frame 1799
      // stays 00:00:59;29, frame 1800 becomes 1802, 00:01:00;02. The m < 2 case keeps the unsigned
      // m - 2 from wrapping.
      frames += 18 * d + (m < 2 ? 0 : 2 * ((m - 2) / 1'798));
      break;
    }
    default:
      frames = scale_down(t, 30, 1'000'000);
      break;
  }
  const std::uint64_t n = rate.nominal_fps;
  const std::uint64_t s = frames / n;
  Timecode tc;
  tc.hours = static_cast<std::uint8_t>((s / 3600) % 24);
  tc.minutes = static_cast<std::uint8_t>((s / 60) % 60);
  tc.seconds = static_cast<std::uint8_t>(s % 60);
  tc.frames = static_cast<std::uint8_t>(frames % n);
  tc.rate = rate;
  tc.text = fmt::format("{:02}:{:02}:{:02}{}{:02}", tc.hours, tc.minutes, tc.seconds,
                        rate.drop_frame ? ';' : ':', tc.frames);
  return tc;
}

std::optional<Timecode> timecode_at_show_time(std::int64_t position_us, std::int64_t offset_ms, double fps) {
  const auto rate = timecode_rate(fps);
  if (!rate) return std::nullopt;
  // At 25 fps, 1500000 µs with an offset of 3600000 ms is frame 90037, written 01:00:01:12.
  return timecode_of_time(show_time_us(position_us, offset_ms), *rate);
}

std::string timecode_text(std::int64_t position_us, std::int64_t offset_ms, double fps) {
  const auto rate = timecode_rate(fps).value_or(kTimecodeRates[3].rate);
  return timecode_of_time(show_time_us(position_us, offset_ms), rate).text;
}

}  // namespace live
