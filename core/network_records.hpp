// The records the network views show besides the port status (which fleet/net_status_records
// declares): a prop's key state, the per-prop key and security rows, and the result of removing
// protection. They belong to the protection operations in fleet/, which declare them; the core
// names them here.
#pragma once

#include "fleet/security_records.hpp"

namespace core {

using fleet::DeviceKeyResult;
using fleet::DeviceKeyStatus;
using fleet::DeviceSecurityRow;
using fleet::KeyRemovalResult;
using fleet::KeyStatus;

}  // namespace core
