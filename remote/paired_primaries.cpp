/*
 * Binds the stored primary record and its secret-free view to their JSON keys, and instantiates
 * the shared list store for that record under its own file name and account prefix.
 */
#include "remote/paired_primaries.hpp"

#include "remote/secret_list_store_impl.hpp"

namespace remote {

records::Record describe_record(records::Tag<PairedPrimary>) {
  using R = PairedPrimary;
  static constexpr records::Field kFields[] = {
      records::required<&R::id>("id"),
      records::required<&R::name>("name"),
      records::required<&R::host>("host"),
      records::required<&R::port>("port"),
      records::required<&R::secret>("secret"),
      records::required<&R::paired_at>("pairedAt"),
      records::field<&R::last_connected_at>("lastConnectedAt"),
  };
  return {"PairedPrimary", kFields};
}

records::Record describe_record(records::Tag<PairedPrimaryView>) {
  using R = PairedPrimaryView;
  static constexpr records::Field kFields[] = {
      records::field<&R::id>("id"),
      records::field<&R::name>("name"),
      records::field<&R::host>("host"),
      records::field<&R::port>("port"),
      records::field<&R::paired_at>("pairedAt"),
      records::field<&R::last_connected_at>("lastConnectedAt"),
  };
  return {"PairedPrimaryView", kFields};
}

// The braces fill the view by position, so this order must follow PairedPrimaryView's declaration;
// paired_at and last_connected_at share a type, so swapping them would still compile.
PairedPrimaryView paired_primary_view(const PairedPrimary& p) {
  return {p.id, p.name, p.host, p.port, p.paired_at, p.last_connected_at};
}

// The header declares this instantiation extern, so other units link against the one made here,
// where the template's bodies are included.
template class SecretListStore<PairedPrimary>;

RemotePrimariesStore::RemotePrimariesStore(std::filesystem::path data_dir,
                                           controller::CredentialStore* credentials, std::string service,
                                           Warn warn, records::FileOps* ops)
    : SecretListStore(
          SecretListNaming{kRemotePrimariesFileName, "remote-primary:", "remote primaries", "primary"},
          std::move(data_dir), credentials, std::move(service), std::move(warn), ops) {}

}  // namespace remote
