/*
 * Works out the next index and, for auto_advance alone, a deadline whose gap is widened before
 * becoming microseconds.
 */
#include "records/helpers.hpp"

namespace records {

NextItem deadline_after_ms(std::uint64_t current, After after, std::uint32_t gap_ms,
                           const base::MonotonicClock& clock) {
  NextItem next{current + 1, std::nullopt};
  if (after == After::auto_advance) next.deadline = base::add_us(clock.now(), std::int64_t{gap_ms} * 1000);
  return next;
}

}  // namespace records
