// The network-key commands: set, generate, clear and reveal the show network's key, list, set and
// clear per-prop entries, switch keys when the show network changes, and the network status with
// its event "lf://net".
//
// Keys are kept per show network in the key store. Three copies must agree: the key store, the
// controller's key table (which tags the traffic) and the core's network-key record (which the
// status and reveal read). Every change of the network key runs through apply_network_key; every
// change of per-prop entries ends in save_device_keys, which drops entries that say nothing (a key
// equal to the network key, a "no key" mark while there is no network key) and saves the rest.
// A switch of show network is all or nothing: everything is loaded from the key store first, and
// only when all of it loaded are the controller and the core changed.
//
// Only net_key_reveal returns a key's text; status records, events and log lines carry the
// fingerprint.
//
// The commands run one at a time on the command thread; apply_network_key, save_device_keys and
// emit_net_status may also run on runtime tasks. The key-store operations block. No lock is held
// here: the controller's key table and the core's record take their own locks inside each call,
// and never both at once.
#pragma once

#include <cstdint>
#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "controller/keystore.hpp"
#include "controller/network_status.hpp"
#include "controller/port_conflict.hpp"
#include "proto/auth.hpp"
#include "proto/mac.hpp"

namespace fleet {

inline constexpr std::string_view kNetStatusEvent = "lf://net";
inline constexpr std::string_view kPlainFileWarning =
    "The network key is stored unencrypted in the app data folder (no OS keychain on this platform).";

// The controller's key table as the key commands reach it. The controller implements it: each
// call takes the key-table lock, changes or copies, releases it, and a change then reloads the
// send keys.
class ControllerKeys {
 public:
  virtual ~ControllerKeys() = default;
  virtual std::optional<proto::NetKey> network_key() const = 0;
  virtual void set_network_key(std::optional<proto::NetKey> key) = 0;
  // Per-prop entries: a key, or none for a prop marked as having no key.
  virtual std::vector<std::pair<proto::MacAddress, std::optional<proto::NetKey>>> device_key_entries()
      const = 0;
  virtual void set_device_key(const proto::MacAddress& mac, std::optional<proto::NetKey> key) = 0;
  virtual void clear_device_key(const proto::MacAddress& mac) = 0;  // no entry: nothing happens
  // Every prop in the device table, online or not.
  virtual std::vector<proto::MacAddress> known_devices() const = 0;
  virtual std::uint16_t local_port() const = 0;
};

// What the key commands need of the core.
class NetKeyCore {
 public:
  virtual ~NetKeyCore() = default;
  virtual std::string show_network() const = 0;  // from a settings snapshot
  virtual std::optional<controller::PortConflict> port_conflict() const = 0;
  virtual void log_to_ui(std::string_view level, std::string_view text) = 0;  // "info", "warn", "error"
  virtual void emit_event(std::string_view name, const nlohmann::json& payload) = 0;
  virtual void request_device_refresh() = 0;  // the refresh-now flag
};

// The core's network-key record under its own lock (the core's key lock).
class NetworkKeyRecord {
 public:
  std::optional<controller::StoredKey> get() const {
    std::lock_guard lock(mutex_);
    return key_;
  }
  void set(std::optional<controller::StoredKey> key) {
    std::lock_guard lock(mutex_);
    key_ = std::move(key);
  }

 private:
  mutable std::mutex mutex_;  // the core's key lock; never held with the controller's key-table lock
  std::optional<controller::StoredKey> key_;
};

struct NetKeyContext {
  controller::KeyStore& store;
  ControllerKeys& controller;
  NetworkKeyRecord& record;
  NetKeyCore& core;
};

// The errors of the key commands: kind `other` with its text, or `unknown_device` with the MAC
// text as given.
struct KeyCommandError {
  enum class Kind : std::uint8_t { other, unknown_device };
  Kind kind = Kind::other;
  std::string text;

  // `other`: the text; `unknown_device`: "unknown device " + the MAC text.
  std::string message() const;
  friend bool operator==(const KeyCommandError&, const KeyCommandError&) = default;
};

struct DeviceKeyRow {
  std::string mac;   // canonical MAC text
  std::string kind;  // "key" or "none"
  std::optional<std::string> fingerprint;
  friend bool operator==(const DeviceKeyRow&, const DeviceKeyRow&) = default;
};

// ---- Status ----

controller::NetworkKeyStatus network_key_status(NetKeyContext& ctx);
controller::PortStatus net_status(NetKeyContext& ctx);
// Sends "lf://net" with the status's JSON value (null should it not convert).
void emit_net_status(NetKeyContext& ctx);

// ---- The network key ----

// Stores the key (none: removes it) for the current show network, then sets the controller's and
// the core's copies, tidies and saves the per-prop entries, emits the status and, for a key kept
// in the plain file, sends the warning as a warn line. A store failure changes nothing. When a
// network key is replaced or cleared, every known prop without an entry of its own still holds
// the old key: it gets the old key as its entry, so that traffic and requests to it stay
// authorised until it is given the new key.
std::expected<controller::NetworkKeyStatus, KeyCommandError> apply_network_key(
    NetKeyContext& ctx, std::optional<proto::NetKey> key);

// Blanks around the 64 hex digits are ignored; either case.
std::expected<controller::NetworkKeyStatus, KeyCommandError> net_key_set(NetKeyContext& ctx,
                                                                         std::string_view hex);
std::expected<controller::NetworkKeyStatus, KeyCommandError> net_key_generate(NetKeyContext& ctx);
std::expected<controller::NetworkKeyStatus, KeyCommandError> net_key_clear(NetKeyContext& ctx);
// The key's 64 lowercase hex digits, or none without a key.
std::optional<std::string> net_key_reveal(NetKeyContext& ctx);

// Loads the network key and the per-prop entries of the show network now named in the settings;
// on any failure nothing has changed.
std::expected<void, KeyCommandError> switch_show_network_key(NetKeyContext& ctx);

// ---- Per-prop entries ----

// Drops redundant entries from the controller and saves the rest for the current show network; a
// failure to save is a warn line, not an error.
void save_device_keys(NetKeyContext& ctx);

// The controller's entries as rows, sorted by MAC text.
std::vector<DeviceKeyRow> net_device_keys(NetKeyContext& ctx);
// `hex` none marks the prop as having no key; white space anywhere in `hex` is ignored.
std::expected<std::vector<DeviceKeyRow>, KeyCommandError> net_device_key_set(
    NetKeyContext& ctx, std::string_view mac, const std::optional<std::string>& hex);
std::expected<std::vector<DeviceKeyRow>, KeyCommandError> net_device_key_clear(NetKeyContext& ctx,
                                                                               std::string_view mac);

// `text` without any Unicode white-space character.
std::string remove_all_whitespace(std::string_view text);

}  // namespace fleet
