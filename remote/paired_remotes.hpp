// The primary's paired remotes and their file, remote-clients.json in the application data
// folder: a pretty JSON array of PairedRemote records (a record may also be read from its array
// form). Secrets at rest, the .bad keeping and the one writer are SecretListStore's
// (remote/secret_list_store.hpp), with the accounts "remote-client:<id>".
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "controller/credential_store.hpp"
#include "gig/gig_settings.hpp"
#include "records/atomic_file.hpp"
#include "records/record.hpp"
#include "remote/secret_list_store.hpp"

namespace remote {

inline constexpr std::string_view kRemoteClientsFileName = "remote-clients.json";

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

extern template class SecretListStore<PairedRemote>;

class RemoteClientsStore final : public SecretListStore<PairedRemote> {
 public:
  RemoteClientsStore(std::filesystem::path data_dir, controller::CredentialStore* credentials,
                     std::string service, Warn warn = {}, records::FileOps* ops = nullptr);
};

}  // namespace remote
