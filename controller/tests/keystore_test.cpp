/*
 * Checks how network and device keys are stored, loaded and cleared across two places: a
 * credential store, faked here, and a JSON file in the data folder that takes over when the
 * credential store refuses. A second JSON file lists the props of each network and marks whether a
 * prop has a key or none. The tests switch faults on in the fake store or the file operations,
 * call the key store, then compare its result with the fake's entries, the files on disk, the
 * write counts and the collected warnings. Faults stay on until they are reset, so their order
 * within a test matters. The last tests add concurrent threads and writers that are killed
 * partway.
 */
#include "controller/keystore.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/ascii.hpp"
#include "net/testing/temp_dir.hpp"
#include "records/testing/kill_during_writes.hpp"

namespace controller {
namespace {

using net::testing::RecordingFileOps;
using net::testing::TempDir;

// The fixture's store and the direct lookups in the fake both use this name; if they differed, the
// lookups would miss the store's entries.
constexpr const char* kService = "Lumaforge Stagehand";

// Fills the whole key with one byte, so its text is easy to predict: 0xAB gives "ab" 32 times, 64
// characters.
proto::NetKey stored_key(std::uint8_t byte) {
  proto::NetKey k;
  k.fill(byte);
  return k;
}

std::string hex_of(std::uint8_t byte) {
  return proto::net_key_to_hex(stored_key(byte));
}

// Addresses differ in the last byte alone; mac(1) is written 0A:1B:2C:3D:4E:01 in entry names and
// files.
proto::MacAddress mac(std::uint8_t last) {
  return {0x0A, 0x1B, 0x2C, 0x3D, 0x4E, last};
}

class KeyStoreTest : public ::testing::Test {
 protected:
  // A subfolder that the fixture does not create, so tests can see whether the store creates it
  // and with which mode.
  std::filesystem::path data_dir() const { return dir / "org.lumaforge.stagehand"; }
  std::filesystem::path net_keys_file() const { return data_dir() / kNetKeysFileName; }
  std::filesystem::path devices_file() const { return data_dir() / kNetKeyDevicesFileName; }

  // A failed read is recorded as a test failure and gives an empty map, so the calling test goes
  // on instead of throwing.
  std::map<std::string, std::string> net_keys_on_disk() const {
    auto members = keystore_read_net_key_file(data_dir());
    EXPECT_TRUE(members.has_value()) << members.error();
    return members.value_or(std::map<std::string, std::string>{});
  }
  std::map<std::string, std::map<std::string, std::string>> devices_on_disk() const {
    auto members = keystore_read_device_keys_file(data_dir());
    EXPECT_TRUE(members.has_value()) << members.error();
    return members.value_or(std::map<std::string, std::map<std::string, std::string>>{});
  }
  // Writes made by the store so far, and writes made to the credential store.
  std::size_t file_writes() const { return ops.writes(); }
  // Writes and deletes are added up, so taking a key away counts just as storing one does.
  std::size_t credential_changes() const {
    return credentials.writes_attempted() + credentials.deletes_attempted();
  }

  TempDir dir;
  FakeCredentialStore credentials;
  RecordingFileOps ops;
  std::vector<std::string> warnings;
  std::mutex warn_mutex;
  // Declared last because it is built from the members above and its warning callback uses them;
  // it is therefore also destroyed before them.
  KeyStore store{kService, data_dir(), credentials,
                 [this](std::string_view target, std::string_view line) {
                   // ConcurrentChangesLoseNoUpdate calls the store from several threads, so the
                   // callback may run on more than one at a time.
                   std::lock_guard lock(warn_mutex);
                   EXPECT_EQ(target, "lf_net::keystore");
                   warnings.emplace_back(line);
                 },
                 &ops};
};

// The network is part of both names, so the same MAC in two networks has two separate keys. A
// change of format would leave keys stored under the old names unfound.
TEST_F(KeyStoreTest, EntryNames) {
  EXPECT_EQ(network_key_account("default"), "network:default");
  EXPECT_EQ(device_key_account("default", {0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F}),
            "device:default:0A:1B:2C:3D:4E:5F");
}

TEST_F(KeyStoreTest, StoringWithAWorkingCredentialStore) {
  // Starts with an old key for "default" in the file, as left by an earlier time when the
  // credential store refused.
  net::testing::write_file(net_keys_file(),
                           "{\"default\": \"" + hex_of(1) + "\", \"other\": \"" + hex_of(2) + "\"}");
  // A network key has two names: "network:default" is its entry in the credential store, plain
  // "default" its member in the file.
  auto stored = keystore_store_net_key(store, "network:default", "default", stored_key(0xAB));
  ASSERT_TRUE(stored.has_value()) << stored.error();
  EXPECT_EQ(*stored, KeyBackend::os_keychain);
  EXPECT_EQ(credentials.get(kService, "network:default"), hex_of(0xAB));
  // The stale copy in the file is gone; other networks are untouched.
  EXPECT_EQ(net_keys_on_disk(), (std::map<std::string, std::string>{{"other", hex_of(2)}}));

  auto loaded = keystore_load_net_key(store, "network:default", "default");
  ASSERT_TRUE(loaded.has_value()) << loaded.error();
  EXPECT_EQ(*loaded, (StoredKey{stored_key(0xAB), KeyBackend::os_keychain}));

  // Without a copy in the file there is nothing to write.
  const std::size_t writes = file_writes();
  ASSERT_TRUE(keystore_store_net_key(store, "network:default", "default", stored_key(0xCD)).has_value());
  EXPECT_EQ(file_writes(), writes);
  EXPECT_TRUE(warnings.empty());
}

TEST_F(KeyStoreTest, StoringWhenTheCredentialStoreRefuses) {
  credentials.fail_writes("refused");
  auto stored = keystore_store_net_key(store, "network:default", "default", stored_key(0xAB));
  ASSERT_TRUE(stored.has_value()) << stored.error();
  EXPECT_EQ(*stored, KeyBackend::app_data_file);
  // The file's text is spelled out in full to fix its layout: two blanks of indentation,
  // lower-case digits and no newline at the end.
  std::string ab;
  for (int i = 0; i < 32; ++i) ab += "ab";
  EXPECT_EQ(net::testing::read_file(net_keys_file()), "{\n  \"default\": \"" + ab + "\"\n}");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0], "OS keychain write failed (refused); using the app-data file");

  // The same key again: the file already holds exactly that text.
  const std::size_t writes = file_writes();
  EXPECT_EQ(keystore_store_net_key(store, "network:default", "default", stored_key(0xAB)).value(),
            KeyBackend::app_data_file);
  EXPECT_EQ(file_writes(), writes);

  // With reads failing too, the load falls back to the file and reports that backend; the failure
  // shows up as a warning and not as the result.
  credentials.fail_reads("locked");
  auto loaded = keystore_load_net_key(store, "network:default", "default");
  ASSERT_TRUE(loaded.has_value()) << loaded.error();
  EXPECT_EQ(*loaded, (StoredKey{stored_key(0xAB), KeyBackend::app_data_file}));
  EXPECT_EQ(warnings.back(), "OS keychain read failed (locked); trying the app-data file");

  // Once the credential store takes the key again, the file's copy disappears.
  credentials.fail_writes(std::nullopt);
  credentials.fail_reads(std::nullopt);
  EXPECT_EQ(keystore_store_net_key(store, "network:default", "default", stored_key(0xAB)).value(),
            KeyBackend::os_keychain);
  EXPECT_TRUE(net_keys_on_disk().empty());
  // Removing the last member leaves an empty object, not a missing file.
  EXPECT_EQ(net::testing::read_file(net_keys_file()), "{}");
}

// Passing nullopt as the key clears it. If the credential store cannot delete its entry, the
// result has to be an error, because a later load would find the key there again.
TEST_F(KeyStoreTest, Clearing) {
  struct Case {
    const char* name;
    std::optional<std::string> delete_error;
    std::optional<std::string> want_error;
  };
  const Case cases[] = {
      {"working store", std::nullopt, std::nullopt},
      {"failed delete is reported", "gone away",
       "OS keychain delete failed (gone away); the key is still stored there"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts with the key in both places, so it shows what clearing does to either one.
    credentials.put(kService, "network:default", hex_of(7));
    net::testing::write_file(net_keys_file(), "{\"default\": \"" + hex_of(7) + "\"}");
    credentials.fail_deletes(c.delete_error);
    auto cleared = keystore_store_net_key(store, "network:default", "default", std::nullopt);
    if (c.want_error) {
      ASSERT_FALSE(cleared.has_value());
      EXPECT_EQ(cleared.error(), *c.want_error);
      EXPECT_EQ(credentials.get(kService, "network:default"), hex_of(7));
      // A failed delete gives the same warning as a failed write, with the delete's own message
      // inside.
      EXPECT_EQ(warnings.back(),
                "OS keychain write failed (" + *c.delete_error + "); using the app-data file");
    } else {
      ASSERT_TRUE(cleared.has_value()) << cleared.error();
      EXPECT_EQ(*cleared, KeyBackend::os_keychain);
      EXPECT_EQ(credentials.get(kService, "network:default"), std::nullopt);
    }
    // The file's copy goes in both cases.
    EXPECT_TRUE(net_keys_on_disk().empty());
    // The fault would otherwise last into whatever runs next on the same fake.
    credentials.fail_deletes(std::nullopt);
  }
}

// The credential entry is looked at first and decides the result even when it is malformed: 63
// characters there are an error although the file holds a valid key. The file counts when there is
// no entry.
TEST_F(KeyStoreTest, LoadingKeyTexts) {
  struct Case {
    const char* name;
    std::optional<std::string> credential;  // the entry's text, if there is one
    std::optional<std::string> file;        // netkeys.json, if there is one
    // Empty together with an empty want_error means that the load succeeds and finds no key.
    std::optional<StoredKey> want;
    std::optional<std::string> want_error;
  };
  // The file holds key 9 and the entry key 3, so the loaded key tells which place it came from.
  const std::string valid_file = "{\"default\": \"" + hex_of(9) + "\"}";
  // Key texts are accepted in upper case and with blanks, tabs or newlines around them, though the
  // store itself writes plain lower case.
  const std::string upper = base::ascii_upper(hex_of(0xAB));
  const Case cases[] = {
      {"nothing anywhere", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {"credential entry", hex_of(3), valid_file, StoredKey{stored_key(3), KeyBackend::os_keychain},
       std::nullopt},
      {"upper case with blanks around", " \t" + upper + "\n", std::nullopt,
       StoredKey{stored_key(0xAB), KeyBackend::os_keychain}, std::nullopt},
      {"63 characters, even with a valid file", hex_of(3).substr(1), valid_file, std::nullopt,
       "network key must be 64 hex characters (got 63)"},
      {"a non-hex character", "g" + hex_of(3).substr(1), std::nullopt, std::nullopt,
       "network key contains a non-hex character"},
      {"only in the file", std::nullopt, valid_file, StoredKey{stored_key(9), KeyBackend::app_data_file},
       std::nullopt},
      {"a bad key in the file", std::nullopt, "{\"default\": \"abc\"}", std::nullopt,
       "network key must be 64 hex characters (got 3)"},
      {"the later of two members counts", std::nullopt,
       "{\"default\": \"abc\", \"default\": \"" + hex_of(5) + "\"}",
       StoredKey{stored_key(5), KeyBackend::app_data_file}, std::nullopt},
      {"another network's member", std::nullopt, "{\"stage\": \"" + hex_of(5) + "\"}", std::nullopt,
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new store and folder for each case keep one case's entry from answering the next one's
    // load.
    FakeCredentialStore fresh;
    TempDir folder;
    KeyStore s(kService, folder.path(), fresh, [](std::string_view, std::string_view) {});
    if (c.credential) fresh.put(kService, "network:default", *c.credential);
    if (c.file) net::testing::write_file(folder / kNetKeysFileName, *c.file);
    auto loaded = keystore_load_net_key(s, "network:default", "default");
    if (c.want_error) {
      ASSERT_FALSE(loaded.has_value());
      EXPECT_EQ(loaded.error(), *c.want_error);
    } else {
      ASSERT_TRUE(loaded.has_value()) << loaded.error();
      EXPECT_EQ(*loaded, c.want);
    }
  }
}

TEST_F(KeyStoreTest, KeyFilesThatCannotBeRead) {
  // Placed inside most of the broken files to show that error texts do not quote what they failed
  // to read.
  const std::string secret = hex_of(0x5E);
  struct Case {
    const char* name;
    std::string text;
    // Columns count from 1 and point at the last character of the offending part. In the first
    // case 13 characters come before the key and 64 belong to it, which gives 77; in the second
    // the key and its two quotes give 66.
    std::string want_after_path;  // the error after "<path>: "
  };
  const Case net_cases[] = {
      {"not JSON, cut in a key text", "{\"default\": \"" + secret, "not valid JSON at line 1 column 77"},
      {"a key text after the object", "{}\n\"" + secret + "\"", "not valid JSON at line 2 column 66"},
      {"not an object", "[\"" + secret + "\"]", "expected a JSON object at line 1 column 68"},
      {"a value that is not a text", "{\n  \"default\": 5\n}", "expected a text at line 2 column 14"},
      {"an object value", "{\"default\": {\"k\": \"" + secret + "\"}}",
       "expected a text at line 1 column 85"},
  };
  for (const Case& c : net_cases) {
    SCOPED_TRACE(c.name);
    credentials.fail_writes(std::nullopt);
    // An entry in the credential store takes precedence over the file, so one left behind could
    // hide the file error that this case is about.
    ASSERT_TRUE(credentials.delete_secret(kService, "network:default").has_value());  // left by the last case
    net::testing::write_file(net_keys_file(), c.text);
    auto read = keystore_read_net_key_file(data_dir());
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error(), net_keys_file().string() + ": " + c.want_after_path);
    // The key is one byte repeated, so its first 8 digits would also turn up in a quote taken from
    // a later part of it.
    EXPECT_EQ(read.error().find(secret.substr(0, 8)), std::string::npos);
    // The operations that read the file fail with the same text.
    auto loaded = keystore_load_net_key(store, "network:default", "default");
    ASSERT_FALSE(loaded.has_value());
    EXPECT_EQ(loaded.error(), read.error());
    // The credential store accepts writes here, but storing also has to find a stale copy in the
    // file, so an unreadable file still fails the call.
    auto stored = keystore_store_net_key(store, "network:default", "default", stored_key(1));
    ASSERT_FALSE(stored.has_value());
    EXPECT_EQ(stored.error(), read.error());
  }
  // With the broken network key file out of the way, the errors below can come from the device
  // file alone.
  std::filesystem::remove(net_keys_file());

  const Case device_cases[] = {
      {"not JSON", "{\"default\": {\"0A:1B:2C:3D:4E:5F\": \"key\"}", "not valid JSON at line 1 column 40"},
      {"not an object", "\"key\"", "expected a JSON object at line 1 column 5"},
      {"a network that is not an object", "{\"default\": [\"0A:1B:2C:3D:4E:5F\"]}",
       "expected an object of MAC texts at line 1 column 33"},
  };
  for (const Case& c : device_cases) {
    SCOPED_TRACE(c.name);
    net::testing::write_file(devices_file(), c.text);
    auto read = keystore_read_device_keys_file(data_dir());
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error(), devices_file().string() + ": " + c.want_after_path);
    auto loaded = keystore_load_device_keys(store, "default");
    ASSERT_FALSE(loaded.has_value());
    EXPECT_EQ(loaded.error(), read.error());
    // Even an empty list is refused. Treating the unreadable file as empty and writing it anew
    // would drop the props of the other networks.
    auto saved = keystore_save_device_keys(store, "default", {});
    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(saved.error(), read.error());
  }

  // An I/O error: a folder where the file should be.
  std::filesystem::remove(devices_file());
  // A folder at the file's path exists but cannot be read as a file, so this must be an error,
  // unlike a missing file, which reads as empty.
  std::filesystem::create_directories(devices_file());
  auto unreadable = keystore_read_device_keys_file(data_dir());
  ASSERT_FALSE(unreadable.has_value());
  EXPECT_EQ(unreadable.error(),
            devices_file().string() + ": " + std::make_error_code(std::errc::is_a_directory).message());
}

// A missing file or folder is the normal first start and no error: maps come back empty and the
// key as nullopt.
TEST_F(KeyStoreTest, MissingFilesReadAsEmpty) {
  EXPECT_TRUE(keystore_read_net_key_file(data_dir()).value().empty());
  EXPECT_TRUE(keystore_read_device_keys_file(data_dir()).value().empty());
  EXPECT_TRUE(keystore_load_device_keys(store, "default").value().empty());
  EXPECT_EQ(keystore_load_net_key(store, "network:default", "default").value(), std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(data_dir()));  // reading creates nothing
}

TEST_F(KeyStoreTest, TheFallbackFileIsPrivate) {
  // Forces the key into the file, since with a working credential store nothing would be written
  // there.
  credentials.fail_writes("refused");
  ASSERT_TRUE(keystore_store_net_key(store, "network:default", "default", stored_key(1)).has_value());
  EXPECT_EQ(net::testing::mode_of(net_keys_file()), 0600u);
  EXPECT_EQ(net::testing::mode_of(data_dir()), 0700u);
  // Its temporary file was 0600 from the moment it was created.
  const auto created = ops.created_modes();
  ASSERT_EQ(created.size(), 1u);
  // The temporary file is made in the folder of its target, so the rename that puts it in place
  // stays within one file system.
  EXPECT_EQ(std::filesystem::path(created[0].first).parent_path(), data_dir());
  EXPECT_EQ(created[0].second, 0600u);

  // A folder that others can read is closed before a key goes into it.
  std::filesystem::permissions(data_dir(), std::filesystem::perms(0755));
  // A key for another network changes the file's content, so this call really writes and has to
  // deal with the folder's mode.
  ASSERT_TRUE(keystore_store_net_key(store, "network:stage", "stage", stored_key(2)).has_value());
  EXPECT_EQ(net::testing::mode_of(data_dir()), 0700u);
  EXPECT_EQ(net::testing::mode_of(net_keys_file()), 0600u);
  // Covers the temporary files of both stores.
  for (const auto& [path, mode] : ops.created_modes()) EXPECT_EQ(mode, 0600u) << path;
}

TEST_F(KeyStoreTest, LoadingDeviceKeys) {
  credentials.put(kService, "device:default:0A:1B:2C:3D:4E:5F", hex_of(0x11));
  // A device key in the fallback file is a top-level member beside the network keys, under the
  // same name it would have in the credential store.
  net::testing::write_file(net_keys_file(),
                           "{\"device:default:0A:1B:2C:3D:4E:60\": \"" + hex_of(0x22) + "\"}");
  // A member that is not a MAC is skipped without a warning. Of the markers, "none" means no key;
  // the others here, the number 7 and the text "other" included, mean that a key should exist. So
  // ...:60 loads its key from the file, while ...:62, which has none stored, is left out with a
  // warning.
  net::testing::write_file(devices_file(), R"({
  "default": {
    "not-a-mac": "key",
    "0a:1b:2c:3d:4e:5f": "key",
    "0A:1B:2C:3D:4E:60": 7,
    "0A:1B:2C:3D:4E:61": "none",
    "0A:1B:2C:3D:4E:62": "other"
  },
  "stage": {"0A:1B:2C:3D:4E:63": "none"}
})");
  auto loaded = keystore_load_device_keys(store, "default");
  ASSERT_TRUE(loaded.has_value()) << loaded.error();
  // Ascending order of the texts as stored: upper-case digits sort before lower-case ones.
  const std::vector<DeviceKeyEntry> want = {
      {mac(0x60), stored_key(0x22), KeyBackend::app_data_file},
      {mac(0x61), std::nullopt, std::nullopt},
      {mac(0x5F), stored_key(0x11), KeyBackend::os_keychain},  // the lower-case text, found under upper case
  };
  EXPECT_EQ(*loaded, want);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0], "device key of 0A:1B:2C:3D:4E:62 (default) is missing from the key store");

  // "stage" has one prop of its own, and nothing from "default" shows up in its list.
  auto stage = keystore_load_device_keys(store, "stage");
  ASSERT_TRUE(stage.has_value());
  EXPECT_EQ(*stage, (std::vector<DeviceKeyEntry>{{mac(0x63), std::nullopt, std::nullopt}}));
}

TEST_F(KeyStoreTest, SavingDeviceKeys) {
  // Two networks with props; the saves below change only "default".
  ASSERT_TRUE(
      keystore_save_device_keys(store, "default",
                                {{mac(1), stored_key(1)}, {mac(2), std::nullopt}, {mac(3), stored_key(3)}})
          .has_value());
  // Uses mac(1) again with a different key, so a save for "default" that touched the wrong network
  // would be noticed at the end.
  ASSERT_TRUE(keystore_save_device_keys(store, "stage", {{mac(1), stored_key(9)}}).has_value());
  EXPECT_EQ(devices_on_disk(),
            (std::map<std::string, std::map<std::string, std::string>>{
                {"default",
                 {{"0A:1B:2C:3D:4E:01", "key"}, {"0A:1B:2C:3D:4E:02", "none"}, {"0A:1B:2C:3D:4E:03", "key"}}},
                {"stage", {{"0A:1B:2C:3D:4E:01", "key"}}}}));

  // The cases run in order on the same store, and each starts from the list the one before it
  // saved.
  struct Case {
    const char* name;
    std::vector<DeviceKeyItem> items;
    // Each prop that changes costs one file write and one credential change. Taking the key from
    // prop 1 and dropping prop 3 gives 2 and 2, while prop 2 stays as it is and costs nothing. The
    // order of the items plays no part.
    std::size_t want_file_writes;
    std::size_t want_credential_changes;
    std::map<std::string, std::string> want_default;  // the network's member afterwards
  };
  // In the last case both remaining props are marked "none", yet removing them still counts 2
  // credential changes: the entry is deleted without relying on the marker.
  const Case cases[] = {
      {"unchanged list writes nothing",
       {{mac(3), stored_key(3)}, {mac(1), stored_key(1)}, {mac(2), std::nullopt}},
       0,
       0,
       {{"0A:1B:2C:3D:4E:01", "key"}, {"0A:1B:2C:3D:4E:02", "none"}, {"0A:1B:2C:3D:4E:03", "key"}}},
      {"one changed key rewrites only that prop",
       {{mac(1), stored_key(1)}, {mac(2), std::nullopt}, {mac(3), stored_key(0x33)}},
       1,
       1,
       {{"0A:1B:2C:3D:4E:01", "key"}, {"0A:1B:2C:3D:4E:02", "none"}, {"0A:1B:2C:3D:4E:03", "key"}}},
      {"a key taken away and a prop dropped",
       {{mac(1), std::nullopt}, {mac(2), std::nullopt}},
       2,
       2,
       {{"0A:1B:2C:3D:4E:01", "none"}, {"0A:1B:2C:3D:4E:02", "none"}}},
      {"an empty list removes every prop and the network", {}, 2, 2, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The counters run on through the whole test, so each case compares against their values just
    // before its save.
    const std::size_t writes = file_writes();
    const std::size_t changes = credential_changes();
    auto saved = keystore_save_device_keys(store, "default", c.items);
    ASSERT_TRUE(saved.has_value()) << saved.error();
    EXPECT_EQ(file_writes() - writes, c.want_file_writes);
    EXPECT_EQ(credential_changes() - changes, c.want_credential_changes);
    const auto devices = devices_on_disk();
    if (c.want_default.empty()) {
      // With no props left the network's member is gone altogether, not kept as an empty object.
      EXPECT_EQ(devices.count("default"), 0u);
    } else {
      EXPECT_EQ(devices.at("default"), c.want_default);
    }
    // What a load gives back is what was saved.
    auto loaded = keystore_load_device_keys(store, "default");
    ASSERT_TRUE(loaded.has_value());
    ASSERT_EQ(loaded->size(), c.items.size());
    // Props are looked up by MAC because a load returns them in the order of their texts, which
    // need not be the order in which they were saved.
    for (const DeviceKeyItem& item : c.items) {
      const auto it =
          std::find_if(loaded->begin(), loaded->end(), [&](const auto& e) { return e.mac == item.mac; });
      ASSERT_NE(it, loaded->end());
      EXPECT_EQ(it->key, item.key);
    }
  }
  // The other network kept its prop and its key.
  EXPECT_EQ(devices_on_disk().at("stage"),
            (std::map<std::string, std::string>{{"0A:1B:2C:3D:4E:01", "key"}}));
  EXPECT_EQ(credentials.get(kService, "device:stage:0A:1B:2C:3D:4E:01"), hex_of(9));
  EXPECT_EQ(credentials.get(kService, "device:default:0A:1B:2C:3D:4E:01"), std::nullopt);
}

TEST_F(KeyStoreTest, SettingOneDevice) {
  ASSERT_TRUE(keystore_set_device_key(store, "default", mac(1), DeviceKeyChange::give_key(stored_key(1)))
                  .has_value());
  EXPECT_EQ(credentials.get(kService, "device:default:0A:1B:2C:3D:4E:01"), hex_of(1));
  // Marking a prop as having no key deletes its credential entry but keeps the prop in the file as
  // "none". That differs from removing it, after which the file no longer knows the prop.
  ASSERT_TRUE(keystore_set_device_key(store, "default", mac(1), DeviceKeyChange::mark_no_key()).has_value());
  EXPECT_EQ(credentials.get(kService, "device:default:0A:1B:2C:3D:4E:01"), std::nullopt);
  EXPECT_EQ(devices_on_disk().at("default").at("0A:1B:2C:3D:4E:01"), "none");
  // Removing the last prop removes the network's member.
  ASSERT_TRUE(
      keystore_set_device_key(store, "default", mac(1), DeviceKeyChange::remove_device()).has_value());
  EXPECT_TRUE(devices_on_disk().empty());
  EXPECT_EQ(net::testing::read_file(devices_file()), "{}");

  // A prop stored under another spelling of its MAC ends under the canonical one only.
  net::testing::write_file(
      devices_file(), "{\"default\": {\"0a-1b-2c-3d-4e-02\": \"key\", \"0A:1B:2C:3D:4E:03\": \"none\"}}");
  // The prop is matched by the value of its MAC, not by its text. If the old spelling stayed
  // beside the new one, the file would hold two markers for one device.
  ASSERT_TRUE(keystore_set_device_key(store, "default", mac(2), DeviceKeyChange::mark_no_key()).has_value());
  EXPECT_EQ(
      devices_on_disk().at("default"),
      (std::map<std::string, std::string>{{"0A:1B:2C:3D:4E:02", "none"}, {"0A:1B:2C:3D:4E:03", "none"}}));
  ASSERT_TRUE(
      keystore_set_device_key(store, "default", mac(2), DeviceKeyChange::remove_device()).has_value());
  EXPECT_EQ(devices_on_disk().at("default"),
            (std::map<std::string, std::string>{{"0A:1B:2C:3D:4E:03", "none"}}));

  // A device key the credential store refuses goes to the fallback file under its entry name.
  credentials.fail_writes("refused");
  ASSERT_TRUE(keystore_set_device_key(store, "default", mac(4), DeviceKeyChange::give_key(stored_key(4)))
                  .has_value());
  // The marker for this prop goes into the devices file as usual; the key itself lands in the
  // network key file.
  EXPECT_EQ(net_keys_on_disk().at("device:default:0A:1B:2C:3D:4E:04"), hex_of(4));
  auto loaded = keystore_load_device_keys(store, "default");
  ASSERT_TRUE(loaded.has_value());
  EXPECT_EQ(*loaded, (std::vector<DeviceKeyEntry>{{mac(3), std::nullopt, std::nullopt},
                                                  {mac(4), stored_key(4), KeyBackend::app_data_file}}));
}

// A prop's marker may go after its key has been deleted, not before. Otherwise a failed delete
// would leave a key in the credential store that no list of props leads to.
TEST_F(KeyStoreTest, AFailedDeleteKeepsTheProp) {
  ASSERT_TRUE(keystore_save_device_keys(store, "default", {{mac(1), stored_key(1)}}).has_value());
  credentials.fail_deletes("gone away");
  auto removed = keystore_save_device_keys(store, "default", {});
  ASSERT_FALSE(removed.has_value());
  EXPECT_EQ(removed.error(), "OS keychain delete failed (gone away); the key is still stored there");
  // The key is still in the credential store and the marker still says so: nothing was lost, and
  // nothing claims the prop is gone.
  EXPECT_EQ(credentials.get(kService, "device:default:0A:1B:2C:3D:4E:01"), hex_of(1));
  EXPECT_EQ(devices_on_disk().at("default").at("0A:1B:2C:3D:4E:01"), "key");
}

// Both places fail here: the credential store refuses the key, and the file's replacement fails at
// the rename. With nowhere left to put the key, the call must return an error, which names the
// target file and does not contain the key.
TEST_F(KeyStoreTest, AFailedFileWriteIsTheResult) {
  credentials.fail_writes("refused");
  ops.fail_renames(true);
  auto stored = keystore_store_net_key(store, "network:default", "default", stored_key(1));
  ASSERT_FALSE(stored.has_value());
  EXPECT_EQ(stored.error(),
            net_keys_file().string() + ": " + std::make_error_code(std::errc::io_error).message());
  EXPECT_EQ(stored.error().find(hex_of(1)), std::string::npos);
  // The file appears under its real name through the rename, so a failed one leaves nothing there.
  EXPECT_FALSE(std::filesystem::exists(net_keys_file()));
}

// Every change reads the devices file, alters one prop and writes the file back. If two threads
// overlapped in that, the later write would drop the other's prop and fewer than 32 would be left.
TEST_F(KeyStoreTest, ConcurrentChangesLoseNoUpdate) {
  constexpr int kThreads = 4;
  constexpr int kPerThread = 8;
  {
    // The inner block ends the life of the threads, which joins them, so the load below runs after
    // all changes are done.
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([this, t] {
        for (int i = 0; i < kPerThread; ++i) {
          // Gives each thread its own range, 0 to 7 for the first and 24 to 31 for the last, so no
          // two changes concern the same prop.
          const auto m = mac(static_cast<std::uint8_t>(t * kPerThread + i));
          EXPECT_TRUE(keystore_set_device_key(store, "default", m, DeviceKeyChange::give_key(stored_key(7)))
                          .has_value());
        }
      });
    }
  }
  auto loaded = keystore_load_device_keys(store, "default");
  ASSERT_TRUE(loaded.has_value());
  EXPECT_EQ(loaded->size(), static_cast<std::size_t>(kThreads * kPerThread));
}

// Key number `n`: its first 8 bytes are n (big-endian), the rest a fixed pattern.
proto::NetKey numbered_key(std::uint64_t n) {
  // The fixed bytes are what key_numbers_in looks for; changing the pattern here means changing
  // its expression too.
  proto::NetKey k = stored_key(0x5A);
  // The highest byte goes first, so the text starts with the number in plain hex: 1000004 gives
  // 00000000000f4244.
  for (int i = 0; i < 8; ++i) k[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(n >> (56 - 8 * i));
  return k;
}

// The numbers of every key text in `text`.
std::set<std::uint64_t> key_numbers_in(const std::string& text) {
  // 16 digits for the number and 24 times "5a" make up the 64 characters of a whole key text, so
  // one that was cut short does not match.
  static const std::regex kKeyText("[0-9a-f]{16}(5a){24}");
  std::set<std::uint64_t> numbers;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), kKeyText); it != std::sregex_iterator();
       ++it) {
    // Reads the first 16 digits back as a base-16 number, the reverse of numbered_key.
    numbers.insert(std::stoull(it->str().substr(0, 16), nullptr, 16));
  }
  return numbers;
}

// A child keeps replacing and clearing network keys in netkeys.json (the credential store refuses
// them) and is killed 200 times. No file in the data folder ever holds a key that a finished
// change replaced or cleared: beside the keys in netkeys.json only the one key of the change that
// was cut short can be on disk, and loading the store removes even that.
TEST_F(KeyStoreTest, KilledWritersLeaveNoReplacedOrClearedKeyOnDisk) {
  // Both faults are set before the writers start, so every key has to go through the file. A clear
  // then returns an error but still removes the file's copy, as the Clearing test shows.
  credentials.fail_writes("refused");
  credentials.fail_deletes("refused");
  for (std::uint64_t round = 1; round <= 200; ++round) {
    ASSERT_TRUE(records::testing::kill_during_writes(
        [&](std::uint64_t i, const auto& mark) {
          // Sixteen networks take turns, and every fifth change is a clear. In round 3, change 7
          // stores key 3000007 for n7, change 9 clears n9, and change 23 replaces n7's key with
          // 3000023. Numbers grow with time, so a larger one was written later.
          const std::string network = "n" + std::to_string(i % 16);
          const std::optional<proto::NetKey> key =
              i % 5 == 4 ? std::nullopt : std::optional(numbered_key(round * 1'000'000 + i));
          (void)keystore_store_net_key(store, network_key_account(network), network, key);
          mark();
        },
        1 + round % 3));

    // Read after the writer is gone. The file is replaced as a whole, so it shows the state after
    // some finished change.
    const std::set<std::uint64_t> current = key_numbers_in(net::testing::read_file(net_keys_file()));
    // The set is ordered, so its last member is the newest key. With no key in the file 0 stands
    // in, and each key number is above that.
    const std::uint64_t newest = current.empty() ? 0 : *current.rbegin();
    std::size_t temporaries = 0;
    for (const auto& entry : std::filesystem::directory_iterator(data_dir())) {
      const std::string name = entry.path().filename().string();
      if (name == kNetKeysFileName) continue;
      // Adds 1 for a name that begins with the key file's name, which is how its temporary files
      // are recognized.
      temporaries += name.starts_with(kNetKeysFileName);
      for (const std::uint64_t n : key_numbers_in(net::testing::read_file(entry.path()))) {
        // A leftover file may repeat current keys or hold the one from the change that was cut
        // short. With 3000023 as the newest, a leftover 3000025 passes, but 3000007 fails because
        // it was already replaced.
        ASSERT_TRUE(current.contains(n) || n > newest) << name << " keeps key " << n << " in round " << round;
      }
    }
    // Leftovers must not pile up: a writer that starts in a later round has to remove what an
    // earlier one left, or the count would grow past 1.
    ASSERT_LE(temporaries, 1u) << "round " << round;
  }
  // Loading a single network's key is enough to clean up; afterwards the folder must hold the key
  // file and nothing else.
  ASSERT_TRUE(keystore_load_net_key(store, "network:n0", "n0").has_value());
  for (const auto& entry : std::filesystem::directory_iterator(data_dir())) {
    EXPECT_EQ(entry.path().filename(), kNetKeysFileName);
  }
}

}  // namespace
}  // namespace controller
