/*
 * Gathers the state of the rig into one JSON object: time, chase, props, set list, show and
 * transport. The device list and the show are each read once at the start and reused, so the rows,
 * the online count and the show section agree with one another. The remaining parts are read in
 * turn while the object is filled, so the whole is not one instant. A missing chase status, set
 * list or show is written as null, which keeps the top-level keys the same.
 */
#include "gig/status_bundle.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>

#include "base/clock.hpp"
#include "core/core.hpp"
#include "core/device_ops.hpp"
#include "core/session.hpp"
#include "core/transport_ops.hpp"
#include "gig/gig_state.hpp"
#include "gig/setlist_runner.hpp"
#include "gig/showctl_ops.hpp"
#include "records/record.hpp"

namespace gig {

namespace {

using nlohmann::json;

template <class T>
json value_or_null(const std::optional<T>& value) {
  if (!value) return nullptr;
  return records::to_value(*value);
}

// The prop's part of a row, read from its written form (so its texts are the device list's).
json device_part(json row, const controller::DeviceRow* device) {
  // Without a prop the row still gets the same keys as below, so readers need not test for them;
  // name and online keep their types, the rest is null.
  if (device == nullptr) {
    row["name"] = std::string();
    row["online"] = false;
    for (const char* key : {"batteryPct", "charging", "syncErrUs", "state"}) row[key] = nullptr;
    return row;
  }
  const json written = records::to_value(*device);
  for (const char* key : {"name", "online", "batteryPct", "charging", "syncErrUs", "state"}) {
    auto it = written.find(key);
    row[key] = it != written.end() ? *it : json(nullptr);
  }
  return row;
}

}  // namespace

// With a show there is one row per slot, mapped or not, and no limit: four slots with one prop
// mapped give four rows. Without a show the rows are the online props, up to the limit.
json bundle_device_rows(const std::vector<controller::DeviceRow>& devices,
                        const std::optional<library::ShowSummary>& show) {
  json rows = json::array();
  if (show) {
    for (const library::SlotRow& slot : show->slots) {
      // The prop the slot is mapped to now; the manifest's `assignedMac` is only the authoring
      // tool's suggestion and is stale once the crew maps the slot by hand.
      const controller::DeviceRow* device = nullptr;
      if (slot.mac) {
        auto it = std::find_if(devices.begin(), devices.end(),
                               [&](const controller::DeviceRow& d) { return d.mac == *slot.mac; });
        // A mapped slot whose prop is not in the list keeps a null device: its row shows the mac,
        // but an empty name and online false.
        if (it != devices.end()) device = &*it;
      }
      json row = json::object();
      row["slot"] = slot.slot;
      row["slotName"] = slot.name;
      row["mac"] = value_or_null(slot.mac);
      row["loaded"] = slot.loaded;
      rows.push_back(device_part(std::move(row), device));
    }
    return rows;
  }
  for (const controller::DeviceRow& device : devices) {
    if (!device.online) continue;
    // Tested after the online check, so offline props do not use up the limit.
    if (rows.size() >= kMaxBundleDeviceRows) break;
    json row = json::object();
    row["slot"] = nullptr;
    row["slotName"] = nullptr;
    row["mac"] = device.mac;
    row["loaded"] = false;
    rows.push_back(device_part(std::move(row), &device));
  }
  return rows;
}

json build_status_bundle(core::Core& core) {
  const std::vector<controller::DeviceRow> devices = core::core_devices_list(core);
  const std::optional<library::ShowSummary> show = core::core_session_get(core);
  json bundle = json::object();
  const base::WallClock* wall = gig_state(core).env.wall_clock;
  bundle["atUnixMs"] = base::unix_time_ms(wall ? *wall : base::system_wall_clock());
  const ChaseStatus chase = chase_status(core);
  bundle["chase"] = value_or_null(chase.status);
  bundle["devices"] = bundle_device_rows(devices, show);
  // Counted over the whole device list, so it can exceed the number of rows when these are capped
  // or follow the show's slots.
  bundle["devicesOnline"] =
      std::count_if(devices.begin(), devices.end(), [](const controller::DeviceRow& d) { return d.online; });
  bundle["setlist"] = value_or_null(setlist_run_view(core));
  if (show) {
    bundle["show"] = json{{"durationMs", show->durationMs},
                          {"name", show->name},
                          {"showId", records::to_value(*show)["showId"]},
                          {"slots", show->slots.size()}};
  } else {
    bundle["show"] = nullptr;
  }
  bundle["transport"] = records::to_value(core::transport_view(core));
  return bundle;
}

}  // namespace gig
