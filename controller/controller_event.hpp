// ControllerEvent: what the controller reports to the core, one alternative per kind. The index
// of an alternative in the variant is the kind's number (the device kinds reuse the numbers of
// UpsertOutcome, 3 is offline). Events travel on the controller's broadcast channel; an event sent
// while nobody listens is gone. Plain values, copied to every receiver.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "controller/device_table.hpp"
#include "controller/status_records.hpp"
#include "controller/transport.hpp"

namespace controller {

enum class UploadKind : std::uint8_t { show, firmware };

namespace event {
struct DeviceNew {
  controller::DeviceRecord record;
};
struct DeviceBackOnline {
  controller::DeviceRecord record;
};
struct DeviceRefreshed {
  controller::DeviceRecord record;
};
struct DeviceOffline {
  controller::DeviceRecord record;
};
struct AckReceived {
  std::uint32_t token = 0;
  std::uint16_t status = 0;
  std::string message;
  std::optional<std::string> mac;  // the MAC text, when the sender is known
};
struct TransportChanged {
  controller::TransportSnapshot snapshot;
};
struct OwnershipChanged {
  ControllerStatus status;
};
struct ClockStall {
  bool stalled = false;
};
struct UploadStarted {
  std::string mac;
  UploadKind kind = UploadKind::show;
  std::uint32_t attempt = 1;  // from 1
  std::uint64_t total_bytes = 0;
};
struct UploadProgressed {
  std::string mac;
  UploadKind kind = UploadKind::show;
  std::uint64_t sent_bytes = 0;
  std::uint64_t total_bytes = 0;
};
struct UploadFinished {
  std::string mac;
  UploadKind kind = UploadKind::show;
  bool success = false;
  std::optional<std::string> error;
};
struct ProfileSynced {
  std::string mac;
  std::string profile_id;
  bool pushed = false;
  std::optional<std::string> error;
};
struct LegacySeen {
  std::string mac;
  net::IpAddress ip;
};
struct LegacyServed {
  std::string image;
  std::uint64_t size_bytes = 0;
  net::SocketAddress prop;
};
// Nothing in the controller sends this kind; a receiver logs its text at warn level.
struct Warning {
  std::string text;
};
}  // namespace event

using ControllerEvent =
    std::variant<event::DeviceNew, event::DeviceBackOnline, event::DeviceRefreshed, event::DeviceOffline,
                 event::AckReceived, event::TransportChanged, event::OwnershipChanged, event::ClockStall,
                 event::UploadStarted, event::UploadProgressed, event::UploadFinished, event::ProfileSynced,
                 event::LegacySeen, event::LegacyServed, event::Warning>;

// The device event for an upsert's outcome (New, BackOnline or Refreshed) with the record copy.
ControllerEvent device_event(controller::UpsertOutcome outcome, controller::DeviceRecord record);

}  // namespace controller
