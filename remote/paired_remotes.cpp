#include "remote/paired_remotes.hpp"

#include <pthread.h>
#include <spdlog/spdlog.h>

#include <system_error>

#include "base/file.hpp"
#include "gig/damaged_file.hpp"
#include "remote/keys.hpp"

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

std::string remote_client_account(std::string_view id) {
  return "remote-client:" + std::string(id);
}

bool is_clear_secret_text(std::string_view text) {
  return is_lower_hex64(text);
}

RemoteClientsStore::RemoteClientsStore(std::filesystem::path data_dir,
                                       controller::CredentialStore* credentials, std::string service,
                                       Warn warn, records::FileOps* ops)
    : data_dir_(std::move(data_dir)),
      path_(data_dir_ / kRemoteClientsFileName),
      credentials_(credentials),
      service_(std::move(service)),
      warn_(std::move(warn)),
      ops_(ops),
      writer_([this](std::stop_token stop) { run(stop); }) {}

RemoteClientsStore::~RemoteClientsStore() {
  writer_.request_stop();
  changed_.notify_all();
  writer_.join();
}

void RemoteClientsStore::warn(const std::string& text) const {
  if (warn_) {
    warn_(text);
  } else {
    spdlog::warn("{}", text);
  }
}

std::vector<PairedRemote> RemoteClientsStore::load() {
  records::remove_leftover_temporaries(path_);
  std::error_code ec;
  if (!std::filesystem::exists(path_, ec)) return {};
  const auto text = base::read_file(path_);
  std::vector<std::string> warnings;
  std::vector<PairedRemote> list;
  if (!text) {
    gig::keep_damaged_file(path_, std::nullopt, "remote clients", text.error().message(), warnings, ops_);
  } else if (auto read = records::read_text<std::vector<PairedRemote>>(*text); !read) {
    gig::keep_damaged_file(path_, *text, "remote clients", read.error().message(), warnings, ops_);
  } else {
    list = std::move(*read);
  }
  for (const std::string& w : warnings) warn(w);

  std::lock_guard lock(mutex_);  // the writer thread reads stored_ only under a posted list
  for (PairedRemote& r : list) {
    if (!r.secret.starts_with(kSecretReferencePrefix) || credentials_ == nullptr) continue;
    const std::string account = r.secret.substr(kSecretReferencePrefix.size());
    auto secret = credentials_->read_secret(service_, account);
    if (secret && *secret && is_clear_secret_text(**secret)) {
      stored_[r.id] = **secret;
      r.secret = **secret;
    } else {
      // Kept as its reference: no key decodes from it, so the remote must pair again.
      warn("remote clients: the secret of remote " + r.id + " cannot be read back" +
           (secret ? std::string() : " (" + secret.error() + ")"));
    }
  }
  return list;
}

void RemoteClientsStore::save(std::vector<PairedRemote> list) {
  {
    std::lock_guard lock(mutex_);
    pending_ = std::move(list);
    ++posted_;
  }
  changed_.notify_all();
}

void RemoteClientsStore::flush() {
  std::unique_lock lock(mutex_);
  const std::uint64_t target = posted_;
  changed_.wait(lock, [&] { return written_ >= target; });
}

void RemoteClientsStore::run(std::stop_token stop) {
  pthread_setname_np(pthread_self(), "lf-remote-save");
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, stop, [&] { return pending_.has_value(); });
    if (!pending_) return;  // stopped with nothing left to write
    std::vector<PairedRemote> list = std::move(*pending_);
    pending_.reset();
    const std::uint64_t generation = posted_;
    lock.unlock();
    write(list);
    lock.lock();
    written_ = generation;
    changed_.notify_all();
  }
}

void RemoteClientsStore::write(const std::vector<PairedRemote>& list) {
  std::vector<PairedRemote> on_disk = list;
  bool clear_secret_in_file = false;
  std::map<std::string, std::string> keep;
  for (PairedRemote& r : on_disk) {
    if (!is_clear_secret_text(r.secret)) continue;  // an unresolved reference stays as it is
    const std::string account = remote_client_account(r.id);
    bool in_store = false;
    if (credentials_ != nullptr) {
      const auto known = stored_.find(r.id);
      if (known != stored_.end() && known->second == r.secret) {
        in_store = true;
      } else if (auto wrote = credentials_->write_secret(service_, account, r.secret); wrote) {
        in_store = true;
      } else {
        warn("remote clients: the credential store refused a secret (" + wrote.error() +
             "); it is kept in the file");
      }
    }
    if (in_store) {
      keep[r.id] = r.secret;
      r.secret = std::string(kSecretReferencePrefix) + account;
    } else {
      clear_secret_in_file = true;
    }
  }
  // Entries of remotes that were forgotten, or whose secret now sits in the file.
  for (const auto& [id, secret] : stored_) {
    if (keep.contains(id) || credentials_ == nullptr) continue;
    if (auto deleted = credentials_->delete_secret(service_, remote_client_account(id)); !deleted) {
      warn("remote clients: a forgotten secret could not be deleted (" + deleted.error() + ")");
    }
  }
  stored_ = std::move(keep);
  if (clear_secret_in_file) {
    if (auto folder = records::ensure_private_folder(data_dir_); !folder) {
      warn("remote clients: " + folder.error());
      return;
    }
  }
  auto written =
      records::write_json_atomically(path_, records::to_pretty(on_disk),
                                     records::WriteOptions{.mode = records::kSecretFileMode, .ops = ops_});
  if (!written) warn("remote clients: " + written.error());
}

}  // namespace remote
