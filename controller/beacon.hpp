// Beacon rounds: one BEACON content per round, encoded once, sent as a unicast copy to every
// online prop (paced by the beacon plan) and as a broadcast copy to every broadcast target, each
// copy stamped and tagged for its target.
//
// A round runs from the beacon task and from any thread that changed the transport or the
// session; two rounds may run at once, each with its own sequence number. Rounds never fail: a
// round that cannot be sent ends silently.
#pragma once

#include <cstddef>
#include <vector>

#include "controller/beacon_plan.hpp"
#include "controller/device_table.hpp"
#include "controller/jam.hpp"
#include "net/address.hpp"
#include "proto/mac.hpp"
#include "proto/msg.hpp"

namespace controller {

class Controller;

// Sends one round while the session is owned or release rounds remain; nothing otherwise.
void send_beacon_round(Controller& c);
// Goes through the start of a round as send_beacon_round does (the same locks, checks and reads,
// with `values` as the per-device values the jam fan-out is asked to rehearse with) and changes
// and sends nothing: a round that must leave at a given instant then finds its code and data in
// the caches. A pending switch is taken as due, the round rehearsed being the one at its instant.
void rehearse_beacon_round(Controller& c, const DeviceValueMap& values);
// The bookkeeping at the end of a round: the count, and the ownership block dropped after the
// last release round.
void finish_beacon_round(Controller& c);
BeaconPacing beacon_pacing_divisor(Controller& c, const proto::Beacon& content, std::size_t targets);
// Online props' UDP endpoints, sorted (IPv4 first, then address, then port), one per endpoint,
// each with the MAC of a prop found there.
struct UnicastEndpoint {
  net::SocketAddress address;
  proto::MacAddress mac{};
};
std::vector<UnicastEndpoint> collect_beacon_unicast_targets(const controller::DeviceTable& table);
void refresh_broadcast_targets(Controller& c);

}  // namespace controller
