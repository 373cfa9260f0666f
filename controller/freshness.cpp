/*
 * Replayed datagrams are told from new ones by a sliding bitmap of sequence numbers, one window
 * per key id. Judging changes nothing; the caller records a datagram afterwards, with accept to
 * continue a window or restart to begin it anew after a reboot. Bit n of the bitmap stands for the
 * number n below the highest one seen.
 */
#include "controller/freshness.hpp"

#include <algorithm>

#include "base/hash.hpp"
#include "base/wrap.hpp"

namespace controller {

std::uint64_t key_id_of(const proto::NetKey& key) {
  std::uint64_t h = base::kGoldenGamma;
  for (const std::uint8_t b : key) h = base::mix64(h ^ b);
  return h;
}

base::MonoInstant boot_instant(base::MonoInstant arrival, std::uint32_t uptime_s) {
  return arrival - std::chrono::seconds(uptime_s);
}

const FreshState::Window* FreshState::find(std::uint64_t key_id) const {
  for (const Window& w : windows_)
    if (w.used && w.key_id == key_id) return &w;
  return nullptr;
}

// Prefers the key's own window, then an unused one, and otherwise overwrites the window opened
// first, whose history is lost.
FreshState::Window& FreshState::slot_for(std::uint64_t key_id) {
  if (const Window* w = find(key_id)) return const_cast<Window&>(*w);
  Window* oldest = &windows_[0];
  for (Window& w : windows_) {
    if (!w.used) return w = Window{true, key_id, {}, 0, 0, ++opened_};
    if (w.opened < oldest->opened) oldest = &w;
  }
  return *oldest = Window{true, key_id, {}, 0, 0, ++opened_};
}

Freshness FreshState::judge(std::uint64_t key_id, std::optional<base::MonoInstant> boot,
                            std::uint32_t seq) const {
  const Window* w = find(key_id);
  if (w == nullptr || w->seen == 0) return Freshness::fresh;
  if (boot && w->boot) {
    // The larger minus the smaller, so the estimate may drift either way within the tolerance.
    const auto apart = *boot > *w->boot ? *boot - *w->boot : *w->boot - *boot;
    if (apart > kBootTolerance) return Freshness::other_boot;
  }
  const std::int32_t ahead = base::serial_diff(seq, w->top);
  if (ahead > 0) return Freshness::fresh;
  // Widened before negating, because the lowest 32-bit value has no positive counterpart. With top
  // 10, number 7 is 3 behind and is looked up in bit 3.
  const auto behind = static_cast<std::uint32_t>(-static_cast<std::int64_t>(ahead));
  if (behind >= kReplayWindow) return Freshness::replayed;
  return (w->seen >> behind) & 1 ? Freshness::replayed : Freshness::fresh;
}

void FreshState::accept(std::uint64_t key_id, std::optional<base::MonoInstant> boot, std::uint32_t seq) {
  Window& w = slot_for(key_id);
  // The latest estimate: it follows a prop whose clock runs a little slower or faster than ours.
  if (boot) w.boot = boot;
  if (w.seen == 0) {
    w.top = seq;
    w.seen = 1;
    return;
  }
  const std::int32_t ahead = base::serial_diff(seq, w.top);
  if (ahead > 0) {
    // A jump of a whole window or more leaves no earlier number in range, and shifting by the full
    // width of the bitmap would be undefined.
    w.seen = ahead >= static_cast<std::int32_t>(kReplayWindow) ? 0 : w.seen << ahead;
    w.seen |= 1;
    w.top = seq;
  } else {
    const auto behind = static_cast<std::uint32_t>(-static_cast<std::int64_t>(ahead));
    if (behind < kReplayWindow) w.seen |= std::uint64_t{1} << behind;
  }
}

void FreshState::restart(std::uint64_t key_id, base::MonoInstant boot, std::uint32_t seq) {
  Window& w = slot_for(key_id);
  w.boot = boot;
  w.top = seq;
  w.seen = 1;
}

}  // namespace controller
