/*
 * Fills the slots of a show in layers. assign_slots takes the saved choices, then the bundle's
 * MACs, then the earlier matches; a later layer touches only slots without a result and MACs not
 * yet used. The slots still open go through three yes-or-no tests against the props sorted by MAC,
 * so among several matches the lowest MAC wins. The text helpers bring names, kinds and MACs into
 * one form first, so that the tests are plain comparisons.
 */
#include "core/slot_assignment.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <unordered_set>
#include <utility>

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <nlohmann/json.hpp>

#include "proto/mac.hpp"

namespace core {
namespace {

using library::MappingMode;

// The name trimmed and in full lower case, as ICU's root locale maps it.
icu::UnicodeString lowered_trimmed(std::string_view text) {
  icu::UnicodeString u =
      icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  u.trim();
  u.toLower(icu::Locale::getRoot());
  return u;
}

std::string utf8_of(const icu::UnicodeString& u) {
  std::string out;
  u.toUTF8String(out);
  return out;
}

// Combining marks are neither letters nor numbers here, so a name in decomposed form is cut at its
// accents.
bool is_word_char(UChar32 c) {
  return (U_GET_GC_MASK(c) & (U_GC_L_MASK | U_GC_N_MASK)) != 0;
}

bool word_starts_with(const icu::UnicodeString& word, const char16_t* prefix, int32_t length) {
  return word.length() >= length && word.compare(0, length, prefix, 0, length) == 0;
}

// Short forms must be the whole word, while the two stems match as prefixes: "levy" is left and
// "pravy" is right, but "lhx" is neither.
Hand side_of_word(const icu::UnicodeString& w) {
  if (w == u"l" || w == u"lh" || w == u"left") return Hand::left;
  if (w == u"r" || w == u"rh" || w == u"right") return Hand::right;
  const int32_t chars = w.countChar32();
  if (chars >= 3 && word_starts_with(w, u"lev", 3)) return Hand::left;
  if (chars >= 4 && word_starts_with(w, u"prav", 4)) return Hand::right;
  return Hand::unknown;
}

// The hand of an already lower-cased name.
Hand hand_of_lowered(const icu::UnicodeString& lower) {
  Hand found = Hand::unknown;
  const int32_t n = lower.length();
  int32_t i = 0;
  // Steps by code point, since a letter outside the basic plane takes two UTF-16 units. "Poi L-2"
  // in lower case gives the words "poi", "l" and "2", hence left.
  while (i < n) {
    while (i < n && !is_word_char(lower.char32At(i))) i = lower.moveIndex32(i, 1);
    const int32_t start = i;
    while (i < n && is_word_char(lower.char32At(i))) i = lower.moveIndex32(i, 1);
    // An empty word means the end of the text was reached while skipping separators.
    if (start == i) break;
    const Hand side = side_of_word(icu::UnicodeString(lower, start, i - start));
    if (side == Hand::unknown) continue;
    if (found == Hand::unknown) {
      found = side;
    } else if (found != side) {
      return Hand::unknown;
    }
  }
  return found;
}

std::string canonical_of_lowered(std::string text) {
  std::ranges::replace(text, ' ', '_');
  std::ranges::replace(text, '-', '_');
  // The underscores are dropped for the alias lookup only. "visual poi" is looked up as
  // "visualpoi" and gives "visual_poi"; a kind without an alias keeps its underscores, so "led
  // poi" gives "led_poi" and "ledpoi" stays a different kind.
  std::string squeezed = text;
  std::erase(squeezed, '_');
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kAliases{{
      {"dragon", "dragon_staff"},
      {"dragonstaff", "dragon_staff"},
      {"visualpoi", "visual_poi"},
      {"polygonframe", "polygon_frame"},
      {"staticobject", "static_object"},
  }};
  for (const auto& [alias, kind] : kAliases)
    if (squeezed == alias) return std::string(kind);
  return text;
}

bool sides_agree(Hand a, Hand b) {
  return a == Hand::unknown || b == Hand::unknown || a == b;
}

// What the passes compare of one name, worked out once per run: the lower case at once, the hand
// only when the kind pass first asks for it.
struct NameForms {
  icu::UnicodeString lower;  // trimmed, full lower case
  std::string lower_utf8;
  // Mutable because the passes see the forms through const references; the cache has no lock, so
  // an instance belongs to one thread.
  mutable std::optional<Hand> hand;
  Hand side() const {
    if (!hand) hand = hand_of_lowered(lower);
    return *hand;
  }
};

NameForms name_forms(std::string_view name) {
  NameForms forms;
  forms.lower = lowered_trimmed(name);
  forms.lower.toUTF8String(forms.lower_utf8);
  return forms;
}

struct PreparedSlot {
  // Points into the caller's vector, which must outlive the prepared entry.
  const SlotCandidate* slot = nullptr;
  NameForms name;
  std::optional<std::string> kind;
};

struct PreparedDevice {
  const DeviceCandidate* device = nullptr;
  NameForms name;
  std::optional<std::string> kind;
  bool taken = false;  // its MAC is used
};

// A type that is not blank wins over the kind read from the profile id.
std::optional<std::string> slot_kind(const SlotCandidate& slot) {
  if (!lowered_trimmed(slot.type).isEmpty()) return canonical_prop_kind(slot.type);
  return prop_kind_of_profile(slot.profile_id);
}

bool name_pass(const PreparedSlot& s, const PreparedDevice& d) {
  // Two unnamed entries do not match each other.
  return !s.name.lower_utf8.empty() && s.name.lower_utf8 == d.name.lower_utf8;
}

bool profile_pass(const PreparedSlot& s, const PreparedDevice& d) {
  return !s.slot->profile_id.empty() && s.slot->profile_id == d.device->profile_id;
}

bool kind_pass(const PreparedSlot& s, const PreparedDevice& d) {
  if (!s.kind || !d.kind || *s.kind != *d.kind || *s.kind == "custom") return false;
  // A count of zero matches nothing, not even another zero.
  if (s.slot->pixel_count == 0 || s.slot->pixel_count != d.device->pixel_count) return false;
  return sides_agree(s.name.side(), d.name.side());
}

// Gives the canonical text, so that MACs can be compared as strings. An absent value and one that
// does not parse both come back as none.
std::optional<std::string> normalised_mac(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  const auto mac = proto::parse_mac(*text);
  if (!mac) return std::nullopt;
  return proto::format_mac(*mac);
}

std::vector<SlotAssignment> in_slot_order(std::map<std::uint32_t, SlotAssignment> result) {
  std::vector<SlotAssignment> out;
  out.reserve(result.size());
  for (auto& entry : result) out.push_back(std::move(entry.second));
  return out;
}

}  // namespace

std::vector<SlotCandidate> collect_mapping_rows(const std::map<std::uint32_t, bundle::BundleDevice>& slots,
                                                const library::BundleProfiles& profiles) {
  std::vector<SlotCandidate> out;
  out.reserve(slots.size());
  for (const auto& [number, device] : slots) {
    const bundle::DeviceEntry& e = device.entry;
    SlotCandidate c;
    c.name = e.name;
    c.profile_id = e.profileId;
    c.assigned_mac = e.assignedMac;
    c.slot = number;
    // Clamped, not wrapped: 70000 becomes 65535, where a bare cast would give 4464.
    c.pixel_count = static_cast<std::uint16_t>(std::min<std::uint32_t>(e.pixelCount, 0xFFFF));
    if (const auto p = profiles.find(e.profileId); p != profiles.end()) {
      // With exceptions off, a broken profile yields a discarded value that is not an object, and
      // the type stays empty.
      const nlohmann::json doc = nlohmann::json::parse(p->second, nullptr, false);
      if (doc.is_object())
        if (const auto t = doc.find("type"); t != doc.end() && t->is_string()) c.type = t->get<std::string>();
    }
    out.push_back(std::move(c));
  }
  return out;
}

std::vector<SlotAssignment> assign_slots(const std::vector<SlotCandidate>& slots,
                                         const std::vector<DeviceCandidate>& devices,
                                         const library::SlotMapping& saved,
                                         const std::vector<SlotAssignment>& previous) {
  std::vector<PreparedDevice> props;
  props.reserve(devices.size());
  for (const DeviceCandidate& d : devices) props.push_back({&d, {}, {}});
  std::ranges::stable_sort(props, {},
                           [](const PreparedDevice& p) -> const std::string& { return p.device->mac; });

  // These views point into the devices' own strings; used owns its text because its MACs may come
  // from local values.
  std::unordered_set<std::string_view> known;
  known.reserve(props.size());
  for (const PreparedDevice& p : props) known.insert(p.device->mac);
  std::unordered_set<std::string> used;
  std::unordered_set<std::uint32_t> show_slots;
  std::map<std::uint32_t, SlotAssignment> result;
  const auto give = [&](std::uint32_t slot, std::optional<std::string> mac, MappingMode reason) {
    // Must come before the move below, which empties the optional's string.
    if (mac) used.insert(*mac);
    result[slot] = SlotAssignment{slot, std::move(mac), reason};
  };

  for (const SlotCandidate& s : slots) {
    show_slots.insert(s.slot);
    const auto it = saved.find(s.slot);
    if (it == saved.end()) continue;
    // Neither this layer nor the bundle's checks that the prop is known, so a slot can hold the
    // MAC of an absent prop. If two slots are saved with one MAC, the first in the list gets it
    // and the other goes on to the later layers.
    std::optional<std::string> mac = normalised_mac(it->second);
    if (!mac) {
      give(s.slot, std::nullopt, MappingMode::unassigned);
    } else if (!used.contains(*mac)) {
      give(s.slot, std::move(mac), MappingMode::manual);
    }
  }
  for (const SlotCandidate& s : slots) {
    if (result.contains(s.slot)) continue;
    std::optional<std::string> mac = normalised_mac(s.assigned_mac);
    if (mac && !used.contains(*mac)) give(s.slot, std::move(mac), MappingMode::assignedMac);
  }
  for (const SlotAssignment& a : previous) {
    if (result.contains(a.slot) || !show_slots.contains(a.slot) || !a.mac) continue;
    // Only automatic matches carry over. A manual entry whose saved choice has been removed is not
    // revived from the earlier list.
    if (a.reason != MappingMode::previous && a.reason != MappingMode::name &&
        a.reason != MappingMode::profile)
      continue;
    // Being known is enough; a prop that went offline keeps its slot.
    if (!known.contains(*a.mac) || used.contains(*a.mac)) continue;
    give(a.slot, a.mac, a.reason);
  }

  // A slot the user left empty already has a result, so it is not open and no pass fills it.
  std::vector<PreparedSlot> open;
  for (const SlotCandidate& s : slots)
    if (!result.contains(s.slot)) open.push_back({&s, {}, {}});
  if (open.empty()) return in_slot_order(std::move(result));

  // Only the automatic passes read names and kinds; each is worked out once here.
  for (PreparedSlot& s : open) {
    s.name = name_forms(s.slot->name);
    s.kind = slot_kind(*s.slot);
  }
  for (PreparedDevice& p : props) {
    p.taken = used.contains(p.device->mac);
    if (!p.device->online || p.taken) continue;
    p.name = name_forms(p.device->name);
    p.kind = prop_kind_of_profile(p.device->profile_id);
  }
  using Pass = bool (*)(const PreparedSlot&, const PreparedDevice&);
  // A match by kind is reported with the same reason as one by profile.
  static constexpr std::array<std::pair<Pass, MappingMode>, 3> kPasses{{
      {name_pass, MappingMode::name},
      {profile_pass, MappingMode::profile},
      {kind_pass, MappingMode::profile},
  }};
  // The pass is the outer loop, so every open slot is tried by name before any is tried by
  // profile. If slot 1 fits prop A by profile and slot 2 bears A's name, slot 2 gets A.
  for (const auto& [pass, reason] : kPasses) {
    for (const PreparedSlot& s : open) {
      if (result.contains(s.slot->slot)) continue;
      for (std::size_t i = 0; i < props.size(); ++i) {
        const PreparedDevice& p = props[i];
        if (!p.device->online || p.taken || !pass(s, p)) continue;
        give(s.slot->slot, p.device->mac, reason);
        // The same MAC twice in the table sits side by side after the sort.
        for (std::size_t j = i; j < props.size() && props[j].device->mac == p.device->mac; ++j)
          props[j].taken = true;
        // Earlier rows with this MAC may have been passed over as offline or not matching; left
        // unmarked, one could give the MAC to a second slot.
        for (std::size_t j = i; j > 0 && props[j - 1].device->mac == p.device->mac; --j)
          props[j - 1].taken = true;
        break;
      }
    }
  }
  return in_slot_order(std::move(result));
}

bool match_slot_name(const SlotCandidate& slot, const DeviceCandidate& device) {
  return name_pass({&slot, name_forms(slot.name), {}}, {&device, name_forms(device.name), {}});
}

bool match_slot_profile(const SlotCandidate& slot, const DeviceCandidate& device) {
  return profile_pass({&slot, {}, {}}, {&device, {}, {}});
}

bool match_slot_kind(const SlotCandidate& slot, const DeviceCandidate& device) {
  return kind_pass({&slot, name_forms(slot.name), slot_kind(slot)},
                   {&device, name_forms(device.name), prop_kind_of_profile(device.profile_id)});
}

std::optional<std::string> prop_kind_of_profile(std::string_view profile_id) {
  const auto first = profile_id.find('.');
  if (first == std::string_view::npos) return std::nullopt;
  std::string_view piece = profile_id.substr(first + 1);
  // Without a second dot the whole rest is the piece: "lf.poi" gives "poi", while "lf..x" has an
  // empty piece and gives none.
  piece = piece.substr(0, piece.find('.'));
  const icu::UnicodeString lower = lowered_trimmed(piece);
  if (lower.isEmpty()) return std::nullopt;
  return canonical_of_lowered(utf8_of(lower));
}

std::string canonical_prop_kind(std::string_view kind) {
  return canonical_of_lowered(utf8_of(lowered_trimmed(kind)));
}

// No trimming is needed, since blanks only separate words.
Hand hand_of_name(std::string_view name) {
  icu::UnicodeString u =
      icu::UnicodeString::fromUTF8(icu::StringPiece(name.data(), static_cast<int32_t>(name.size())));
  u.toLower(icu::Locale::getRoot());
  return hand_of_lowered(u);
}

}  // namespace core
