#include "core/timecode.hpp"

#include "core/saturate.hpp"
#include "live/showctl_timecode.hpp"

namespace core {

std::string format_timecode(const TimecodeFormat& format, std::int64_t position_us) {
  const std::int64_t offset_us = saturating_mul(format.offset_ms, 1000);
  // Past the end of the range the position stays at the end; only a sum below 0 counts as 0.
  const std::int64_t t_signed = saturating_add(position_us, offset_us);
  const std::uint64_t t = t_signed < 0 ? 0 : static_cast<std::uint64_t>(t_signed);
  // An unsupported rate counts as 30.
  const auto rate = live::timecode_rate(format.frame_rate).value_or(*live::timecode_rate(30.0));
  return live::timecode_of_time(t, rate).text;
}

}  // namespace core
