// The primary's side of remote control apart from its connections: the host name and default
// permissions, the paired remotes (remote-clients.json through RemoteClientsStore), the pairing
// window with its one-time six-digit code, the open sessions, the running server's slot and its
// last start error, the status shown to the front end (event "lf://remote-host") and the state
// body pushed to each remote.
//
// One RemoteHost per program, shared (std::shared_ptr) by the host commands, the server's tasks
// and the exit hook. Clocks and the random source are injected. Locks, each guarding one part;
// remote_host_status alone holds three at once, always name -> paired list -> error; every other
// operation holds one lock at a time. Saving, waking sessions and publishing happen with no lock
// held; close signals are raised under the session lock. A lock's data is used as left by a
// holder that failed (no exception escapes a holder here).
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/clock.hpp"
#include "core/app_error.hpp"
#include "net/interfaces.hpp"
#include "remote/keys.hpp"
#include "remote/messages.hpp"
#include "remote/paired_remotes.hpp"

namespace remote {

inline constexpr std::string_view kRemoteHostEvent = "lf://remote-host";
inline constexpr std::uint64_t kPairingWindowMs = 300'000;
// A wrong code beyond this many in one window closes it.
inline constexpr std::uint32_t kMaxPairingFailures = 4;
// Draws at or above this (4294 x 1,000,000) are drawn again, so every code is equally likely.
inline constexpr std::uint32_t kCodeDrawLimit = 4'294'000'000u;

// How the RemoteHost and its sessions reach the core; implemented over a weak reference to it.
class RemoteHostLink {
 public:
  virtual ~RemoteHostLink() = default;
  // The status bundle, or null when the core is gone.
  virtual nlohmann::json state_snapshot() = 0;
  // Runs the command on the core; `done` is called later, once, with success or the error text.
  virtual void execute_remote_command(const RemoteCommand& command,
                                      std::function<void(std::expected<void, std::string>)> done) = 0;
  // The current network key; none without one or when the core is gone.
  virtual std::optional<Key32> network_key() = 0;
  // Hands an event to the core's sink; dropped when the core is gone.
  virtual void emit_event(std::string_view name, const nlohmann::json& payload) = 0;
};

// Fills `out` from the secure random source.
using RandomSource = std::function<void(std::span<std::uint8_t> out)>;

struct PairingCode {
  std::string code;
  std::uint64_t expires_in_ms = 0;
  std::uint32_t failures = 0;
  friend bool operator==(const PairingCode&, const PairingCode&) = default;
};

struct RemoteClientRow {
  std::string id;
  std::string name;
  gig::RemotePermissions permissions;
  std::uint64_t paired_at = 0;
  std::uint64_t last_seen_at = 0;
  bool connected = false;
  std::optional<std::string> addr;  // the IP address of one open session
  friend bool operator==(const RemoteClientRow&, const RemoteClientRow&) = default;
};

struct RemoteServerStatus {
  bool running = false;
  std::optional<std::uint16_t> port;
  std::string server_id;
  std::string name;
  bool keyed = false;
  std::optional<PairingCode> pairing;
  std::vector<RemoteClientRow> clients;
  std::optional<std::string> error;
  std::vector<std::string> addresses;
  friend bool operator==(const RemoteServerStatus&, const RemoteServerStatus&) = default;
};

records::Record describe_record(records::Tag<PairingCode>);
records::Record describe_record(records::Tag<RemoteClientRow>);
records::Record describe_record(records::Tag<RemoteServerStatus>);

// What a started server leaves in the host; filled by the server's start.
struct RunningServer {
  std::uint16_t port = 0;
  std::function<void()> stop;  // aborts the listener and withdraws its announcement
};

// One authenticated session.
struct OpenSession {
  std::string client_id;
  std::string peer_ip;  // dotted IPv4 or IPv6 text, no port
  std::uint16_t peer_port = 0;
  std::function<void()> close;  // raises the session's close signal; harmless after it ended
  // Ends the session because the server stops (the remote may reconnect); null: `close` serves.
  std::function<void()> going_away;
};

// What a wrong code did.
enum class WrongCode : std::uint8_t { counted, closed_window, no_window };

struct RemoteHostDeps {
  const base::MonotonicClock* mono = &base::system_monotonic_clock();
  const base::WallClock* wall = &base::system_wall_clock();
  RandomSource random;                                           // null: the secure source
  std::function<std::vector<net::InterfaceAddr>()> local_ipv4s;  // null: the system's
  controller::CredentialStore* credentials = nullptr;
  std::string credential_service = "Lumaforge Stagehand";
  RemoteClientsStore::Warn warn;  // null: the log
  records::FileOps* file_ops = nullptr;
};

class RemoteHost {
 public:
  RemoteHost(std::shared_ptr<RemoteHostLink> link, const std::filesystem::path& data_dir,
             std::string server_id, std::string name, gig::RemotePermissions default_permissions,
             RemoteHostDeps deps);
  RemoteHost(const RemoteHost&) = delete;
  RemoteHost& operator=(const RemoteHost&) = delete;

  const std::string& server_id() const { return server_id_; }
  // The name announced and sent in challenges.
  std::string host_name() const;
  // The port of the running server; none while it is stopped.
  std::optional<std::uint16_t> running_port() const;
  RemoteHostLink& link() { return *link_; }

  void apply_remote_host_settings(std::string name, gig::RemotePermissions default_permissions);
  PairingCode open_pairing();
  void close_pairing();
  std::optional<gig::RemotePermissions> lookup_remote_permissions(std::string_view client_id) const;
  std::expected<void, core::AppError> set_remote_client_permissions(std::string_view client_id,
                                                                    gig::RemotePermissions permissions);
  bool forget_remote_client(std::string_view client_id);
  void stop_remote_server();
  RemoteServerStatus remote_host_status() const;
  void publish_remote_host_status();
  std::string build_state_push_body(std::string_view client_id) const;
  void save_remote_clients();
  // Returns once every save so far has reached the disk (tests, exit).
  void flush_saves();

  // ---- Data rules for the server's connections ----
  // The window is present and now is earlier than its expiry; the code when it is.
  std::optional<std::string> open_pairing_code() const;
  WrongCode record_wrong_code();
  // A correct code: renews or appends the record (permissions of a renewed one stay), clears the
  // window, saves.
  void complete_pairing(std::string_view client_id, std::string_view name, const Key32& secret);
  // An authentication with a stored secret: the record's name and lastSeenAt; not saved. The
  // stored secret of the id (none when there is no record or it does not decode).
  std::optional<Key32> stored_secret(std::string_view client_id) const;
  void record_authentication(std::string_view client_id, std::string_view name);
  void register_session(std::uint64_t number, OpenSession session);
  void end_session(std::uint64_t number);
  gig::RemotePermissions default_permissions() const;
  void set_server(std::optional<RunningServer> server, std::optional<std::string> error);
  // The state-change signal: every waker registered is called on each raise.
  std::uint64_t add_state_waker(std::function<void()> wake);
  void remove_state_waker(std::uint64_t id);
  void raise_state_change();

  // The paired list as it is now (tests, views).
  std::vector<PairedRemote> paired_remotes() const;

 private:
  struct Window {
    std::string code;
    base::MonoInstant expiry;
    std::uint32_t failures = 0;
  };
  bool window_open(const Window& w) const;
  std::string draw_code();

  const std::shared_ptr<RemoteHostLink> link_;
  const std::string server_id_;
  RemoteHostDeps deps_;

  mutable std::mutex name_mutex_;  // order 1 (of the status's three)
  std::string name_;
  mutable std::mutex paired_mutex_;  // order 2; the store's leaf lock may be taken inside it
  std::vector<PairedRemote> paired_;
  mutable std::mutex window_mutex_;
  std::optional<Window> window_;
  mutable std::mutex session_mutex_;
  std::map<std::uint64_t, OpenSession> sessions_;
  mutable std::mutex server_mutex_;
  std::optional<RunningServer> server_;
  mutable std::mutex error_mutex_;  // order 3
  std::optional<std::string> error_;
  mutable std::mutex defaults_mutex_;
  gig::RemotePermissions default_permissions_;
  mutable std::mutex wakers_mutex_;
  std::map<std::uint64_t, std::function<void()>> wakers_;
  std::uint64_t next_waker_ = 1;

  RemoteClientsStore store_;  // after the parts: loads into paired_ in the constructor
};

// Reads remote-clients.json; no window, no sessions, no server, no error.
std::shared_ptr<RemoteHost> create_remote_host(std::shared_ptr<RemoteHostLink> link,
                                               const std::filesystem::path& data_dir, std::string server_id,
                                               std::string name, gig::RemotePermissions default_permissions,
                                               RemoteHostDeps deps = {});

}  // namespace remote
