#include "core/mapping_ops.hpp"

#include <algorithm>
#include <mutex>
#include <utility>

#include <fmt/format.h>

#include "core/session.hpp"
#include "proto/mac.hpp"

namespace core {
namespace {

// After the pins changed: the assignments recomputed, the session marked, the view answered.
std::expected<library::ShowSummary, AppError> recompute_and_view(Core& core) {
  resolve_slot_assignments(core);
  core.session_changed = true;
  auto summary = core_session_get(core);
  if (!summary) return std::unexpected(AppError::no_show());  // closed meanwhile
  return std::move(*summary);
}

// Writes the session's pins to the show's mapping file. When that fails the pins and the
// assignments are put back as they were before this call changed them, so that what the user is
// told failed is neither applied by the next status pass nor lost on the next start.
std::expected<void, AppError> save_mappings(Core& core, ShowSession& session,
                                            library::SlotMapping pins_before,
                                            std::vector<SlotAssignment> assignments_before) {
  std::expected<void, AppError> saved;
  if (!core.library) {
    saved = std::unexpected(AppError::other("the show library is not open"));
  } else if (auto written = core.library->save_show_mapping(session.entry.id, session.mappings); !written) {
    saved = std::unexpected(AppError::from_library(written.error()));
  }
  if (!saved) {
    session.mappings = std::move(pins_before);
    session.assignments = std::move(assignments_before);
  }
  return saved;
}

}  // namespace

std::expected<library::ShowSummary, AppError> core_mapping_set(Core& core, std::uint32_t slot,
                                                               std::optional<std::string_view> mac) {
  {
    std::lock_guard lock(core.session_mutex);
    if (!core.session) return std::unexpected(AppError::no_show());
    ShowSession& s = *core.session;
    library::SlotMapping pins_before = s.mappings;
    std::vector<SlotAssignment> assignments_before = s.assignments;
    if (!mac) {
      s.mappings[slot] = std::nullopt;
    } else if (*mac == kAutoMapping) {
      s.mappings.erase(slot);
    } else {
      const auto parsed = proto::parse_mac(*mac);
      if (!parsed) return std::unexpected(AppError::unknown_device(*mac));
      std::string text = proto::format_mac(*parsed);
      std::erase_if(s.mappings, [&](const auto& entry) { return entry.second == text; });
      s.mappings[slot] = std::move(text);
    }
    // The slot is matched afresh rather than keeping the prop it had.
    std::erase_if(s.assignments, [&](const SlotAssignment& a) { return a.slot == slot; });
    if (auto saved = save_mappings(core, s, std::move(pins_before), std::move(assignments_before)); !saved)
      return std::unexpected(saved.error());
  }
  return recompute_and_view(core);
}

std::expected<library::ShowSummary, AppError> core_mapping_reset(Core& core) {
  {
    std::lock_guard lock(core.session_mutex);
    if (!core.session) return std::unexpected(AppError::no_show());
    ShowSession& s = *core.session;
    library::SlotMapping pins_before = std::exchange(s.mappings, {});
    std::vector<SlotAssignment> assignments_before = std::exchange(s.assignments, {});
    if (auto saved = save_mappings(core, s, std::move(pins_before), std::move(assignments_before)); !saved)
      return std::unexpected(saved.error());
  }
  return recompute_and_view(core);
}

std::expected<library::ShowSummary, AppError> core_mapping_confirm_profile(Core& core, std::uint32_t slot) {
  std::optional<std::string> mac;
  {
    std::lock_guard lock(core.session_mutex);
    if (!core.session) return std::unexpected(AppError::no_show());
    const auto& list = core.session->assignments;
    const auto it = std::ranges::find(list, slot, &SlotAssignment::slot);
    if (it != list.end()) mac = it->mac;
  }
  if (!mac) return std::unexpected(AppError::other(fmt::format("slot {} has no device assigned", slot)));
  return core_mapping_set(core, slot, *mac);
}

}  // namespace core
