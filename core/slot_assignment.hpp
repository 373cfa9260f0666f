// Which prop plays each slot of the open show. Precedence: the user's saved choices, the MACs the
// bundle names, the assignments in force (an automatic match stays with its prop while that prop
// is known), then three automatic passes over the online props: by name, by exact device profile,
// and by prop kind with pixel count and hand. A prop is given to at most one slot, and the same
// inputs give the same list whatever order the props come in.
//
// Names are compared in full Unicode lower case and cut into words of Unicode letters and numbers
// (ICU, kept out of this header); assign_slots lower-cases each name once per run. Pure functions
// of their arguments: no state, no locks, any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bundle/show_bundle.hpp"
#include "library/show_library.hpp"
#include "library/show_loading.hpp"
#include "library/show_summary.hpp"

namespace core {

// One slot's prop (none: the slot is left empty) and why it has it.
struct SlotAssignment {
  std::uint32_t slot = 0;
  std::optional<std::string> mac;  // canonical MAC text
  library::MappingMode reason = library::MappingMode::unassigned;
  friend bool operator==(const SlotAssignment&, const SlotAssignment&) = default;
};

// A slot of the open show as the matching sees it.
struct SlotCandidate {
  std::string name;
  std::string profile_id;
  std::string type;  // the `type` text of the bundle's profile for profile_id, else empty
  std::optional<std::string> assigned_mac;
  std::uint32_t slot = 0;
  std::uint16_t pixel_count = 0;
};

// A known prop as the matching sees it.
struct DeviceCandidate {
  std::string mac;  // canonical MAC text
  std::string name;
  std::string profile_id;
  std::uint16_t pixel_count = 0;
  bool online = false;
};

enum class Hand : std::uint8_t { unknown, left, right };

// One candidate per slot entry, in ascending slot number.
std::vector<SlotCandidate> collect_mapping_rows(const std::map<std::uint32_t, bundle::BundleDevice>& slots,
                                                const library::BundleProfiles& profiles);

// The new list, ascending slot number, at most one entry per slot; a slot nothing fills has none.
// `saved`: the show's mapping file (a null value leaves the slot empty); `previous`: the list in
// force before this run.
std::vector<SlotAssignment> assign_slots(const std::vector<SlotCandidate>& slots,
                                         const std::vector<DeviceCandidate>& devices,
                                         const library::SlotMapping& saved,
                                         const std::vector<SlotAssignment>& previous);

// Same trimmed, lower-cased, non-empty name.
bool match_slot_name(const SlotCandidate& slot, const DeviceCandidate& device);
// Same non-empty profile id, byte for byte.
bool match_slot_profile(const SlotCandidate& slot, const DeviceCandidate& device);
// Same prop kind (not "custom"), same non-zero pixel count, and no left/right contradiction.
bool match_slot_kind(const SlotCandidate& slot, const DeviceCandidate& device);

// The canonical kind of the id's second "."-separated piece: "lf.poi.apa102.20" gives "poi".
std::optional<std::string> prop_kind_of_profile(std::string_view profile_id);
// Trimmed, lower case, blanks and "-" as "_", with the aliases of the two-word kinds folded:
// "Dragon-Staff", "dragon staff" and "DRAGON" all give "dragon_staff".
std::string canonical_prop_kind(std::string_view kind);
// The side a name's words give ("l", "lh", "left", "lev…"; "r", "rh", "right", "prav…"); unknown
// without one, or when both sides are named.
Hand hand_of_name(std::string_view name);

}  // namespace core
