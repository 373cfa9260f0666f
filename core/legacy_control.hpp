// Switching the legacy-firmware bridge on and off, and what the migration screen asks of it.
//
// The Core holds at most one running bridge, in its legacy-bridge slot (Core::legacy under the
// asynchronous lock Core::legacy_slot). set_legacy_bridge, legacy_bridge_rows and legacy_upgrade
// each hold that lock for the whole of their work, an upgrade's HTTP request included, so that no
// caller ever sees a half-started bridge and calls run one after the other (a device poll issued
// during an upgrade answers after it).
//
// Threads: all three are tasks on the Core's runtime. The bridge's start (binds, thread start,
// firmware reads) and its stop (joins the listener thread) block, so they run on the runtime's
// blocking-work pool, never on a runtime worker.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "core/app_error.hpp"
#include "fleet/legacy_bridge.hpp"
#include "net/address.hpp"
#include "net/http_client.hpp"
#include "net/net_error.hpp"

namespace core {

class Core;

// The longest an OTA request to an old-firmware prop takes, from connect to the whole answer.
inline constexpr std::chrono::milliseconds kLegacyOtaTimeout{10000};
inline constexpr const char* kInvalidIpPrefix = "invalid IP ";

// The contents of the Core's legacy-bridge slot: the running bridge and the HTTP client through
// which the program talks to the old-firmware props (every request of it limited to
// `ota_timeout`, from the Core's options).
struct RunningLegacyBridge {
  std::unique_ptr<fleet::LegacyBridge> bridge;  // never null
  net::HttpClient http;
  std::chrono::milliseconds ota_timeout = kLegacyOtaTimeout;
};

// Stops the bridge in the slot, if any; then, when `on`, starts one on the Core's legacy
// configuration (bound to the settings' interface address when that is one of this machine's),
// reporting on the controller's event channel, and gives it the images of the firmware manifest's
// entries that list legacy firmware types (a later entry wins a type; an entry whose image cannot
// be read is one warn line "legacy image <board>: <message>" and is left out). A failed start is
// the Net error of the socket (code `io` with the system's text); the slot stays empty and
// nothing of the attempt keeps running. Needs the Core's runtime (Core::loop_runtime).
boost::asio::awaitable<std::expected<void, AppError>> set_legacy_bridge(std::shared_ptr<Core> core, bool on);

// The old-firmware props the running bridge has heard, sorted by MAC text; empty while it is off.
boost::asio::awaitable<std::vector<fleet::LegacyDeviceRow>> legacy_bridge_rows(std::shared_ptr<Core> core);

// The program's exit: stops the bridge in the slot, if any, while the Core's runtime still runs
// (its server and tick are tasks there). Call from a thread that is not one of the runtime's.
void stop_legacy_bridge_for_exit(Core& core);

// GET /ota on port 80 of `address` ("http://1.2.3.4:80/ota", IPv6 in brackets) through the bridge's
// client: the Http error with the client's text when no complete answer came within the limit,
// the Device error with the status and the body for a status outside 200..299.
boost::asio::awaitable<std::expected<void, net::NetError>> trigger_legacy_ota(
    const RunningLegacyBridge& bridge, net::IpAddress address);

// `ip_text` must be the whole IPv4 or IPv6 address ("invalid IP " + the text as sent otherwise,
// checked first); then, under the slot, "legacy bridge is off (Settings)" without a bridge, else
// trigger_legacy_ota's answer as a Net error. Any address that parses is tried, listed or not.
boost::asio::awaitable<std::expected<void, AppError>> legacy_upgrade(std::shared_ptr<Core> core,
                                                                     std::string ip_text);

// The URL trigger_legacy_ota asks for.
std::string legacy_ota_url(const net::IpAddress& address);

}  // namespace core
