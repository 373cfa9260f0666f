// A list of paired peers whose secrets are kept at rest the same way, and its one writer: the
// store behind remote-clients.json (the primary's remotes) and remote-primaries.json (the
// remote's primaries). Each record has a text `id` and a text `secret`.
//
// Secrets at rest: with a Secret Service that answers, each secret goes to the credential store
// (account "<account prefix><id>") and the file's "secret" holds only the reference
// "secret-service:<account>". When the store refuses, the secret is written in the clear to a
// file made 0600 in a folder made 0700. A clear secret found on loading moves into the store at
// the next save. A secret that cannot be read back stays as its reference text: it decodes to no
// key, so the peer counts as not paired, and the reference survives later saves.
//
// A file that exists but does not read (any bad record included) is kept as "<file>.bad", with a
// warning, and the list starts empty.
//
// The store loads once and then owns the one writer: save() hands it the newest list and returns
// at once; a thread of its own ("lf-remote-save") writes the latest list handed to it, so that no
// caller blocks on the disk or D-Bus and no older list overwrites a newer one. The credential
// store must outlive the store; destroying the store writes what is pending and joins its thread.
// Any thread may call save() and flush().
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
#include "records/atomic_file.hpp"

namespace remote {

inline constexpr std::string_view kSecretReferencePrefix = "secret-service:";

// How one list names its file, its credential-store entries and itself in warnings.
struct SecretListNaming {
  std::string_view file_name;       // "remote-clients.json"
  std::string_view account_prefix;  // "remote-client:"
  std::string_view label;           // "remote clients": the start of every warning
  std::string_view noun;            // "remote": "the secret of remote <id> cannot be read back"
};

// True for exactly 64 lowercase hexadecimal characters.
bool is_clear_secret_text(std::string_view text);

template <class R>
class SecretListStore {
 public:
  using Warn = std::function<void(const std::string&)>;

  // `credentials` may be null (no Secret Service at all); `service` names its entries. `warn`
  // receives every warning (null: the log). `ops` replaces the file writer's system calls.
  SecretListStore(SecretListNaming naming, std::filesystem::path data_dir,
                  controller::CredentialStore* credentials, std::string service, Warn warn = {},
                  records::FileOps* ops = nullptr);
  SecretListStore(const SecretListStore&) = delete;
  SecretListStore& operator=(const SecretListStore&) = delete;
  ~SecretListStore();

  const std::filesystem::path& path() const { return path_; }
  // The credential-store account of a peer's secret.
  std::string account(std::string_view id) const;

  // Reads the file once, resolving the secrets; an empty list for a missing or bad file.
  std::vector<R> load();
  // Hands the newest list to the writer.
  void save(std::vector<R> list);
  // Returns once every list handed over so far has been written (or has failed).
  void flush();

 private:
  void run(std::stop_token stop);
  void write(const std::vector<R>& list);
  void warn(const std::string& text) const;

  const SecretListNaming naming_;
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
  std::optional<std::vector<R>> pending_;
  std::uint64_t posted_ = 0, written_ = 0;
  std::jthread writer_;  // last: started when everything above exists
};

}  // namespace remote
