// Which tagged datagrams of one prop are fresh: a copy captured earlier and sent again carries a
// valid tag, so the tag alone cannot tell it from the prop's own traffic. Per key that protects
// the prop, this keeps the prop's boot as its HELLOs tell it (the instant its uptime counts from)
// and a window of the newest sequence numbers accepted within that boot. A datagram is fresh when
// its sequence number is newer than every accepted one, or falls inside the window and was not
// seen yet (datagrams may arrive out of order); a HELLO whose uptime places its boot elsewhere
// claims another boot, which only a fresh answer from the prop may confirm (the receive path
// probes for it).
//
// Plain value, no lock: it lives in the prop's device-table entry, under the table's mutex.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "base/clock.hpp"
#include "proto/auth.hpp"

namespace controller {

enum class Freshness : std::uint8_t {
  fresh,       // newer than anything accepted, or an unseen one inside the window
  replayed,    // seen already, or older than the window
  other_boot,  // a HELLO whose uptime places the prop's boot elsewhere than the accepted one
};

// How far apart two estimates of one boot may lie: the uptime's whole seconds, delivery and
// queueing. Below the device timeout, so that a copy replayed after a prop went offline always
// claims another boot.
inline constexpr std::chrono::seconds kBootTolerance{3};
// The sequence numbers below the newest that are still taken once each.
inline constexpr std::uint32_t kReplayWindow = 64;

// Tells keys apart without keeping them: a hash of the key bytes.
std::uint64_t key_id_of(const proto::NetKey& key);

// The boot instant a HELLO implies: its arrival less its uptime.
base::MonoInstant boot_instant(base::MonoInstant arrival, std::uint32_t uptime_s);

class FreshState {
 public:
  // `boot` is the HELLO's boot instant; none for datagrams that carry no uptime (ACKs), which are
  // judged by their sequence number alone.
  Freshness judge(std::uint64_t key_id, std::optional<base::MonoInstant> boot, std::uint32_t seq) const;
  // Takes a datagram that judge() found fresh into the window (the first one of a key opens it).
  void accept(std::uint64_t key_id, std::optional<base::MonoInstant> boot, std::uint32_t seq);
  // A boot the prop confirmed: the window starts again from `seq` within `boot`.
  void restart(std::uint64_t key_id, base::MonoInstant boot, std::uint32_t seq);

 private:
  struct Window {
    bool used = false;
    std::uint64_t key_id = 0;
    std::optional<base::MonoInstant> boot;
    std::uint32_t top = 0;   // the newest accepted sequence number
    std::uint64_t seen = 0;  // bit i: top - i was accepted
    std::uint64_t opened = 0;
  };
  const Window* find(std::uint64_t key_id) const;
  Window& slot_for(std::uint64_t key_id);

  // One per key the prop was heard under lately (a key change keeps the previous one).
  std::array<Window, 2> windows_{};
  std::uint64_t opened_ = 0;
};

}  // namespace controller
