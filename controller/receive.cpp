#include "controller/receive.hpp"

#include <spdlog/spdlog.h>

#include <mutex>

namespace controller {

namespace {

using Lock = std::lock_guard<std::mutex>;

void handle_hello(Controller& c, const ReceivedDatagram& item, const proto::Hello& hello) {
  c.counters().hellos_in.fetch_add(1, std::memory_order_relaxed);
  bool key_applies = false;
  if (item.raw) {
    if (check_device_tag(c, *item.raw, hello.mac) == TagState::drop) return;
  } else {
    key_applies = key_for_device(c, hello.mac).has_value();
  }
  net::Upserted upserted;
  {
    Lock lock(c.device_table_mutex);
    const auto known = c.device_table.find(hello.mac);
    const std::uint16_t udp_port = hello.udp_port != 0 ? hello.udp_port : item.from.port;
    if (key_applies && known && known->udp_endpoint() != item.from.ip.with_port(udp_port)) {
      // Status only: the endpoint stays where the prop was last reached.
      proto::Hello kept = hello;
      kept.udp_port = known->udp_port;
      upserted = c.device_table.upsert_device_from_discovery(kept, known->udp_endpoint(),
                                                             item.packet.sender_id, c.monotonic().now());
    } else {
      upserted = c.device_table.upsert_device_from_discovery(hello, item.from, item.packet.sender_id,
                                                             c.monotonic().now());
    }
  }
  if (upserted.outcome != net::UpsertOutcome::Refreshed) {
    controller_reload_keys(c);
    spdlog::info("device {} {} at {}", upserted.record.mac_text,
                 upserted.outcome == net::UpsertOutcome::New ? "discovered" : "online",
                 upserted.record.udp_endpoint().to_string());
  }
  c.emit(device_event(upserted.outcome, std::move(upserted.record)));
}

void handle_ack(Controller& c, const ReceivedDatagram& item, const proto::Ack& ack) {
  c.counters().acks_in.fetch_add(1, std::memory_order_relaxed);
  std::optional<proto::MacAddress> mac;
  {
    Lock lock(c.device_table_mutex);
    mac = c.device_table.find_device_by_addr(item.from.ip, item.from.port);
  }
  if (item.raw) {
    if (check_device_tag(c, *item.raw, mac) == TagState::drop) return;
  } else {
    const auto key = mac ? key_for_device(c, *mac) : [&] {
      Lock lock(c.key_table_mutex);
      return c.key_table.network_key;
    }();
    if (key) {
      c.counters().auth_failures.fetch_add(1, std::memory_order_relaxed);
      spdlog::debug("dropping an untagged ACK (token {}) from {}", ack.token, item.from.to_string());
      return;
    }
  }
  c.emit(event::AckReceived{ack.token, ack.status, ack.message,
                            mac ? std::optional<std::string>(proto::format_mac(*mac)) : std::nullopt});
}

}  // namespace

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
