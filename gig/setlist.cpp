/*
 * Maps the stored set-list records to their key names and normalises a set list before it is
 * saved. validate_setlist refuses a blank name or too many items; the rest it repairs: texts are
 * cut, numbers clamped, and normalise_item replaces item ids that are malformed or repeated. The
 * ids seen so far are shared by the items of one call, so their order decides which of two equal
 * ids survives.
 */
#include "gig/setlist.hpp"

#include <algorithm>
#include <cmath>
#include <set>

#include "base/utf8.hpp"
#include "gig/random_id.hpp"

namespace gig {

records::Record describe_record(records::Tag<SetItem>) {
  using R = SetItem;
  static constexpr records::Field kFields[] = {
      records::field<&R::id>("id"),
      records::field<&R::show_id>("showId"),
      records::field<&R::kind>("kind"),
      records::field<&R::notes>("notes"),
      records::field<&R::brightness>("brightness"),
      records::field<&R::latency_adjust_ms>("latencyAdjustMs"),
      records::field<&R::after>("after"),
      records::field<&R::gap_ms>("gapMs"),
  };
  return {"SetItem", kFields};
}

records::Record describe_record(records::Tag<SetList>) {
  using R = SetList;
  static constexpr records::Field kFields[] = {
      records::field<&R::id>("id"),
      records::field<&R::name>("name"),
      records::field<&R::notes>("notes"),
      records::field<&R::items>("items"),
      records::field<&R::created_at>("createdAt"),
      records::field<&R::updated_at>("updatedAt"),
  };
  return {"SetList", kFields};
}

records::Record describe_record(records::Tag<ResumeHint>) {
  using R = ResumeHint;
  static constexpr records::Field kFields[] = {
      records::required<&R::set_id>("setId"),
      records::required<&R::index>("index"),
  };
  return {"ResumeHint", kFields};
}

// Explicit ranges keep the test independent of the locale, and the bytes of a non-ASCII character
// fail it.
bool is_valid_set_id(std::string_view id) {
  if (id.empty() || id.size() > kMaxSetIdChars) return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

std::string make_setlist_item_id() {
  return random_hex_id(6);
}

namespace {

void normalise_item(SetItem& item, std::set<std::string>& seen) {
  if (!is_valid_set_id(item.id) || seen.contains(item.id)) {
    // Draws until the id is new among the items before this one; a later item with the same id is
    // then the one replaced.
    do {
      item.id = make_setlist_item_id();
    } while (seen.contains(item.id));
  }
  seen.insert(item.id);
  item.notes = std::string(base::utf8_prefix(item.notes, kMaxSetItemNotesBytes));
  if (item.brightness) {
    // std::clamp would let NaN through, so a value that is not finite is dropped, while 1.7
    // becomes 1.0.
    if (std::isfinite(*item.brightness)) {
      item.brightness = std::clamp(*item.brightness, 0.0, 1.0);
    } else {
      item.brightness.reset();
    }
  }
  item.latency_adjust_ms = std::clamp(item.latency_adjust_ms, -kMaxLatencyAdjustMs, kMaxLatencyAdjustMs);
  item.gap_ms = std::min(item.gap_ms, kMaxGapMs);
}

}  // namespace

std::expected<SetList, core::AppError> validate_setlist(SetList set) {
  const std::string_view name = base::trim_unicode_whitespace(set.name);
  if (name.empty()) return std::unexpected(core::AppError::other(std::string(kNeedsNameText)));
  // name still points into set.name, so the shortened text is copied out before the assignment
  // replaces it.
  set.name = std::string(base::utf8_prefix(name, kMaxSetListNameBytes));
  set.notes = std::string(base::utf8_prefix(set.notes, kMaxSetListNotesBytes));
  if (set.items.size() > kMaxSetItems)
    return std::unexpected(core::AppError::other(std::string(kTooManyItemsText)));
  std::set<std::string> seen;
  for (SetItem& item : set.items) normalise_item(item, seen);
  return set;
}

}  // namespace gig
