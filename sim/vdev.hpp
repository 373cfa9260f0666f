// The virtual prop's half that needs no Core: its records (the identity kept in vdev.json, the
// options of vdev_start, the status view of vdev_get and lf://vdev), the identity store, the fixed
// configuration the prop is started from, its status and the byte-coded frame feed the front end
// draws.
//
// The identity is read and written only by whoever starts or renames the prop; nothing here keeps
// state. load_or_create_vdev_identity and save_vdev_identity block on the disk (not on a runtime
// worker); the others are pure or take the prop's own locks briefly. Any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.hpp"
#include "records/record.hpp"
#include "sim/config.hpp"
#include "sim/device.hpp"

namespace sim {

inline constexpr const char* kVdevFileName = "vdev.json";
inline constexpr const char* kVdevProfileId = "lf.stick.phone";
inline constexpr const char* kVdevBoard = "phone";
inline constexpr const char* kVdevFwBuild = "3.5.0+phone";
inline constexpr std::uint16_t kVdevDefaultPixels = 72;
inline constexpr std::uint16_t kVdevMinPixels = 8;
inline constexpr std::uint16_t kVdevMaxPixels = 288;
inline constexpr std::size_t kVdevNameBytes = 32;
inline constexpr std::uint16_t kVdevControllerPort = 45455;

// The contents of vdev.json. A missing key reads as "", "" and 72; unknown keys are skipped.
struct VdevIdentity {
  std::string mac;
  std::string name;
  std::uint16_t pixels = kVdevDefaultPixels;
  friend bool operator==(const VdevIdentity&, const VdevIdentity&) = default;
};
records::Record describe_record(records::Tag<VdevIdentity>);

// The `options` argument of vdev_start: only these two keys are read; null or absent is none.
struct VdevStartOptions {
  std::optional<std::string> name;
  std::optional<std::uint16_t> pixels;
  friend bool operator==(const VdevStartOptions&, const VdevStartOptions&) = default;
};
records::Record describe_record(records::Tag<VdevStartOptions>);

// The show loaded on the prop.
struct VdevShowInfo {
  std::uint32_t show_id = 0;   // 8 lower-case hexadecimal digits
  std::uint32_t build_id = 0;  // 8 lower-case hexadecimal digits
  std::uint32_t duration_ms = 0;
  friend bool operator==(const VdevShowInfo&, const VdevShowInfo&) = default;
};
records::Record describe_record(records::Tag<VdevShowInfo>);

// The status of the running prop (a stopped prop has none: null). Every key is always written.
struct VdevStatus {
  bool running = true;
  std::string mac;
  std::string name;
  std::uint16_t pixels = 0;
  std::string profile_id;
  std::string ip;
  std::uint16_t udp_port = 0;
  std::uint16_t http_port = 0;
  std::string state;                      // idle, armed, playing, paused, error, live, ota
  std::optional<std::string> controller;  // "address:port" of the controller it follows
  bool synced = false;
  std::uint32_t sync_err_us = 0;
  std::optional<VdevShowInfo> show;
  std::optional<double> show_time_ms;  // while playing or paused
  std::optional<std::uint8_t> battery_pct;
  std::uint64_t uptime_s = 0;
  friend bool operator==(const VdevStatus&, const VdevStatus&) = default;
};
records::Record describe_record(records::Tag<VdevStatus>);

// Where the identity lives. `warn` gets the line of a failed write; empty: the log at warn level.
struct VdevStore {
  std::filesystem::path path;
  std::function<void(std::string_view)> warn;
};
// The store of vdev.json in `data_dir`; reads nothing.
VdevStore new_vdev_store(const std::filesystem::path& data_dir);

// Reads vdev.json (missing or unreadable: the defaults) and makes it usable: a MAC that does not
// parse or lacks the locally-administered bit becomes a fresh 06:4C:46:xx:yy:zz, the name is
// cleaned (blank: "Light stick YYZZ" from the MAC's last two bytes), the pixel count is held to
// 8..288. Writes nothing.
VdevIdentity load_or_create_vdev_identity(const VdevStore& store);
// Writes the identity pretty-printed through write_json_atomic; a failure is the warning
// "vdev identity: <error>", not returned.
void save_vdev_identity(const VdevStore& store, const VdevIdentity& identity);

// `name` trimmed of white space and cut to at most 32 bytes on a character boundary; none when
// nothing is left.
std::optional<std::string> clean_vdev_name(std::string_view name);

// The configuration the virtual prop starts from: prop 0's defaults with the identity, profile
// "lf.stick.phone", board "phone", all interfaces, ports chosen by the system, HELLOs to the
// default controller targets, mDNS on, and a seed made from the MAC.
SimDeviceConfig build_vdev_config(const VdevIdentity& identity);
// The seed: the u64 whose little-endian bytes are the six MAC bytes, then 0x4C and 0x46.
std::uint64_t vdev_seed(const proto::MacAddress& mac);

// The status of `device` now, started at `started_at` (on the device's clock); battery_pct none.
VdevStatus build_vdev_status(const SimDevice& device, base::MonoInstant started_at);

// The state spelling of a mode: wrong_show is "error", rebooting "ota", off "idle".
std::string_view vdev_state_text(SimMode mode);

// The frame feed's state code of a frame's device state: 5 (ota) gives 6, 6 (error) gives 5; a
// frame without state (255) or an unknown code gives 0.
std::uint8_t vdev_state_code(std::uint8_t device_state);

// The frame feed, little-endian: version 1, the state code, the pixel count min(rgb / 3, 65535),
// the show time in ms (position / 1000 truncated, clamped to 0..2^31-1) while the show runs, else
// -1, then the RGB bytes of those pixels.
std::vector<std::uint8_t> encode_vdev_frame(std::uint8_t state_code, bool show_running,
                                            std::int64_t show_pos_us, std::span<const std::uint8_t> rgb);
// A rendered frame in the frame feed's form.
std::vector<std::uint8_t> encode_vdev_frame(const SimFrame& frame);

}  // namespace sim
