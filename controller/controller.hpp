// The device controller: the one object through which the program talks to the props. It owns
// the show session towards them (claim, release, re-attach, take-over), keeps the transport and
// the device table, sends the beacon rounds that keep every prop on the show clock, tags every
// datagram with the key its target holds, and reports to the core through its event channel.
//
// Ownership: one Controller per running controller, held through a std::shared_ptr that the core,
// the controller's tasks, the jam engine and the command and upload code clone. The receive
// thread gets clones of only the shared parts it uses (the sequence counter, the counters, the
// stop flag and the AddressKeyMap), never the handle.
//
// Threads: every operation below may be called from any thread and any task at once; none of
// them waits for anything but a short lock, except that persisting the session writes the
// identity file. Each group of state has its own lock, taken only to copy, compare or update;
// events are sent, the identity written and beacons sent after every lock of the operation is
// released. The nesting order is written beside the locks. Sends go through a DatagramSink: the
// controller's UDP socket in the program, a capturing sink in tests.
//
// Errors: only controller_claim, controller_reattach, send_subscribe and send_cmd_datagrams fail,
// each with a NetError of the Protocol kind; every other operation always completes.
//
// This header holds the controller itself, its transport operations and its device-table views.
// The other operations live with their concepts and are included here: the show session
// (controller/session.hpp), the ownership view (ownership.hpp), beacon rounds (beacon.hpp), keys
// and sends (sends.hpp) and the jam engine's entry points (jam.hpp).
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "base/clock.hpp"
#include "controller/beacon.hpp"
#include "controller/beacon_plan.hpp"
#include "controller/controller_config.hpp"
#include "controller/controller_event.hpp"
#include "controller/device_table.hpp"
#include "controller/identity.hpp"
#include "controller/jam.hpp"
#include "controller/keys.hpp"
#include "controller/ownership.hpp"
#include "controller/pending_acks.hpp"
#include "controller/sends.hpp"
#include "controller/session.hpp"
#include "controller/status_records.hpp"
#include "controller/transport.hpp"
#include "net/net_error.hpp"
#include "proto/msg.hpp"
#include "runtime/broadcast.hpp"
#include "runtime/watch.hpp"

namespace net {
class HttpClient;
}
namespace runtime {
class TimerClock;
}

namespace controller {

// The controller's network counters, shared with the receive thread. The diagnostics show the
// first five in this order.
struct NetCounters {
  std::atomic<std::uint64_t> sync_requests{0};     // SYNC_REQ answers attempted
  std::atomic<std::uint64_t> beacons_sent{0};      // beacon rounds finished (not copies)
  std::atomic<std::uint64_t> packets_in{0};        // datagrams received
  std::atomic<std::uint64_t> decode_errors{0};     // datagrams that did not decode
  std::atomic<std::uint64_t> auth_failures{0};     // tagged HELLO/ACK dropped for a wrong tag
  std::atomic<std::uint64_t> copies_sent{0};       // datagram copies the sink took
  std::atomic<std::uint64_t> oversize_skipped{0};  // copies not sent: too long with their tag
  std::atomic<std::uint64_t> send_errors{0};       // sends the sink refused
  std::atomic<std::uint64_t> hellos_in{0};         // HELLOs handled
  std::atomic<std::uint64_t> acks_in{0};           // ACKs handled
  // Tagged HELLO/ACK dropped as not fresh: seen already, older than the accepted ones of the
  // prop's boot, or claiming another boot the prop has not confirmed.
  std::atomic<std::uint64_t> replay_drops{0};
  std::atomic<std::uint64_t> admission_refusals{0};  // HELLOs of new MACs the device table refused
  std::atomic<std::uint64_t> mdns_adverts{0};        // resolved prop adverts handled
};

// An mDNS advert of a prop, resolved.
struct DeviceAdvert {
  proto::MacAddress mac{};
  net::IpAddress ip;
  std::uint16_t udp_port = proto::kDeviceUdpPort;
  std::uint16_t http_port = controller::kDefaultDeviceHttpPort;
  controller::AdvertTexts texts;
};

// What a controller is built with besides its configuration.
struct ControllerEnv {
  std::shared_ptr<DatagramSink> sink;  // required
  std::uint16_t local_port = 0;        // the port the socket is bound to (SUBSCRIBE announces it)
  const base::MonotonicClock* monotonic = &base::system_monotonic_clock();
  std::function<std::uint32_t()> random_u32;  // empty: the OS's secure random source
  // The IPv4 broadcast addresses of the local interfaces; empty: net::local_broadcast_addresses.
  std::function<std::vector<net::Ipv4Address>()> broadcast_addresses;
  // What command and upload waits sleep on; null: runtime::system_timer_clock(). Tests give the
  // same manual clock as `monotonic`.
  runtime::TimerClock* timer = nullptr;
  // The shared client for prop requests; null: each upload builds one on its own executor.
  std::shared_ptr<net::HttpClient> http_client;
  // The command token counter's start; none: a random value from 1 to 2^32 - 1.
  std::optional<std::uint32_t> first_token;
};

class Controller {
 public:
  // Use make_controller.
  Controller(ControllerConfig config, ControllerEnv env, controller::ControllerIdentityHandle identity);
  Controller(const Controller&) = delete;
  Controller& operator=(const Controller&) = delete;

  const ControllerConfig& config() const { return config_; }
  std::uint32_t controller_id() const { return controller_id_; }
  std::uint16_t local_port() const { return local_port_; }
  const controller::ControllerIdentityHandle& identity() const { return identity_; }
  const base::MonotonicClock& monotonic() const { return *monotonic_; }
  runtime::TimerClock& timer() const { return *timer_; }
  const std::shared_ptr<net::HttpClient>& http_client() const { return http_client_; }
  const controller::ControllerClock& clock() const { return clock_; }
  // Controller time (µs) now, and at an instant.
  std::int64_t now_us() const { return clock_.at(monotonic_->now()); }

  NetCounters& counters() const { return *counters_; }
  // A new receiver of the events sent from now on.
  runtime::BroadcastReceiver<ControllerEvent> subscribe_events() const { return events_.subscribe(); }
  std::size_t event_capacity() const { return events_.capacity(); }
  // A receiver of the stop signal (true once the controller shut down).
  runtime::WatchReceiver<bool> stop_signal() const { return stop_signal_.subscribe(); }
  bool stopped() const { return stop_flag_->load(); }
  // Sets the stop flag (beacon rounds send nothing from now on, the receive thread ends) and
  // sends true on the stop signal.
  void raise_stop();

  // The parts the receive thread shares.
  std::shared_ptr<std::atomic<std::uint32_t>> sequence_counter() const { return seq_; }
  std::shared_ptr<std::atomic<bool>> stop_flag() const { return stop_flag_; }
  std::shared_ptr<NetCounters> shared_counters() const { return counters_; }
  struct LockedAddressKeys {
    std::mutex mutex;  // leaf lock
    AddressKeyMap map;
  };
  std::shared_ptr<LockedAddressKeys> address_keys() const { return address_keys_; }

  // Installs (or, with null, removes) the jam engine's fan-out.
  void set_jam_fanout(std::shared_ptr<JamFanout> fanout);

  // What start_controller attached to a running controller (its socket, receive thread and tasks);
  // null for one made by make_controller alone. Set once before the handle is shared.
  struct Running;
  std::shared_ptr<Running> running;

  // ---- state of the operations (controller/*.cpp); the lock beside each group guards it ----
  //
  // Nesting order; these are the only nestings, always in this order:
  //   device_table_mutex -> key_table_mutex -> address_keys->mutex
  //   transport_mutex -> device_values_mutex
  //   device_values_mutex -> device_table_mutex, key_table_mutex   (the jam fan-out of a round)
  // session_mutex is never held together with another lock; every other lock is a leaf.
  // The next sequence number, when it lies within the reservation the identity file holds on
  // disk; otherwise nothing may be sent, and the identity's error is kept for the status.
  std::expected<std::uint32_t, std::string> take_seq();
  // The error that stopped the last send, or none once sequence numbers are reserved again.
  std::optional<std::string> seq_error() const;
  void emit(ControllerEvent event) { events_.send(std::move(event)); }
  DatagramSink& sink() { return *sink_; }
  std::uint32_t random_u32();

  mutable std::mutex key_table_mutex;  // after device_table_mutex, before address_keys->mutex
  KeyTable key_table;
  mutable std::mutex beacon_plan_mutex;  // leaf
  BeaconPlan beacon_plan;
  mutable std::mutex device_table_mutex;  // before key_table_mutex; after device_values_mutex
  controller::DeviceTable device_table;
  // The beacon rounds' sorted unicast endpoints with the key each is tagged with, kept while the
  // table's endpoints_version() and the key table are what they were resolved from (under
  // device_table_mutex, then key_table_mutex).
  struct BeaconEndpoints {
    std::uint64_t version = 0;
    std::optional<proto::NetKey> network_key;
    DeviceKeyMap device_keys;
    std::shared_ptr<const std::vector<UnicastEndpoint>> endpoints;
    std::vector<SendTarget> targets;  // one per endpoint, in the same order
  };
  std::shared_ptr<const BeaconEndpoints> beacon_endpoints;
  mutable std::mutex transport_mutex;  // before device_values_mutex
  controller::Transport transport;
  mutable std::mutex last_status_mutex;  // leaf
  std::optional<ControllerStatus> last_status;
  mutable std::mutex broadcast_targets_mutex;  // leaf
  std::vector<net::SocketAddress> broadcast_targets;
  mutable std::mutex session_mutex;  // never with another lock
  SessionState session;
  mutable std::mutex device_values_mutex;  // after transport_mutex; before device table, key table
  DeviceValueMap device_values;
  std::uint64_t device_values_generation = 0;  // counts every replacement of device_values
  std::shared_ptr<JamFanout> jam_fanout;
  mutable std::mutex transition_mutex;  // leaf
  std::optional<TransitionPlan> transition;
  mutable std::mutex seq_error_mutex;  // leaf
  std::optional<std::string> seq_error_text;
  // The commands waiting for their ACK (controller/command.hpp, the receive path).
  mutable std::mutex pending_acks_mutex;  // leaf
  PendingAcks pending_acks;
  // The next command token; 0 is never handed out (take_command_token).
  std::atomic<std::uint32_t> next_token{1};
  // Serialises CMD sends, sends included, so the copies of one command leave in sequence order.
  std::mutex cmd_send_mutex;  // taken first; the send path's own locks nest inside it

 private:
  const ControllerConfig config_;
  const std::shared_ptr<DatagramSink> sink_;
  const std::uint16_t local_port_;
  const base::MonotonicClock* const monotonic_;
  runtime::TimerClock* const timer_;
  const std::shared_ptr<net::HttpClient> http_client_;
  const std::function<std::uint32_t()> random_;
  const controller::ControllerIdentityHandle identity_;
  const std::uint32_t controller_id_;
  const controller::ControllerClock clock_;
  const std::shared_ptr<std::atomic<std::uint32_t>> seq_;
  const std::shared_ptr<std::atomic<bool>> stop_flag_;
  const std::shared_ptr<NetCounters> counters_;
  const std::shared_ptr<LockedAddressKeys> address_keys_;
  runtime::BroadcastSender<ControllerEvent> events_;
  runtime::WatchSender<bool> stop_signal_;

 public:
  // Where the broadcast addresses of the local interfaces come from.
  const std::function<std::vector<net::Ipv4Address>()> broadcast_addresses;
};

using ControllerHandle = std::shared_ptr<Controller>;

// A controller with no session, the transport stopped on a new software clock (epoch = the
// identity's first sequence number), empty tables and the broadcast targets computed once. With
// no identity in the configuration a fresh in-memory one is made.
ControllerHandle make_controller(ControllerConfig config, ControllerEnv env);

// ---- Transport operations ------------------------------------------------------------------
// Each: claim first when needed (load, play, resume), change the transport, send TransportChanged,
// persist, send a beacon round.
void controller_load_show(Controller& c, std::uint32_t show_id, std::uint32_t duration_ms);
void controller_play(Controller& c, std::int64_t from_us, std::chrono::nanoseconds delay);
void controller_pause(Controller& c);
void controller_resume(Controller& c, std::chrono::nanoseconds delay);
void controller_seek(Controller& c, std::int64_t position_us);
void controller_stop(Controller& c);
void controller_set_loop(Controller& c, std::optional<controller::LoopRegion> region);
void controller_set_master(Controller& c, std::uint16_t master);
void controller_set_blackout(Controller& c, bool blackout);
// Stops the old clock and installs the new one; the transport stops.
void controller_set_clock(Controller& c, proto::ShowClockHandle clock);
// Installs the new clock and nothing else: no stop, no event, no persist, no beacon.
void controller_swap_clock(Controller& c, proto::ShowClockHandle clock);
// Stores the label and persists.
void controller_set_session_label(Controller& c, std::string label);
controller::TransportSnapshot controller_transport_snapshot(const Controller& c);
std::int64_t controller_show_time_now(const Controller& c);
// Logs the change, then sends ClockStall and TransportChanged.
void audio_clock_watchdog(Controller& c, bool stalled);
// Writes the session record when a session is active and the identity is persistent.
void persist_transport_change(Controller& c);

// ---- Device table views ------------------------------------------------------------------------
// Every prop, sorted by MAC, ages at now.
std::vector<controller::DeviceRecord> controller_devices_snapshot(const Controller& c);
std::optional<controller::DeviceRecord> controller_device_endpoint(const Controller& c,
                                                                   const proto::MacAddress& mac);
bool controller_forget_device(Controller& c, const proto::MacAddress& mac);
// The MACs the open show maps: the device table never drops them to make room and always admits
// them. Replaces the previous set; the core calls it whenever it resolves the show's slots.
void controller_set_mapped_devices(Controller& c, std::span<const proto::MacAddress> macs);
// The operator adds (or updates) a prop by address. A prop with a key keeps its endpoint until the
// key probe sent to the new address is answered from there with its tag.
void controller_add_device_by_ip(Controller& c, const proto::MacAddress& mac, const net::IpAddress& ip,
                                 std::uint16_t udp_port, std::uint16_t http_port);
void controller_mdns_device_found(Controller& c, const DeviceAdvert& advert);

}  // namespace controller
