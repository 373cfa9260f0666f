/*
 * Installs or clears the network key on props and works out how each prop's key relates to the
 * controller's. The two commands parse all MACs, run the key change on each prop through
 * join_device_security_ops, then ask for a device refresh and save the per-prop entries. A prop
 * that accepts its change has its entry in the key table updated at once, and later requests
 * choose their key from that table. net_key_statuses changes no keys: it combines what the prop
 * reports with the controller's key and, when both sides have one, sends a probe command.
 */
#include "fleet/protect.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "controller/command.hpp"
#include "controller/pending_acks.hpp"
#include "fleet/json_put.hpp"
#include "propapi/device_http.hpp"
#include "propapi/device_replies.hpp"
#include "runtime/join_all.hpp"

namespace fleet {

namespace asio = boost::asio;

namespace {

constexpr std::string_view kConfigPath = "/api/config";

// False for a success and also for errors that carry no HTTP status, such as a transport failure.
bool is_status(const DeviceOpResult& result, std::uint16_t status) {
  if (result) return false;
  const auto* device = result.error().get_if<net::NetError::Device>();
  return device != nullptr && device->status == status;
}

// Returns a copy, so the key-table lock is released before the caller waits for the network.
std::optional<proto::NetKey> controller_network_key(const controller::Controller& c) {
  std::lock_guard lock(c.key_table_mutex);
  return c.key_table.network_key;
}

// The prop's entry after it accepted `new_key` (none: its key was cleared).
void record_device_key(controller::Controller& c, const proto::MacAddress& mac,
                       const std::optional<proto::NetKey>& new_key) {
  {
    std::lock_guard lock(c.key_table_mutex);
    controller::KeyTable& table = c.key_table;
    // A prop without an entry counts as holding the network key, so an entry is kept only where
    // the prop differs. With network key A, installing A erases the entry, installing B stores B,
    // and clearing stores the "no key" mark. With no network key, clearing erases the entry.
    const bool follows_network = new_key ? table.network_key == new_key : !table.network_key.has_value();
    if (follows_network) {
      table.device_keys.erase(mac);
    } else {
      table.device_keys[mac] = new_key;
    }
  }
  // Called after the block above has released the key-table lock, so the send keys are reloaded
  // from the changed table.
  controller::controller_reload_keys(c);
}

// Adapts the operation to a task without a result by writing into the caller's slot; `out` must
// stay valid until the task ends.
asio::awaitable<void> protect_into(controller::ControllerHandle c, net::HttpClient client,
                                   proto::MacAddress mac, std::optional<proto::NetKey> new_key,
                                   std::optional<MacOpResult>* out) {
  *out = co_await protect_or_unprotect_device(std::move(c), std::move(client), mac, new_key);
}

asio::awaitable<void> status_into(controller::ControllerHandle c, net::HttpClient client,
                                  proto::MacAddress mac, DeviceKeyStatus* out) {
  *out = co_await read_device_key_status(std::move(c), std::move(client), mac);
}

std::size_t count_ok(const std::vector<DeviceKeyResult>& results) {
  std::size_t n = 0;
  for (const DeviceKeyResult& r : results) n += r.ok ? 1u : 0u;
  return n;
}

}  // namespace

asio::awaitable<DeviceOpResult> set_device_net_key(net::HttpClient client, net::SocketAddress address,
                                                   proto::MacAddress mac,
                                                   std::optional<proto::NetKey> auth_key,
                                                   std::optional<proto::NetKey> new_key) {
  // The body carries the new key, or JSON null to clear it: {"net_key":null}. The request itself
  // is authorised with `auth_key`, the key the prop holds before the change.
  const nlohmann::json body = {
      {"net_key", new_key ? nlohmann::json(proto::net_key_to_hex(*new_key)) : nullptr}};
  auto reply = co_await device_put_json_authed(std::move(client), address, mac, std::string(kConfigPath),
                                               body.dump(), auth_key, kSetKeyTimeout);
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  co_return DeviceOpResult{};
}

asio::awaitable<MacOpResult> protect_or_unprotect_device(controller::ControllerHandle c,
                                                         net::HttpClient client, proto::MacAddress mac,
                                                         std::optional<proto::NetKey> new_key) {
  const auto record = controller::controller_device_endpoint(*c, mac);
  // The unknown prop becomes an error in its own result, so the other props of the batch carry on.
  if (!record)
    co_return MacOpResult{mac, std::unexpected(net::NetError::UnknownDevice{proto::format_mac(mac)})};
  const net::SocketAddress address = record->ip.with_port(record->http_port);

  // The key the prop holds as far as the controller knows: its entry, else the network key.
  const std::optional<proto::NetKey> auth_key = controller::key_for_device(*c, mac);
  DeviceOpResult result = co_await set_device_net_key(client, address, mac, auth_key, new_key);
  // Tried again only when the first request went out without a key and was answered with 401. If a
  // known key is refused, the 401 stands and ends up in the row.
  if (!auth_key && is_status(result, 401)) {
    // Marked as holding no key, yet the prop wants a token: it may still hold the network key.
    if (const auto network_key = controller_network_key(*c))
      result = co_await set_device_net_key(client, address, mac, network_key, new_key);
  }
  // The table changes only after the prop has accepted. Recording a refused change would make
  // later requests use a key the prop does not hold.
  if (result) record_device_key(*c, mac, new_key);
  co_return MacOpResult{mac, std::move(result)};
}

asio::awaitable<std::vector<MacOpResult>> join_device_security_ops(controller::ControllerHandle c,
                                                                   net::HttpClient client,
                                                                   std::vector<proto::MacAddress> macs,
                                                                   std::optional<proto::NetKey> new_key) {
  // One slot for each prop, sized before the tasks are made: they keep pointers to the elements,
  // so the vector must not grow while they run. The slots also keep the results in the order of
  // `macs`, whichever prop answers first.
  std::vector<std::optional<MacOpResult>> slots(macs.size());
  std::vector<asio::awaitable<void>> tasks;
  tasks.reserve(macs.size());
  for (std::size_t i = 0; i < macs.size(); ++i)
    tasks.push_back(protect_into(c, client, macs[i], new_key, &slots[i]));
  co_await runtime::join_all(std::move(tasks));
  std::vector<MacOpResult> out;
  out.reserve(slots.size());
  // Relies on the join above: each task has filled its slot by now, so none is empty here.
  for (auto& slot : slots) out.push_back(std::move(*slot));
  co_return out;
}

DeviceKeyResult device_key_result(const MacOpResult& result) {
  DeviceKeyResult row{proto::format_mac(result.first), result.second.has_value(), std::nullopt};
  if (!result.second) {
    const std::string text = net::fmt_net_error(result.second.error());
    row.error = is_status(result.second, 401) ? "the device has another key (" + text + ")" : text;
  }
  return row;
}

asio::awaitable<DeviceKeyStatus> read_device_key_status(controller::ControllerHandle c,
                                                        net::HttpClient client, proto::MacAddress mac) {
  // Read once, so the fingerprint in the row and the choices below refer to the same key even if
  // the table changes during the waits.
  const std::optional<proto::NetKey> key = controller::key_for_device(*c, mac);
  // The row starts as `unknown`, and the early returns below keep that status and only add a
  // detail saying why.
  DeviceKeyStatus row{proto::format_mac(mac), KeyStatus::unknown, std::nullopt,
                      key ? std::optional(proto::key_fingerprint_text(*key)) : std::nullopt, std::nullopt};

  const auto record = controller::controller_device_endpoint(*c, mac);
  if (!record) {
    row.detail = std::string(kUnknownDeviceDetail);
    co_return row;
  }
  auto info = co_await propapi::get_device_info(record->ip.with_port(record->http_port), client);
  if (!info) {
    row.detail = net::fmt_net_error(info.error());
    co_return row;
  }
  // Three-valued: a prop that does not report whether it has a key stays `unknown` and is not
  // taken for an unprotected one.
  const std::optional<bool> device_key_set = propapi::info_net_key_set(*info);
  if (!device_key_set) {
    row.detail = std::string(kNoKeyReportText);
    co_return row;
  }
  row.device_key_set = device_key_set;
  if (!key) {
    // With no key on this side, a keyed prop is `locked` and one without a key is `open`.
    row.status = *device_key_set ? KeyStatus::locked : KeyStatus::open;
    co_return row;
  }
  if (!*device_key_set) {
    row.status = KeyStatus::unprotected;
    co_return row;
  }
  // Both keyed: only a tagged answer proves the prop holds the same key.
  auto ack = co_await controller::send_device_command_with_attempts(
      c, mac, proto::CmdArgs::Raw{controller::kKeyStatusProbeCode, {}}, kKeyProbeAttempts);
  if (ack && ack->authenticated) {
    row.status = KeyStatus::match;
  } else {
    // An untagged answer and a failed probe both count as a mismatch; the detail tells which it
    // was.
    row.status = KeyStatus::mismatch;
    row.detail = ack ? std::string(kUntaggedAnswerText) : net::fmt_net_error(ack.error());
  }
  co_return row;
}

// The first text that does not parse fails the whole list. The commands call this before
// contacting a prop, so a typing error in the third MAC leaves the first two untouched.
std::expected<std::vector<proto::MacAddress>, KeyCommandError> parse_mac_list(
    const std::vector<std::string>& texts) {
  std::vector<proto::MacAddress> macs;
  macs.reserve(texts.size());
  for (const std::string& text : texts) {
    auto mac = proto::parse_mac(text);
    if (!mac) return std::unexpected(KeyCommandError{KeyCommandError::Kind::unknown_device, text});
    macs.push_back(*mac);
  }
  return macs;
}

// ---- Commands

asio::awaitable<std::expected<std::vector<DeviceKeyResult>, KeyCommandError>> net_protect_devices(
    ProtectContext ctx, std::vector<std::string> macs) {
  auto parsed = parse_mac_list(macs);
  if (!parsed) co_return std::unexpected(std::move(parsed.error()));
  // Without a key there is nothing to install: going on would clear the props' keys instead.
  const auto held = ctx.keys.record.get();
  if (!held)
    co_return std::unexpected(KeyCommandError{KeyCommandError::Kind::other, std::string(kNoNetworkKeyText)});

  // Props that fail do not fail the command; each gets a row with its error, in the order of the
  // given MACs.
  auto results = co_await join_device_security_ops(ctx.controller, ctx.client, std::move(*parsed), held->key);
  ctx.keys.core.request_device_refresh();
  save_device_keys(ctx.keys);
  std::vector<DeviceKeyResult> rows;
  rows.reserve(results.size());
  for (const MacOpResult& r : results) rows.push_back(device_key_result(r));
  co_return rows;
}

asio::awaitable<std::expected<KeyRemovalResult, KeyCommandError>> net_remove_protection(
    ProtectContext ctx, std::vector<std::string> macs, bool forget_key) {
  // An empty list has to stop here: further down 0 of 0 props would count as complete success, and
  // with `forget_key` the network key would be removed without a single prop having been cleared.
  if (macs.empty())
    co_return std::unexpected(
        KeyCommandError{KeyCommandError::Kind::other, std::string(kNoDevicesSelectedText)});
  auto parsed = parse_mac_list(macs);
  if (!parsed) co_return std::unexpected(std::move(parsed.error()));

  auto results =
      co_await join_device_security_ops(ctx.controller, ctx.client, std::move(*parsed), std::nullopt);
  ctx.keys.core.request_device_refresh();
  KeyRemovalResult out;
  out.results.reserve(results.size());
  for (const MacOpResult& r : results) out.results.push_back(device_key_result(r));

  const std::size_t ok = count_ok(out.results);
  // The key is forgotten only if every listed prop gave it up: with 2 of 3 cleared it stays, since
  // the third may still need it. The cleared props carry a "no key" mark by now, so
  // apply_network_key does not give them the old key as their entry.
  if (ok == out.results.size() && forget_key && ctx.keys.record.get()) {
    // apply_network_key saves the entries and sends the status itself.
    auto cleared = apply_network_key(ctx.keys, std::nullopt);
    if (!cleared) co_return std::unexpected(std::move(cleared.error()));
    out.key_forgotten = true;
  } else {
    // Reached also when some props failed, so that the entries of those that did succeed are
    // saved.
    save_device_keys(ctx.keys);
    emit_net_status(ctx.keys);
  }
  ctx.keys.core.log_to_ui("info", fmt::format("protection removed from {}/{} props{}", ok, out.results.size(),
                                              out.key_forgotten ? ", network key forgotten" : ""));
  co_return out;
}

asio::awaitable<std::expected<std::vector<DeviceKeyStatus>, KeyCommandError>> net_key_statuses(
    controller::ControllerHandle c, net::HttpClient client, std::optional<std::vector<std::string>> macs) {
  std::vector<proto::MacAddress> list;
  if (macs) {
    auto parsed = parse_mac_list(*macs);
    if (!parsed) co_return std::unexpected(std::move(parsed.error()));
    list = std::move(*parsed);
  } else {
    // Without a list only online props are asked, whereas a MAC named by the caller is tried even
    // when offline.
    for (const controller::DeviceRecord& record : controller::controller_devices_snapshot(*c))
      if (record.online) list.push_back(record.mac);
  }
  // Sized in advance because the tasks write through pointers to its elements; row i belongs to
  // list[i].
  std::vector<DeviceKeyStatus> rows(list.size());
  std::vector<asio::awaitable<void>> tasks;
  tasks.reserve(list.size());
  for (std::size_t i = 0; i < list.size(); ++i) tasks.push_back(status_into(c, client, list[i], &rows[i]));
  co_await runtime::join_all(std::move(tasks));
  co_return rows;
}

}  // namespace fleet
