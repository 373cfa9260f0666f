// The commands waiting for their ACK, by token. A command registers itself before its first send
// and removes its own entry however it ends (its Registration's destructor runs on every way out:
// acknowledged, exhausted, failed, or its coroutine destroyed or cancelled), so the table holds only
// commands that are still waiting. The receive path takes an entry out when its ACK arrives.
//
// Two kinds of entry share the tokens: a command's waiter (a one-shot reply slot) and an address
// check, sent when a keyed prop seems to have moved: the key-status probe to the new address,
// whose tagged, valid ACK from there is what moves the prop's endpoint. Address checks have no
// waiter; they expire after kAddressCheckLife and are swept on the next insert.
//
// Plain values: the controller keeps the table behind its pending_acks_mutex (a leaf lock).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>

#include "base/clock.hpp"
#include "net/address.hpp"
#include "proto/mac.hpp"
#include "proto/msg.hpp"
#include "runtime/oneshot.hpp"

namespace controller {

// The raw command a prop answers with its key status; its ACK's tag shows which key it holds.
inline constexpr std::uint16_t kKeyStatusProbeCode = 0xFFF0;
// How long an address check waits for its ACK.
inline constexpr std::chrono::seconds kAddressCheckLife{2};

// What the receive path hands a waiting command.
struct AckReply {
  std::string message;
  std::uint16_t status = 0;
  bool authenticated = false;  // the ACK carried a tag valid under the prop's key
};

// A tagged HELLO that places the prop's boot elsewhere than the accepted one (a restart, or a
// copy replayed later): taken as the prop's new boot only when the probe is answered.
struct BootClaim {
  std::uint64_t key_id = 0;
  base::MonoInstant boot{};
  std::uint32_t seq = 0;
};

// A keyed prop seen at an address it has not proved, or claiming a boot it has not proved: where
// it would move, and how it was seen.
struct AddressCheck {
  net::SocketAddress candidate;       // the endpoint it would move to
  std::optional<proto::Hello> hello;  // the HELLO that announced it (none: an mDNS advert, a boot claim)
  std::uint32_t sender_id = 0;        // that HELLO's header sender
  base::MonoInstant expires{};
  std::optional<BootClaim> boot;
};

struct PendingAck {
  proto::MacAddress mac{};
  // The command's reply slot; none for an address check.
  std::optional<runtime::OneShotSender<AckReply>> slot;
  // The command is the key-status probe: an untagged ACK still reaches it, as unauthenticated.
  bool key_probe = false;
  std::optional<AddressCheck> address_check;
  std::uint64_t serial = 0;  // which registration made the entry (tokens repeat after a wrap)
};

class PendingAcks {
 public:
  // Inserts under `token`, replacing (and so closing the slot of) an entry already there.
  // Answers the entry's serial. Expired address checks are swept first.
  std::uint64_t insert(std::uint32_t token, PendingAck entry, base::MonoInstant now);
  const PendingAck* find(std::uint32_t token) const;
  // Takes the entry out.
  std::optional<PendingAck> take(std::uint32_t token);
  // Removes the entry only when it is still the one `serial` registered.
  void remove(std::uint32_t token, std::uint64_t serial);
  // An address check for this prop and candidate endpoint that has not expired.
  bool checking(const proto::MacAddress& mac, const net::SocketAddress& candidate,
                base::MonoInstant now) const;
  std::size_t size() const { return entries_.size(); }

 private:
  std::unordered_map<std::uint32_t, PendingAck> entries_;
  std::uint64_t next_serial_ = 1;
};

}  // namespace controller
