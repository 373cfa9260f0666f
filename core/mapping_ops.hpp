// The slot mapping operations behind mapping_set, mapping_reset and mapping_confirm_profile: they
// change the open show's pins (slot -> prop, or slot -> no prop), write them to the show's
// mapping file in the library, have the assignments recomputed and answer with the session view.
//
// A mapping file that cannot be written fails the call with the library's error and leaves the
// pins and the assignments as they were before it.
//
// Synchronous; each holds the session lock from its start to the mapping file's write and
// releases it before the recomputation. Nothing is sent to a prop: the props learn of a new
// assignment through the next preparation. Any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/app_error.hpp"
#include "core/core.hpp"
#include "library/show_summary.hpp"

namespace core {

// The word that gives a slot back to automatic matching (exactly this spelling).
inline constexpr std::string_view kAutoMapping = "auto";

// `mac`: none pins the slot to no prop, "auto" removes its pin, anything else must be a MAC
// (unknown_device with the text otherwise, nothing changed); it is stored in its normal form and
// unpinned from every other slot.
std::expected<library::ShowSummary, AppError> core_mapping_set(Core& core, std::uint32_t slot,
                                                               std::optional<std::string_view> mac);
// Drops every pin and every assignment, so each slot is matched afresh.
std::expected<library::ShowSummary, AppError> core_mapping_reset(Core& core);
// Pins the slot, as a manual choice, to the prop it has now; "slot N has no device assigned" when
// it has none.
std::expected<library::ShowSummary, AppError> core_mapping_confirm_profile(Core& core, std::uint32_t slot);

}  // namespace core
