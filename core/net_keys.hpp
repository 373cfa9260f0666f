// What the network-key commands (fleet/netkey.hpp) need of the Core: its controller's key table
// and its settings, conflict, log and events. CoreNetKeys binds both to one Core and hands out
// the context those commands take.
//
// Lifetime: a CoreNetKeys borrows the Core and must not outlive it; build one per command. Each
// call copies the controller handle under the Core's read lock first, so a controller replaced
// meanwhile is not touched afterwards. Any thread; the key store's calls block.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/core.hpp"
#include "fleet/netkey.hpp"

namespace core {

class CoreNetKeys final : public fleet::ControllerKeys, public fleet::NetKeyCore {
 public:
  explicit CoreNetKeys(Core& core) : core_(core) {}

  // The Core must have its key store (a Core built by bootstrap_core has).
  fleet::NetKeyContext context() { return {*core_.key_store, *this, core_.net_key, *this}; }

  // fleet::ControllerKeys: every change rebuilds the controller's send keys.
  std::optional<proto::NetKey> network_key() const override;
  void set_network_key(std::optional<proto::NetKey> key) override;
  std::vector<std::pair<proto::MacAddress, std::optional<proto::NetKey>>> device_key_entries() const override;
  void set_device_key(const proto::MacAddress& mac, std::optional<proto::NetKey> key) override;
  void clear_device_key(const proto::MacAddress& mac) override;
  std::vector<proto::MacAddress> known_devices() const override;
  std::uint16_t local_port() const override;

  // fleet::NetKeyCore
  std::string show_network() const override;
  std::optional<controller::PortConflict> port_conflict() const override;
  void log_to_ui(std::string_view level, std::string_view text) override;
  void emit_event(std::string_view name, const nlohmann::json& payload) override;
  void request_device_refresh() override;

 private:
  Core& core_;
};

}  // namespace core
