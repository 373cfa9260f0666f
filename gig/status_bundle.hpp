// The state of this instance as one JSON value, as remote-control state pushes carry it: the
// transport, the open show, the running set list, the chase and one row per slot (or, without an
// open show, per online prop). Built afresh on every call; its objects keep their keys sorted.
//
// Takes the core's locks one at a time (devices, session, run, chase). Any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "controller/status_records.hpp"
#include "library/show_summary.hpp"

namespace core {
class Core;
}

namespace gig {

// Without an open show, at most this many online props are listed.
inline constexpr std::size_t kMaxBundleDeviceRows = 64;

// The rows of the bundle's "devices": per slot of `show` in slot order with the first prop whose
// MAC equals the slot's assigned one; without a show, per online prop in list order (at most 64).
nlohmann::json bundle_device_rows(const std::vector<controller::DeviceRow>& devices,
                                  const std::optional<library::ShowSummary>& show);

nlohmann::json build_status_bundle(core::Core& core);

}  // namespace gig
