/*
 * Carries the network-key commands' calls over to the controller and the Core. Calls about keys,
 * devices and the port fetch the controller handle and keep it until they return; without a
 * controller, reads give an empty or zero answer and changes do nothing. The remaining calls go
 * straight to the Core.
 */
#include "core/net_keys.hpp"

#include "controller/controller.hpp"

namespace core {

std::optional<proto::NetKey> CoreNetKeys::network_key() const {
  auto c = core_.controller_handle();
  if (!c) return std::nullopt;
  std::lock_guard lock(c->key_table_mutex);
  // The key is copied into the result before the lock is released.
  return c->key_table.network_key;
}

void CoreNetKeys::set_network_key(std::optional<proto::NetKey> key) {
  if (auto c = core_.controller_handle()) {
    controller::controller_set_network_key(*c, key);
    // The reload must follow the change, as it rebuilds the send keys.
    controller::controller_reload_keys(*c);
  }
}

std::vector<std::pair<proto::MacAddress, std::optional<proto::NetKey>>> CoreNetKeys::device_key_entries()
    const {
  auto c = core_.controller_handle();
  if (!c) return {};
  // An entry may carry no key, which differs from a device that has no entry.
  return controller::list_device_key_entries(*c);
}

void CoreNetKeys::set_device_key(const proto::MacAddress& mac, std::optional<proto::NetKey> key) {
  if (auto c = core_.controller_handle()) {
    controller::controller_set_device_key(*c, mac, key);
    controller::controller_reload_keys(*c);
  }
}

void CoreNetKeys::clear_device_key(const proto::MacAddress& mac) {
  if (auto c = core_.controller_handle()) {
    controller::controller_clear_device_key(*c, mac);
    controller::controller_reload_keys(*c);
  }
}

std::vector<proto::MacAddress> CoreNetKeys::known_devices() const {
  std::vector<proto::MacAddress> macs;
  if (auto c = core_.controller_handle()) {
    for (const controller::DeviceRecord& record : controller::controller_devices_snapshot(*c))
      macs.push_back(record.mac);
  }
  return macs;
}

std::uint16_t CoreNetKeys::local_port() const {
  auto c = core_.controller_handle();
  // Zero stands for no controller.
  return c ? c->local_port() : std::uint16_t{0};
}

std::string CoreNetKeys::show_network() const {
  return snapshot_settings(core_).show_network;
}

std::optional<controller::PortConflict> CoreNetKeys::port_conflict() const {
  return core_.port_conflict();
}

void CoreNetKeys::log_to_ui(std::string_view level, std::string_view text) {
  // Qualified, because the plain name would find this member instead of the Core's function.
  core::log_to_ui(core_, level, text);
}

void CoreNetKeys::emit_event(std::string_view name, const nlohmann::json& payload) {
  core_.events->emit(name, payload);
}

void CoreNetKeys::request_device_refresh() {
  // Only raises a flag and returns, without waiting for a refresh.
  core_.refresh_now.store(true);
}

}  // namespace core
