// Two small synchronous commands over state others keep: the last profile push per prop (the
// core's table, filled from the ProfileSynced events) and giving up the show session on request.
// Both run at once on the thread that receives the command and never fail.
#pragma once

#include <functional>
#include <mutex>
#include <vector>

#include "controller/controller.hpp"
#include "controller/status_records.hpp"
#include "fleet/security_records.hpp"

namespace fleet {

// A copy of every row of `table`, taken under `table_mutex` (held only while copying), in the
// table's order: ascending MAC text.
std::vector<ProfileStatus> profile_statuses(const ProfileTable& table, std::mutex& table_mutex);

// Releases the controller's show session (announced to the props by the following beacon rounds,
// the persisted session cleared), then calls `emit_ownership_event` and answers the ownership view.
// A controller that owns no session goes through the same steps.
controller::ControllerStatus safety_release(controller::Controller& c,
                                            const std::function<void()>& emit_ownership_event);

}  // namespace fleet
