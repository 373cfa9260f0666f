#include "records/helpers.hpp"

#include "base/utf8.hpp"

namespace records {

std::string default_show_name() {
  return "Show";
}

std::string show_name_from_stem(const std::filesystem::path& stem) {
  std::string out;
  base::append_utf8_lossy(out, stem.native());
  return out;
}

NextItem deadline_after_ms(std::uint64_t current, After after, std::uint32_t gap_ms,
                           const base::MonotonicClock& clock) {
  NextItem next{current + 1, std::nullopt};
  if (after == After::auto_advance) next.deadline = base::add_us(clock.now(), std::int64_t{gap_ms} * 1000);
  return next;
}

}  // namespace records
