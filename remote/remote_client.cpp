/*
 * Keeps the remote's link status, its list of paired primaries and the slot of the running link,
 * and pushes status changes out as events. stop_remote_link returns a fresh generation; the
 * set_link_* calls and install_link take such a number and change nothing once a later stop has
 * moved it on. Link updates go through update_status, which edits the status and emits a copy in
 * the same order, except set_link_ack, which leaves the event to emit_link_status. Changes to the
 * list of primaries reach the disk through a separate save_remote_primaries call.
 */
#include "remote/remote_client.hpp"

#include <cmath>
#include <utility>

namespace remote {

records::Enumeration describe_enum(records::Tag<LinkState>) {
  // Names pair with LinkState by position, so both lists must keep the same order: connected has
  // the value 2 and kNames[2] is "connected".
  static constexpr std::string_view kNames[] = {"idle", "connecting", "connected", "reconnecting", "error"};
  return {kNames};
}

records::Record describe_record(records::Tag<RemoteTarget>) {
  using R = RemoteTarget;
  static constexpr records::Field kFields[] = {
      records::field<&R::id>("id"),
      records::field<&R::name>("name"),
      records::field<&R::host>("host"),
      records::field<&R::port>("port"),
  };
  return {"RemoteTarget", kFields};
}

records::Record describe_record(records::Tag<RemoteClientStatus>) {
  using R = RemoteClientStatus;
  static constexpr records::Field kFields[] = {
      records::field<&R::status>("status"), records::field<&R::primary>("primary"),
      records::field<&R::state>("state"),   records::field<&R::permissions>("permissions"),
      records::field<&R::error>("error"),   records::field<&R::error_code>("errorCode"),
      records::field<&R::rtt_ms>("rttMs"),  records::field<&R::state_at_ms>("stateAtMs"),
  };
  return {"RemoteClientStatus", kFields};
}

nlohmann::json remote_client_status_to_value(const RemoteClientStatus& status) {
  return records::to_value(status);
}

// The initialisers read deps_, not the moved-from parameter; this works because deps_ is declared
// before clock_, wall_ and store_.
RemoteClient::RemoteClient(const std::filesystem::path& data_dir, std::string instance_id, std::string name,
                           NetworkKeyLookup network_key, EventEmitter emit, RemoteClientDeps deps)
    : instance_id_(std::move(instance_id)),
      network_key_(std::move(network_key)),
      emit_(std::move(emit)),
      deps_(std::move(deps)),
      clock_(deps_.clock != nullptr ? deps_.clock : &runtime::system_timer_clock()),
      wall_(deps_.wall != nullptr ? deps_.wall : &base::system_wall_clock()),
      name_(std::move(name)),
      store_(data_dir, deps_.credentials, deps_.credential_service, deps_.warn, deps_.file_ops) {
  primaries_ = store_.load();
}

// Takes the slot out under its lock, then aborts the task and releases the sender with the lock
// free, and emits no event.
RemoteClient::~RemoteClient() {
  std::optional<LinkSlot> slot;
  {
    std::lock_guard lock(slot_mutex_);
    slot.swap(slot_);
  }
  if (slot) slot->task.abort();
}

std::string RemoteClient::client_name() const {
  std::lock_guard lock(name_mutex_);
  return name_;
}

void RemoteClient::set_remote_client_name(std::string name) {
  std::lock_guard lock(name_mutex_);
  name_ = std::move(name);
}

std::vector<PairedPrimaryView> RemoteClient::list_paired_primaries() const {
  std::lock_guard lock(primaries_mutex_);
  std::vector<PairedPrimaryView> out;
  out.reserve(primaries_.size());
  for (const PairedPrimary& p : primaries_) out.push_back(paired_primary_view(p));
  return out;
}

// Returns a copy, secret included, so the result stays valid when the list changes later; an
// unknown id gives none.
std::optional<PairedPrimary> RemoteClient::find_paired_primary(std::string_view id) const {
  std::lock_guard lock(primaries_mutex_);
  for (const PairedPrimary& p : primaries_) {
    if (p.id == id) return p;
  }
  return std::nullopt;
}

// `change` must not call back into the list, find or save methods, which take the same
// non-recursive lock. Nothing is written to disk until save_remote_primaries is called.
void RemoteClient::change_paired_primaries(const std::function<void(std::vector<PairedPrimary>&)>& change) {
  std::lock_guard lock(primaries_mutex_);
  change(primaries_);
}

void RemoteClient::save_remote_primaries() {
  std::vector<PairedPrimary> copy;
  {
    std::lock_guard lock(primaries_mutex_);
    copy = primaries_;
  }
  store_.save(std::move(copy));
}

void RemoteClient::flush_saves() {
  store_.flush();
}

RemoteClientStatus RemoteClient::remote_client_status() const {
  std::lock_guard lock(status_mutex_);
  return status_;
}

LinkState RemoteClient::link_state() const {
  std::lock_guard lock(status_mutex_);
  return status_.status;
}

void RemoteClient::emit_status(const RemoteClientStatus& status) const {
  if (!emit_) return;
  nlohmann::json value;
  // A status that cannot be converted still produces an event, with a null payload, and the
  // exception does not reach the link code.
  try {
    value = remote_client_status_to_value(status);
  } catch (...) {
    value = nullptr;
  }
  emit_(kRemoteClientEvent, value);
}

bool RemoteClient::update_status(std::uint64_t generation,
                                 const std::function<void(RemoteClientStatus&)>& change) {
  // This lock is held through emit_status, so the emitter must not call update_status or
  // stop_remote_link on the same thread: it would wait for itself.
  std::lock_guard order(emit_mutex_);
  RemoteClientStatus copy;
  {
    std::lock_guard lock(status_mutex_);
    // Compared only once emit_mutex_ is held. If a stop moves the generation on after this check,
    // its reset still waits for emit_mutex_ and so overwrites this change; if it did so before,
    // the change is dropped here. With the generation at 2, an update for 1 returns false.
    if (generation != generation_.load()) return false;
    change(status_);
    copy = status_;
  }
  emit_status(copy);
  return true;
}

bool RemoteClient::set_link_connecting(std::uint64_t g) {
  return update_status(g, [](RemoteClientStatus& s) {
    // Starts from an empty status, so the previous link's primary, state, permissions, error and
    // round trip do not show through.
    s = RemoteClientStatus{};
    s.status = LinkState::connecting;
  });
}

bool RemoteClient::set_link_bad_code(std::uint64_t g) {
  return update_status(g, [](RemoteClientStatus& s) {
    s.status = LinkState::error;
    s.error = "the pairing code has 6 digits";
    s.error_code = std::string(kErrorBadCode);
  });
}

bool RemoteClient::set_link_failed(std::uint64_t g, std::string text, std::optional<std::string> code) {
  // Capturing by reference and moving out are sound because update_status runs the change before
  // it returns, and at most once.
  return update_status(g, [&](RemoteClientStatus& s) {
    s.status = LinkState::error;
    s.error = std::move(text);
    s.error_code = std::move(code);
  });
}

bool RemoteClient::set_link_connected(std::uint64_t g, RemoteTarget target,
                                      gig::RemotePermissions permissions) {
  return update_status(g, [&](RemoteClientStatus& s) {
    s.status = LinkState::connected;
    s.primary = std::move(target);
    s.permissions = permissions;
    s.error.reset();
    s.error_code.reset();
  });
}

bool RemoteClient::set_link_reauthenticated(std::uint64_t g, gig::RemotePermissions permissions) {
  // Primary, state and round trip stay as they were, so the front end keeps the last known state
  // across a reconnection.
  return update_status(g, [&](RemoteClientStatus& s) {
    s.status = LinkState::connected;
    s.permissions = permissions;
    s.error.reset();
    s.error_code.reset();
  });
}

bool RemoteClient::set_link_reconnect_failed(std::uint64_t g, std::string text,
                                             std::optional<std::string> code, bool final) {
  return update_status(g, [&](RemoteClientStatus& s) {
    // `final` decides whether the link is given up (error) or still trying (reconnecting); text
    // and code are replaced either way, and a missing code clears the earlier one.
    s.status = final ? LinkState::error : LinkState::reconnecting;
    s.error = std::move(text);
    s.error_code = std::move(code);
  });
}

bool RemoteClient::set_link_reconnecting(std::uint64_t g, std::string reason) {
  return update_status(g, [&](RemoteClientStatus& s) {
    s.status = LinkState::reconnecting;
    s.error = std::move(reason);
  });
}

bool RemoteClient::set_link_revoked(std::uint64_t g) {
  return update_status(g, [](RemoteClientStatus& s) {
    s.status = LinkState::error;
    s.error = std::string(remote_error_text(kErrorRevoked));
    s.error_code = std::string(kErrorRevoked);
  });
}

// Takes no emit_mutex_ because it sends nothing. A stop that comes after the generation check
// still wipes these values when it resets the status.
bool RemoteClient::set_link_ack(std::uint64_t g, double rtt_ms, gig::RemotePermissions permissions) {
  std::lock_guard lock(status_mutex_);
  if (g != generation_.load()) return false;
  status_.permissions = permissions;
  // NaN and infinity have no JSON number, so they are stored as none; 12.5 is kept as it is.
  status_.rtt_ms = std::isfinite(rtt_ms) ? std::optional<double>(rtt_ms) : std::nullopt;
  return true;
}

// The empty change reuses update_status for its generation check and its ordering with other
// events.
void RemoteClient::emit_link_status(std::uint64_t g) {
  (void)update_status(g, [](RemoteClientStatus&) {});
}

bool RemoteClient::set_link_state(std::uint64_t g, nlohmann::json state,
                                  std::optional<gig::RemotePermissions> permissions, std::uint64_t at_ms) {
  return update_status(g, [&](RemoteClientStatus& s) {
    s.status = LinkState::connected;
    s.state = std::move(state);
    // A push without permissions leaves the earlier ones in force rather than clearing them.
    if (permissions) s.permissions = *permissions;
    s.state_at_ms = at_ms;
  });
}

std::uint64_t RemoteClient::stop_remote_link() {
  std::optional<LinkSlot> slot;
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(slot_mutex_);
    slot.swap(slot_);
    if (slot) slot->task.abort();
    // fetch_add returns the old value, hence the + 1: the first stop moves 1 to 2 and returns 2.
    // Doing this under the slot lock means install_link sees either the old generation, and its
    // link is then aborted by this stop, or the new one, and it refuses.
    generation = generation_.fetch_add(1) + 1;
  }
  slot.reset();  // the slot's sender goes, with no lock held
  // Waits for an update whose event is still going out, so the idle status is set and sent after
  // it. The generation must already have moved on, or an old link could write over the idle
  // status.
  std::lock_guard order(emit_mutex_);
  RemoteClientStatus copy;
  {
    std::lock_guard lock(status_mutex_);
    status_ = RemoteClientStatus{};
    copy = status_;
  }
  emit_status(copy);
  return generation;
}

bool RemoteClient::install_link(std::uint64_t generation, LinkSender sender,
                                const std::function<runtime::TaskHandle()>& start) {
  // Declared outside the locked block so that a replaced link is released after the lock is.
  std::optional<LinkSlot> old;
  {
    std::lock_guard lock(slot_mutex_);
    if (generation != generation_.load()) return false;
    old.swap(slot_);
    // The task is spawned and stored under one lock, so no stop can find a running task missing
    // from the slot. `start` must not call stop_remote_link, install_link or link_sender, which
    // need this lock.
    slot_.emplace(LinkSlot{start(), std::move(sender)});
  }
  return true;
}

std::optional<LinkSender> RemoteClient::link_sender() const {
  std::lock_guard lock(slot_mutex_);
  if (!slot_) return std::nullopt;
  return slot_->sender;
}

std::shared_ptr<RemoteClient> create_remote_client(const std::filesystem::path& data_dir,
                                                   std::string instance_id, std::string name,
                                                   NetworkKeyLookup network_key, EventEmitter emit,
                                                   RemoteClientDeps deps) {
  return std::make_shared<RemoteClient>(data_dir, std::move(instance_id), std::move(name),
                                        std::move(network_key), std::move(emit), std::move(deps));
}

}  // namespace remote
