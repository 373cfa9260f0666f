/*
 * Secrets are stored behind one interface in two ways: through libsecret's blocking calls, and in
 * a map held in memory. The libsecret store keeps no state of its own; each call copies its
 * arguments into terminated strings, passes them with one shared schema, and turns a reported
 * GError into the error text it returns. The in-memory store guards its entries, counters and
 * failure texts with a single mutex, so a failure set through a switch applies to later calls of
 * that kind until the switch is set to none.
 */
#include "controller/credential_store.hpp"

#include <libsecret/secret.h>

#include <string>

#include "base/app_id.hpp"

namespace controller {

namespace {

// Both statics are built on the first call and live until the program ends. The schema holds only
// a pointer to the characters of the name, so the name must be static too and be declared before
// it.
const SecretSchema* credential_schema() {
  static const std::string name = std::string(base::kAppId) + ".Credential";
  // The attribute with the null name ends the list. With SECRET_SCHEMA_NONE, libsecret also
  // matches the schema name in lookups, so changing the name would hide entries stored under the
  // old one.
  static const SecretSchema schema = {name.c_str(),
                                      SECRET_SCHEMA_NONE,
                                      {
                                          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                          {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                      },
                                      0,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr};
  return &schema;
}

// Takes ownership of `error` and returns its message.
std::string take_error_text(GError* error) {
  // The message is copied before the GError is freed, because it belongs to that object. A null
  // error yields the fixed text, which covers a call that fails without giving a reason.
  std::string text =
      (error != nullptr && error->message != nullptr) ? error->message : "unknown Secret Service error";
  if (error != nullptr) g_error_free(error);
  return text;
}

class SecretServiceStore final : public CredentialStore {
 public:
  std::expected<std::optional<std::string>, std::string> read_secret(std::string_view service,
                                                                     std::string_view account) override {
    // A string_view need not end in a zero byte, while libsecret takes C strings, hence the
    // copies.
    const std::string s(service), a(account);
    GError* error = nullptr;
    // The attribute names and values are variadic arguments, so the compiler checks neither their
    // names nor their types. They must agree with the schema and end with a null pointer.
    gchar* secret = secret_password_lookup_sync(credential_schema(), nullptr, &error, "service", s.c_str(),
                                                "account", a.c_str(), nullptr);
    // The error is tested before the result, since a null result alone also stands for an entry
    // that does not exist.
    if (error != nullptr) {
      if (secret != nullptr) secret_password_free(secret);
      return std::unexpected(take_error_text(error));
    }
    if (secret == nullptr) return std::optional<std::string>{};
    // The text must be copied out before the next call releases the buffer.
    std::string text(secret);
    secret_password_free(secret);  // wipes the copy libsecret made
    return std::optional<std::string>(std::move(text));
  }

  std::expected<void, std::string> write_secret(std::string_view service, std::string_view account,
                                                std::string_view secret) override {
    const std::string s(service), a(account), value(secret);
    // The label is what keyring tools display, for example "svc (bob)" for service "svc" and
    // account "bob". Lookups go by the two attributes and not by this text.
    const std::string label = s + " (" + a + ")";
    GError* error = nullptr;
    const gboolean ok = secret_password_store_sync(credential_schema(), SECRET_COLLECTION_DEFAULT,
                                                   label.c_str(), value.c_str(), nullptr, &error, "service",
                                                   s.c_str(), "account", a.c_str(), nullptr);
    // Either sign of failure counts. When the call returns FALSE and leaves the error null, the
    // caller gets the fallback text.
    if (!ok || error != nullptr) return std::unexpected(take_error_text(error));
    return {};
  }

  std::expected<void, std::string> delete_secret(std::string_view service,
                                                 std::string_view account) override {
    const std::string s(service), a(account);
    GError* error = nullptr;
    // FALSE without an error means there was nothing to delete, which counts as success.
    secret_password_clear_sync(credential_schema(), nullptr, &error, "service", s.c_str(), "account",
                               a.c_str(), nullptr);
    if (error != nullptr) return std::unexpected(take_error_text(error));
    return {};
  }
};

}  // namespace

std::unique_ptr<CredentialStore> make_secret_service_store() {
  return std::make_unique<SecretServiceStore>();
}

std::expected<std::optional<std::string>, std::string> FakeCredentialStore::read_secret(
    std::string_view service, std::string_view account) {
  std::lock_guard lock(mutex_);
  // The switch is tested before the lookup, so a forced failure hides even an entry that exists.
  if (read_error_) return std::unexpected(*read_error_);
  auto it = entries_.find({std::string(service), std::string(account)});
  if (it == entries_.end()) return std::optional<std::string>{};
  return std::optional<std::string>(it->second);
}

std::expected<void, std::string> FakeCredentialStore::write_secret(std::string_view service,
                                                                   std::string_view account,
                                                                   std::string_view secret) {
  std::lock_guard lock(mutex_);
  // Counted before the failure test, so a write that is made to fail still counts as attempted and
  // leaves the entries as they were.
  ++writes_;
  if (write_error_) return std::unexpected(*write_error_);
  entries_[{std::string(service), std::string(account)}] = std::string(secret);
  return {};
}

std::expected<void, std::string> FakeCredentialStore::delete_secret(std::string_view service,
                                                                    std::string_view account) {
  std::lock_guard lock(mutex_);
  ++deletes_;
  if (delete_error_) return std::unexpected(*delete_error_);
  // The number of erased entries is ignored, which makes deleting a missing entry succeed as it
  // does in the libsecret store.
  entries_.erase({std::string(service), std::string(account)});
  return {};
}

void FakeCredentialStore::fail_reads(std::optional<std::string> error) {
  std::lock_guard lock(mutex_);
  read_error_ = std::move(error);
}

void FakeCredentialStore::fail_writes(std::optional<std::string> error) {
  std::lock_guard lock(mutex_);
  write_error_ = std::move(error);
}

void FakeCredentialStore::fail_deletes(std::optional<std::string> error) {
  std::lock_guard lock(mutex_);
  delete_error_ = std::move(error);
}

void FakeCredentialStore::put(std::string_view service, std::string_view account, std::string_view secret) {
  std::lock_guard lock(mutex_);
  entries_[{std::string(service), std::string(account)}] = std::string(secret);
}

std::optional<std::string> FakeCredentialStore::get(std::string_view service,
                                                    std::string_view account) const {
  std::lock_guard lock(mutex_);
  auto it = entries_.find({std::string(service), std::string(account)});
  if (it == entries_.end()) return std::nullopt;
  return it->second;
}

std::size_t FakeCredentialStore::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

std::size_t FakeCredentialStore::writes_attempted() const {
  std::lock_guard lock(mutex_);
  return writes_;
}

std::size_t FakeCredentialStore::deletes_attempted() const {
  std::lock_guard lock(mutex_);
  return deletes_;
}

}  // namespace controller
