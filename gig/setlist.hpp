// Set lists: the stored records (SetList, SetItem, their two enums, the resume hint) and the
// normalisation a set list gets when it is saved. Records read from setlists.json or received
// from the front end are taken as read; validate_setlist is the only check. Pure (ids come from
// the secure random source); any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_error.hpp"
#include "records/record.hpp"

namespace gig {

inline constexpr std::size_t kMaxSetListNameBytes = 80;
inline constexpr std::size_t kMaxSetListNotesBytes = 2000;
inline constexpr std::size_t kMaxSetItemNotesBytes = 1000;
inline constexpr std::size_t kMaxSetItems = 200;
inline constexpr std::size_t kMaxSetIdChars = 64;
inline constexpr std::int32_t kMaxLatencyAdjustMs = 2000;
inline constexpr std::uint32_t kMaxGapMs = 600000;
inline constexpr std::string_view kNeedsNameText = "the set list needs a name";
inline constexpr std::string_view kTooManyItemsText = "a set list holds at most 200 shows";

enum class ItemKind : std::uint8_t { show, jam };
enum class After : std::uint8_t { go, auto_ };  // "auto": advance by itself after the gap

inline records::Enumeration describe_enum(records::Tag<ItemKind>) {
  static constexpr std::string_view kNames[] = {"show", "jam"};
  return {kNames};
}
inline records::Enumeration describe_enum(records::Tag<After>) {
  static constexpr std::string_view kNames[] = {"go", "auto"};
  return {kNames};
}

// One entry of a set list; member initialisers are the defaults of absent keys.
struct SetItem {
  std::string id;       // unique within its set list once saved
  std::string show_id;  // library id of the show; not looked up when saved
  ItemKind kind = ItemKind::show;
  std::string notes;
  std::optional<double> brightness;  // 0..1 once saved; none: leave the brightness alone
  std::int32_t latency_adjust_ms = 0;
  After after = After::go;
  std::uint32_t gap_ms = 5000;
  friend bool operator==(const SetItem&, const SetItem&) = default;
};

struct SetList {
  std::string id;
  std::string name;
  std::string notes;
  std::vector<SetItem> items;
  std::uint64_t created_at = 0;  // ms since the Unix epoch
  std::uint64_t updated_at = 0;
  friend bool operator==(const SetList&, const SetList&) = default;
};

// setlist-run.json: the set list that was running and its current item (both keys required).
struct ResumeHint {
  std::string set_id;
  std::uint64_t index = 0;
  friend bool operator==(const ResumeHint&, const ResumeHint&) = default;
};

records::Record describe_record(records::Tag<SetItem>);
records::Record describe_record(records::Tag<SetList>);
records::Record describe_record(records::Tag<ResumeHint>);

// 1..64 characters, each an ASCII letter or digit, '-' or '_'.
bool is_valid_set_id(std::string_view id);

// A new id: 12 lower-case hexadecimal digits from 6 secure random bytes.
std::string make_setlist_item_id();

// The normalised set list, or the `other` AppError of an empty name (checked first) or of more
// than kMaxSetItems items. Leaves id, createdAt and updatedAt alone.
std::expected<SetList, core::AppError> validate_setlist(SetList set);

}  // namespace gig
