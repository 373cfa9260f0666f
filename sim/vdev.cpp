/*
 * Turns a stored identity into a startable prop configuration, and a running prop into status
 * records and binary frames. A loaded identity is repaired before use, and its MAC then also
 * determines the fallback name and the random seed. Loading never saves, so a caller that wants a
 * freshly drawn MAC to survive a restart must pass the result to the save function. Status is
 * gathered from the live device under its own locks, while frames are encoded from the values
 * handed in. The record descriptions fix the JSON key spellings that files and clients see.
 */
#include "sim/vdev.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <array>
#include <limits>
#include <mutex>
#include <random>

#include "base/endian.hpp"
#include "base/file.hpp"
#include "base/hex.hpp"
#include "base/utf8.hpp"
#include "crypto/random.hpp"
#include "proto/mac.hpp"
#include "records/atomic_file.hpp"
#include "sim/net_service.hpp"

namespace sim {

records::Record describe_record(records::Tag<VdevIdentity>) {
  using R = VdevIdentity;
  // Static storage lets the array outlive this call, so the returned record may refer to it. These
  // are plain fields, not required ones, so an older or partial file still loads.
  static constexpr records::Field kFields[] = {
      records::field<&R::mac>("mac"),
      records::field<&R::name>("name"),
      records::field<&R::pixels>("pixels"),
  };
  return {"VdevIdentity", kFields};
}

records::Record describe_record(records::Tag<VdevStartOptions>) {
  using R = VdevStartOptions;
  static constexpr records::Field kFields[] = {
      records::field<&R::name>("name"),
      records::field<&R::pixels>("pixels"),
  };
  return {"VdevStartOptions", kFields};
}

records::Record describe_record(records::Tag<VdevShowInfo>) {
  using R = VdevShowInfo;
  static constexpr records::Field kFields[] = {
      records::required<&R::show_id, records::Hex32>("showId"),
      records::required<&R::build_id, records::Hex32>("buildId"),
      records::required<&R::duration_ms>("durationMs"),
  };
  return {"VdevShowInfo", kFields};
}

records::Record describe_record(records::Tag<VdevStatus>) {
  using R = VdevStatus;
  static constexpr records::Field kFields[] = {
      records::required<&R::running>("running"),
      records::required<&R::mac>("mac"),
      records::required<&R::name>("name"),
      records::required<&R::pixels>("pixels"),
      records::required<&R::profile_id>("profileId"),
      records::required<&R::ip>("ip"),
      records::required<&R::udp_port>("udpPort"),
      records::required<&R::http_port>("httpPort"),
      records::required<&R::state>("state"),
      records::required<&R::controller>("controller"),
      records::required<&R::synced>("synced"),
      records::required<&R::sync_err_us>("syncErrUs"),
      records::required<&R::show>("show"),
      records::required<&R::show_time_ms>("showTimeMs"),
      records::required<&R::battery_pct>("batteryPct"),
      records::required<&R::uptime_s>("uptimeS"),
  };
  return {"VdevStatus", kFields};
}

VdevStore new_vdev_store(const std::filesystem::path& data_dir) {
  return VdevStore{data_dir / kVdevFileName, {}};
}

namespace {

// 16 bytes from the secure source; should it fail, from the library's own device.
std::array<std::uint8_t, 16> vdev_mac_draw() {
  // Sixteen bytes are drawn although the caller uses only the last three.
  std::array<std::uint8_t, 16> draw{};
  if (crypto::random_bytes(draw)) return draw;
  std::random_device device;
  for (auto& b : draw) b = static_cast<std::uint8_t>(device());
  return draw;
}

std::optional<proto::MacAddress> usable_vdev_mac(std::string_view text) {
  auto mac = proto::parse_mac(text);
  // The second-lowest bit of the first byte marks a locally administered address. A generated MAC
  // starts with 0x06 (binary 110), so it passes this test on the next load and is kept.
  if (!mac || ((*mac)[0] & 0x02) == 0) return std::nullopt;
  return mac;
}

// A MAC ending in 0A:BC gives "Light stick 0ABC".
std::string default_vdev_name(const proto::MacAddress& mac) {
  const std::array<std::uint8_t, 2> tail{mac[4], mac[5]};
  return "Light stick " + base::to_hex(tail, base::HexCase::upper);
}

void warn_vdev(const VdevStore& store, std::string_view line) {
  if (store.warn) {
    store.warn(line);
  } else {
    spdlog::warn("{}", line);
  }
}

}  // namespace

VdevIdentity load_or_create_vdev_identity(const VdevStore& store) {
  VdevIdentity identity;
  if (auto text = base::read_file(store.path)) {
    // Text that does not parse leaves the whole identity at its defaults, which the steps below
    // then repair like any other input.
    if (auto read = records::read_text<VdevIdentity>(*text)) identity = std::move(*read);
  }
  proto::MacAddress mac{};
  if (auto kept = usable_vdev_mac(identity.mac)) {
    mac = *kept;
  } else {
    const auto draw = vdev_mac_draw();
    mac = {0x06, 0x4C, 0x46, draw[15], draw[14], draw[13]};
  }
  identity.mac = proto::format_mac(mac);
  // The MAC must be settled first, because the fallback name is built from it.
  identity.name = clean_vdev_name(identity.name).value_or(default_vdev_name(mac));
  // A stored 0 becomes 8 and a stored 1000 becomes 288.
  identity.pixels = std::clamp(identity.pixels, kVdevMinPixels, kVdevMaxPixels);
  return identity;
}

void save_vdev_identity(const VdevStore& store, const VdevIdentity& identity) {
  auto written = records::write_json_atomic(store.path, records::to_pretty(identity));
  // The caller gets no sign of the failure and carries on with the identity it holds in memory.
  if (!written) warn_vdev(store, "vdev identity: " + written.error().message());
}

std::optional<std::string> clean_vdev_name(std::string_view name) {
  const std::string_view cut = base::trimmed_prefix(name, kVdevNameBytes);
  if (cut.empty()) return std::nullopt;
  return std::string(cut);
}

// The same MAC gives the same seed on every run. For 06:4C:46:01:02:03 the result is
// 0x464C030201464C06.
std::uint64_t vdev_seed(const proto::MacAddress& mac) {
  const std::array<std::uint8_t, 8> bytes{mac[0], mac[1], mac[2], mac[3], mac[4], mac[5], 0x4C, 0x46};
  return base::load_le<std::uint64_t>(bytes);
}

SimDeviceConfig build_vdev_config(const VdevIdentity& identity) {
  SimDeviceConfig c = build_sim_device_config(0);
  c.name = identity.name;
  // An identity from the load function always parses here; one built by hand with a bad MAC falls
  // back to all zeros. The seed below reads this field, so it has to be set first.
  c.mac = proto::parse_mac(identity.mac).value_or(proto::MacAddress{});
  c.pixel_count = identity.pixels;
  c.profile_id = kVdevProfileId;
  c.board = kVdevBoard;
  c.fw_build = kVdevFwBuild;
  c.hw_rev = 0;
  c.controller_addrs = default_controller_targets(kVdevControllerPort);
  c.ip = net::Ipv4Address::any();
  c.udp_port = 0;
  c.http_port = 0;
  c.mdns = true;
  c.seed = vdev_seed(c.mac);
  return c;
}

std::string_view vdev_state_text(SimMode mode) {
  switch (mode) {
    case SimMode::armed:
      return "armed";
    case SimMode::playing:
      return "playing";
    case SimMode::paused:
      return "paused";
    case SimMode::wrong_show:
      return "error";
    case SimMode::live:
      return "live";
    case SimMode::rebooting:
      return "ota";
    case SimMode::idle:
    case SimMode::off:
      break;
  }
  return "idle";
}

VdevStatus build_vdev_status(const SimDevice& device, base::MonoInstant started_at) {
  // One reading of the clock serves both the transport position and the uptime, so the two belong
  // to the same instant.
  const base::MonoInstant now = device.now();
  const SimTransport transport = sim_state_at(device, now);
  const SimSyncStatus sync = sim_sync_status(device);
  VdevStatus status;
  {
    // The show and state mutexes are held one after the other, never together, so no lock order
    // arises here. The price is that the show and the name or pixel count may come from slightly
    // different moments.
    std::lock_guard lock(device.show_mutex);
    if (device.show)
      status.show = VdevShowInfo{device.show->show_id, device.show->build_id, device.show->duration_ms};
  }
  status.ip = device.ip.to_string();
  status.mac = proto::format_mac(device.mac);
  {
    std::lock_guard lock(device.state_mutex);
    status.name = device.state.name;
    status.pixels = device.state.pixel_count;
    status.profile_id = device.state.profile_id;
    if (device.state.controller) status.controller = device.state.controller->to_string();
  }
  status.udp_port = device.udp_port;
  status.http_port = static_cast<std::uint16_t>(device.http_port.load());
  status.state = vdev_state_text(transport.mode);
  status.synced = sync.locked;
  status.sync_err_us = sync.sync_error_us;
  // In other modes the field stays empty rather than 0, which would read as a real position. A
  // position of 1,500 us becomes 1.5.
  if (transport.mode == SimMode::playing || transport.mode == SimMode::paused)
    status.show_time_ms = static_cast<double>(transport.position_us) / 1000.0;
  // A start later than now would give a negative count, which the unsigned cast would turn into a
  // huge uptime.
  status.uptime_s = now > started_at
                        ? static_cast<std::uint64_t>(
                              std::chrono::duration_cast<std::chrono::seconds>(now - started_at).count())
                        : 0;
  return status;
}

std::uint8_t vdev_state_code(std::uint8_t device_state) {
  // Indexed by device state, so the order of entries matters. The size check below keeps 255 from
  // reading past the eight entries.
  static constexpr std::array<std::uint8_t, 8> kCodes = {0, 1, 2, 3, 4, 6, 5, 0};
  return device_state < kCodes.size() ? kCodes[device_state] : 0;
}

std::vector<std::uint8_t> encode_vdev_frame(std::uint8_t state_code, bool show_running,
                                            std::int64_t show_pos_us, std::span<const std::uint8_t> rgb) {
  // Whole pixels only: 10 bytes give 3 pixels and the last byte is dropped. The cap keeps the
  // count within its 16-bit field.
  const std::size_t n = std::min<std::size_t>(rgb.size() / 3, 65535);
  std::int32_t ms = -1;
  if (show_running) {
    // Clamping happens in 64 bits before narrowing, so a long position cannot wrap. A negative
    // position becomes 0, which keeps -1 reserved for a show that is not running.
    ms = static_cast<std::int32_t>(
        std::clamp<std::int64_t>(show_pos_us / 1000, 0, std::numeric_limits<std::int32_t>::max()));
  }
  std::vector<std::uint8_t> out;
  out.reserve(8 + 3 * n);
  out.push_back(1);
  out.push_back(state_code);
  // The argument types set the field widths, two bytes here and four for the time. With the two
  // single bytes that makes the 8-byte header reserved above; 72 pixels give 224 bytes in all.
  base::append_le(out, static_cast<std::uint16_t>(n));
  base::append_le(out, ms);
  out.insert(out.end(), rgb.begin(), rgb.begin() + static_cast<std::ptrdiff_t>(3 * n));
  return out;
}

// The frame carries the device's own state numbering, so it is translated first; the other
// overload writes its code unchanged.
std::vector<std::uint8_t> encode_vdev_frame(const SimFrame& frame) {
  return encode_vdev_frame(vdev_state_code(frame.state), frame.show_running, frame.show_pos_us, frame.rgb);
}

}  // namespace sim
