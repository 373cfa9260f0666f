// Show position as timecode: the one frame counter behind the status's `timecodeNow`, the OSC
// state and feedback texts, and the core's format_timecode. Pure; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace live {

// One of the four supported rates.
struct TimecodeRate {
  std::uint8_t artnet_type = 1;  // 0 = 24, 1 = 25, 2 = 29.97 drop-frame, 3 = 30
  std::uint32_t nominal_fps = 25;
  bool drop_frame = false;
  friend bool operator==(const TimecodeRate&, const TimecodeRate&) = default;
};

// The rate an fps names when it lies within 0.01 of 24, 25, 29.97 or 30 (in that order); none
// otherwise.
std::optional<TimecodeRate> timecode_rate(double fps);

struct Timecode {
  std::uint8_t hours = 0;  // 0..23 (wraps)
  std::uint8_t minutes = 0;
  std::uint8_t seconds = 0;
  std::uint8_t frames = 0;  // counted against the nominal rate
  TimecodeRate rate;
  std::string text;  // "HH:MM:SS:FF", ";" before the frames at 29.97
  friend bool operator==(const Timecode&, const Timecode&) = default;
};

// The timecode of a time in µs (below 0 counts as 0) at a rate: frames rounded down, drop-frame
// numbering at 29.97, hours wrapping after 23.
Timecode timecode_of_time(std::uint64_t t_us, const TimecodeRate& rate);

// Transport position P (µs) plus the start offset O (ms), a sum below 1 µs counting as 0 and
// saturating at the top, written at `fps`; none when the fps is not a supported rate.
std::optional<Timecode> timecode_at_show_time(std::int64_t position_us, std::int64_t offset_ms, double fps);

// The timecode text of position plus offset as the OSC replies and the core show it: as
// timecode_at_show_time, but any other rate counts as 30.
std::string timecode_text(std::int64_t position_us, std::int64_t offset_ms, double fps);

}  // namespace live
