// The controller's views for the front end and their JSON forms: the ownership status with the
// foreign sessions it has seen, the transport view, and one row per known prop. Each is a record
// of the records toolkit (declared once below); every key is always written, absent values as
// null, 32-bit ids as 8 lower-case hex digits unless said otherwise.
//
// Plain values: build them anywhere, copy them freely. The builders are pure.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "controller/device_table.hpp"
#include "controller/transport.hpp"
#include "records/record.hpp"

namespace controller {

// One other controller seen on the network, through the props that follow it.
struct ControllerSession {
  std::uint32_t controller_id = 0;
  std::uint32_t session_id = 0;      // reported by the first prop seen for that controller
  std::vector<std::string> devices;  // MAC texts of the props that follow it
  bool running = false;              // at least one of them counts as running
  std::uint32_t show_id = 0;         // reported by the first such prop; written as a number
  friend bool operator==(const ControllerSession&, const ControllerSession&) = default;
};

// This controller's ownership of the show session, as the front end shows it.
struct ControllerStatus {
  std::uint32_t controller_id = 0;
  bool owning = false;                      // the session is active
  bool passive = false;                     // from the configuration
  std::optional<std::uint32_t> session_id;  // while owning
  bool takeover = false;                    // the take-over window is open
  std::uint64_t devices_following = 0;      // online props whose HELLO names this controller as owner
  std::vector<ControllerSession> foreign;
  std::uint8_t priority = 0;
  bool persistent = false;  // the identity is kept in a file
  friend bool operator==(const ControllerStatus&, const ControllerStatus&) = default;
};

// One show session that online props report (for re-attach and the running-show checks).
struct OwnershipRow {
  std::string controller_id;  // 8 lower-case hex digits
  std::string session_id;     // 8 lower-case hex digits
  std::vector<std::string> devices;
  std::uint64_t freewheeling = 0;  // props of the row whose HELLO has FREEWHEEL
  std::uint32_t show_id = 0;       // from the first prop
  std::uint32_t max_show_time_ms = 0;
  std::uint32_t max_epoch = 0;  // the newest owner epoch in wrap-around order
  bool ours = false;            // the owner is this controller
  friend bool operator==(const OwnershipRow&, const OwnershipRow&) = default;
};

// The transport view answered by the transport commands and sent as lf://transport.
struct PlaybackState {
  proto::TransportState state = proto::TransportState::stop;
  std::uint32_t show_id = 0;
  double show_time_ms = 0;  // fractional: the µs position / 1000
  std::uint32_t duration_ms = 0;
  std::optional<std::uint32_t> loop_start_ms;
  std::optional<std::uint32_t> loop_end_ms;
  bool blackout = false;
  double brightness = 1.0;  // master / 65535
  std::uint32_t epoch = 0;
  double starts_in_ms = 0;  // while playing with the start still ahead, else 0
  bool clock_stalled = false;
  friend bool operator==(const PlaybackState&, const PlaybackState&) = default;
};

// One prop as the device list shows it.
struct DeviceRow {
  std::string mac;
  std::string name;
  std::string ip;
  std::uint16_t http_port = 0;
  bool online = false;
  controller::DeviceSource source = controller::DeviceSource::hello;
  std::optional<std::string> fw;
  std::optional<std::string> fw_build;
  std::optional<std::uint16_t> hw_rev;
  std::optional<std::string> profile_id;
  std::optional<std::uint32_t> pixel_count;
  std::optional<proto::DeviceState> state;
  std::optional<std::uint8_t> battery_pct;
  std::optional<std::uint16_t> battery_mv;
  std::optional<std::string> charging;
  std::optional<std::int8_t> rssi;
  std::optional<std::uint32_t> show_id;
  std::optional<std::uint32_t> show_build_id;
  std::optional<std::uint32_t> show_time_ms;
  std::optional<std::uint16_t> sync_err_us;
  std::optional<double> temp_c;
  std::optional<std::uint32_t> uptime_s;
  std::optional<std::uint32_t> free_show_bytes;
  std::uint64_t last_seen_ms = 0;
  std::optional<std::uint32_t> owner_id;
  bool freewheel = false;
  std::optional<std::uint32_t> foreign_controller;
  std::optional<std::string> render_mode;
  bool staged = false;
  friend bool operator==(const DeviceRow&, const DeviceRow&) = default;
};

// What a prop's HTTP info said about it, for a prop not yet heard by HELLO.
struct DeviceInfoTexts {
  std::optional<std::string> name;
  std::optional<std::string> fw;
  std::optional<std::string> profile_id;
  std::optional<std::uint32_t> pixel_count;
};

// The view of a transport snapshot.
PlaybackState playback_state_of(const controller::TransportSnapshot& snapshot);

// The row of a device record. Without a HELLO, `info` (else the texts of the prop's last mDNS
// advert) gives the name, firmware, profile and pixel count.
DeviceRow device_row_of(const controller::DeviceRecord& record, const DeviceInfoTexts* info = nullptr);

records::Record describe_record(records::Tag<ControllerSession>);
records::Record describe_record(records::Tag<ControllerStatus>);
records::Record describe_record(records::Tag<PlaybackState>);
records::Record describe_record(records::Tag<DeviceRow>);

}  // namespace controller
