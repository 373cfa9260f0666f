// The ownership views: this controller's status with the foreign sessions its props report, and
// the sessions running on the props (for re-attach and the running-show checks).
#include "controller/ownership.hpp"

#include <algorithm>
#include <mutex>

#include "base/hex.hpp"
#include "base/wrap.hpp"
#include "controller/controller.hpp"

namespace controller {

namespace {

using Lock = std::lock_guard<std::mutex>;

// Armed and paused props count as running too, so a session is seen before its show starts and
// while it is held.
bool runs(proto::DeviceState s) {
  return s == proto::DeviceState::armed || s == proto::DeviceState::playing ||
         s == proto::DeviceState::paused;
}

// An owner age (tenths of a second) up to which a prop that has stopped still counts for its
// owner's session.
constexpr std::uint16_t kRecentOwnerAgeDs = 29;

}  // namespace

// Groups foreign props by owner id alone: the session and show id of an entry come from the first
// prop seen for that owner.
ControllerStatus controller_ownership_status(const Controller& c) {
  ControllerStatus status;
  status.controller_id = c.controller_id();
  status.passive = c.config().passive;
  status.priority = c.config().priority;
  status.persistent = c.identity()->path.has_value();
  {
    // The session lock covers only these fields and is released before the device snapshot is
    // taken.
    Lock lock(c.session_mutex);
    status.owning = c.session.active;
    if (c.session.active) status.session_id = c.session.session_id;
    // A takeover time that has passed reads as false here without having to be cleared.
    status.takeover = c.session.takeover_until && *c.session.takeover_until > c.monotonic().now();
  }
  const std::vector<controller::DeviceRecord> records = controller_devices_snapshot(c);
  for (const controller::DeviceRecord& r : records) {
    if (!r.online || !r.hello || !r.hello->ext || r.hello->ext->owner_id == 0) continue;
    const proto::HelloExt& ext = *r.hello->ext;
    // Props following this controller are counted whatever their state and never enter the foreign
    // list.
    if (ext.owner_id == c.controller_id()) {
      ++status.devices_following;
      continue;
    }
    bool running = false;
    if ((ext.flags & proto::kExtOwnerActive) != 0 && ext.owner_age_ds != proto::kOwnerAgeNever) {
      running = runs(r.hello->state);
      // A stopped prop with an owner age of 29 (2.9 s) is still listed, as not running; at 30 it
      // is dropped.
      if (!running && ext.owner_age_ds > kRecentOwnerAgeDs) continue;
    } else {
      // Without an active owner or a known age, only the prop's own state can show that the
      // session is live.
      if (!runs(r.hello->state)) continue;
      running = true;
    }
    auto it = std::find_if(status.foreign.begin(), status.foreign.end(),
                           [&](const ControllerSession& s) { return s.controller_id == ext.owner_id; });
    if (it == status.foreign.end()) {
      status.foreign.push_back(
          ControllerSession{ext.owner_id, ext.owner_session, {r.mac_text}, running, r.hello->show_id});
    } else {
      it->devices.push_back(r.mac_text);
      // One running prop is enough to mark the whole session as running.
      it->running = it->running || running;
    }
  }
  return status;
}

void update_ownership_status(Controller& c, bool force) {
  ControllerStatus status = controller_ownership_status(c);
  {
    Lock lock(c.last_status_mutex);
    // Comparing and storing under one lock keeps two callers from both reporting the same change;
    // `force` sends even an unchanged status.
    if (!force && c.last_status == status) return;
    c.last_status = status;
  }
  // Sent after the lock is released, so a receiver that asks for an update again does not block on
  // it.
  c.emit(event::OwnershipChanged{std::move(status)});
}

std::vector<OwnershipRow> controller_device_ownership_rows(const Controller& c) {
  std::vector<OwnershipRow> rows;
  for (const controller::DeviceRecord& r : controller_devices_snapshot(c)) {
    // Stricter than the status above: a stopped prop is left out however recent its owner, while
    // this controller's own props are included.
    if (!r.online || !r.hello || !r.hello->ext || !runs(r.hello->state) || r.hello->ext->owner_id == 0)
      continue;
    const proto::HelloExt& ext = *r.hello->ext;
    const std::string owner = base::hex8(ext.owner_id);
    const std::string session = base::hex8(ext.owner_session);
    const std::uint64_t freewheel = (ext.flags & proto::kExtFreewheel) != 0 ? 1 : 0;
    // Rows are keyed by owner and session together, so props still on an older session of the same
    // owner get a row of their own.
    auto it = std::find_if(rows.begin(), rows.end(), [&](const OwnershipRow& row) {
      return row.controller_id == owner && row.session_id == session;
    });
    if (it == rows.end()) {
      rows.push_back(OwnershipRow{owner,
                                  session,
                                  {r.mac_text},
                                  freewheel,
                                  r.hello->show_id,
                                  r.hello->show_time_ms,
                                  ext.owner_epoch,
                                  ext.owner_id == c.controller_id()});
      continue;
    }
    it->devices.push_back(r.mac_text);
    // Each prop adds 0 or 1, so the sum is the number of freewheeling props in the row.
    it->freewheeling += freewheel;
    it->max_show_time_ms = std::max(it->max_show_time_ms, r.hello->show_time_ms);
    // Compared by serial difference instead of a plain maximum, so that an epoch counter that has
    // wrapped round can still count as newer.
    if (base::serial_diff(ext.owner_epoch, it->max_epoch) > 0) it->max_epoch = ext.owner_epoch;
  }
  // Own sessions come first, then those with more props; the stable sort leaves ties in snapshot
  // order.
  std::stable_sort(rows.begin(), rows.end(), [](const OwnershipRow& a, const OwnershipRow& b) {
    if (a.ours != b.ours) return a.ours;
    return a.devices.size() > b.devices.size();
  });
  return rows;
}

}  // namespace controller
