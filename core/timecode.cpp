/*
 * Writes show positions as timecode text by passing the format's offset and frame rate to
 * live::timecode_text.
 */
#include "core/timecode.hpp"

#include "live/showctl_timecode.hpp"

namespace core {

std::string format_timecode(const TimecodeFormat& format, std::int64_t position_us) {
  return live::timecode_text(position_us, format.offset_ms, format.frame_rate);
}

}  // namespace core
