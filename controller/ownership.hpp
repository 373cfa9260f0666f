// The ownership view: which props follow this controller, which follow another one, and the
// OwnershipChanged event published when that view changes. Reads copies of the session, the
// transport and the device table, each under its own lock. Any thread.
#pragma once

#include <vector>

#include "controller/status_records.hpp"

namespace controller {

class Controller;

ControllerStatus controller_ownership_status(const Controller& c);
// Publishes OwnershipChanged when the view changed (always with `force`).
void update_ownership_status(Controller& c, bool force);
std::vector<OwnershipRow> controller_device_ownership_rows(const Controller& c);

}  // namespace controller
