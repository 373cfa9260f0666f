// The implementation of SecretListStore, included only by the file that instantiates it for one
// record type.
#pragma once

#include <pthread.h>
#include <spdlog/spdlog.h>

#include <system_error>

#include "base/file.hpp"
#include "gig/damaged_file.hpp"
#include "records/record.hpp"
#include "remote/secret_list_store.hpp"

namespace remote {

template <class R>
std::string SecretListStore<R>::account(std::string_view id) const {
  return std::string(naming_.account_prefix) + std::string(id);
}

// Members initialise in declaration order, and two steps rely on it: `path_` is built from the
// member `data_dir_`, since the parameter has already been moved from, and `writer_` comes last
// because its thread enters run() at once and uses the mutex, the condition and `pending_`.
// `naming_` holds string views, so the text behind them must outlive the store.
template <class R>
SecretListStore<R>::SecretListStore(SecretListNaming naming, std::filesystem::path data_dir,
                                    controller::CredentialStore* credentials, std::string service, Warn warn,
                                    records::FileOps* ops)
    : naming_(naming),
      data_dir_(std::move(data_dir)),
      path_(data_dir_ / naming_.file_name),
      credentials_(credentials),
      service_(std::move(service)),
      warn_(std::move(warn)),
      ops_(ops),
      writer_([this](std::stop_token stop) { run(stop); }) {}

// A list still pending when the stop is requested is written before the join returns, because
// run() leaves only once `pending_` is empty.
template <class R>
SecretListStore<R>::~SecretListStore() {
  writer_.request_stop();
  changed_.notify_all();
  writer_.join();
}

template <class R>
void SecretListStore<R>::warn(const std::string& text) const {
  if (warn_) {
    warn_(text);
  } else {
    spdlog::warn("{}", text);
  }
}

// Call this before the first save(): it fills `stored_`, which write() later reads and replaces on
// the writer thread without holding the mutex.
template <class R>
std::vector<R> SecretListStore<R>::load() {
  records::remove_leftover_temporaries(path_);
  std::error_code ec;
  if (!std::filesystem::exists(path_, ec)) return {};
  const auto text = base::read_file(path_);
  std::vector<std::string> warnings;
  std::vector<R> list;
  if (!text) {
    gig::keep_damaged_file(path_, std::nullopt, naming_.label, text.error().message(), warnings, ops_);
  } else if (auto read = records::read_text<std::vector<R>>(*text); !read) {
    gig::keep_damaged_file(path_, *text, naming_.label, read.error().message(), warnings, ops_);
  } else {
    list = std::move(*read);
  }
  for (const std::string& w : warnings) warn(w);

  std::lock_guard lock(mutex_);  // the writer thread reads stored_ only under a posted list
  for (R& r : list) {
    // A clear secret is left out of `stored_`, so the next write() sees it as new and offers it to
    // the credential store.
    if (!r.secret.starts_with(kSecretReferencePrefix) || credentials_ == nullptr) continue;
    const std::string referenced = r.secret.substr(kSecretReferencePrefix.size());
    auto secret = credentials_->read_secret(service_, referenced);
    if (secret && *secret && is_clear_secret_text(**secret)) {
      // Remembering the value lets write() skip the store call while this peer's secret stays the
      // same.
      stored_[r.id] = **secret;
      r.secret = **secret;
    } else {
      // Kept as its reference: no key decodes from it, so the remote must pair again.
      warn(std::string(naming_.label) + ": the secret of " + std::string(naming_.noun) + " " + r.id +
           " cannot be read back" + (secret ? std::string() : " (" + secret.error() + ")"));
    }
  }
  return list;
}

// A list that the writer has not yet taken is replaced, so several quick saves may end in a single
// write of the newest.
template <class R>
void SecretListStore<R>::save(std::vector<R> list) {
  {
    std::lock_guard lock(mutex_);
    pending_ = std::move(list);
    ++posted_;
  }
  changed_.notify_all();
}

template <class R>
void SecretListStore<R>::flush() {
  std::unique_lock lock(mutex_);
  // The target is fixed on entry: with `posted_` at 3 and `written_` at 1, this waits for
  // generation 3, and a fourth save made meanwhile does not prolong it.
  const std::uint64_t target = posted_;
  changed_.wait(lock, [&] { return written_ >= target; });
}

template <class R>
void SecretListStore<R>::run(std::stop_token stop) {
  pthread_setname_np(pthread_self(), "lf-remote-save");
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, stop, [&] { return pending_.has_value(); });
    if (!pending_) return;  // stopped with nothing left to write
    std::vector<R> list = std::move(*pending_);
    pending_.reset();
    // Taken under the same lock as the list, so the number matches it. If saves 4 and 5 both
    // arrive before this point, list 5 is written once and `written_` becomes 5, which also
    // releases a flush() waiting for 4.
    const std::uint64_t generation = posted_;
    // Unlocked during the write, so save() can post a newer list while the disk or credential
    // store is slow.
    lock.unlock();
    write(list);
    lock.lock();
    // Advances even when write() only warned of a failure; otherwise flush() would wait forever.
    written_ = generation;
    changed_.notify_all();
  }
}

template <class R>
void SecretListStore<R>::write(const std::vector<R>& list) {
  std::vector<R> on_disk = list;
  bool clear_secret_in_file = false;
  std::map<std::string, std::string> keep;
  for (R& r : on_disk) {
    // Skipping it also leaves `clear_secret_in_file` unset, as a reference reveals no secret.
    if (!is_clear_secret_text(r.secret)) continue;  // an unresolved reference stays as it is
    const std::string entry = account(r.id);
    bool in_store = false;
    if (credentials_ != nullptr) {
      const auto known = stored_.find(r.id);
      if (known != stored_.end() && known->second == r.secret) {
        in_store = true;
      } else if (auto wrote = credentials_->write_secret(service_, entry, r.secret); wrote) {
        in_store = true;
      } else {
        warn(std::string(naming_.label) + ": the credential store refused a secret (" + wrote.error() +
             "); it is kept in the file");
      }
    }
    if (in_store) {
      keep[r.id] = r.secret;
      r.secret = std::string(kSecretReferencePrefix) + entry;
    } else {
      // Reached when there is no credential store as well as when it refused the secret.
      clear_secret_in_file = true;
    }
  }
  // Entries of remotes that were forgotten, or whose secret now sits in the file.
  for (const auto& [id, secret] : stored_) {
    if (keep.contains(id) || credentials_ == nullptr) continue;
    if (auto deleted = credentials_->delete_secret(service_, account(id)); !deleted) {
      warn(std::string(naming_.label) + ": a forgotten secret could not be deleted (" + deleted.error() +
           ")");
    }
  }
  stored_ = std::move(keep);
  if (clear_secret_in_file) {
    if (auto folder = records::ensure_private_folder(data_dir_); !folder) {
      warn(std::string(naming_.label) + ": " + folder.error());
      // Nothing is written in this case, so a clear secret never lands in a folder that could not
      // be made private.
      return;
    }
  }
  auto written =
      records::write_json_atomically(path_, records::to_pretty(on_disk),
                                     records::WriteOptions{.mode = records::kSecretFileMode, .ops = ops_});
  if (!written) warn(std::string(naming_.label) + ": " + written.error());
}

}  // namespace remote
