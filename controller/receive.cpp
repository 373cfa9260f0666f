#include "controller/receive.hpp"

#include <spdlog/spdlog.h>

#include <mutex>
#include <utility>

#include "controller/command.hpp"

namespace controller {

namespace {

using Lock = std::lock_guard<std::mutex>;

// The key a tag-checked datagram of `mac` was checked with (a valid tag implies one).
std::uint64_t checked_key_id(Controller& c, const proto::MacAddress& mac) {
  const auto key = key_for_device(c, mac);
  return key ? key_id_of(*key) : 0;
}

void count_replay(Controller& c, const proto::MacAddress& mac, const net::SocketAddress& from) {
  c.counters().replay_drops.fetch_add(1, std::memory_order_relaxed);
  spdlog::debug("dropping a replayed datagram (device {}) from {}", proto::format_mac(mac), from.to_string());
}

// What the table made of a HELLO.
struct HelloTaken {
  Freshness freshness = Freshness::fresh;
  bool refused = false;  // a new MAC the table did not admit
  std::optional<controller::Upserted> upserted;
  std::optional<net::SocketAddress> unproved;  // where a keyed prop says it is now
};

HelloTaken take_hello(Controller& c, const ReceivedDatagram& item, const proto::Hello& hello, TagState tag,
                      bool key_applies, std::uint64_t key_id, base::MonoInstant boot, base::MonoInstant now) {
  HelloTaken out;
  Lock lock(c.device_table_mutex);
  controller::DeviceTable& table = c.device_table;
  if (tag == TagState::valid) {
    if (const FreshState* fresh = table.fresh_state(hello.mac)) {
      out.freshness = fresh->judge(key_id, boot, item.packet.seq);
      if (out.freshness != Freshness::fresh) return out;
    }
  }
  const Admission admission = table.admit(hello.mac, item.from.ip, now);
  if (admission == Admission::rate_limited || admission == Admission::full) {
    out.refused = true;
    return out;
  }
  const std::uint16_t udp_port = hello.udp_port != 0 ? hello.udp_port : item.from.port;
  const net::SocketAddress endpoint = item.from.ip.with_port(udp_port);
  const auto known = table.find(hello.mac);
  if (key_applies && known && known->udp_endpoint() != endpoint) {
    // Status only: the endpoint stays where the prop was last reached until the prop proves,
    // with its tag, that it answers at the new one.
    out.unproved = endpoint;
    proto::Hello kept = hello;
    kept.udp_port = known->udp_port;
    out.upserted =
        table.upsert_device_from_discovery(kept, known->udp_endpoint(), item.packet.sender_id, now);
  } else {
    out.upserted = table.upsert_device_from_discovery(hello, item.from, item.packet.sender_id, now);
  }
  if (tag == TagState::valid) table.fresh_state(hello.mac)->accept(key_id, boot, item.packet.seq);
  return out;
}

void handle_hello(Controller& c, const ReceivedDatagram& item, const proto::Hello& hello) {
  c.counters().hellos_in.fetch_add(1, std::memory_order_relaxed);
  TagState tag = TagState::not_checked;
  bool key_applies = false;
  if (item.raw) {
    tag = check_device_tag(c, *item.raw, hello.mac);
    if (tag == TagState::drop) return;
    key_applies = tag == TagState::valid;
  } else {
    key_applies = key_for_device(c, hello.mac).has_value();
  }
  const base::MonoInstant now = c.monotonic().now();
  const base::MonoInstant boot = boot_instant(item.received_at.value_or(now), hello.uptime_s);
  const std::uint64_t key_id = tag == TagState::valid ? checked_key_id(c, hello.mac) : 0;
  HelloTaken taken = take_hello(c, item, hello, tag, key_applies, key_id, boot, now);
  if (taken.refused) {
    c.counters().admission_refusals.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  if (taken.freshness != Freshness::fresh) {
    count_replay(c, hello.mac, item.from);
    if (taken.freshness == Freshness::other_boot) {
      // A restart, or a copy replayed later: only the prop itself can answer the probe.
      const std::uint16_t udp_port = hello.udp_port != 0 ? hello.udp_port : item.from.port;
      send_address_check(c, hello.mac, item.from.ip.with_port(udp_port), std::nullopt, item.packet.sender_id,
                         BootClaim{key_id, boot, item.packet.seq});
    }
    return;
  }
  controller::Upserted& upserted = *taken.upserted;
  if (upserted.outcome != controller::UpsertOutcome::Refreshed) {
    controller_note_device_endpoint(c, hello.mac);
    spdlog::info("device {} {} at {}", upserted.record.mac_text,
                 upserted.outcome == controller::UpsertOutcome::New ? "discovered" : "online",
                 upserted.record.udp_endpoint().to_string());
  }
  c.emit(device_event(upserted.outcome, std::move(upserted.record)));
  if (taken.unproved) send_address_check(c, hello.mac, *taken.unproved, hello, item.packet.sender_id);
}

// An address check answered with a valid tag from the new address: the prop moves there (and a
// boot it claimed is taken as its boot).
void move_checked_prop(Controller& c, const proto::MacAddress& mac, const AddressCheck& check) {
  controller::Upserted upserted;
  {
    Lock lock(c.device_table_mutex);
    const auto known = c.device_table.find(mac);
    if (!known) return;  // forgotten meanwhile
    if (check.boot)
      c.device_table.fresh_state(mac)->restart(check.boot->key_id, check.boot->boot, check.boot->seq);
    if (known->udp_endpoint() == check.candidate) return;  // a boot confirmed where the prop is
    if (check.hello) {
      upserted = c.device_table.upsert_device_from_discovery(*check.hello, check.candidate, check.sender_id,
                                                             c.monotonic().now());
    } else {
      upserted = c.device_table.update_device_addr(mac, check.candidate.ip, check.candidate.port,
                                                   known->http_port, known->source, {}, c.monotonic().now());
    }
  }
  controller_reload_keys(c);
  spdlog::info("device {} moved to {}", upserted.record.mac_text, upserted.record.udp_endpoint().to_string());
  c.emit(device_event(upserted.outcome, std::move(upserted.record)));
}

// Whether a tagged ACK's sequence number is fresh for the prop; a fresh one is taken into its
// window. True for a MAC without a record.
bool ack_fresh(Controller& c, const proto::MacAddress& mac, std::uint32_t seq) {
  const std::uint64_t key_id = checked_key_id(c, mac);
  Lock lock(c.device_table_mutex);
  FreshState* fresh = c.device_table.fresh_state(mac);
  if (fresh == nullptr) return true;
  if (fresh->judge(key_id, std::nullopt, seq) != Freshness::fresh) return false;
  fresh->accept(key_id, std::nullopt, seq);
  return true;
}

void handle_ack(Controller& c, const ReceivedDatagram& item, const proto::Ack& ack) {
  c.counters().acks_in.fetch_add(1, std::memory_order_relaxed);
  std::optional<proto::MacAddress> mac;
  bool key_probe = false;
  std::uint64_t serial = 0;
  {
    Lock lock(c.pending_acks_mutex);
    if (const PendingAck* entry = c.pending_acks.find(ack.token)) {
      mac = entry->mac;
      key_probe = entry->key_probe;
      serial = entry->serial;
    }
  }
  if (!mac) {
    Lock lock(c.device_table_mutex);
    mac = c.device_table.find_device_by_addr(item.from.ip, item.from.port);
  }
  TagState tag = TagState::not_checked;
  if (item.raw) {
    tag = check_device_tag(c, *item.raw, mac);
    if (tag == TagState::drop) return;
    // A command's fresh token is proof enough; an answer nobody waits for must be fresh itself.
    if (tag == TagState::valid && mac && !ack_fresh(c, *mac, item.packet.seq) && serial == 0) {
      count_replay(c, *mac, item.from);
      return;
    }
  } else {
    const auto key = mac ? key_for_device(c, *mac) : [&] {
      Lock lock(c.key_table_mutex);
      return c.key_table.network_key;
    }();
    // Under a key only the key-status probe hears an untagged answer (it reports the prop as
    // answering without a valid tag); for every other command it would be a forgery's way in.
    if (key && !key_probe) {
      c.counters().auth_failures.fetch_add(1, std::memory_order_relaxed);
      spdlog::debug("dropping an untagged ACK (token {}) from {}", ack.token, item.from.to_string());
      return;
    }
  }
  std::optional<PendingAck> entry;
  {
    Lock lock(c.pending_acks_mutex);
    const PendingAck* found = c.pending_acks.find(ack.token);
    if (found != nullptr && found->serial == serial) {
      // An address check completes only from the address it was sent to.
      if (!found->address_check || found->address_check->candidate.ip == item.from.ip) {
        entry = c.pending_acks.take(ack.token);
      }
    }
  }
  if (entry && entry->slot) {
    entry->slot->send(AckReply{ack.message, ack.status, tag == TagState::valid});
  } else if (entry && entry->address_check) {
    move_checked_prop(c, entry->mac, *entry->address_check);
  }
  c.emit(event::AckReceived{ack.token, ack.status, ack.message,
                            mac ? std::optional<std::string>(proto::format_mac(*mac)) : std::nullopt});
}

}  // namespace

void send_address_check(Controller& c, const proto::MacAddress& mac, const net::SocketAddress& candidate,
                        std::optional<proto::Hello> hello, std::uint32_t sender_id,
                        std::optional<BootClaim> boot) {
  const base::MonoInstant now = c.monotonic().now();
  std::uint32_t token = 0;
  {
    Lock lock(c.pending_acks_mutex);
    if (c.pending_acks.checking(mac, candidate, now)) return;
    token = take_command_token(c);
    PendingAck entry;
    entry.mac = mac;
    entry.address_check = AddressCheck{candidate, std::move(hello), sender_id, now + kAddressCheckLife, boot};
    c.pending_acks.insert(token, std::move(entry), now);
  }
  spdlog::debug("device {} seen at {}: asking it to prove the address", proto::format_mac(mac),
                candidate.to_string());
  const SendTarget target{candidate, key_for_device(c, mac)};
  const proto::Cmd probe{token, proto::CmdArgs::Raw{kKeyStatusProbeCode, {}}};
  (void)send_cmd_datagrams(c, probe, proto::kFlagAckRequested, std::span(&target, 1));
}

TagState check_device_tag(Controller& c, std::span<const std::uint8_t> raw,
                          const std::optional<proto::MacAddress>& mac) {
  std::optional<proto::NetKey> key;
  {
    Lock lock(c.key_table_mutex);
    key = mac ? c.key_table.key_for(*mac) : c.key_table.network_key;
  }
  if (!key) return TagState::not_checked;
  if (proto::check_datagram_tag(*key, raw).kind == proto::TagCheck::Kind::Valid) return TagState::valid;
  c.counters().auth_failures.fetch_add(1, std::memory_order_relaxed);
  spdlog::debug("dropping packet with a bad tag (device {})",
                mac ? "Some(\"" + proto::format_mac(*mac) + "\")" : std::string("None"));
  return TagState::drop;
}

void controller_handle_datagram(Controller& c, const ReceivedDatagram& item) {
  if (const auto* hello = std::get_if<proto::Hello>(&item.packet.message)) {
    handle_hello(c, item, *hello);
  } else if (const auto* ack = std::get_if<proto::Ack>(&item.packet.message)) {
    handle_ack(c, item, *ack);
  }
}

}  // namespace controller
