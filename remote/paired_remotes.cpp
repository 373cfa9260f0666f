/*
 * Ties the primary's record of a paired remote to its JSON keys and instantiates the shared list
 * store for it, with the helpers for its secret's account and form.
 */
#include "remote/paired_remotes.hpp"

#include "remote/keys.hpp"
#include "remote/secret_list_store_impl.hpp"

namespace remote {

records::Record describe_record(records::Tag<PairedRemote>) {
  using R = PairedRemote;
  static constexpr records::Field kFields[] = {
      records::required<&R::id>("id"),
      records::required<&R::name>("name"),
      records::required<&R::secret>("secret"),
      records::required<&R::permissions>("permissions"),
      records::required<&R::paired_at>("pairedAt"),
      records::field<&R::last_seen_at>("lastSeenAt"),
  };
  return {"PairedRemote", kFields};
}

// The RemoteClientsStore constructor repeats this prefix, so the two must change together; id "a1"
// gives "remote-client:a1".
std::string remote_client_account(std::string_view id) {
  return "remote-client:" + std::string(id);
}

// Tells a secret itself from text that refers to one by its form alone, 64 lowercase hexadecimal
// characters.
bool is_clear_secret_text(std::string_view text) {
  return is_lower_hex64(text);
}

template class SecretListStore<PairedRemote>;

RemoteClientsStore::RemoteClientsStore(std::filesystem::path data_dir,
                                       controller::CredentialStore* credentials, std::string service,
                                       Warn warn, records::FileOps* ops)
    : SecretListStore(SecretListNaming{kRemoteClientsFileName, "remote-client:", "remote clients", "remote"},
                      std::move(data_dir), credentials, std::move(service), std::move(warn), ops) {}

}  // namespace remote
