// mDNS for the controller: finding props by their "_lumaforge._udp" adverts, announcing this
// instance as "_lumaforge-ctl._tcp" and finding other instances that do.
//
// The prop browse runs on its own thread "lf-mdns" from controller start to stop and hands every
// usable advert to controller_mdns_device_found. advertise_controller_mdns and
// discover_controllers each use a responder connection of their own and share nothing with the
// browse. The parsing functions are pure and safe on any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "controller/controller.hpp"
#include "net/mdns.hpp"
#include "net/warn_log.hpp"
#include "proto/mac.hpp"
#include "runtime/watch.hpp"

namespace controller {

inline constexpr std::string_view kPropServiceType = "_lumaforge._udp.local.";
inline constexpr std::string_view kControllerServiceType = "_lumaforge-ctl._tcp.local.";

// ---- Props --------------------------------------------------------------------------------------

// The MAC in an instance label "lf-<MAC>" or "LF-<MAC>" (the label is the name up to its first
// "."); none for anything else.
std::optional<proto::MacAddress> mac_from_instance_name(std::string_view full_name);
// Decimal digits with one optional leading "+", 0 to 65535; none otherwise (an empty text too).
std::optional<std::uint16_t> parse_txt_port(std::string_view value);
// The advert a resolved service gives, or none when its name holds no MAC or it has no IPv4
// address.
std::optional<DeviceAdvert> device_advert_from_service(const net::ResolvedService& service);

// Starts the browse thread when a responder answers and the browse is accepted and hands it to
// the caller, who joins it at the controller's stop; otherwise logs "mDNS unavailable: ..." or
// "mDNS browse failed: ..." to `warn` and answers no thread, and the controller goes on without
// mDNS. The thread ends within one wait (300 ms) of `stop` turning true, of its own stop being
// requested, or of the controller going away (it holds only a weak reference to it).
[[nodiscard]] std::jthread browse_device_mdns(ControllerHandle controller, runtime::WatchReceiver<bool> stop,
                                              net::WarnLog warn = {});
void run_device_mdns_loop(std::unique_ptr<net::MdnsDaemon> daemon, std::weak_ptr<Controller> controller,
                          runtime::WatchReceiver<bool> stop, std::stop_token token);

// ---- Other instances of the program -------------------------------------------------------------

struct ControllerAdvert {
  std::string id;
  std::string name;
  std::string addresses;  // empty: the host's own addresses
  std::optional<std::string> fingerprint;
  std::uint32_t version = 1;
  std::uint16_t port = 0;
  bool keyed = false;
};

struct DiscoveredController {
  std::string id;
  std::string name;
  std::uint32_t version = 1;
  bool keyed = false;
  std::optional<std::string> fingerprint;
  std::vector<std::string> addresses;
  std::uint16_t port = 0;
  friend bool operator==(const DiscoveredController&, const DiscoveredController&) = default;
};

// Keeps an advert on the network while held.
class ControllerRegistration {
 public:
  explicit ControllerRegistration(std::unique_ptr<net::MdnsDaemon> daemon) : daemon_(std::move(daemon)) {}

 private:
  std::unique_ptr<net::MdnsDaemon> daemon_;
};

// The name without dots and control characters, at most 40 characters, trimmed, then "-" and the
// first 6 characters of the id; "Lumaforge-" and those characters when nothing of the name is left.
std::string controller_instance_name(std::string_view name, std::string_view id);
// "lfctl-" + the first 12 characters of the id + ".local.".
std::string controller_host_name(std::string_view id);
// The TXT properties in the order they are announced: id, name, v, keyed, then fp when given.
std::vector<std::pair<std::string, std::string>> controller_txt(const ControllerAdvert& advert);

std::expected<ControllerRegistration, std::string> advertise_controller_mdns(const ControllerAdvert& advert);
// Keys compared exactly; none without a non-empty id.
std::optional<DiscoveredController> parse_controller_advert(const std::map<std::string, std::string>& txt,
                                                            std::vector<std::string> addresses,
                                                            std::uint16_t port);
// The TXT map, sorted IPv4 address texts and port of a resolved service, then parsed.
std::optional<DiscoveredController> controller_from_service(const net::ResolvedService& service);
// Browses for `duration` and returns every instance found, in order of first appearance of each id.
std::expected<std::vector<DiscoveredController>, std::string> discover_controllers(
    std::chrono::milliseconds duration);

}  // namespace controller
