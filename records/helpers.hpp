// How a set list steps past an ended item. Pure (the clock is injected); any thread.
#pragma once

#include <cstdint>
#include <optional>

#include "base/clock.hpp"

namespace records {

// How a set list moves on past an item that has ended.
enum class After : std::uint8_t {
  go,            // wait for GO
  auto_advance,  // move on by itself after the item's gap
};

struct NextItem {
  std::uint64_t index = 0;
  std::optional<base::MonoInstant> deadline;  // none: wait for GO
  friend bool operator==(const NextItem&, const NextItem&) = default;
};

// The step past the ended item `current`: the next index, and for After::auto_advance the
// clock's instant now plus gap_ms milliseconds.
NextItem deadline_after_ms(std::uint64_t current, After after, std::uint32_t gap_ms,
                           const base::MonotonicClock& clock);

}  // namespace records
