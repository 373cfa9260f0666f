// The prop side of beacon arbitration: which controller a prop follows (its owner), and the loop
// arithmetic that folds a show time into a beacon's loop region.
//
// A prop follows one controller at a time and is not disturbed by another (an idle instance, a
// remote phone, a relaunched program) while it plays. For every BEACON it receives, the prop calls
// tracker_accept_beacon and acts on the decision: Same, Changed and Adopted beacons drive its
// transport (Adopted also restarts clock synchronisation with the new owner); Foreign beacons are
// counted and dropped; Stale ones are dropped.
//
// The tracker has no clock of its own and no time-out: the caller passes its monotonic time with
// every beacon, and an owner that went silent stays the owner until another controller's beacon is
// adopted (a released or expired owner is simply no longer present). A prop restart starts a new
// tracker. Pure code; one tracker belongs to one prop and is not locked.
#pragma once

#include <cstdint>
#include <optional>

#include "proto/msg.hpp"

namespace proto {

enum class BeaconDecision : std::uint8_t {
  Stale = 0,    // the owner's beacon with an older or repeated seq, or an older epoch; no change
  Same = 1,     // the owner's beacon, nothing that matters changed; owner record replaced
  Changed = 2,  // the owner's beacon with a changed transport, schedule or ownership; owner record replaced
  Adopted = 3,  // the sender becomes the owner; owner record replaced, last_foreign cleared
  Foreign = 4,  // another controller's beacon, ignored; last_foreign = this sender and time
};

struct BeaconOwner {
  std::uint32_t sender_id = 0;
  std::uint32_t seq = 0;     // of the last accepted beacon
  Beacon beacon;             // the last accepted beacon
  std::int64_t time_us = 0;  // the prop's clock when that beacon arrived
};

struct ForeignSender {
  std::uint32_t sender_id = 0;
  std::int64_t time_us = 0;
};

struct BeaconTracker {
  std::optional<BeaconOwner> owner;
  std::optional<ForeignSender> last_foreign;  // the last beacon ignored as another controller's
};

// How long the owner counts as present after its last beacon when that beacon gives no lease.
inline constexpr std::int64_t kDefaultLeaseUs = 3'000'000;
// The owner's priority when its last beacon had no ownership block (an older controller).
inline constexpr std::uint8_t kDefaultOwnerPriority = 100;

// Decides on one received beacon and updates the tracker. `sender_id` and `seq` come from the
// datagram header, `now_us` is the prop's monotonic clock, and `idle` says that the prop is not busy
// with a show and may be handed to another controller.
BeaconDecision tracker_accept_beacon(BeaconTracker& tracker, std::uint32_t sender_id, std::uint32_t seq,
                                     const Beacon& beacon, std::int64_t now_us, bool idle);

// A show time folded into the beacon's loop region: unchanged without the loop flag, with an empty
// region, or before the loop's end; otherwise start + ((t - start) mod (end - start)).
std::int64_t wrap_loop_position(const Beacon& beacon, std::int64_t t_us);

}  // namespace proto
