// Show time as SMPTE-style timecode text ("HH:MM:SS:FF", ";" before the frames at 29.97
// drop-frame), for the stage systems show control reports to. Pure; any thread.
#pragma once

#include <cstdint>
#include <string>

namespace core {

// Show control's timecode settings as the formatter reads them (a copy taken under their lock).
struct TimecodeFormat {
  double frame_rate = 30.0;    // 24, 25, 29.97 (drop-frame) or 30; any other rate counts as 30
  std::int64_t offset_ms = 0;  // added to the show position first
};

// The position (µs) plus the offset, before 0 counted as 0, written at the frame rate; hours wrap
// after 23.
std::string format_timecode(const TimecodeFormat& format, std::int64_t position_us);

}  // namespace core
