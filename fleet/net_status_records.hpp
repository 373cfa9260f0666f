// The JSON forms of the network status records: NetworkKeyStatus, PortConflict and PortStatus
// (the status command and "lf://net"), KeyBackend, and the per-prop key rows. Every key is always
// written, absent values as null. Declared beside the types' namespace so that the records
// toolkit finds them. Pure; any thread.
#pragma once

#include "fleet/netkey.hpp"
#include "net/keystore.hpp"
#include "net/netutil.hpp"
#include "records/record.hpp"

namespace net {
records::Enumeration describe_enum(records::Tag<KeyBackend>);
records::Record describe_record(records::Tag<NetworkKeyStatus>);
records::Record describe_record(records::Tag<PortConflict>);
records::Record describe_record(records::Tag<PortStatus>);
}  // namespace net

namespace fleet {
records::Record describe_record(records::Tag<DeviceKeyRow>);
}  // namespace fleet
