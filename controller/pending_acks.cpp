/*
 * Keeps a table of entries by token, each stamped on insert with a serial that is not handed out
 * again, so a later removal can tell its own entry from a newer one under the same token.
 */
#include "controller/pending_acks.hpp"

#include <utility>

namespace controller {

std::uint64_t PendingAcks::insert(std::uint32_t token, PendingAck entry, base::MonoInstant now) {
  // Entries without an address check survive the sweep however old they are. One expiring exactly
  // at `now` goes, matching checking(), which needs a later expiry.
  std::erase_if(entries_, [now](const auto& item) {
    return item.second.address_check && item.second.address_check->expires <= now;
  });
  entry.serial = next_serial_++;
  const std::uint64_t serial = entry.serial;
  entries_.insert_or_assign(token, std::move(entry));
  return serial;
}

const PendingAck* PendingAcks::find(std::uint32_t token) const {
  const auto it = entries_.find(token);
  return it == entries_.end() ? nullptr : &it->second;
}

std::optional<PendingAck> PendingAcks::take(std::uint32_t token) {
  const auto it = entries_.find(token);
  if (it == entries_.end()) return std::nullopt;
  PendingAck entry = std::move(it->second);
  entries_.erase(it);
  return entry;
}

void PendingAcks::remove(std::uint32_t token, std::uint64_t serial) {
  const auto it = entries_.find(token);
  // If serial 7 registered the token and serial 9 has since replaced it, nothing is erased.
  if (it != entries_.end() && it->second.serial == serial) entries_.erase(it);
}

bool PendingAcks::checking(const proto::MacAddress& mac, const net::SocketAddress& candidate,
                           base::MonoInstant now) const {
  for (const auto& [token, entry] : entries_) {
    if (entry.mac == mac && entry.address_check && entry.address_check->candidate == candidate &&
        entry.address_check->expires > now) {
      return true;
    }
  }
  return false;
}

}  // namespace controller
