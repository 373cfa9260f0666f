// The legacy-firmware bridge: the program stands in for the gateway of props on the old firmware
// line. It keeps their discovery going (a tick once a second on UDP, the current Unix time in
// milliseconds as decimal text), records the props that announce their MAC, and serves them
// firmware over plain HTTP: GET /?type=ota&fw_type=<type> streams the image for that firmware type.
//
// What it reports: LegacySeen {MAC text, IP} on the controller's event channel for a new prop or a
// changed address at once, and for the same prop at the same address at most once per
// kLegacySeenEventInterval; LegacyServed {type, size, client} when a download completed. The
// serve-progress channel carries a copy of the client's LegacyServeRecord at the start, every
// 256 KiB, at completion and at interruption. HEAD requests are answered and not counted.
//
// Bounded state: at most kLegacyDeviceCap props and kLegacyServeRecordCap serve records; a prop
// unheard for kLegacyEntryLifetime is dropped, and so is a finished serve record untouched for as
// long (on the injected monotonic clock).
//
// Threads: the listener is the one dedicated thread, "lf-legacy-udp" (receive time-out 250 ms, woken
// at once by stop()); the tick and the HTTP server are tasks on the shared runtime. One lock guards
// the device table, one the image table with the serve records, one the extra tick targets; each
// is held only to look up, copy or update, never while sending, logging or writing. Every public
// member may be called from any thread; stop() and the destructor block until the thread and the
// tasks have ended: call them from a thread that is not one of the runtime's workers.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "controller/controller_event.hpp"
#include "fleet/firmware_manifest.hpp"
#include "net/address.hpp"
#include "net/net_error.hpp"
#include "records/record.hpp"
#include "runtime/broadcast.hpp"
#include "runtime/clock.hpp"

namespace runtime {
class Runtime;
}

namespace fleet {

inline constexpr std::uint16_t kLegacyDiscoveryPort = 44444;
inline constexpr std::uint16_t kLegacyHttpPort = 8080;
inline constexpr std::uint16_t kLegacyPropHttpPort = 80;
inline constexpr std::size_t kLegacyDatagramBuffer = 512;
inline constexpr std::chrono::milliseconds kLegacyReceiveTimeout{250};
inline constexpr std::chrono::seconds kLegacyTickPeriod{1};
inline constexpr std::size_t kLegacySliceBytes = 16384;
inline constexpr std::uint64_t kLegacyProgressStep = 262144;
inline constexpr std::size_t kLegacyDeviceCap = 1024;
inline constexpr std::size_t kLegacyServeRecordCap = 256;
inline constexpr std::chrono::minutes kLegacyEntryLifetime{10};
inline constexpr std::chrono::seconds kLegacySeenEventInterval{1};
inline constexpr std::size_t kLegacyServeChannelCapacity = 256;
inline constexpr std::string_view kLegacyBridgeOffText = "legacy bridge is off (Settings)";

struct LegacyConfig {
  // Empty: the broadcast address of the bound interface, or of every local interface when bound
  // to all of them.
  std::vector<net::Ipv4Address> targets;
  net::Ipv4Address bind = net::Ipv4Address::any();
  std::uint16_t discovery_port = kLegacyDiscoveryPort;  // 0: a free port
  std::uint16_t tick_port = kLegacyDiscoveryPort;       // where the tick goes
  std::uint16_t http_port = kLegacyHttpPort;            // 0: a free port
  std::uint16_t prop_http_port = kLegacyPropHttpPort;
  bool tick = true;
};

enum class LegacyServeState : std::uint8_t { in_progress = 0, complete = 1, interrupted = 2 };

struct LegacyServeRecord {
  std::string fw_type;
  std::uint64_t size = 0;
  std::uint64_t sent = 0;
  std::uint32_t count = 0;  // downloads this address started
  net::IpAddress address;
  LegacyServeState state = LegacyServeState::in_progress;
  friend bool operator==(const LegacyServeRecord&, const LegacyServeRecord&) = default;
};

struct LegacyDeviceRow {
  std::string mac;
  std::string ip;
  friend bool operator==(const LegacyDeviceRow&, const LegacyDeviceRow&) = default;
};
records::Record describe_record(records::Tag<LegacyDeviceRow>);

// Firmware type -> image bytes (one shared buffer per manifest image).
using LegacyImageTable = std::map<std::string, SharedImage, std::less<>>;

// Reads every manifest image that lists legacy firmware types (SHA-256 checked) and enters it
// under each of them, a later image replacing an earlier one. One "legacy image <board>: <error>"
// per image that could not be read (it is left out).
std::vector<std::string> build_legacy_image_table(const BundledFirmware& firmware, LegacyImageTable& table);

// What the bridge is started with besides its configuration.
struct LegacyEnv {
  runtime::Runtime* runtime = nullptr;  // required; must outlive the bridge
  // What the tick sleeps on and what the ageing reads.
  runtime::TimerClock* clock = &runtime::system_timer_clock();
  std::function<std::uint64_t()> wall_ms;                 // empty: the system clock (0 before 1970)
  std::function<void(controller::ControllerEvent)> emit;  // the controller's event channel; empty: none
  std::function<void(std::string_view level, std::string_view line)> log;  // "info", "warn"; empty: none
  std::function<std::vector<net::Ipv4Address>()> broadcast_addresses;      // empty: the local ones
};

class LegacyBridge {
 public:
  // Opens the discovery socket (address reuse), starts the listener thread, the tick (when on) and
  // the firmware server. An Io error with the system's code when a socket cannot be opened or
  // bound; nothing runs then.
  static std::expected<std::unique_ptr<LegacyBridge>, net::NetError> start(LegacyConfig config,
                                                                           LegacyEnv env);
  ~LegacyBridge();
  LegacyBridge(const LegacyBridge&) = delete;
  LegacyBridge& operator=(const LegacyBridge&) = delete;

  // Idempotent.
  void stop();

  net::SocketAddress discovery_address() const;
  net::SocketAddress http_address() const;

  // Rows sorted by MAC text (byte order); entries too old are dropped first.
  std::vector<LegacyDeviceRow> list_legacy_devices() const;

  // Replaces the image table (a request before this gets 404).
  void set_images(LegacyImageTable table);
  // The current record of a client address.
  std::optional<LegacyServeRecord> serve_record(const net::IpAddress& client) const;
  runtime::BroadcastReceiver<LegacyServeRecord> subscribe_serve_records() const;

  // A further unicast destination of the tick.
  void add_tick_target(const net::SocketAddress& target);

  // Ages the tables at the clock's now (also done on every insert and list).
  void expire_entries();

  struct State;

 private:
  explicit LegacyBridge(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

// The firmware type's image: the entry of the type itself, else of the longest key followed by
// "_" in the type.
std::optional<SharedImage> legacy_image_by_fw_type(const LegacyImageTable& table, std::string_view fw_type);

}  // namespace fleet
