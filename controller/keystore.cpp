/*
 * Stores network and device keys in the OS credential store, falling back to a JSON file in the
 * data folder when a write there fails. A second JSON file lists, per network, the props that have
 * an entry and whether it is a key or "none"; the key itself is looked up under an account name
 * built from network and MAC. The public load, store, set and save functions take the store's
 * mutex and pass on to KeyStoreAccess, where saving a list is built from loading and setting, and
 * setting from storing a key and then rewriting the marker file.
 */
#include "controller/keystore.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <utility>

#include "base/file.hpp"
#include "records/record.hpp"

namespace controller {

namespace {

constexpr std::string_view kKeystoreLog = "lf_net::keystore";
// The words written to the device file in place of a key, so that file holds no key material.
constexpr std::string_view kMarkerKey = "key";
constexpr std::string_view kMarkerNone = "none";

using NetKeyMembers = std::map<std::string, std::string>;
using DeviceMarkers = std::map<std::string, std::map<std::string, std::string>>;

// The whole file, none when it does not exist, or "<path>: <I/O error>".
std::expected<std::optional<std::string>, std::string> read_optional_file(const std::filesystem::path& path) {
  auto text = base::read_file(path);
  if (text) return std::optional<std::string>(std::move(*text));
  // A file not yet written is an ordinary state, kept apart from one that exists but cannot be
  // read.
  if (text.error().not_found()) return std::optional<std::string>{};
  return std::unexpected(text.error().message());
}

// "<path>: <what> at line L column C". The parser's own descriptions quote the text they stopped
// at, which can be key material, so only a fixed description and the position are used.
std::string content_error(const std::filesystem::path& path, const records::ReadError& where,
                          std::string_view description) {
  records::ReadError fixed = where;
  fixed.description = std::string(description);
  return path.string() + ": " + fixed.message();
}

// Parses a key file and hands its root object to `read`; a missing file reads as empty.
template <class Out, class Read>
std::expected<Out, std::string> read_key_file(const std::filesystem::path& path, Read read) {
  // Temporary files of writes that died can hold keys since replaced or cleared.
  records::remove_leftover_temporaries(path);
  auto text = read_optional_file(path);
  if (!text) return std::unexpected(std::move(text.error()));
  if (!text->has_value()) return Out{};
  auto doc = records::TextDoc::parse(**text);
  if (!doc) return std::unexpected(content_error(path, doc.error(), "not valid JSON"));
  const records::Cursor root = doc->root();
  if (root.kind() != records::Cursor::Kind::object) {
    return std::unexpected(content_error(path, root.error(""), "expected a JSON object"));
  }
  Out out;
  // Members in text order, so that of two with the same name the later one counts.
  for (const auto& [name, value] : root.members()) {
    // The first fault ends the read and the members gathered so far are discarded. Callers that
    // change a file read it first and stop on an error, so a damaged file is not overwritten with
    // a part of its content.
    if (auto failed = read(out, name, value))
      return std::unexpected(content_error(path, failed->first, failed->second));
  }
  return out;
}

using MemberFault = std::optional<std::pair<records::ReadError, std::string_view>>;

// None means the parse succeeded, after which the callers dereference the result without a further
// check.
std::optional<std::string> key_hex_error_text(
    const std::expected<proto::NetKey, proto::KeyHexError>& parsed) {
  if (parsed) return std::nullopt;
  return proto::fmt_key_hex_error(parsed.error());
}

}  // namespace

// The operations without the lock; the public functions take it once and call these, so that an
// operation made of others (saving the device list) holds it throughout.
struct KeyStoreAccess {
  static std::mutex& mutex(KeyStore& store) { return store.mutex_; }

  static std::expected<void, std::string> write_net_key_file(KeyStore& store, const NetKeyMembers& members) {
    if (auto folder = records::ensure_private_folder(store.data_dir_); !folder) return folder;
    // This file holds keys as hex text, hence the secret file mode; the device file below holds
    // markers and uses the state mode.
    return records::write_json_atomically(
        store.data_dir_ / kNetKeysFileName, records::to_pretty(members),
        records::WriteOptions{.mode = records::kSecretFileMode, .ops = store.file_ops_});
  }

  static std::expected<void, std::string> write_devices_file(KeyStore& store, const DeviceMarkers& devices) {
    return records::write_json_atomically(
        store.data_dir_ / kNetKeyDevicesFileName, records::to_pretty(devices),
        records::WriteOptions{.mode = records::kStateFileMode, .ops = store.file_ops_});
  }

  // Asks the credential store under `account` first, then the key file under `name`. Finding the
  // key in neither place is a success with an empty value; the backend in the result tells which
  // of the two answered.
  static std::expected<std::optional<StoredKey>, std::string> load_net_key(KeyStore& store,
                                                                           std::string_view account,
                                                                           std::string_view name) {
    auto entry = store.credentials_.read_secret(store.service_, account);
    if (!entry) {
      // A failed read does not end the load: the key may be in the file from a write that fell
      // back to it.
      net::log_warn(store.warn_, kKeystoreLog,
                    "OS keychain read failed (" + entry.error() + "); trying the app-data file");
    } else if (entry->has_value()) {
      const auto parsed = proto::parse_net_key_hex(**entry);
      // An entry that is present but not a valid key is an error; the file is not tried in its
      // place.
      if (auto error = key_hex_error_text(parsed)) return std::unexpected(std::move(*error));
      return StoredKey{*parsed, KeyBackend::os_keychain};
    }
    auto members = keystore_read_net_key_file(store.data_dir_);
    if (!members) return std::unexpected(std::move(members.error()));
    const auto it = members->find(std::string(name));
    if (it == members->end()) return std::optional<StoredKey>{};
    const auto parsed = proto::parse_net_key_hex(it->second);
    if (auto error = key_hex_error_text(parsed)) return std::unexpected(std::move(*error));
    return StoredKey{*parsed, KeyBackend::app_data_file};
  }

  // Writes or, with no key, deletes the credential, then brings the file in line with the outcome.
  // A key the credential store took is removed from the file; a key it refused is put in the file.
  // The result names the place used.
  static std::expected<KeyBackend, std::string> store_net_key(KeyStore& store, std::string_view account,
                                                              std::string_view name,
                                                              const std::optional<proto::NetKey>& key) {
    // Stays empty when the key is being cleared; the paths that use it run when there is a key.
    const std::string text = key ? proto::net_key_to_hex(*key) : std::string();
    const auto credential = key ? store.credentials_.write_secret(store.service_, account, text)
                                : store.credentials_.delete_secret(store.service_, account);
    if (!credential) {
      net::log_warn(store.warn_, kKeystoreLog,
                    "OS keychain write failed (" + credential.error() + "); using the app-data file");
    }
    // Read even when the credential store succeeded, because an earlier fallback may have left a
    // copy there. An error here is returned after the credential store has been changed.
    auto members = keystore_read_net_key_file(store.data_dir_);
    if (!members) return std::unexpected(std::move(members.error()));

    if (key && !credential) {
      // try_emplace leaves an existing member alone and reports it. A new name is inserted and
      // written, a name with the same text returns without touching the disk, and a name with
      // another text is replaced and written.
      auto [it, inserted] = members->try_emplace(std::string(name), text);
      if (!inserted) {
        if (it->second == text) return KeyBackend::app_data_file;
        it->second = text;
      }
      if (auto written = write_net_key_file(store, *members); !written)
        return std::unexpected(written.error());
      return KeyBackend::app_data_file;
    }
    // The credential store holds the key, or the key is being cleared: no copy may stay in the file.
    if (members->erase(std::string(name)) != 0) {
      // The file is rewritten when a member was really removed; storing to the credential store
      // with no old copy leaves it untouched.
      if (auto written = write_net_key_file(store, *members); !written)
        return std::unexpected(written.error());
    }
    // A failed write with a key has returned above, so this is a failed delete. It is reported as
    // an error, after the file copy is gone, because load_net_key would still find the key in the
    // credential store.
    if (!credential) {
      return std::unexpected("OS keychain delete failed (" + credential.error() +
                             "); the key is still stored there");
    }
    // Also the answer after a successful clear, when no key is left in either place.
    return KeyBackend::os_keychain;
  }

  // Changes the key first and the marker second, and stops at the first failure. If the key cannot
  // be stored, no marker is written that would point to it; if the marker file fails, the key
  // change stays made.
  static std::expected<void, std::string> set_device_key(KeyStore& store, std::string_view network,
                                                         const proto::MacAddress& mac,
                                                         const DeviceKeyChange& change) {
    const std::string account = device_key_account(network, mac);
    // Both "no key" and "remove" give an empty value here, so store_net_key deletes a key the prop
    // had before.
    const std::optional<proto::NetKey> key =
        change.kind == DeviceKeyChange::Kind::key ? std::optional(change.key) : std::nullopt;
    if (auto stored = store_net_key(store, account, account, key); !stored)
      return std::unexpected(stored.error());

    auto devices = keystore_read_device_keys_file(store.data_dir_);
    if (!devices) return std::unexpected(std::move(devices.error()));
    // Creates the network's object when it is missing. A member whose name is not a MAC parses to
    // nothing, matches no prop and is kept.
    auto& props = (*devices)[std::string(network)];
    // Whatever spelling the prop was stored under, it ends with one canonical member (or none).
    std::erase_if(props, [&](const auto& member) { return proto::parse_mac(member.first) == mac; });
    if (change.kind == DeviceKeyChange::Kind::key) props[proto::format_mac(mac)] = kMarkerKey;
    if (change.kind == DeviceKeyChange::Kind::no_key) props[proto::format_mac(mac)] = kMarkerNone;
    // For a removal no marker is put back, so the network's object may now be empty and is
    // dropped. This ends the life of `props`, which must not be used after it.
    if (props.empty()) devices->erase(std::string(network));
    return write_devices_file(store, *devices);
  }

  // Follows the markers of one network and fetches the key for each "key" marker. A network that
  // is not in the file gives an empty list, while one key that fails to load fails the whole call.
  static std::expected<std::vector<DeviceKeyEntry>, std::string> load_device_keys(KeyStore& store,
                                                                                  std::string_view network) {
    auto devices = keystore_read_device_keys_file(store.data_dir_);
    if (!devices) return std::unexpected(std::move(devices.error()));
    std::vector<DeviceKeyEntry> entries;
    const auto it = devices->find(std::string(network));
    if (it == devices->end()) return entries;
    for (const auto& [mac_text, marker] : it->second) {
      const std::optional<proto::MacAddress> mac = proto::parse_mac(mac_text);
      // A name that is not a MAC cannot be tied to a prop and is passed over, in keeping with
      // set_device_key, which leaves it in the file.
      if (!mac) continue;
      if (marker == kMarkerNone) {
        entries.push_back(DeviceKeyEntry{*mac, std::nullopt, std::nullopt});
        continue;
      }
      const std::string account = device_key_account(network, *mac);
      auto stored = load_net_key(store, account, account);
      if (!stored) return std::unexpected(std::move(stored.error()));
      if (!stored->has_value()) {
        net::log_warn(
            store.warn_, kKeystoreLog,
            "device key of " + mac_text + " (" + std::string(network) + ") is missing from the key store");
        // Left out instead of being listed without a key, since an entry without a key means the
        // prop is marked "none".
        continue;
      }
      entries.push_back(DeviceKeyEntry{*mac, (*stored)->key, (*stored)->backend});
    }
    return entries;
  }

  // Brings the stored list to `items` by its differences from what is stored now. With A=k1,
  // B=none, C=k2 stored and A=k1, B=k3, D=none wanted, C is removed, A is left alone, B gets k3
  // and D is marked "none". The first failure ends the work, and the changes made before it stay.
  static std::expected<void, std::string> save_device_keys(KeyStore& store, std::string_view network,
                                                           const std::vector<DeviceKeyItem>& items) {
    auto present = load_device_keys(store, network);
    if (!present) return std::unexpected(std::move(present.error()));
    for (const DeviceKeyEntry& entry : *present) {
      const bool listed =
          std::any_of(items.begin(), items.end(), [&](const auto& i) { return i.mac == entry.mac; });
      if (listed) continue;
      if (auto done = set_device_key(store, network, entry.mac, DeviceKeyChange::remove_device()); !done)
        return done;
    }
    for (const DeviceKeyItem& item : items) {
      // Two empty keys compare equal, so a prop already marked "none" counts as unchanged as well.
      // Unchanged props cause no write to the credential store or the files.
      const auto same = std::find_if(present->begin(), present->end(), [&](const DeviceKeyEntry& e) {
        return e.mac == item.mac && e.key == item.key;
      });
      if (same != present->end()) continue;
      const DeviceKeyChange change =
          item.key ? DeviceKeyChange::give_key(*item.key) : DeviceKeyChange::mark_no_key();
      if (auto done = set_device_key(store, network, item.mac, change); !done) return done;
    }
    return {};
  }
};

// file_ops is kept as a plain pointer and passed to each file write, so its target must live as
// long as the store is used.
KeyStore::KeyStore(std::string service, std::filesystem::path data_dir, CredentialStore& credentials,
                   net::WarnLog warn, records::FileOps* file_ops)
    : service_(std::move(service)),
      data_dir_(std::move(data_dir)),
      credentials_(credentials),
      warn_(std::move(warn)),
      file_ops_(file_ops) {}

// The prefixes keep the two sorts of key apart within one service: network "stage" gives
// "network:stage", while its props' accounts start with "device:stage:".
std::string network_key_account(std::string_view network) {
  return "network:" + std::string(network);
}

// The MAC is formatted from its value, so the account is the same however the marker file spells
// it. A change to this format would leave keys already stored out of reach.
std::string device_key_account(std::string_view network, const proto::MacAddress& mac) {
  return "device:" + std::string(network) + ":" + proto::format_mac(mac);
}

std::expected<NetKeyMembers, std::string> keystore_read_net_key_file(const std::filesystem::path& data_dir) {
  return read_key_file<NetKeyMembers>(
      data_dir / kNetKeysFileName,
      [](NetKeyMembers& out, std::string_view name, const records::Cursor& value) -> MemberFault {
        if (value.kind() != records::Cursor::Kind::string)
          return std::pair{value.error(""), "expected a text"};
        // Assigned, not inserted, so that a later member with the same name replaces the earlier.
        // The text is not checked as a key here; load_net_key does that for the one it needs, so a
        // bad member does not block the others.
        out[std::string(name)] = std::string(value.string());
        return std::nullopt;
      });
}

std::expected<DeviceMarkers, std::string> keystore_read_device_keys_file(
    const std::filesystem::path& data_dir) {
  return read_key_file<DeviceMarkers>(
      data_dir / kNetKeyDevicesFileName,
      [](DeviceMarkers& out, std::string_view network, const records::Cursor& value) -> MemberFault {
        if (value.kind() != records::Cursor::Kind::object) {
          return std::pair{value.error(""), "expected an object of MAC texts"};
        }
        auto& props = out[std::string(network)];
        props.clear();  // a network given twice: the later member counts
        for (const auto& [mac_text, marker] : value.members()) {
          // Just the exact text "none" counts as no key. Anything else, such as "None" or a
          // number, is read as "key", so a damaged marker leads to a key lookup and does not turn
          // the prop into one without a key.
          const bool none = marker.kind() == records::Cursor::Kind::string && marker.string() == kMarkerNone;
          props[std::string(mac_text)] = none ? kMarkerNone : kMarkerKey;
        }
        return std::nullopt;
      });
}

std::expected<std::optional<StoredKey>, std::string> keystore_load_net_key(KeyStore& store,
                                                                           std::string_view account,
                                                                           std::string_view name) {
  // The mutex is not recursive: code inside KeyStoreAccess must call its own members and not these
  // public functions, or it would lock up on itself.
  std::lock_guard lock(KeyStoreAccess::mutex(store));
  return KeyStoreAccess::load_net_key(store, account, name);
}

std::expected<KeyBackend, std::string> keystore_store_net_key(KeyStore& store, std::string_view account,
                                                              std::string_view name,
                                                              const std::optional<proto::NetKey>& key) {
  // Covers the whole read, change and write of the key file; two calls interleaved could each
  // write back the members they read and lose the other's change.
  std::lock_guard lock(KeyStoreAccess::mutex(store));
  return KeyStoreAccess::store_net_key(store, account, name, key);
}

std::expected<void, std::string> keystore_set_device_key(KeyStore& store, std::string_view network,
                                                         const proto::MacAddress& mac,
                                                         const DeviceKeyChange& change) {
  std::lock_guard lock(KeyStoreAccess::mutex(store));
  return KeyStoreAccess::set_device_key(store, network, mac, change);
}

std::expected<std::vector<DeviceKeyEntry>, std::string> keystore_load_device_keys(KeyStore& store,
                                                                                  std::string_view network) {
  // Markers and keys are read from separate places; the lock keeps a change through this store
  // from falling between the two.
  std::lock_guard lock(KeyStoreAccess::mutex(store));
  return KeyStoreAccess::load_device_keys(store, network);
}

std::expected<void, std::string> keystore_save_device_keys(KeyStore& store, std::string_view network,
                                                           const std::vector<DeviceKeyItem>& items) {
  // One hold from the first load to the last change, so the comparison with the stored list stays
  // true while the changes are made.
  std::lock_guard lock(KeyStoreAccess::mutex(store));
  return KeyStoreAccess::save_device_keys(store, network, items);
}

}  // namespace controller
