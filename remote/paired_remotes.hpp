// The primary's paired remotes and their file, remote-clients.json in the application data
// folder: a pretty JSON array of PairedRemote records (a record may also be read from its array
// form).
//
// Secrets at rest: with a Secret Service that answers, each secret goes to the credential store
// (account "remote-client:<id>") and the file's "secret" holds only the reference
// "secret-service:remote-client:<id>". When the store refuses, the secret is written in the clear
// to a file made 0600 in a folder made 0700. A clear secret found on loading moves into the store
// at the next save. A secret that cannot be read back stays as its reference text: it decodes to
// no key, so the remote counts as not paired, and the reference survives later saves.
//
// A file that exists but does not read (any bad record included) is kept as
// remote-clients.json.bad, with a warning, and the list starts empty.
//
// RemoteClientsStore loads once and then owns the one writer: save() hands it the newest list and
// returns at once; a thread of its own ("lf-remote-save") writes the latest list handed to it, so
// that no caller blocks on the disk or D-Bus and no older list overwrites a newer one. The store
// and the credential store must outlive nothing that calls them; destroying the store writes what
// is pending and joins its thread. Any thread may call save() and flush().
#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "controller/credential_store.hpp"
#include "gig/gig_settings.hpp"
#include "records/atomic_file.hpp"
#include "records/record.hpp"

namespace remote {

inline constexpr std::string_view kRemoteClientsFileName = "remote-clients.json";
inline constexpr std::string_view kSecretReferencePrefix = "secret-service:";

struct PairedRemote {
  std::string id;
  std::string name;
  std::string secret;  // 64 lowercase hexadecimal characters, or the reference it could not resolve
  gig::RemotePermissions permissions;
  std::uint64_t paired_at = 0;     // ms since 1970
  std::uint64_t last_seen_at = 0;  // ms since 1970; 0: never
  friend bool operator==(const PairedRemote&, const PairedRemote&) = default;
};
records::Record describe_record(records::Tag<PairedRemote>);

// "remote-client:" + id: the credential-store account of a remote's secret.
std::string remote_client_account(std::string_view id);

// True for exactly 64 lowercase hexadecimal characters.
bool is_clear_secret_text(std::string_view text);

class RemoteClientsStore {
 public:
  using Warn = std::function<void(const std::string&)>;

  // `credentials` may be null (no Secret Service at all); `service` names its entries. `warn`
  // receives every warning (null: the log). `ops` replaces the file writer's system calls.
  RemoteClientsStore(std::filesystem::path data_dir, controller::CredentialStore* credentials,
                     std::string service, Warn warn = {}, records::FileOps* ops = nullptr);
  RemoteClientsStore(const RemoteClientsStore&) = delete;
  RemoteClientsStore& operator=(const RemoteClientsStore&) = delete;
  ~RemoteClientsStore();

  const std::filesystem::path& path() const { return path_; }

  // Reads the file once, resolving the secrets; an empty list for a missing or bad file.
  std::vector<PairedRemote> load();
  // Hands the newest list to the writer.
  void save(std::vector<PairedRemote> list);
  // Returns once every list handed over so far has been written (or has failed).
  void flush();

 private:
  void run(std::stop_token stop);
  void write(const std::vector<PairedRemote>& list);
  void warn(const std::string& text) const;

  const std::filesystem::path data_dir_;
  const std::filesystem::path path_;
  controller::CredentialStore* const credentials_;
  const std::string service_;
  const Warn warn_;
  records::FileOps* const ops_;

  // Writer-thread state: the secrets the credential store holds as this store wrote or read them.
  std::map<std::string, std::string> stored_;

  std::mutex mutex_;  // leaf lock: pending_, posted_, written_
  std::condition_variable_any changed_;
  std::optional<std::vector<PairedRemote>> pending_;
  std::uint64_t posted_ = 0, written_ = 0;
  std::jthread writer_;  // last: started when everything above exists
};

}  // namespace remote
