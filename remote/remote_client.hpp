// The remote's side of remote control as shared state: the one RemoteClient of the program, the
// link status the front end shows (pushed as "lf://remote"), the primaries paired with
// (remote-primaries.json through RemotePrimariesStore), and the slot of the running link task
// with the sending end of its request queue. The connection, the handshake and the link task are
// remote/remote_link.hpp; the front end's commands remote/remote_client_commands.hpp.
//
// One RemoteClient per program, shared (std::shared_ptr) by the commands, the connect flow, the
// link task and the exit hook. Locks, each guarding one part and never nested: the client name,
// the paired primaries (the store's leaf lock may be taken inside it), the status, the link slot.
// Events are emitted and files saved with no lock held.
//
// Link generations: every stop_remote_link starts a new generation, and a link carries the
// generation it was started in. A status change made for an older generation is dropped, so a
// link task that a stop has aborted, caught in the middle of an update, never overwrites the idle
// status the stop has put in place; the generation moves on under the link-slot lock, before the
// status is reset.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/clock.hpp"
#include "controller/credential_store.hpp"
#include "gig/gig_settings.hpp"
#include "records/record.hpp"
#include "remote/keys.hpp"
#include "remote/messages.hpp"
#include "remote/paired_primaries.hpp"
#include "runtime/bounded_queue.hpp"
#include "runtime/clock.hpp"
#include "runtime/oneshot.hpp"
#include "runtime/runtime.hpp"

namespace remote {

inline constexpr std::string_view kRemoteClientEvent = "lf://remote";
inline constexpr std::size_t kLinkQueueCapacity = 16;

enum class LinkState : std::uint8_t { idle, connecting, connected, reconnecting, error };
records::Enumeration describe_enum(records::Tag<LinkState>);

// The primary a link is bound to.
struct RemoteTarget {
  std::string id;
  std::string name;
  std::string host;  // as the user gave it
  std::uint16_t port = 0;
  friend bool operator==(const RemoteTarget&, const RemoteTarget&) = default;
};
records::Record describe_record(records::Tag<RemoteTarget>);

struct RemoteClientStatus {
  LinkState status = LinkState::idle;
  std::optional<RemoteTarget> primary;
  nlohmann::json state;  // the last accepted push's "state"; null: none
  std::optional<gig::RemotePermissions> permissions;
  std::optional<std::string> error;
  std::optional<std::string> error_code;
  std::optional<double> rtt_ms;  // always finite when present
  std::optional<std::uint64_t> state_at_ms;
  friend bool operator==(const RemoteClientStatus&, const RemoteClientStatus&) = default;
};
records::Record describe_record(records::Tag<RemoteClientStatus>);

// The status as a JSON value (keys sorted), for the event.
nlohmann::json remote_client_status_to_value(const RemoteClientStatus& status);

// What the link answers one request with: success, or the text the command fails with.
using LinkReply = std::expected<void, std::string>;
struct LinkRequest {
  RemoteCommand command;
  runtime::OneShotSender<LinkReply> reply;
};
using LinkSender = runtime::BoundedSender<LinkRequest>;
using LinkReceiver = runtime::BoundedReceiver<LinkRequest>;

// The current 32-byte network key, or none, at the moment of the call.
using NetworkKeyLookup = std::function<std::optional<Key32>()>;
using EventEmitter = std::function<void(std::string_view name, const nlohmann::json& payload)>;

struct RemoteClientDeps {
  runtime::Runtime* runtime = nullptr;    // where link tasks run; must outlive the client's links
  runtime::TimerClock* clock = nullptr;   // every wait of the link; null: the system's
  const base::WallClock* wall = nullptr;  // pairedAt, lastConnectedAt, stateAtMs; null: the system's
  controller::CredentialStore* credentials = nullptr;
  std::string credential_service = "Lumaforge Stagehand";
  RemotePrimariesStore::Warn warn;  // null: the log
  records::FileOps* file_ops = nullptr;
};

class RemoteClient {
 public:
  RemoteClient(const std::filesystem::path& data_dir, std::string instance_id, std::string name,
               NetworkKeyLookup network_key, EventEmitter emit, RemoteClientDeps deps);
  RemoteClient(const RemoteClient&) = delete;
  RemoteClient& operator=(const RemoteClient&) = delete;
  ~RemoteClient();

  const std::string& instance_id() const { return instance_id_; }
  runtime::TimerClock& clock() const { return *clock_; }
  const base::WallClock& wall() const { return *wall_; }
  runtime::Runtime* runtime() const { return deps_.runtime; }
  std::optional<Key32> network_key() const { return network_key_ ? network_key_() : std::nullopt; }

  std::string client_name() const;
  void set_remote_client_name(std::string name);

  // ---- paired primaries ----
  std::vector<PairedPrimaryView> list_paired_primaries() const;
  std::optional<PairedPrimary> find_paired_primary(std::string_view id) const;
  // Runs `change` on the list under its lock.
  void change_paired_primaries(const std::function<void(std::vector<PairedPrimary>&)>& change);
  // Hands a copy of the list to the writer; failures are logged there.
  void save_remote_primaries();
  // Returns once every save so far has reached the disk (tests, exit).
  void flush_saves();

  // ---- status ----
  RemoteClientStatus remote_client_status() const;
  // The phase alone, without copying the primary's state.
  LinkState link_state() const;
  // The generation of the current link (see above).
  std::uint64_t link_generation() const { return generation_.load(); }
  // Changes the status when `generation` is still the current one, then emits it; false (nothing
  // changed or sent) for an older generation.
  bool update_status(std::uint64_t generation, const std::function<void(RemoteClientStatus&)>& change);

  bool set_link_connecting(std::uint64_t generation);
  bool set_link_bad_code(std::uint64_t generation);
  bool set_link_failed(std::uint64_t generation, std::string text, std::optional<std::string> code);
  bool set_link_connected(std::uint64_t generation, RemoteTarget target, gig::RemotePermissions permissions);
  bool set_link_reauthenticated(std::uint64_t generation, gig::RemotePermissions permissions);
  bool set_link_reconnect_failed(std::uint64_t generation, std::string text, std::optional<std::string> code,
                                 bool final);
  bool set_link_reconnecting(std::uint64_t generation, std::string reason);
  bool set_link_revoked(std::uint64_t generation);
  // The round trip and permissions of an answered command, without the event: the link answers
  // the waiting command between the two, and then sends the event with emit_link_status.
  bool set_link_ack(std::uint64_t generation, double rtt_ms, gig::RemotePermissions permissions);
  // Emits the current status when `generation` is still the current one; each event carries the
  // status as it is when it goes out, so events still follow the order of the changes.
  void emit_link_status(std::uint64_t generation);
  bool set_link_state(std::uint64_t generation, nlohmann::json state,
                      std::optional<gig::RemotePermissions> permissions, std::uint64_t at_ms);

  // ---- link slot ----
  // Aborts the current link (if any), drops its sender, starts a new generation, resets the status
  // to idle and emits it. Returns the new generation.
  std::uint64_t stop_remote_link();
  // Stores a link started in `generation`, releasing whatever was in the slot; false (the caller
  // drops its link) when a stop has begun a newer generation meanwhile. `start` spawns the task
  // and runs under the slot lock, so a stop waits for it.
  bool install_link(std::uint64_t generation, LinkSender sender,
                    const std::function<runtime::TaskHandle()>& start);
  // A second sending end of the current link's queue; none with an empty slot.
  std::optional<LinkSender> link_sender() const;

 private:
  void emit_status(const RemoteClientStatus& status) const;

  const std::string instance_id_;
  const NetworkKeyLookup network_key_;
  const EventEmitter emit_;
  RemoteClientDeps deps_;
  runtime::TimerClock* const clock_;
  const base::WallClock* const wall_;

  mutable std::mutex name_mutex_;
  std::string name_;
  mutable std::mutex primaries_mutex_;
  std::vector<PairedPrimary> primaries_;
  // Held from a status change through its event, so that events go out in the order of the
  // changes: a link's late update can never be seen after the idle status of a stop.
  mutable std::mutex emit_mutex_;
  mutable std::mutex status_mutex_;
  RemoteClientStatus status_;
  struct LinkSlot {
    runtime::TaskHandle task;
    LinkSender sender;
  };
  mutable std::mutex slot_mutex_;
  std::optional<LinkSlot> slot_;
  std::atomic<std::uint64_t> generation_{1};  // moved on only under slot_mutex_

  RemotePrimariesStore store_;  // after the parts: loads into primaries_ in the constructor
};

// Reads remote-primaries.json; status idle; link slot empty.
std::shared_ptr<RemoteClient> create_remote_client(const std::filesystem::path& data_dir,
                                                   std::string instance_id, std::string name,
                                                   NetworkKeyLookup network_key, EventEmitter emit,
                                                   RemoteClientDeps deps = {});

}  // namespace remote
