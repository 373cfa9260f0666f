// The network-key store: the 32-byte network key of each named show network and the per-device
// keys of the props in it, kept across runs. Keys go to the OS credential store; when it refuses a
// write, the key goes to `netkeys.json` in the application data folder instead. A second file,
// `netkey-devices.json`, which never holds key material, records per network which props have a key
// of their own ("key") and which are marked as having none ("none").
//
// Credential-store entries (within `service`) and members of netkeys.json are named:
//   network key of network N           account "network:N"          netkeys.json member "N"
//   own key of prop m in network N     account "device:N:<MAC>"     the same text
// where <MAC> is always the canonical text (upper-case pairs joined by ":").
//
// The store keeps nothing in memory: every operation reads and writes the credential store and the
// files. netkeys.json can hold keys in the clear, so it and its temporary files are created 0600 and
// its folder is made 0700. Error texts name a file's path and, for bad content, the line and column
// only; no error text and no log line ever carries a key or a file's content.
//
// Thread safety: one lock (the key-store lock) serialises every operation of one KeyStore, so two
// changes at the same time cannot lose one of the updates. It is held across the credential store's
// D-Bus calls and the file writes, so operations block; take no other lock around them. Log lines
// go to the WarnLog with the target "lf_net::keystore".
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "controller/credential_store.hpp"
#include "net/warn_log.hpp"
#include "proto/auth.hpp"
#include "proto/mac.hpp"
#include "records/atomic_file.hpp"

namespace controller {

inline constexpr const char* kNetKeysFileName = "netkeys.json";
inline constexpr const char* kNetKeyDevicesFileName = "netkey-devices.json";

// Where a network key was found or put.
enum class KeyBackend : std::uint8_t { os_keychain, app_data_file };

// A key that was found, and where.
struct StoredKey {
  proto::NetKey key{};
  KeyBackend backend = KeyBackend::os_keychain;
  friend bool operator==(const StoredKey&, const StoredKey&) = default;
};

// One prop of a network as loaded: its own key and where it is, or no key (marked "none").
struct DeviceKeyEntry {
  proto::MacAddress mac{};
  std::optional<proto::NetKey> key;
  std::optional<KeyBackend> backend;  // none exactly when key is none
  friend bool operator==(const DeviceKeyEntry&, const DeviceKeyEntry&) = default;
};

// One prop of the complete list handed to keystore_save_device_keys.
struct DeviceKeyItem {
  proto::MacAddress mac{};
  std::optional<proto::NetKey> key;  // none: the prop is marked as having no key
};

// A change of one prop's entry.
struct DeviceKeyChange {
  enum class Kind : std::uint8_t { remove, no_key, key };
  Kind kind = Kind::remove;
  proto::NetKey key{};  // for Kind::key

  static DeviceKeyChange remove_device() { return {Kind::remove, {}}; }
  static DeviceKeyChange mark_no_key() { return {Kind::no_key, {}}; }
  static DeviceKeyChange give_key(const proto::NetKey& k) { return {Kind::key, k}; }
};

class KeyStore {
 public:
  // `credentials` must outlive the store. `file_ops` (tests) replaces the file writer's calls.
  KeyStore(std::string service, std::filesystem::path data_dir, CredentialStore& credentials,
           net::WarnLog warn = {}, records::FileOps* file_ops = nullptr);
  KeyStore(const KeyStore&) = delete;
  KeyStore& operator=(const KeyStore&) = delete;

  const std::string& service() const { return service_; }
  const std::filesystem::path& data_dir() const { return data_dir_; }

 private:
  friend struct KeyStoreAccess;
  const std::string service_;  // the core passes "Lumaforge Stagehand"
  const std::filesystem::path data_dir_;
  CredentialStore& credentials_;
  const net::WarnLog warn_;
  records::FileOps* const file_ops_;
  std::mutex mutex_;  // the key-store lock; outermost, never taken with another lock held
};

// Entry names: "network:" + N, and "device:" + N + ":" + the canonical MAC text.
std::string network_key_account(std::string_view network);
std::string device_key_account(std::string_view network, const proto::MacAddress& mac);

// The members of netkeys.json (name -> key text); a missing file reads as empty. Errors: the path,
// ": " and the I/O error's text; or the path, ": " and what is wrong with the content, with its
// line and column.
std::expected<std::map<std::string, std::string>, std::string> keystore_read_net_key_file(
    const std::filesystem::path& data_dir);

// The members of netkey-devices.json (network -> MAC text as stored -> marker); a missing file
// reads as empty. Every marker other than "none" reads as "key". Errors as above.
std::expected<std::map<std::string, std::map<std::string, std::string>>, std::string>
keystore_read_device_keys_file(const std::filesystem::path& data_dir);

// The key under `account` in the credential store, else under member `name` of netkeys.json, else
// none. A failed credential-store read is logged and the file is consulted; a key text that does
// not parse is an error (also when the file holds a valid copy).
std::expected<std::optional<StoredKey>, std::string> keystore_load_net_key(KeyStore& store,
                                                                           std::string_view account,
                                                                           std::string_view name);

// Stores the key (or clears it, with none) and returns where it now is: the credential store, or
// netkeys.json when the credential store refused the write (logged). A copy in the file is removed
// whenever the credential store holds the key. Clearing a key whose credential-store delete fails
// still removes the file's copy, then fails with "OS keychain delete failed (<error>); the key is
// still stored there", so that the caller does not report a key as cleared that returns at the next
// start.
std::expected<KeyBackend, std::string> keystore_store_net_key(KeyStore& store, std::string_view account,
                                                              std::string_view name,
                                                              const std::optional<proto::NetKey>& key);

// Gives prop `mac` of `network` its key, marks it as having none, or removes it: the key entry is
// stored or cleared first, then the prop's marker in netkey-devices.json is set or removed (any
// spelling of the same MAC is replaced by the canonical one); a network left without props loses
// its member. The first error ends the operation; nothing is rolled back.
std::expected<void, std::string> keystore_set_device_key(KeyStore& store, std::string_view network,
                                                         const proto::MacAddress& mac,
                                                         const DeviceKeyChange& change);

// The props of `network`, in ascending order of their MAC texts as stored. A member that is not a
// MAC text is skipped; a prop marked "key" whose key is missing is logged and left out.
std::expected<std::vector<DeviceKeyEntry>, std::string> keystore_load_device_keys(KeyStore& store,
                                                                                  std::string_view network);

// Makes the stored props of `network` equal to `items`: props not in the list are removed, props
// whose key (or absence of one) differs are set, unchanged ones are not touched, so an unchanged
// list writes nothing. The first error ends the operation; earlier changes remain.
std::expected<void, std::string> keystore_save_device_keys(KeyStore& store, std::string_view network,
                                                           const std::vector<DeviceKeyItem>& items);

}  // namespace controller
