// The primaries this instance has paired with as a remote, and their file remote-primaries.json
// in the application data folder: a pretty JSON array of PairedPrimary records (a record may also
// be read from its array form). Secrets at rest, the .bad keeping and the one writer are
// SecretListStore's (remote/secret_list_store.hpp), with the accounts "remote-primary:<id>".
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "controller/credential_store.hpp"
#include "records/atomic_file.hpp"
#include "records/record.hpp"
#include "remote/secret_list_store.hpp"

namespace remote {

inline constexpr std::string_view kRemotePrimariesFileName = "remote-primaries.json";

struct PairedPrimary {
  std::string id;  // the primary's instance id (its challenge's serverId)
  std::string name;
  std::string host;  // as the user gave it at the last successful connection
  std::uint16_t port = 0;
  std::string secret;           // 64 lowercase hexadecimal characters, or the reference it could not resolve
  std::uint64_t paired_at = 0;  // ms since 1970
  std::uint64_t last_connected_at = 0;  // ms since 1970; 0: never
  friend bool operator==(const PairedPrimary&, const PairedPrimary&) = default;
};
records::Record describe_record(records::Tag<PairedPrimary>);

// A PairedPrimary without its secret, for the front end.
struct PairedPrimaryView {
  std::string id;
  std::string name;
  std::string host;
  std::uint16_t port = 0;
  std::uint64_t paired_at = 0;
  std::uint64_t last_connected_at = 0;
  friend bool operator==(const PairedPrimaryView&, const PairedPrimaryView&) = default;
};
records::Record describe_record(records::Tag<PairedPrimaryView>);

PairedPrimaryView paired_primary_view(const PairedPrimary& primary);

extern template class SecretListStore<PairedPrimary>;

class RemotePrimariesStore final : public SecretListStore<PairedPrimary> {
 public:
  RemotePrimariesStore(std::filesystem::path data_dir, controller::CredentialStore* credentials,
                       std::string service, Warn warn = {}, records::FileOps* ops = nullptr);
};

}  // namespace remote
