/*
 * Turns mDNS service records into prop adverts and into records of other running instances, and
 * publishes this instance's own record. Prop records flow from a daemon owned by a background
 * thread through a parser that needs a MAC in the name and an IPv4 address, then to the
 * controller, which the thread reaches only through a weak reference. Instance discovery instead
 * runs on the caller's thread until a deadline and merges records by id. Publishing hands the
 * daemon to the returned registration, so the advert lasts as long as that object. The small text
 * helpers at the top decide how missing or malformed TXT values are read.
 */
#include "controller/mdns_discovery.hpp"

#include <algorithm>
#include <thread>
#include <utility>

#include "base/ascii.hpp"
#include "base/utf8.hpp"
#include "runtime/named_thread.hpp"

namespace controller {

namespace {

constexpr std::string_view kWarnTarget = "lf_net::mdns";
// The stop flags are checked only between waits, so this value bounds how late the browse thread
// notices them.
constexpr std::chrono::milliseconds kBrowseWait{300};
// An upper limit for one wait; the last one is cut to the time left. With 500 ms and no events the
// waits are 200, 200 and 100 ms.
constexpr std::chrono::milliseconds kDiscoverWait{200};

// The first property whose key matches without regard to letter case.
const net::TxtProperty* find_txt(const std::vector<net::TxtProperty>& txt, std::string_view key) {
  // The result points into `txt`, so it is valid only while that vector lives unchanged. With
  // duplicate keys the first one wins.
  for (const auto& property : txt) {
    if (base::ascii_iequals(property.key, key)) return &property;
  }
  return nullptr;
}

// The value as text when it has one and it is UTF-8.
std::optional<std::string> txt_text(const net::TxtProperty* property) {
  if (property == nullptr || !property->value || !base::is_valid_utf8(*property->value)) return std::nullopt;
  return *property->value;
}

// None covers an absent key, a key without a value and a value that is not a number from 0 to
// 65535, so callers choose one fallback for all of them.
std::optional<std::uint16_t> txt_port(const std::vector<net::TxtProperty>& txt, std::string_view key) {
  const auto text = txt_text(find_txt(txt, key));
  return text ? parse_txt_port(*text) : std::nullopt;
}

// Present: its text, an empty one for no value or bytes that are not UTF-8. Absent: none.
std::optional<std::string> txt_label(const std::vector<net::TxtProperty>& txt, std::string_view key) {
  const auto* property = find_txt(txt, key);
  if (property == nullptr) return std::nullopt;
  // The property exists here, so a bad value must not turn into none: callers read none as "not
  // announced".
  return txt_text(property).value_or(std::string{});
}

// Decimal digits with an optional leading "+", at most `max`.
std::optional<std::uint64_t> parse_unsigned(std::string_view value, std::uint64_t max) {
  if (value.starts_with('+')) value.remove_prefix(1);
  if (value.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (const char c : value) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
    // Checking after each digit keeps `n` at or below `max` before the next multiplication, so the
    // 64-bit sum cannot overflow for the limits used here. "65536" with limit 65535 passes at 6553
    // and fails at the last digit; leading zeros are accepted.
    if (n > max) return std::nullopt;
  }
  return n;
}

// Counts whole UTF-8 units, not bytes, so a multi-byte character is never cut in half. A text
// shorter than `count` is returned complete.
std::string first_characters(std::string_view text, std::size_t count) {
  std::string out;
  for (const auto& unit : base::utf8_units(text)) {
    if (count-- == 0) break;
    out += unit.bytes;
  }
  return out;
}

}  // namespace

// ---- Props --------------------------------------------------------------------------------------

std::optional<proto::MacAddress> mac_from_instance_name(std::string_view full_name) {
  // Without a dot, find gives npos and the whole name is the label.
  const std::string_view label = full_name.substr(0, full_name.find('.'));
  // Only the two spellings are accepted; "Lf-" and "lF-" are not.
  if (label.size() < 3 || !(label.starts_with("lf-") || label.starts_with("LF-"))) return std::nullopt;
  return proto::parse_mac(label.substr(3));
}

std::optional<std::uint16_t> parse_txt_port(std::string_view value) {
  const auto n = parse_unsigned(value, 65535);
  if (!n) return std::nullopt;
  return static_cast<std::uint16_t>(*n);
}

std::optional<DeviceAdvert> device_advert_from_service(const net::ResolvedService& service) {
  const auto mac = mac_from_instance_name(service.full_name);
  if (!mac) return std::nullopt;
  // The first IPv4 address in the order the service lists them is taken; any others are ignored.
  const auto v4 = std::find_if(service.addresses.begin(), service.addresses.end(),
                               [](const net::IpAddress& a) { return !a.is_v6(); });
  if (v4 == service.addresses.end()) return std::nullopt;
  DeviceAdvert advert;
  advert.mac = *mac;
  advert.ip = *v4;
  // The "udp" property overrides the port of the service record, which serves when the property is
  // absent or unreadable.
  advert.udp_port = txt_port(service.txt, "udp").value_or(service.port);
  advert.http_port = txt_port(service.txt, "http").value_or(controller::kDefaultDeviceHttpPort);
  // The pixel count goes through the port parser, so a count above 65535 reads as none.
  advert.texts.pixels = txt_port(service.txt, "px");
  advert.texts.name = txt_label(service.txt, "name");
  advert.texts.profile = txt_label(service.txt, "profile");
  advert.texts.fw = txt_label(service.txt, "fw");
  return advert;
}

std::jthread browse_device_mdns(ControllerHandle controller, runtime::WatchReceiver<bool> stop,
                                net::WarnLog warn) {
  // Connecting and browsing happen on the caller's thread, so both failures are logged before any
  // thread exists.
  auto daemon = net::MdnsDaemon::create();
  if (!daemon) {
    net::log_warn(warn, kWarnTarget, "mDNS unavailable: " + daemon.error());
    return {};
  }
  if (auto browsing = (*daemon)->browse(kPropServiceType); !browsing) {
    net::log_warn(warn, kWarnTarget, "mDNS browse failed: " + browsing.error());
    return {};  // dropping the daemon shuts it down
  }
  try {
    std::weak_ptr<Controller> weak = controller;
    // The lambda must be mutable because its body moves the captured daemon, weak reference and
    // receiver on into the loop.
    return runtime::start_named_thread("lf-mdns", [daemon = std::move(*daemon), weak = std::move(weak),
                                                   stop = std::move(stop)](std::stop_token token) mutable {
      run_device_mdns_loop(std::move(daemon), std::move(weak), std::move(stop), std::move(token));
    });
  } catch (const std::system_error&) {
    // No thread: discovery relies on HELLOs alone.
    return {};
  }
}

void run_device_mdns_loop(std::unique_ptr<net::MdnsDaemon> daemon, std::weak_ptr<Controller> controller,
                          runtime::WatchReceiver<bool> stop, std::stop_token token) {
  while (!stop.value() && !token.stop_requested()) {
    auto next = daemon->next_event(kBrowseWait);
    if (next.status == net::MdnsWait::Status::closed) break;
    if (next.status == net::MdnsWait::Status::timeout) continue;
    if (next.event.kind != net::MdnsEventKind::resolved) continue;
    if (auto advert = device_advert_from_service(next.event.service)) {
      // The strong reference lives for this one call and is released before the next wait, so a
      // quiet network never keeps the controller alive.
      const ControllerHandle c = controller.lock();
      if (!c) break;
      controller_mdns_device_found(*c, *advert);
    }
  }
  daemon.reset();
}

// ---- Other instances of the program -------------------------------------------------------------

std::string controller_instance_name(std::string_view name, std::string_view id) {
  std::string cleaned;
  std::size_t kept = 0;
  for (const auto& unit : base::utf8_units(name)) {
    const char32_t cp = unit.code;
    // Removed characters are skipped before counting, so they do not use up the 40. A dot would
    // end the instance label early for readers that cut at the first one.
    if (cp == '.' || cp <= 31 || (cp >= 127 && cp <= 159)) continue;
    if (kept++ == 40) break;
    cleaned += unit.bytes;
  }
  // Trimming follows the cut, so a name with a space as its 40th character ends up shorter.
  // "Stage.Left " with id "abcdef123" gives "StageLeft-abcdef".
  const std::string_view trimmed = base::trim_unicode_whitespace(cleaned);
  const std::string short_id = first_characters(id, 6);
  if (trimmed.empty()) return "Lumaforge-" + short_id;
  return std::string(trimmed) + "-" + short_id;
}

std::string controller_host_name(std::string_view id) {
  return "lfctl-" + first_characters(id, 12) + ".local.";
}

std::vector<std::pair<std::string, std::string>> controller_txt(const ControllerAdvert& advert) {
  std::vector<std::pair<std::string, std::string>> txt = {
      {"id", advert.id},
      {"name", advert.name},
      {"v", std::to_string(advert.version)},
      {"keyed", advert.keyed ? "1" : "0"},
  };
  // Left out when there is none; the parser below treats an empty "fp" the same as a missing one.
  if (advert.fingerprint) txt.emplace_back("fp", *advert.fingerprint);
  return txt;
}

std::expected<ControllerRegistration, std::string> advertise_controller_mdns(const ControllerAdvert& advert) {
  auto daemon = net::MdnsDaemon::create();
  if (!daemon) return std::unexpected(daemon.error());
  net::ServicePublication publication;
  publication.service_type = std::string(kControllerServiceType);
  publication.instance_name = controller_instance_name(advert.name, advert.id);
  publication.host_name = controller_host_name(advert.id);
  // A non-empty address list is read as comma-separated IPv4 addresses.
  std::string_view rest = advert.addresses;
  while (!rest.empty()) {
    const auto comma = rest.find(',');
    const std::string_view item = base::trim_unicode_whitespace(rest.substr(0, comma));
    rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
    if (item.empty()) continue;
    const auto address = net::Ipv4Address::parse(item);
    // One bad item fails the whole call before anything is published.
    if (!address) return std::unexpected("invalid address: " + std::string(item));
    publication.addresses.push_back(*address);
  }
  publication.port = advert.port;
  publication.txt = controller_txt(advert);
  if (auto published = (*daemon)->publish(publication); !published) return std::unexpected(published.error());
  return ControllerRegistration(std::move(*daemon));
}

std::optional<DiscoveredController> parse_controller_advert(const std::map<std::string, std::string>& txt,
                                                            std::vector<std::string> addresses,
                                                            std::uint16_t port) {
  const auto id = txt.find("id");
  if (id == txt.end() || id->second.empty()) return std::nullopt;
  DiscoveredController found;
  found.id = id->second;
  const auto name = txt.find("name");
  // Only a missing name falls back to the id; a name that is present but empty stays empty.
  found.name = name != txt.end() ? name->second : id->second;
  if (const auto v = txt.find("v"); v != txt.end()) {
    // A missing or unreadable version counts as 1. The limit is the largest 32-bit value, so the
    // cast loses nothing.
    found.version = static_cast<std::uint32_t>(parse_unsigned(v->second, 4294967295u).value_or(1));
  }
  const auto keyed = txt.find("keyed");
  found.keyed = keyed != txt.end() && keyed->second == "1";
  if (const auto fp = txt.find("fp"); fp != txt.end() && !fp->second.empty()) found.fingerprint = fp->second;
  found.addresses = std::move(addresses);
  found.port = port;
  return found;
}

std::optional<DiscoveredController> controller_from_service(const net::ResolvedService& service) {
  std::map<std::string, std::string> txt;
  for (const auto& property : service.txt) {
    // Keys keep their letter case here, unlike in the prop lookup. A value that is missing or not
    // UTF-8 becomes empty, which for "id" makes the parser reject the record.
    txt[property.key] = txt_text(&property).value_or(std::string{});  // a later value counts
  }
  std::vector<std::string> addresses;
  for (const auto& address : service.addresses) {
    if (!address.is_v6()) addresses.push_back(address.to_string());
  }
  std::sort(addresses.begin(), addresses.end());
  return parse_controller_advert(txt, std::move(addresses), service.port);
}

std::expected<std::vector<DiscoveredController>, std::string> discover_controllers(
    std::chrono::milliseconds duration) {
  auto daemon = net::MdnsDaemon::create();
  if (!daemon) return std::unexpected(daemon.error());
  if (auto browsing = (*daemon)->browse(kControllerServiceType); !browsing) {
    return std::unexpected(browsing.error());
  }
  // Set after the browse has started, so setup time does not shorten the search; the steady clock
  // ignores changes of the system time.
  const auto deadline = std::chrono::steady_clock::now() + duration;
  std::vector<DiscoveredController> found;
  for (;;) {
    // Rounding up keeps a remainder of 0.4 ms as a 1 ms wait, so the loop ends only once the
    // deadline has passed. A zero or negative duration returns an empty list.
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left <= std::chrono::milliseconds::zero()) break;
    auto next = (*daemon)->next_event(std::min(left, kDiscoverWait));
    // A closed daemon ends the search early with what was found so far, not with an error.
    if (next.status == net::MdnsWait::Status::closed) break;
    if (next.status != net::MdnsWait::Status::event || next.event.kind != net::MdnsEventKind::resolved)
      continue;
    auto record = controller_from_service(next.event.service);
    if (!record) continue;
    // A repeated id replaces the record in place, so the newest data wins while the position
    // stays. No id is filtered out, the caller's own included.
    auto same = std::find_if(found.begin(), found.end(), [&](const auto& r) { return r.id == record->id; });
    if (same != found.end()) {
      *same = std::move(*record);
    } else {
      found.push_back(std::move(*record));
    }
  }
  return found;
}

}  // namespace controller
