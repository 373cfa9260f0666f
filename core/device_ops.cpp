/*
 * Answers device queries through the Core's current controller, builds show-box rows from JSON
 * info and derives the controller's configuration from the settings. The queries work on a copied
 * controller handle and treat a null one as an ordinary case, answering with an empty list, false,
 * an unknown-device error or no key. MAC text is parsed before it reaches the controller.
 */
#include "core/device_ops.hpp"

#include <nlohmann/json.hpp>

#include "controller/device_table.hpp"

namespace core {

namespace {

controller::ControllerHandle handle_of(Core& core) {
  return core.controller_handle();
}

// Empty text stands for a non-object, an absent member and a non-string value alike; testing the
// type first keeps `get` from throwing.
std::string text_member(const nlohmann::json& info, const char* key) {
  if (!info.is_object()) return {};
  auto it = info.find(key);
  if (it == info.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

}  // namespace

std::vector<controller::DeviceRow> core_devices_list(Core& core) {
  std::vector<controller::DeviceRow> rows;
  auto controller = handle_of(core);
  if (!controller) return rows;
  const auto devices = controller::controller_devices_snapshot(*controller);
  rows.reserve(devices.size());
  for (const auto& device : devices) rows.push_back(controller::device_row_of(device));
  return rows;
}

// False means that nothing was removed, which includes having no controller. The refresh is
// requested in either case, but not for a MAC that fails to parse.
std::expected<bool, AppError> core_device_forget(Core& core, std::string_view mac) {
  auto parsed = proto::parse_mac(mac);
  if (!parsed) return std::unexpected(AppError::unknown_device(mac));
  auto controller = handle_of(core);
  const bool removed = controller && controller::controller_forget_device(*controller, *parsed);
  core.refresh_now.store(true);
  return removed;
}

// A malformed MAC, a missing controller and a device without an endpoint all give the same
// unknown-device error, so callers can't tell them apart.
std::expected<DeviceEndpoint, AppError> resolve_device_endpoint(Core& core, std::string_view mac) {
  auto parsed = proto::parse_mac(mac);
  if (!parsed) return std::unexpected(AppError::unknown_device(mac));
  auto controller = handle_of(core);
  if (!controller) return std::unexpected(AppError::unknown_device(mac));
  auto record = controller::controller_device_endpoint(*controller, *parsed);
  if (!record) return std::unexpected(AppError::unknown_device(mac));
  return DeviceEndpoint{*parsed, record->ip, record->http_port};
}

records::Record describe_record(records::Tag<ShowboxRow>) {
  using R = ShowboxRow;
  static constexpr records::Field kFields[] = {
      records::field<&R::address>("address"),  records::field<&R::mac>("mac"),
      records::field<&R::name>("name"),        records::field<&R::fw>("fw"),
      records::field<&R::source>("source"),    records::field<&R::keyed>("keyed"),
      records::field<&R::have_key>("haveKey"),
  };
  return {"ShowboxRow", kFields};
}

std::optional<proto::NetKey> key_state_from_info(const controller::Controller& controller,
                                                 const nlohmann::json& info) {
  // A readable MAC settles the answer through `key_for_device`, even when that finds no key. Only
  // info without one, such as {"mac": 5}, falls through to the network key.
  if (info.is_object()) {
    auto it = info.find("mac");
    if (it != info.end() && it->is_string()) {
      if (auto mac = proto::parse_mac(it->get<std::string>()))
        return controller::key_for_device(controller, *mac);
    }
  }
  // The key is copied into the return value before the lock is released.
  std::lock_guard lock(controller.key_table_mutex);
  return controller.key_table.network_key;
}

std::optional<proto::NetKey> key_state_from_info(Core& core, const nlohmann::json& info) {
  auto controller = handle_of(core);
  if (!controller) return std::nullopt;
  return key_state_from_info(*controller, info);
}

ShowboxRow showbox_row_from_info(Core& core, const net::SocketAddress& address, const nlohmann::json& info,
                                 std::string_view source) {
  ShowboxRow row;
  row.address = address.to_string();
  row.mac = text_member(info, "mac");
  row.name = text_member(info, "name");
  row.fw = text_member(info, "fw");
  row.source = std::string(source);
  if (info.is_object()) {
    auto security = info.find("security");
    if (security != info.end() && security->is_object()) {
      auto set = security->find("net_key_set");
      // Without a boolean here, `keyed` keeps the row's default.
      if (set != security->end() && set->is_boolean()) row.keyed = set->get<bool>();
    }
  }
  // `keyed` repeats what the info reports, while this tells whether the controller side has a key
  // to use; the two can differ.
  row.have_key = key_state_from_info(core, info).has_value();
  return row;
}

controller::ControllerConfig controller_config_from_settings(const CoreOptions& options,
                                                             const Settings& settings,
                                                             controller::ControllerIdentityHandle identity) {
  if (options.controller_override) {
    controller::ControllerConfig config = *options.controller_override;
    config.upload_concurrency = settings.upload_concurrency;
    // An identity already in the override wins over the loaded one.
    if (!config.identity) config.identity = std::move(identity);
    return config;
  }
  controller::ControllerConfig config;
  config.bind_ip = net::Ipv4Address::any();
  if (settings.interface_ip) {
    // Text that does not parse as an IPv4 address leaves the bind on any interface instead of
    // failing.
    if (auto ip = net::Ipv4Address::parse(*settings.interface_ip)) config.bind_ip = *ip;
  }
  // Being non-zero, this port allows the second attempt in `start_with_port_fallback`.
  config.controller_port = 45455;
  config.device_port = 45454;
  config.beacon_hz = 10.0;
  config.cmd_retry_interval = std::chrono::milliseconds(150);
  config.cmd_attempts = 10;
  config.upload_attempts = 3;
  config.device_timeout = std::chrono::seconds(6);
  config.event_capacity = 1024;
  config.packet_budget = 300;
  config.lease_ms = 3000;
  config.priority = 100;
  config.passive = false;
  config.broadcast = settings.broadcast;
  config.mdns = settings.mdns;
  config.auto_subscribe = true;
  // The start-up sets the network key on the running controller, once the key store has been read.
  config.network_key = std::nullopt;
  config.extra_targets.clear();
  config.upload_concurrency = settings.upload_concurrency;
  config.identity = std::move(identity);
  return config;
}

}  // namespace core
