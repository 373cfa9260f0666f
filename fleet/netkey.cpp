/*
 * Carries out the key commands: it sets, draws, clears and reveals the show network's key and
 * manages the per-prop entries that differ from it. Every change of the network key by command
 * runs through apply_network_key, which writes the keystore before it touches the controller.
 * save_device_keys prunes the controller's entries against the current network key and stores the
 * rest. switch_show_network_key works the other way round and fills the controller from the
 * keystore. Status is built from ctx.record, so that has to be updated before an event is emitted.
 */
#include "fleet/netkey.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "base/utf8.hpp"
#include "crypto/random.hpp"
#include "fleet/net_status_records.hpp"

namespace fleet {

namespace {

KeyCommandError other(std::string text) {
  return {KeyCommandError::Kind::other, std::move(text)};
}

std::expected<proto::NetKey, KeyCommandError> key_from_hex(std::string_view hex) {
  auto key = proto::parse_net_key_hex(hex);
  if (!key) return std::unexpected(other(proto::fmt_key_hex_error(key.error())));
  return *key;
}

// Checks the form only: text that does not parse is reported as an unknown device, while a
// well-formed MAC passes whether or not the controller knows the prop.
std::expected<proto::MacAddress, KeyCommandError> mac_from_text(std::string_view text) {
  auto mac = proto::parse_mac(text);
  if (!mac) return std::unexpected(KeyCommandError{KeyCommandError::Kind::unknown_device, std::string(text)});
  return *mac;
}

// The length of the UTF-8 sequence that starts with `lead` (1 for a stray byte).
std::size_t sequence_length(unsigned char lead) {
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  // Bytes from 0xF5 up also reach this test and count as stray: 0xE2 gives 3, 0xF8 gives 1.
  if (lead >= 0xE0) return lead <= 0xEF ? 3 : 1;
  // 0xC0 and 0xC1 never occur in valid UTF-8, so they fall through to 1 like the continuation
  // bytes 0x80 to 0xBF.
  if (lead >= 0xC2) return 2;
  return 1;
}

// The props that follow the network key hold the old one until they are given the new one.
void pin_previous_network_key(NetKeyContext& ctx, const std::optional<proto::NetKey>& next) {
  const std::optional<proto::NetKey> previous = ctx.controller.network_key();
  if (!previous || previous == next) return;
  const auto entries = ctx.controller.device_key_entries();
  for (const proto::MacAddress& mac : ctx.controller.known_devices()) {
    // An entry without a key counts as well: that prop is on record as having none and must not be
    // given the old key.
    const bool has_entry =
        std::any_of(entries.begin(), entries.end(), [&](const auto& entry) { return entry.first == mac; });
    // Going from key A to B, a prop without an entry gets A. If the network later returns to A,
    // the entry matches again and save_device_keys drops it.
    if (!has_entry) ctx.controller.set_device_key(mac, previous);
  }
}

}  // namespace

std::string KeyCommandError::message() const {
  return kind == Kind::unknown_device ? "unknown device " + text : text;
}

std::string remove_all_whitespace(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    // The clamp covers a sequence cut off at the end: a final lone 0xE2 asks for 3 bytes but gets
    // 1.
    const std::size_t n = std::min(sequence_length(static_cast<unsigned char>(text[i])), text.size() - i);
    const std::string_view one = text.substr(i, n);
    // A character is whitespace if trimming leaves nothing of it. It is tested whole because a
    // multi-byte space cannot be recognised from its single bytes.
    if (!base::trim_unicode_whitespace(one).empty()) out.append(one);
    i += n;
  }
  return out;
}

// ---- Status

controller::NetworkKeyStatus network_key_status(NetKeyContext& ctx) {
  controller::NetworkKeyStatus status;
  status.network = ctx.core.show_network();
  // With no key held, key_set, fingerprint, backend and warning keep their defaults.
  if (const auto held = ctx.record.get()) {
    status.key_set = true;
    status.fingerprint = proto::key_fingerprint_text(held->key);
    status.backend = held->backend;
    if (held->backend == controller::KeyBackend::app_data_file)
      status.warning = std::string(kPlainFileWarning);
  }
  return status;
}

controller::PortStatus net_status(NetKeyContext& ctx) {
  controller::PortStatus status;
  status.local_port = ctx.controller.local_port();
  status.port_conflict = ctx.core.port_conflict();
  status.key = network_key_status(ctx);
  return status;
}

void emit_net_status(NetKeyContext& ctx) {
  nlohmann::json payload;
  try {
    payload = records::to_value(net_status(ctx));
  } catch (...) {
    // A failed conversion still sends the event, with null as its payload.
    payload = nullptr;
  }
  ctx.core.emit_event(kNetStatusEvent, payload);
}

// ---- The network key

std::expected<controller::NetworkKeyStatus, KeyCommandError> apply_network_key(
    NetKeyContext& ctx, std::optional<proto::NetKey> key) {
  const std::string network = ctx.core.show_network();
  // Storing comes first, so a failure returns with the controller and the record unchanged. An
  // empty key takes the same path and clears.
  auto backend =
      controller::keystore_store_net_key(ctx.store, controller::network_key_account(network), network, key);
  if (!backend) return std::unexpected(other(std::move(backend.error())));

  // Must run before set_network_key, because it reads the old key from the controller.
  pin_previous_network_key(ctx, key);
  ctx.controller.set_network_key(key);
  ctx.record.set(key ? std::optional(controller::StoredKey{*key, *backend}) : std::nullopt);
  // Must follow set_network_key: entries are compared with the new key, so those equal to it are
  // dropped here.
  save_device_keys(ctx);
  emit_net_status(ctx);
  controller::NetworkKeyStatus status = network_key_status(ctx);
  if (status.warning) ctx.core.log_to_ui("warn", *status.warning);
  return status;
}

std::expected<controller::NetworkKeyStatus, KeyCommandError> net_key_set(NetKeyContext& ctx,
                                                                         std::string_view hex) {
  auto key = key_from_hex(hex);
  if (!key) return std::unexpected(std::move(key.error()));
  return apply_network_key(ctx, *key);
}

// The returned status carries only the fingerprint; net_key_reveal gives the key itself as hex.
std::expected<controller::NetworkKeyStatus, KeyCommandError> net_key_generate(NetKeyContext& ctx) {
  proto::NetKey key{};
  if (auto drawn = crypto::random_bytes(key); !drawn) return std::unexpected(other(std::move(drawn.error())));
  return apply_network_key(ctx, key);
}

std::expected<controller::NetworkKeyStatus, KeyCommandError> net_key_clear(NetKeyContext& ctx) {
  return apply_network_key(ctx, std::nullopt);
}

std::optional<std::string> net_key_reveal(NetKeyContext& ctx) {
  const auto held = ctx.record.get();
  if (!held) return std::nullopt;
  return proto::net_key_to_hex(held->key);
}

// Expects show_network() to name the new network already. No old key is pinned, since the per-prop
// entries are replaced as a whole.
std::expected<void, KeyCommandError> switch_show_network_key(NetKeyContext& ctx) {
  const std::string network = ctx.core.show_network();
  // Both loads first: a failure in either leaves the controller and the core as they were.
  auto loaded =
      controller::keystore_load_net_key(ctx.store, controller::network_key_account(network), network);
  if (!loaded) return std::unexpected(other(std::move(loaded.error())));
  auto devices = controller::keystore_load_device_keys(ctx.store, network);
  if (!devices) return std::unexpected(other(std::move(devices.error())));

  // A successful load may still hold no key; that is a network without one, not an error.
  ctx.controller.set_network_key(*loaded ? std::optional((*loaded)->key) : std::nullopt);
  // Clearing first keeps a prop that has no entry in the new network from holding on to one from
  // the previous network.
  for (const auto& [mac, key] : ctx.controller.device_key_entries()) ctx.controller.clear_device_key(mac);
  for (const controller::DeviceKeyEntry& entry : *devices)
    ctx.controller.set_device_key(entry.mac, entry.key);
  ctx.record.set(*loaded);
  emit_net_status(ctx);
  return {};
}

// ---- Per-prop entries

void save_device_keys(NetKeyContext& ctx) {
  const std::optional<proto::NetKey> network_key = ctx.controller.network_key();
  std::vector<controller::DeviceKeyItem> kept;
  for (const auto& [mac, key] : ctx.controller.device_key_entries()) {
    // An entry is redundant when it says what the network key already says. With network key A, an
    // entry A goes, while B and "none" stay; with no network key, "none" goes and every real key
    // stays.
    const bool redundant = key ? key == network_key : !network_key.has_value();
    if (redundant) {
      ctx.controller.clear_device_key(mac);
      continue;
    }
    kept.push_back(controller::DeviceKeyItem{mac, key});
  }
  // The list is saved even when empty, so that removing the last entry reaches the store too.
  auto saved = controller::keystore_save_device_keys(ctx.store, ctx.core.show_network(), kept);
  // A failed save is only logged: the controller keeps its entries and the calling command still
  // succeeds.
  if (!saved) ctx.core.log_to_ui("warn", "per-device keys could not be saved: " + saved.error());
}

std::vector<DeviceKeyRow> net_device_keys(NetKeyContext& ctx) {
  std::vector<DeviceKeyRow> rows;
  for (const auto& [mac, key] : ctx.controller.device_key_entries()) {
    rows.push_back(key ? DeviceKeyRow{proto::format_mac(mac), "key", proto::key_fingerprint_text(*key)}
                       : DeviceKeyRow{proto::format_mac(mac), "none", std::nullopt});
  }
  std::sort(rows.begin(), rows.end(),
            [](const DeviceKeyRow& a, const DeviceKeyRow& b) { return a.mac < b.mac; });
  return rows;
}

std::expected<std::vector<DeviceKeyRow>, KeyCommandError> net_device_key_set(
    NetKeyContext& ctx, std::string_view mac, const std::optional<std::string>& hex) {
  auto parsed = mac_from_text(mac);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  std::optional<proto::NetKey> key;
  // Without hex the key stays empty, which records that the prop has no key. That differs from
  // net_device_key_clear, which removes the entry so that the prop follows the network key again.
  if (hex) {
    auto read = key_from_hex(remove_all_whitespace(*hex));
    if (!read) return std::unexpected(std::move(read.error()));
    key = *read;
  }
  ctx.controller.set_device_key(*parsed, key);
  // May drop the entry just set if it equals the network key, in which case the returned rows do
  // not show it.
  save_device_keys(ctx);
  ctx.core.request_device_refresh();
  return net_device_keys(ctx);
}

std::expected<std::vector<DeviceKeyRow>, KeyCommandError> net_device_key_clear(NetKeyContext& ctx,
                                                                               std::string_view mac) {
  auto parsed = mac_from_text(mac);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  ctx.controller.clear_device_key(*parsed);
  save_device_keys(ctx);
  ctx.core.request_device_refresh();
  return net_device_keys(ctx);
}

}  // namespace fleet
