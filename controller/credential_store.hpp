// The OS credential store: secrets kept under an entry named by (service, account). On Linux this
// is the Secret Service over D-Bus (GNOME Keyring, KWallet), reached through libsecret; an
// in-memory fake that can be told to fail stands in for it in tests.
//
// Every operation may fail with an error text; a missing entry is not a failure: it reads as none
// and deletes with success. Thread safety: both implementations may be called from any thread at
// the same time. Operations of the Secret Service block on D-Bus; call them off time-critical
// threads.
#pragma once

#include <cstddef>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace controller {

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;

  // The entry's secret text, or none when there is no such entry.
  virtual std::expected<std::optional<std::string>, std::string> read_secret(std::string_view service,
                                                                             std::string_view account) = 0;
  // Creates or replaces the entry.
  virtual std::expected<void, std::string> write_secret(std::string_view service, std::string_view account,
                                                        std::string_view secret) = 0;
  // Removes the entry; removing a missing entry succeeds.
  virtual std::expected<void, std::string> delete_secret(std::string_view service,
                                                         std::string_view account) = 0;
};

// The Secret Service backend. Entries carry the attributes "service" and "account" under the
// schema "org.lumaforge.stagehand.Credential" and go to the default collection. When no Secret
// Service answers (no session bus, nothing registered on it, a locked keyring that cannot prompt),
// every operation fails with libsecret's error text, and the key store falls back to its file.
std::unique_ptr<CredentialStore> make_secret_service_store();

// An in-memory store for tests. Each kind of operation can be made to fail with a given text;
// the counters say how many writes and deletes were attempted.
class FakeCredentialStore final : public CredentialStore {
 public:
  std::expected<std::optional<std::string>, std::string> read_secret(std::string_view service,
                                                                     std::string_view account) override;
  std::expected<void, std::string> write_secret(std::string_view service, std::string_view account,
                                                std::string_view secret) override;
  std::expected<void, std::string> delete_secret(std::string_view service, std::string_view account) override;

  // Failure switches: none means the operation works.
  void fail_reads(std::optional<std::string> error);
  void fail_writes(std::optional<std::string> error);
  void fail_deletes(std::optional<std::string> error);

  // Direct access to the entries, bypassing the failure switches and the counters.
  void put(std::string_view service, std::string_view account, std::string_view secret);
  std::optional<std::string> get(std::string_view service, std::string_view account) const;
  std::size_t size() const;

  std::size_t writes_attempted() const;
  std::size_t deletes_attempted() const;

 private:
  mutable std::mutex mutex_;  // leaf lock
  std::map<std::pair<std::string, std::string>, std::string> entries_;
  std::optional<std::string> read_error_, write_error_, delete_error_;
  std::size_t writes_ = 0, deletes_ = 0;
};

}  // namespace controller
