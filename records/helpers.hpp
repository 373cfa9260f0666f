// Small helpers that many modules share: the fallback names of imported shows and the set-list
// step past an ended item. All pure (the clock is injected); any
// thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.hpp"

namespace records {

// "Show": the name of an imported show whose file has no name at all.
std::string default_show_name();

// A file-name stem (native path text: bytes on this platform) as UTF-8: every ill-formed part,
// such as an unpaired UTF-16 surrogate, becomes U+FFFD; everything else is copied unchanged.
std::string show_name_from_stem(const std::filesystem::path& stem);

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
