// SimDevice: one simulated prop, the record its tasks, render thread, HTTP handlers and the virtual
// prop share through one std::shared_ptr. It holds the prop's identity and configuration, the state
// a board keeps in RAM and flash, its show slots, its network simulation and its random generator,
// each group under its own lock, and the small behaviour everything else leans on: the local clock,
// mode and show position (sim_transport_at), battery, busy test, housekeeping and the reboot.
//
// Locks, outermost first. `show` may be held while `state` is taken (the render path), never the
// reverse; `rng` and `nonces` are leaves (the reboot takes both inside `state`); `staged`, `netsim`
// and `rx_delay` are taken alone. Every lock is held for short work only, never across a wait or a
// send. The fixed fields and the atomics need no lock.
//
// Time: the device reads instants from its one injected clock and never the wall clock; deferred
// actions sleep on that same clock and are started through its injected spawner, so tests drive
// everything on a manual clock.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "base/clock.hpp"
#include "engine/engine_show.hpp"
#include "net/address.hpp"
#include "proto/http_token.hpp"
#include "proto/msg.hpp"
#include "proto/tracker.hpp"
#include "runtime/clock.hpp"
#include "runtime/watch.hpp"
#include "sim/config.hpp"
#include "sim/live.hpp"
#include "sim/rng.hpp"
#include "sim/showbox.hpp"
#include "sim/sim_clock.hpp"
#include "sim/sync.hpp"

namespace sim {

// ---- Mode ---------------------------------------------------------------------------------------

enum class SimMode : std::uint8_t {
  idle = 0,
  armed = 1,  // the show starts later, or the clock is not yet synced
  playing = 2,
  paused = 3,
  wrong_show = 4,  // the beacon names another show (or none is loaded)
  live = 5,
  rebooting = 6,  // a firmware update restarts the prop
  off = 7,        // powered off
};

proto::DeviceState sim_mode_device_state(SimMode mode);
proto::RenderMode sim_mode_render_mode(SimMode mode, bool synced);
bool sim_mode_is_busy(SimMode mode);

struct SimTransport {
  SimMode mode = SimMode::idle;
  std::int64_t position_us = 0;
  friend bool operator==(const SimTransport&, const SimTransport&) = default;
};

// What sim_transport_at needs of the active show.
struct SimShowSummary {
  bool present = false;
  std::uint32_t show_id = 0;
  std::uint32_t duration_ms = 0;
};

// ---- Records of the state -----------------------------------------------------------------------

// One rendered frame.
struct SimFrame {
  bool synced = false;
  std::int64_t ctrl_time_us = 0;  // meaningful when synced
  bool show_running = false;      // playing or paused
  std::int64_t show_pos_us = 0;
  std::vector<std::uint8_t> rgb;  // pixel_count x 3
  bool crc_valid = false;         // the engine rendered a show frame
  std::uint32_t crc32 = 0;        // of the engine's 16-bit output, little-endian pairs
  std::int64_t local_time_us = 0;
  std::uint64_t frame_no = 0;
  std::uint8_t state = 255;  // HELLO DeviceState; 255 = no frame yet
};

struct SimBattery {
  std::uint16_t millivolts = 0;
  std::uint8_t percentage = 0;
  std::uint8_t charging = 2;  // 2 = simulated drain; 0 or 1 = fixed values as stored
  friend bool operator==(const SimBattery&, const SimBattery&) = default;
};

struct SimReplaySlot {
  bool used = false;
  std::uint32_t sender_id = 0;
  std::uint32_t last_seq = 0;
  std::uint64_t stamp = 0;
  friend bool operator==(const SimReplaySlot&, const SimReplaySlot&) = default;
};

struct SimReplayTable {
  std::array<SimReplaySlot, 4> slots{};
  std::uint64_t stamp_counter = 0;
  friend bool operator==(const SimReplayTable&, const SimReplayTable&) = default;
};

struct SimAckEntry {
  std::uint32_t sender_id = 0;
  std::uint32_t token = 0;
  std::uint16_t status = 0;
  std::string message;
};

struct SimWifiNetwork {
  std::string ssid;
  std::string password;  // empty: an open network
};

inline constexpr std::size_t kSimAckCacheSize = 16;
inline constexpr std::size_t kSimSyncPending = 8;
inline constexpr std::size_t kSimWifiNetworks = 8;
// How many beacon arrivals a prop keeps (at the controller's 10 Hz, the last 25 s).
inline constexpr std::size_t kSimBeaconArrivals = 256;
// The most bytes of a prop's name the simulated prop keeps (cut on a character boundary).
inline constexpr std::size_t kSimNameBytes = 48;
inline constexpr std::uint32_t kSimShowSlotBytes = 8 * 1024 * 1024;
inline constexpr std::int64_t kFreewheelLimitUs = 600'000'000;

// The main state, under `state_mutex`.
// A prop's radio settings as its /api/radio stores them. Nothing of ESP-NOW itself is simulated:
// the settings are kept, and those stored take effect at the next reboot.
struct SimRadioSettings {
  std::string mode = "wifi";  // "wifi" or "espnow"
  std::uint8_t channel = 1;
  std::uint16_t group = 0;
  friend bool operator==(const SimRadioSettings&, const SimRadioSettings&) = default;
};

struct SimState {
  SyncEstimator sync;
  proto::BeaconTracker tracker;
  SimReplayTable replay;
  SimReplayTable replay_saved;
  SimFrame last_frame;
  std::string name;
  std::string profile_id;
  std::vector<SimWifiNetwork> wifi_networks;  // newest first, at most kSimWifiNetworks
  LiveFrameState live;
  std::vector<SimAckEntry> ack_cache;  // oldest first, at most kSimAckCacheSize
  std::string fw_build;
  std::vector<std::uint64_t> sync_pending;  // t1 of outstanding SYNC_REQs, oldest first
  std::optional<proto::Beacon> beacon;      // the last accepted beacon
  base::MonoInstant replay_saved_at{};
  base::MonoInstant boot_at{};
  SimClock clock;  // base_us = clock_offset_us, start = clock_origin
  std::optional<base::MonoInstant> scan_since;
  std::optional<base::MonoInstant> rebooting_until;
  std::optional<net::SocketAddress> controller;
  std::int64_t controller_seen_at = 0;  // local µs
  std::uint32_t controller_id = 0;
  std::optional<net::SocketAddress> subscriber;
  nlohmann::json profile;
  nlohmann::json led_chip;
  nlohmann::json led_config = nlohmann::json::object();
  std::int64_t last_beacon_at = 0;  // local µs
  std::uint64_t foreign_beacons = 0;
  std::uint64_t takeovers = 0;
  std::uint64_t rx_datagrams = 0;
  std::uint64_t rx_errors = 0;
  std::uint64_t rx_unauthenticated = 0;
  std::uint64_t rx_replays = 0;
  SimBattery battery;
  std::optional<std::int64_t> identify_until;  // local µs
  std::uint32_t identify_color = 0;
  std::uint32_t last_beacon_seq = 0;
  // The local µs at which each beacon reached the prop's socket, before the simulated network's loss
  // and delay, oldest first, at most kSimBeaconArrivals; and when the last beacon that changed the
  // transport, its schedule or the owner arrived. Together they count the controller's rounds a
  // change took to reach the prop, whenever the prop is looked at.
  std::vector<std::int64_t> beacon_arrivals_us;
  std::optional<std::int64_t> changed_beacon_rx_us;
  std::uint32_t boot_count = 1;
  std::uint16_t pixel_count = 0;
  std::uint16_t brightness_limit = 65535;  // U0.16
  std::uint16_t default_master = 65535;    // U0.16
  bool reboot_pending = false;
  std::optional<Key32> net_key;
  bool scan_mode = false;
  bool powered = true;
  std::int8_t tx_power_q4 = 80;
  std::uint8_t show_slot = 0;
  std::uint8_t test_mode = 0;     // 0 off, 1 RGB cycle, 2 white 10 %, 3 pixel walk
  SimRadioSettings radio_stored;  // what PUT /api/radio last stored
  SimRadioSettings radio_active;  // in effect since the last boot
};

// A loaded show.
struct SimShowRecord {
  std::string sha256;  // of the blob, lowercase hex
  engine::EngineShow engine;
  std::vector<std::uint16_t> out16;  // the render target, engine pixel count x 3
  std::uint32_t build_id = 0;
  std::uint32_t show_id = 0;
  std::uint32_t size = 0;
  std::uint32_t duration_ms = 0;
  std::uint8_t slot = 0;
};

// A show record for a blob the engine has opened.
SimShowRecord make_sim_show_record(engine::EngineShow show, std::uint8_t slot);

struct SimNetsim {
  double jitter_ms = 0.0;
  double loss = 0.0;
};

struct SimRxDelay {
  std::uint32_t min_us = 0;
  std::uint32_t max_us = 0;
};

// Where a simulated prop's datagrams go out. try_send is one non-blocking attempt (its failure is
// ignored by the caller); send waits until the socket takes the datagram. Implementations are safe
// from any thread.
class SimDatagramSink {
 public:
  virtual ~SimDatagramSink() = default;
  virtual void try_send(std::span<const std::uint8_t> bytes, const net::SocketAddress& dest) = 0;
  virtual boost::asio::awaitable<void> send(std::vector<std::uint8_t> bytes, net::SocketAddress dest) = 0;
};

// What the device is given from outside. The clocks must outlive the device and every task it starts.
struct SimEnv {
  runtime::TimerClock* clock = &runtime::system_timer_clock();
  // Starts a detached task (the deferred actions and delayed sends); empty: such tasks are dropped.
  std::function<void(boost::asio::awaitable<void>)> spawn;
  // Debug log lines; empty: none.
  std::function<void(std::string_view)> debug_log;
  std::shared_ptr<SimDatagramSink> socket;
  // The address and UDP port the prop reports (those actually bound); default: the configured ones.
  std::optional<net::SocketAddress> bound;
};

// ---- The device ---------------------------------------------------------------------------------

class SimDevice : public std::enable_shared_from_this<SimDevice> {
 public:
  SimDevice(SimDeviceConfig config, SimEnv env);
  SimDevice(const SimDevice&) = delete;
  SimDevice& operator=(const SimDevice&) = delete;

  // Fixed after creation.
  const SimDeviceConfig config;
  const SimEnv env;
  const proto::MacAddress mac;
  const std::uint32_t sender_id;  // FNV-1a 32 of the MAC
  const net::IpAddress ip;        // the address actually bound (IPv4 or IPv6)
  const std::uint16_t udp_port;   // the UDP port actually bound

  // Atomics.
  std::atomic<std::uint32_t> http_port{0};  // 0 until the HTTP listener has bound
  std::atomic<std::uint32_t> seq{1};        // next datagram header seq
  std::atomic<std::uint64_t> frames_rendered{0};
  std::atomic<bool> stop{false};  // ends the render loop
  // Sending true ends the prop's tasks and its HTTP service; each subscribes a receiver of its own.
  runtime::WatchSender<bool> shutdown = runtime::watch_channel(false).first;

  // show (outermost) -> state -> rng | nonces.
  mutable std::mutex show_mutex;
  std::optional<SimShowRecord> show;
  mutable std::mutex state_mutex;
  SimState state;
  mutable std::mutex rng_mutex;
  SimRng rng;
  mutable std::mutex nonce_mutex;
  proto::HttpNonceTable nonces;
  // Taken alone.
  mutable std::mutex staged_mutex;
  std::optional<SimShowRecord> staged;
  mutable std::mutex netsim_mutex;
  SimNetsim netsim;
  mutable std::mutex rx_delay_mutex;
  SimRxDelay rx_delay;
  // The show-box role's state (used only when config.showbox); a leaf, taken alone.
  mutable std::mutex showbox_mutex;
  SimShowBox showbox;

  base::MonoInstant now() const { return env.clock->now(); }
};

std::shared_ptr<SimDevice> make_sim_device(SimDeviceConfig config, SimEnv env = {});

// FNV-1a 32 of the six MAC bytes: the prop's datagram sender id.
std::uint32_t sim_sender_id(const proto::MacAddress& mac);

// ---- Names --------------------------------------------------------------------------------------

// Trims Unicode white space, keeps at most 48 bytes (cut back to a character boundary), stores it.
void set_sim_device_name(SimDevice& device, std::string_view name);
std::string sim_device_name(const SimDevice& device);
std::string sim_profile_id(const SimDevice& device);

// ---- Clock, mode, battery -----------------------------------------------------------------------

std::int64_t sim_local_now_us(const SimState& state, base::MonoInstant at);
bool sim_state_synced(const SimState& state);

// The beacon in force at local time t: the stored one, or, when it carries a scheduled transition
// that has come by the synced controller clock, the transition's state, flags, master, anchor and
// loop region (a pause position at the switch when the next state is pause). None without beacon.
std::optional<proto::Beacon> sim_beacon_in_force(const SimState& state, std::int64_t t);

// Mode and show position at local time t; `now` is the present instant (for the reboot window).
SimTransport sim_transport_at(const SimState& state, const SimShowSummary& show, std::int64_t t,
                              base::MonoInstant now);
SimShowSummary sim_show_summary(const std::optional<SimShowRecord>& show);
// Takes `show`, releases it, then takes `state`.
SimTransport sim_state_at(const SimDevice& device, base::MonoInstant at);
bool sim_is_busy(const SimDevice& device);

// The battery as reported at `now` (the simulated drain, or the fixed values).
SimBattery sim_battery_at(const SimState& state, base::MonoInstant now);

// Whole seconds since the current boot; 0 when the clock reads earlier. Takes `state`.
std::uint64_t sim_uptime_secs(const SimDevice& device);

struct SimSyncStatus {
  std::optional<std::int64_t> offset_us;   // the applied offset now (slew included)
  std::optional<std::int64_t> min_rtt_us;  // among the stored samples
  bool fit = false;
  double drift_ppm = 0.0;  // rate x 1e6
  std::optional<std::string> controller_ip;
  std::uint64_t sample_count = 0;
  std::uint16_t sync_error_us = kSyncErrorUnsynced;
  bool locked = false;
};
SimSyncStatus sim_sync_status(const SimDevice& device);

// ---- Random -------------------------------------------------------------------------------------

double random_unit(SimDevice& device);
std::uint64_t random_below(SimDevice& device, std::uint64_t n);
// True when the configured loss says a datagram is lost.
bool sim_should_drop(SimDevice& device);
// The simulated network delay: unit x jitter_ms x 1000, whole µs toward zero; 0 without jitter.
std::int64_t random_jitter_us(SimDevice& device);

// ---- HTTP nonces --------------------------------------------------------------------------------

// A nonce stamped with the prop's uptime (none only when the secure source fails).
std::optional<proto::HttpNonce> sim_issue_http_nonce(SimDevice& device);
// Takes the nonce; whether it was still good at the prop's uptime.
bool sim_take_http_nonce(SimDevice& device, const proto::HttpNonce& nonce);

// ---- Profile, housekeeping, reboot --------------------------------------------------------------

// Checks and applies a profile: profile id, default master, document, pixel count, live buffer and
// LED chip in one step. The new pixel count, or the shape check's text with nothing changed.
std::expected<std::uint16_t, std::string> apply_sim_profile(SimDevice& device, const nlohmann::json& profile);

// Copies `replay` into `replay_saved` (a restart the prop starts itself keeps this much).
void persist_replay_table(SimDevice& device);

// The periodic housekeeping: when idle, activates a staged show and starts a pending reboot; keeps
// the saved replay table fresh (every 30 s idle, 300 s busy).
void sim_maintenance_tick(SimDevice& device);

// The simulated reboot: a new clock base near 0.5..1.5 s, sync and owner forgotten, volatile state,
// live frames, acknowledgements and HTTP nonces cleared, the saved replay table restored, uptime
// restarted and the boot counted, the stored radio settings put in effect. Identity,
// configuration, name, profile, shows, caps, key, stored radio settings, scan mode, subscriber,
// power, counters and the generator are kept.
void reboot_sim_device(SimDevice& device);

// A new owner adopted from its beacon (under `state`): a take-over is counted when another owner
// was followed, clock sync restarts with the new controller, its address, sender id and the local
// adoption time are kept, and the live frames are cleared: the last frame number shown for the
// previous owner must not make the new owner's stream look old.
void sim_adopt_owner(SimState& state, bool had_owner, const net::SocketAddress& source,
                     std::uint32_t sender_id, std::int64_t receive_time_us);

// Starts the deferred reboot (200 ms) or power-off (100 ms) through the device's spawner.
void start_delayed_sim_reboot(SimDevice& device);
void start_delayed_sim_power_off(SimDevice& device);

}  // namespace sim
