/*
 * Gathers one JSON object from the controller, the machine's IPv4 interfaces, the open show's
 * audio player and the firmware manifest. The controller values come through one copied handle and
 * the player values are read under session_mutex. A part that is absent still leaves its top-level
 * keys behind, as zeros or null, so a reader finds the same keys with or without a controller or a
 * show. The network key's status is worked out by the fleet code, from a context built here out of
 * the core's key store and keys.
 */
#include "core/diagnostics.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/event_payload.hpp"
#include "core/net_keys.hpp"
#include "core/session.hpp"
#include "fleet/net_status_records.hpp"
#include "net/interfaces.hpp"
#include "records/record.hpp"

namespace core {
nlohmann::json core_diagnostics(Core& core) {
  // nlohmann's object keeps its keys sorted, which is the order the support screen shows.
  nlohmann::json out = nlohmann::json::object();
  // One handle serves the whole block, so the port, id, counters and devices belong to the same
  // controller. The counters are loaded one by one and may move between two loads.
  const auto c = core.controller_handle();
  std::uint64_t known = 0;
  std::uint64_t online = 0;
  if (c) {
    const auto& n = c->counters();
    out["syncRequests"] = n.sync_requests.load();
    out["beaconsSent"] = n.beacons_sent.load();
    out["packetsIn"] = n.packets_in.load();
    out["decodeErrors"] = n.decode_errors.load();
    out["authFailures"] = n.auth_failures.load();
    out["replayDrops"] = n.replay_drops.load();
    out["newDevicesRefused"] = n.admission_refusals.load();
    out["localPort"] = c->local_port();
    out["senderId"] = fmt::format("{:08x}", c->controller_id());
    const auto devices = controller::controller_devices_snapshot(*c);
    known = devices.size();
    online =
        static_cast<std::uint64_t>(std::ranges::count_if(devices, [](const auto& d) { return d.online; }));
  } else {
    for (const char* key : {"syncRequests", "beaconsSent", "packetsIn", "decodeErrors", "authFailures",
                            "replayDrops", "newDevicesRefused", "localPort"})
      out[key] = 0;
    // Eight digits, the width {:08x} gives a real id: 0x1a2b is shown as 00001a2b.
    out["senderId"] = "00000000";
  }
  const auto conflict = core.port_conflict();
  out["portConflict"] = conflict ? json_or_null(*conflict) : nlohmann::json(nullptr);
  out["devicesKnown"] = known;
  out["devicesOnline"] = online;

  nlohmann::json interfaces = nlohmann::json::array();
  for (const net::InterfaceAddr& a : net::local_ipv4_addresses()) {
    interfaces.push_back({{"broadcast", a.broadcast.to_string()},
                          {"ip", a.address.to_string()},
                          {"loopback", a.loopback},
                          {"name", a.name},
                          {"netmask", a.netmask.to_string()}});
  }
  out["interfaces"] = std::move(interfaces);

  nlohmann::json player = nullptr;
  {
    std::lock_guard lock(core.session_mutex);
    if (core.session) {
      // These defaults remain when a session is open but its player has no shared state; without a
      // session player stays null.
      player = {{"lastError", nullptr}, {"outputLatencyUs", 0}, {"stalledFrames", 0}, {"underruns", 0}};
      const auto& p = core.session->audio->player;
      if (const auto shared = p->shared()) {
        if (auto text = audio::player_shared_text(*p)) player["lastError"] = *text;
        player["outputLatencyUs"] = shared->smoothed_latency_us.load();
        player["stalledFrames"] = shared->stalled_frames.load();
        player["underruns"] = shared->underruns.load();
      }
    }
  }
  out["player"] = std::move(player);
  out["bundledFirmware"] = core.firmware ? json_or_null(core.firmware->manifest) : nlohmann::json(nullptr);
  return out;
}

controller::NetworkKeyStatus network_key_status(Core& core) {
  CoreNetKeys keys(core);
  fleet::NetKeyContext ctx{*core.key_store, keys, core.net_key, keys};
  return fleet::network_key_status(ctx);
}

}  // namespace core
