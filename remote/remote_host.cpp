/*
 * Holds what the primary knows about its remotes and answers the front end and the server's
 * connections from it. An operation typically changes one part under that part's mutex, lets go,
 * and then saves the paired list, wakes sessions or publishes a fresh status. Pairing runs from
 * open_pairing through a code check to complete_pairing, which stores the secret and uses up the
 * window; a session then lives between register_session and end_session. The mutexes are not
 * recursive, so saving and publishing must start with none of them held.
 */
#include "remote/remote_host.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <set>

#include "base/hex.hpp"

#include "base/endian.hpp"
#include "crypto/random.hpp"

namespace remote {

records::Record describe_record(records::Tag<PairingCode>) {
  using R = PairingCode;
  static constexpr records::Field kFields[] = {
      records::field<&R::code>("code"),
      records::field<&R::expires_in_ms>("expiresInMs"),
      records::field<&R::failures>("failures"),
  };
  return {"PairingCode", kFields};
}

records::Record describe_record(records::Tag<RemoteClientRow>) {
  using R = RemoteClientRow;
  static constexpr records::Field kFields[] = {
      records::field<&R::id>("id"),
      records::field<&R::name>("name"),
      records::field<&R::permissions>("permissions"),
      records::field<&R::paired_at>("pairedAt"),
      records::field<&R::last_seen_at>("lastSeenAt"),
      records::field<&R::connected>("connected"),
      records::field<&R::addr>("addr"),
  };
  return {"RemoteClientRow", kFields};
}

records::Record describe_record(records::Tag<RemoteServerStatus>) {
  using R = RemoteServerStatus;
  static constexpr records::Field kFields[] = {
      records::field<&R::running>("running"),     records::field<&R::port>("port"),
      records::field<&R::server_id>("serverId"),  records::field<&R::name>("name"),
      records::field<&R::keyed>("keyed"),         records::field<&R::pairing>("pairing"),
      records::field<&R::clients>("clients"),     records::field<&R::error>("error"),
      records::field<&R::addresses>("addresses"),
  };
  return {"RemoteServerStatus", kFields};
}

namespace {

void secure_random(std::span<std::uint8_t> out) {
  if (!crypto::random_bytes(out)) std::abort();  // no safe code can be made without it
}

}  // namespace

// The store is built from deps_, since the deps parameter has been moved from by then; that relies
// on deps_ being declared before store_. The list is loaded without a lock, as no other thread can
// have the object yet.
RemoteHost::RemoteHost(std::shared_ptr<RemoteHostLink> link, const std::filesystem::path& data_dir,
                       std::string server_id, std::string name, gig::RemotePermissions default_permissions,
                       RemoteHostDeps deps)
    : link_(std::move(link)),
      server_id_(std::move(server_id)),
      deps_(std::move(deps)),
      name_(std::move(name)),
      default_permissions_(default_permissions),
      store_(data_dir, deps_.credentials, deps_.credential_service, deps_.warn, deps_.file_ops) {
  if (!deps_.random) deps_.random = &secure_random;
  if (!deps_.local_ipv4s) deps_.local_ipv4s = [] { return net::local_ipv4_addresses(); };
  paired_ = store_.load();
}

std::shared_ptr<RemoteHost> create_remote_host(std::shared_ptr<RemoteHostLink> link,
                                               const std::filesystem::path& data_dir, std::string server_id,
                                               std::string name, gig::RemotePermissions default_permissions,
                                               RemoteHostDeps deps) {
  return std::make_shared<RemoteHost>(std::move(link), data_dir, std::move(server_id), std::move(name),
                                      default_permissions, std::move(deps));
}

std::string RemoteHost::host_name() const {
  std::lock_guard lock(name_mutex_);
  return name_;
}

std::optional<std::uint16_t> RemoteHost::running_port() const {
  std::lock_guard lock(server_mutex_);
  if (!server_) return std::nullopt;
  return server_->port;
}

// Name and permissions change under separate locks, so a reader may briefly see the new name with
// the old defaults. The defaults reach only remotes paired later, because each stored record
// carries its own permissions.
void RemoteHost::apply_remote_host_settings(std::string name, gig::RemotePermissions default_permissions) {
  {
    std::lock_guard lock(name_mutex_);
    name_ = std::move(name);
  }
  std::lock_guard lock(defaults_mutex_);
  default_permissions_ = default_permissions;
}

// Only the first four bytes of the draw count, read as a little-endian number. For 7,000,042 the
// remainder is 42, and the zeros put in front make it 000042.
std::string RemoteHost::draw_code() {
  for (;;) {
    std::array<std::uint8_t, 32> drawn{};
    deps_.random(drawn);
    const auto v = base::load_le<std::uint32_t>(std::span<const std::uint8_t>(drawn), 0);
    // The 32-bit range has 967,296 values from the limit up, too few for a full round of a
    // million; keeping them would favour the codes 000000 to 967295.
    if (v >= kCodeDrawLimit) continue;
    std::string code = std::to_string(v % 1'000'000);
    return std::string(6 - code.size(), '0') + code;
  }
}

// The expiry instant itself counts as closed. Callers hold window_mutex_ while passing window_.
bool RemoteHost::window_open(const Window& w) const {
  return deps_.mono->now() < w.expiry;
}

PairingCode RemoteHost::open_pairing() {
  std::string code = draw_code();
  const base::MonoInstant expiry = base::add_us(deps_.mono->now(), kPairingWindowMs * 1000);
  {
    std::lock_guard lock(window_mutex_);
    // Replaces a window that is still open: its code stops working and the failures start again
    // from 0.
    window_ = Window{code, expiry, 0};
  }
  publish_remote_host_status();
  return PairingCode{std::move(code), kPairingWindowMs, 0};
}

void RemoteHost::close_pairing() {
  {
    std::lock_guard lock(window_mutex_);
    window_.reset();
  }
  publish_remote_host_status();
}

std::optional<gig::RemotePermissions> RemoteHost::lookup_remote_permissions(
    std::string_view client_id) const {
  std::lock_guard lock(paired_mutex_);
  for (const PairedRemote& r : paired_) {
    if (r.id == client_id) return r.permissions;
  }
  return std::nullopt;
}

std::expected<void, core::AppError> RemoteHost::set_remote_client_permissions(
    std::string_view client_id, gig::RemotePermissions permissions) {
  {
    std::lock_guard lock(paired_mutex_);
    auto it = std::find_if(paired_.begin(), paired_.end(),
                           [&](const PairedRemote& r) { return r.id == client_id; });
    if (it == paired_.end())
      return std::unexpected(core::AppError::other("unknown remote " + std::string(client_id)));
    it->permissions = permissions;
  }
  // Comes after the block because save_remote_clients locks paired_mutex_ itself. The wakers run
  // once the change is in the list, so a state body built after that carries the new permissions.
  save_remote_clients();
  raise_state_change();
  publish_remote_host_status();
  return {};
}

bool RemoteHost::forget_remote_client(std::string_view client_id) {
  bool removed = false;
  {
    std::lock_guard lock(paired_mutex_);
    removed = std::erase_if(paired_, [&](const PairedRemote& r) { return r.id == client_id; }) > 0;
  }
  {
    std::lock_guard lock(session_mutex_);
    // Runs even when no record matched. The entries stay in sessions_ until end_session removes
    // them. close runs under session_mutex_, so it may only signal: calling end_session from
    // inside it would lock the same mutex twice.
    for (auto& [number, session] : sessions_) {
      if (session.client_id == client_id && session.close) session.close();
    }
  }
  if (removed) save_remote_clients();
  publish_remote_host_status();
  return removed;
}

void RemoteHost::stop_remote_server() {
  std::optional<RunningServer> server;
  {
    std::lock_guard lock(server_mutex_);
    // Emptying the slot makes a second call find nothing to stop. stop runs under server_mutex_,
    // so it must not call running_port, set_server or the status functions.
    server.swap(server_);
    if (server && server->stop) server->stop();
  }
  {
    std::lock_guard lock(session_mutex_);
    for (auto& [number, session] : sessions_) {
      if (session.going_away) {
        session.going_away();
      } else if (session.close) {
        session.close();
      }
    }
  }
  {
    std::lock_guard lock(window_mutex_);
    window_.reset();
  }
  // Sessions that have not yet reached end_session still show as connected in this status; each
  // publishes again when it ends.
  publish_remote_host_status();
}

// Gathers the parts one lock after another, so the result is not a single instant: a session may
// end between the first block and the last. Sessions are copied out first so that their lock is
// not held together with the paired list's.
RemoteServerStatus RemoteHost::remote_host_status() const {
  RemoteServerStatus status;
  status.server_id = server_id_;
  std::vector<std::pair<std::string, std::string>> sessions;  // client id, ip
  {
    std::lock_guard lock(session_mutex_);
    for (const auto& [number, s] : sessions_) sessions.emplace_back(s.client_id, s.peer_ip);
  }
  {
    std::lock_guard lock(window_mutex_);
    if (window_ && window_open(*window_)) {
      const std::int64_t left_us = base::elapsed_us(deps_.mono->now(), window_->expiry);
      status.pairing =
          PairingCode{window_->code, static_cast<std::uint64_t>(left_us / 1000), window_->failures};
    }
  }
  {
    // running and port are read under one lock, so port is set whenever running is true and can be
    // dereferenced below.
    std::lock_guard lock(server_mutex_);
    status.running = server_.has_value();
    if (server_) status.port = server_->port;
  }
  {
    std::lock_guard name_lock(name_mutex_);
    status.name = name_;
    // network_key and local_ipv4s are called with locks of this block held, so neither may call
    // back into functions that take them.
    status.keyed = link_->network_key().has_value();
    std::lock_guard paired_lock(paired_mutex_);
    for (const PairedRemote& r : paired_) {
      RemoteClientRow row{r.id, r.name, r.permissions, r.paired_at, r.last_seen_at, false, std::nullopt};
      // A remote with several sessions gets the address of the lowest-numbered one, since
      // sessions_ is a map ordered by number.
      for (const auto& [id, ip] : sessions) {
        if (id != r.id) continue;
        row.connected = true;
        row.addr = ip;
        break;
      }
      status.clients.push_back(std::move(row));
    }
    std::lock_guard error_lock(error_mutex_);
    status.error = error_;
    if (status.running) {
      for (const net::InterfaceAddr& a : deps_.local_ipv4s()) {
        if (a.address.octets[0] == 127) continue;
        status.addresses.push_back(a.address.to_string() + ":" + std::to_string(*status.port));
      }
    }
  }
  return status;
}

void RemoteHost::publish_remote_host_status() {
  const nlohmann::json payload = records::to_value(remote_host_status());
  link_->emit_event(kRemoteHostEvent, payload);
}

std::string RemoteHost::build_state_push_body(std::string_view client_id) const {
  // An id without a record, such as one just forgotten, gets a body with the permissions off
  // rather than an error.
  const gig::RemotePermissions permissions =
      lookup_remote_permissions(client_id).value_or(gig::RemotePermissions{false, false, false, false});
  std::string name;
  {
    std::lock_guard lock(name_mutex_);
    name = name_;
  }
  nlohmann::json body = nlohmann::json::object();
  body["permissions"] = records::to_value(permissions);
  body["primary"] = nlohmann::json{{"id", server_id_}, {"name", name}};
  body["state"] = link_->state_snapshot();
  return records::dump_compact(body);
}

void RemoteHost::save_remote_clients() {
  // Copied and handed over under the one lock, so that the copies reach the writer in the order
  // of the changes: an older copy can never be handed over after a newer one. Handing over only
  // takes the store's leaf lock; nothing blocks here.
  std::lock_guard lock(paired_mutex_);
  store_.save(paired_);
}

void RemoteHost::flush_saves() {
  store_.flush();
}

std::optional<std::string> RemoteHost::open_pairing_code() const {
  std::lock_guard lock(window_mutex_);
  if (window_ && window_open(*window_)) return window_->code;
  return std::nullopt;
}

WrongCode RemoteHost::record_wrong_code() {
  WrongCode result = WrongCode::no_window;
  {
    std::lock_guard lock(window_mutex_);
    if (window_) {
      ++window_->failures;
      result = WrongCode::counted;
      // With a limit of 4, wrong codes one to four are counted; the fifth brings failures to 5 and
      // closes the window.
      if (window_->failures > kMaxPairingFailures) {
        window_.reset();
        result = WrongCode::closed_window;
      }
    }
  }
  return result;
}

void RemoteHost::complete_pairing(std::string_view client_id, std::string_view name, const Key32& secret) {
  const std::uint64_t now = base::unix_time_ms(*deps_.wall);
  // Fetched before paired_mutex_ is taken, so that the defaults lock is not nested in it.
  const gig::RemotePermissions defaults = default_permissions();
  {
    std::lock_guard lock(paired_mutex_);
    auto it = std::find_if(paired_.begin(), paired_.end(),
                           [&](const PairedRemote& r) { return r.id == client_id; });
    if (it != paired_.end()) {
      it->secret = base::to_hex(secret);
      it->name = std::string(name);
      it->paired_at = now;
      it->last_seen_at = now;
    } else {
      paired_.push_back(
          PairedRemote{std::string(client_id), std::string(name), base::to_hex(secret), defaults, now, now});
    }
  }
  {
    std::lock_guard lock(window_mutex_);
    window_.reset();
  }
  save_remote_clients();
}

std::optional<Key32> RemoteHost::stored_secret(std::string_view client_id) const {
  std::lock_guard lock(paired_mutex_);
  for (const PairedRemote& r : paired_) {
    if (r.id == client_id) return parse_hex_key32(r.secret);
  }
  return std::nullopt;
}

// An unknown id changes nothing. The new name and time reach the disk with the next save of the
// list, for example the one in end_session.
void RemoteHost::record_authentication(std::string_view client_id, std::string_view name) {
  const std::uint64_t now = base::unix_time_ms(*deps_.wall);
  std::lock_guard lock(paired_mutex_);
  for (PairedRemote& r : paired_) {
    if (r.id != client_id) continue;
    r.name = std::string(name);
    r.last_seen_at = now;
    return;
  }
}

void RemoteHost::register_session(std::uint64_t number, OpenSession session) {
  {
    std::lock_guard lock(session_mutex_);
    sessions_[number] = std::move(session);
  }
  publish_remote_host_status();
}

// A number that is no longer registered returns early, so ending a session twice neither saves nor
// publishes again.
void RemoteHost::end_session(std::uint64_t number) {
  std::string client_id;
  {
    std::lock_guard lock(session_mutex_);
    auto it = sessions_.find(number);
    if (it == sessions_.end()) return;
    client_id = it->second.client_id;
    sessions_.erase(it);
  }
  const std::uint64_t now = base::unix_time_ms(*deps_.wall);
  {
    std::lock_guard lock(paired_mutex_);
    for (PairedRemote& r : paired_) {
      if (r.id == client_id) r.last_seen_at = now;
    }
  }
  save_remote_clients();
  publish_remote_host_status();
}

gig::RemotePermissions RemoteHost::default_permissions() const {
  std::lock_guard lock(defaults_mutex_);
  return default_permissions_;
}

// Slot and error are replaced in the same call, so passing no error clears an earlier one.
void RemoteHost::set_server(std::optional<RunningServer> server, std::optional<std::string> error) {
  {
    std::lock_guard lock(server_mutex_);
    server_ = std::move(server);
  }
  {
    std::lock_guard lock(error_mutex_);
    error_ = std::move(error);
  }
  publish_remote_host_status();
}

// Ids only count up, so a removed one is not given out again and a late remove_state_waker cannot
// hit a newer waker.
std::uint64_t RemoteHost::add_state_waker(std::function<void()> wake) {
  std::lock_guard lock(wakers_mutex_);
  const std::uint64_t id = next_waker_++;
  wakers_[id] = std::move(wake);
  return id;
}

void RemoteHost::remove_state_waker(std::uint64_t id) {
  std::lock_guard lock(wakers_mutex_);
  wakers_.erase(id);
}

void RemoteHost::raise_state_change() {
  std::vector<std::function<void()>> wakers;
  {
    std::lock_guard lock(wakers_mutex_);
    for (const auto& [id, wake] : wakers_) wakers.push_back(wake);
  }
  // Called on copies with the lock released, so a waker may add or remove wakers. One removed
  // after the copying still gets this call, so it must stay callable beyond its removal.
  for (const auto& wake : wakers) wake();
}

std::vector<PairedRemote> RemoteHost::paired_remotes() const {
  std::lock_guard lock(paired_mutex_);
  return paired_;
}

}  // namespace remote
