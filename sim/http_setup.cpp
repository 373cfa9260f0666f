// The setup endpoints of a prop that joins a network: GET /api/wifi/scan (the networks in reach)
// and POST /setup (the setup page's form: a network to join and a name). POST /setup refuses a
// prop that holds a network key, then passes the gate; the scan passes none.
#include <algorithm>
#include <string>
#include <vector>

#include "base/utf8.hpp"
#include "sim/http_api.hpp"
#include "sim/http_gate.hpp"
#include "sim/http_util.hpp"

namespace sim {

// Lists the stored networks in their stored order, then the fallback network unless it is already
// among them, so the list always has an entry.
net::HttpServerReply sim_get_wifi_scan(SimDevice& device) {
  std::vector<std::string> ssids;
  {
    // Only the names are copied under the lock; the JSON is built after it is released.
    std::lock_guard lock(device.state_mutex);
    for (const SimWifiNetwork& n : device.state.wifi_networks) ssids.push_back(n.ssid);
  }
  if (std::find(ssids.begin(), ssids.end(), kSimFallbackSsid) == ssids.end())
    ssids.emplace_back(kSimFallbackSsid);
  nlohmann::json list = nlohmann::json::array();
  // The signal strength follows from the position alone: three entries read -50, -55 and -60.
  int rssi = -50;
  for (const std::string& ssid : ssids) {
    list.push_back({{"rssi", rssi}, {"secure", true}, {"ssid", ssid}});
    rssi -= 5;
  }
  return sim_json_reply(200, list);
}

net::HttpServerReply sim_post_setup(SimDevice& device, const net::HttpServerRequest& request) {
  {
    std::lock_guard lock(device.state_mutex);
    if (device.state.net_key) {
      return sim_json_error(403, "network key set: configure WiFi via Improv or PUT /api/config");
    }
  }
  if (auto refusal = guard_sim_mutating_request(device, request.headers)) return std::move(*refusal);
  std::string text;
  base::append_utf8_lossy(text, request.body);
  const auto form = parse_form_body(text);
  // A missing field and an empty one both read as an empty string.
  const auto field = [&](const char* key) {
    const auto it = form.find(key);
    return it == form.end() ? std::string() : it->second;
  };
  const std::string ssid = field("ssid");
  const std::string password = field("password");
  const std::string name = field("name");

  // A view is enough because it only ever points at string literals, which outlive the locked
  // block.
  std::string_view message;
  {
    std::lock_guard lock(device.state_mutex);
    SimState& s = device.state;
    // The name is stored before the network is checked, so it changes even when the network is
    // refused.
    if (!name.empty()) s.name = std::string(base::utf8_prefix(name, kSimNameBytes));
    // The lengths are counted in bytes: an SSID of 1 to 32, and a password that is empty or has 8
    // to 64. A password of 7 bytes is refused.
    const bool ok = !ssid.empty() && ssid.size() <= 32 &&
                    (password.empty() || (password.size() >= 8 && password.size() <= 64));
    if (ok) {
      // An entry with the same SSID goes first, so the new password replaces the old one and the
      // list holds the network once. The newest network sits at the front, where sim_get_info
      // reads the current SSID, and the last one drops off when the list is over its limit.
      std::erase_if(s.wifi_networks, [&](const SimWifiNetwork& n) { return n.ssid == ssid; });
      s.wifi_networks.insert(s.wifi_networks.begin(), SimWifiNetwork{ssid, password});
      if (s.wifi_networks.size() > kSimWifiNetworks) s.wifi_networks.resize(kSimWifiNetworks);
      message =
          "Saved. The device is connecting to the network; this setup network closes 30 s after it succeeds.";
    } else if (ssid.empty()) {
      // Without an SSID the form counts as a change of name only, and a password sent with it is
      // ignored.
      message = "Saved.";
    } else {
      message = "Invalid SSID or password (password must be empty or 8-64 characters).";
    }
  }
  net::HttpServerReply reply;
  reply.content_type = "text/html; charset=utf-8";
  reply.body =
      "<!doctype html><meta name=viewport content='width=device-width'><title>Lumaforge</title><body "
      "style='font-family:sans-serif;margin:2em'><h2>Lumaforge</h2><p>" +
      std::string(message) + "</p><p><a href='/'>Back</a></p>";
  return reply;
}

}  // namespace sim
