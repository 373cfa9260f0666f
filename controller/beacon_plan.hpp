// The beacon plan: how many rounds one unicast copy of an unchanged beacon may skip, so that many
// props together stay within the packet budget, while every prop still gets every round for two
// seconds after anything in the beacon changed.
//
// A plain value without a lock; the controller keeps it behind the beacon-plan mutex. Pure
// functions; instants come from the caller's monotonic clock.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "base/clock.hpp"
#include "net/address.hpp"
#include "proto/msg.hpp"

namespace controller {

// How long after a change every prop gets every round, and the largest divisor.
inline constexpr std::chrono::seconds kBeaconChangeWindow{2};
inline constexpr std::uint32_t kMaxBeaconDivisor = 3;

struct BeaconPlan {
  std::optional<proto::Beacon> last;               // the content of the last round planned
  std::optional<base::MonoInstant> changed_until;  // content counts as changed until then
  std::uint64_t round = 0;                         // rounds planned so far
};

struct BeaconPacing {
  std::uint64_t round = 0;    // this round's number (from 1)
  std::uint32_t divisor = 1;  // a unicast target gets one round in `divisor`
  friend bool operator==(const BeaconPacing&, const BeaconPacing&) = default;
};

// Counts the round, notes whether `content` (controller time 0) differs from the last one, and
// answers the divisor: 1 within the change window, with no targets or a budget of 0; otherwise
// ceil(targets x rate / budget) clamped to 1..3.
BeaconPacing plan_beacon_repeats(BeaconPlan& plan, const proto::Beacon& content, base::MonoInstant now,
                                 std::size_t targets, double beacon_hz, std::uint32_t packet_budget);

// Whether this round reaches the endpoint at `index` of the sorted list: (round + index) mod
// divisor = 0. Over `divisor` consecutive rounds every endpoint is reached once.
inline bool paced_in(BeaconPacing pacing, std::size_t index) {
  return pacing.divisor <= 1 || (pacing.round + index) % pacing.divisor == 0;
}

}  // namespace controller
