// The JSON forms of the network status records: NetworkKeyStatus, PortConflict and PortStatus
// (the status command and "lf://net"), KeyBackend, and the per-prop key rows. Every key is always
// written, absent values as null. Declared beside the types' namespace so that the records
// toolkit finds them. Pure; any thread.
#pragma once

#include "controller/keystore.hpp"
#include "controller/network_status.hpp"
#include "controller/port_conflict.hpp"
#include "fleet/netkey.hpp"
#include "records/record.hpp"

namespace controller {
records::Enumeration describe_enum(records::Tag<KeyBackend>);
records::Record describe_record(records::Tag<NetworkKeyStatus>);
records::Record describe_record(records::Tag<PortConflict>);
records::Record describe_record(records::Tag<PortStatus>);
}  // namespace controller

namespace fleet {
records::Record describe_record(records::Tag<DeviceKeyRow>);
}  // namespace fleet
