// The prop's own pages: GET / (the status page), GET /api/info (the info document), GET /api/nonce
// (a single-use nonce for the request tokens) and GET /api/frame (the last rendered frame). None
// passes the gate; only the nonce route changes anything (the nonce table).
#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include <fmt/format.h>

#include "base/hex.hpp"
#include "proto/mac.hpp"
#include "sim/http_api.hpp"
#include "sim/http_util.hpp"

namespace sim {
namespace {

// Whole seconds since boot, rounded down (1,999,999 us gives 1), and 0 when `now` lies before the
// boot instant, so the unsigned result cannot wrap.
std::uint64_t uptime_at(const SimState& s, base::MonoInstant now) {
  const std::int64_t us = base::elapsed_us(s.boot_at, now);
  return us <= 0 ? 0 : static_cast<std::uint64_t>(us / 1'000'000);
}

// JSON has no number for NaN or infinity, so such values are written as null.
nlohmann::json finite_or_null(double v) {
  return std::isfinite(v) ? nlohmann::json(v) : nlohmann::json(nullptr);
}

// Rounds halves away from zero (2.5 gives 3, -2.5 gives -3), turns NaN into 0 and pins values out
// of range to the nearest limit.
std::int64_t saturating_round(double v) {
  if (std::isnan(v)) return 0;
  const double r = std::round(v);
  // The bound is 2^63, which a double holds exactly, while the largest int64 is one less and has
  // no exact double. Converting a value at or above the bound would be undefined, so it must be
  // caught before the cast.
  if (r >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
  if (r <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(r);
}

std::int64_t scan_remaining_s(const SimState& s, base::MonoInstant now) {
  if (!s.scan_since) return 0;
  const std::int64_t e = std::max<std::int64_t>(base::elapsed_us(*s.scan_since, now), 0);
  if (e > 60'000'000) return 0;
  const std::int64_t left = 60'000'000 - e;  // whole seconds, rounded down
  return left / 1'000'000;
}

// A `charging` value of 2 replaces the stored readings with fixed ones. Otherwise the stored
// readings are used, with the percentage capped at 100 and any charging value but 1 reported as 0.
nlohmann::json battery_json(const SimBattery& b) {
  if (b.charging == 2) return {{"brightness_cap", 1.0}, {"charging", 0}, {"mv", 3900}, {"pct", 80}};
  return {{"brightness_cap", 1.0},
          {"charging", b.charging == 1 ? 1 : 0},
          {"mv", b.millivolts},
          {"pct", std::min<unsigned>(b.percentage, 100)}};
}

// Null for a state beyond the table; the frame report then writes a JSON null instead of a name.
const char* frame_state_name(std::uint8_t state) {
  static constexpr const char* kNames[] = {"idle", "armed", "playing", "paused", "live", "ota", "error"};
  return state < 7 ? kNames[state] : nullptr;
}

}  // namespace

// Gathers the document in stages, each under its own lock: power, transport, show, sync status,
// then the state. The parts are therefore read moments apart and are not one atomic snapshot.
net::HttpServerReply sim_get_info(SimDevice& device) {
  {
    // The lock covers only this check and is free again before sim_state_at is given the device.
    std::lock_guard lock(device.state_mutex);
    if (!device.state.powered) return sim_json_error(503, "powered off");
  }
  // One instant serves the transport, the uptime, the scan countdown and the owner's age, so these
  // values agree with each other.
  const base::MonoInstant now = device.now();
  const SimTransport transport = sim_state_at(device, now);
  nlohmann::json show;
  {
    std::lock_guard lock(device.show_mutex);
    if (!device.show) {
      // With no show loaded, the duration, pixel count and slot keys are left out altogether, so a
      // client must not rely on them.
      show = {{"build_id", 0}, {"id", nullptr}, {"sha256", nullptr}, {"size", 0}};
    } else {
      const SimShowRecord& r = *device.show;
      show = {{"build_id", r.build_id},
              {"duration_ms", r.duration_ms},
              {"id", r.show_id},
              {"pixel_count", r.engine.pixel_count()},
              {"sha256", r.sha256},
              {"size", r.size},
              {"slot", r.slot == 0 ? "a" : "b"}};
    }
  }
  const SimSyncStatus sync = sim_sync_status(device);
  const SimDeviceConfig& cfg = device.config;
  // A configured rate of 0 counts as 1, since the rate divides the frame period below: 60 fps
  // gives 16,666 us.
  const std::uint32_t fps = cfg.fps == 0 ? 1 : cfg.fps;

  nlohmann::json doc;
  {
    std::lock_guard lock(device.state_mutex);
    const SimState& s = device.state;
    const std::int64_t local_now = sim_local_now_us(s, now);
    // Built while the state lock is held, because it reads many fields of `s`. Drift and offset
    // stay 0 until the sync has a fit; drift goes from ppm to ppb, so 1.25 ppm becomes 1250. With
    // no stored network the fallback SSID is reported.
    doc = {
        {"ap_mode", false},
        {"battery", battery_json(s.battery)},
        {"board", cfg.board},
        {"fw", kSimFwVersionText},
        {"fw_build", s.fw_build},
        {"hw", cfg.hw_rev},
        {"imu", {{"enabled", false}, {"present", false}}},
        {"ip", device.ip.to_string()},
        {"lastReset",
         {{"boot_count", s.boot_count},
          {"code", 1},
          {"coredump", false},
          {"log", ""},
          {"reason", "poweron"}}},
        {"led", s.led_chip},
        {"live",
         {{"dropped", s.live.stats.dropped},
          {"partial", s.live.stats.partial},
          {"shown", s.live.stats.shown}}},
        {"mac", proto::format_mac(device.mac)},
        {"mcu", "ESP32-S3"},
        {"name", s.name},
        {"net",
         {{"bad", s.rx_errors},
          {"replayed", s.rx_replays},
          {"rx", s.rx_datagrams},
          {"sync_samples", sync.sample_count},
          {"unauthenticated", s.rx_unauthenticated}}},
        {"ota", {{"partition", "app0"}, {"pending_verify", false}, {"signed", cfg.ota_pubkey.has_value()}}},
        {"owner", sim_owner_json(s, local_now)},
        {"pixel_count", s.pixel_count},
        {"profile_id", s.profile_id},
        {"render",
         {{"current_ma", 0},
          {"fps", fps},
          {"max_column_rate", 0},
          {"period_us", 1'000'000 / fps},
          {"wire_us", 0}}},
        {"rssi", -50},
        {"scan",
         {{"active", s.scan_mode},
          {"overcurrent_cuts", 0},
          {"remaining_s", scan_remaining_s(s, now)},
          {"static_cap", 1.0}}},
        {"security", sim_features_json(s.net_key.has_value(), cfg.ota_pubkey)},
        {"show", std::move(show)},
        {"ssid", s.wifi_networks.empty() ? std::string(kSimFallbackSsid) : s.wifi_networks.front().ssid},
        {"state", static_cast<int>(sim_mode_device_state(transport.mode))},
        {"storage", {{"show_capacity", kSimShowSlotBytes}}},
        {"sync",
         {{"ctrl_ip", sync.controller_ip ? nlohmann::json(*sync.controller_ip) : nlohmann::json(nullptr)},
          {"drift_ppb", sync.fit ? saturating_round(sync.drift_ppm * 1000.0) : 0},
          {"err_us", sync.sync_error_us},
          {"min_rtt_us", sync.min_rtt_us.value_or(0)},
          {"offset_us", sync.fit ? sync.offset_us.value_or(0) : 0},
          {"synced", sync.locked}}},
        {"temp_c", 35.0},
        {"uptime_s", uptime_at(s, now)},
    };
    if (cfg.radio_api || cfg.showbox) doc["radio"] = sim_radio_info_json(s, cfg.showbox);
    // The chip document's own count wins over the pixel count. Both tests are needed first:
    // reading a key through a const json requires an object that holds that key.
    if (s.led_chip.is_object() && s.led_chip.contains("physical_led_count")) {
      doc["physical_led_count"] = s.led_chip["physical_led_count"];
    } else {
      doc["physical_led_count"] = s.pixel_count;
    }
    SimNetsim net;
    {
      // Taken while state_mutex is held, so code that needs both locks must take them in this
      // order to avoid a deadlock. The settings are copied out to keep the inner lock short.
      std::lock_guard net_lock(device.netsim_mutex);
      net = device.netsim;
    }
    doc["sim"] = {{"drift_ppm", finite_or_null(cfg.drift_ppm)},
                  {"index", cfg.index},
                  {"net", {{"jitter_ms", finite_or_null(net.jitter_ms)}, {"loss", finite_or_null(net.loss)}}},
                  {"samples", sync.sample_count},
                  {"synced", sync.locked}};
  }
  net::HttpServerReply reply = sim_json_reply(200, doc);
  // Lets scripts on pages from any origin read the document.
  reply.headers.push_back({"access-control-allow-origin", "*"});
  return reply;
}

// Issues a nonce only while the prop is powered, and reports with it whether a network key is set.
net::HttpServerReply sim_get_nonce(SimDevice& device) {
  {
    std::lock_guard lock(device.state_mutex);
    if (!device.state.powered) return sim_json_error(503, "powered off");
  }
  // Issued between the two locked blocks, so state_mutex is not held during the call.
  const auto nonce = sim_issue_http_nonce(device);
  if (!nonce) return sim_json_error(500, "secure random source failed");
  bool keyed = false;
  {
    std::lock_guard lock(device.state_mutex);
    keyed = device.state.net_key.has_value();
  }
  return sim_json_reply(200, {{"mac", proto::format_mac(device.mac)},
                              {"net_key_set", keyed},
                              {"nonce", base::to_hex(*nonce)},
                              {"scheme", "lf1"},
                              {"ttl_s", 120}});
}

// Writes the JSON by hand, which keeps the keys in this order; doubled braces in the formats stand
// for single ones. Values the frame does not have are null: the controller time when unsynced, the
// position when no show runs. The only strings are fixed state names and hex digits, so nothing
// needs escaping. Each colour byte takes two digits, so 100 RGB pixels make 600.
std::string serialize_sim_frame_report(const SimFrame& f) {
  std::string out = fmt::format("{{\"dev_us\":{},\"ctrl_us\":", f.local_time_us);
  out += f.synced ? fmt::format("{}", f.ctrl_time_us) : "null";
  out += ",\"state\":";
  const char* state = frame_state_name(f.state);
  out += state ? fmt::format("\"{}\"", state) : "null";
  out += ",\"show_time_us\":";
  out += f.show_running ? fmt::format("{}", f.show_pos_us) : "null";
  out += ",\"crc16\":";
  out += f.crc_valid ? fmt::format("{}", f.crc32) : "null";
  out += ",\"rgb\":\"";
  base::append_hex(f.rgb, out);
  out += fmt::format("\",\"frame_no\":{}}}", f.frame_no);
  return out;
}

// The frame is copied under the lock, so turning its pixels into hex does not hold up other users
// of the state.
net::HttpServerReply sim_get_frame(SimDevice& device) {
  SimFrame frame;
  {
    std::lock_guard lock(device.state_mutex);
    frame = device.state.last_frame;
  }
  net::HttpServerReply reply;
  reply.body = serialize_sim_frame_report(frame);
  return reply;
}

// Builds the page from one sync status and one instant, both read before the state lock is taken.
// The name and firmware build are free text and are escaped; the name is used twice, in the title
// and the heading. Optional values appear as Some(12) or None.
net::HttpServerReply sim_get_status_page(SimDevice& device) {
  const SimSyncStatus sync = sim_sync_status(device);
  const base::MonoInstant now = device.now();
  std::string page;
  {
    std::lock_guard lock(device.state_mutex);
    const SimState& s = device.state;
    const std::string name = escape_html(s.name);
    page = "<!doctype html><meta charset=utf-8><title>Lumaforge " + name +
           "</title><body style=\"font-family:system-ui;background:#111;color:#eee\"><h1>" + name +
           "</h1><p>MAC " + proto::format_mac(device.mac) + " &middot; FW " + std::string(kSimFwVersionText) +
           " (" + escape_html(s.fw_build) + ") &middot; " + std::to_string(device.config.pixel_count) +
           " px &middot; uptime " + std::to_string(uptime_at(s, now)) +
           "s</p><p>sync: " + (sync.locked ? "synced" : "not synced") + " &middot; err " +
           std::to_string(sync.sync_error_us) + " &micro;s &middot; offset " +
           (sync.offset_us ? "Some(" + std::to_string(*sync.offset_us) + ")" : std::string("None")) +
           " &micro;s &middot; ctrl " +
           (sync.controller_ip ? "Some(\"" + *sync.controller_ip + "\")" : std::string("None")) +
           "</p><p>Simulated device (lf-sim). API: <code>/api/info</code>, <code>/api/config</code>, "
           "<code>/api/frame</code>.</p>";
  }
  net::HttpServerReply reply;
  reply.content_type = "text/html; charset=utf-8";
  reply.body = std::move(page);
  return reply;
}

}  // namespace sim
