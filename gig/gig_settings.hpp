// The gig settings: gig.json in the application data folder with its three sections (`showctl`,
// `remote`, `setlist`), the permission record that the `remote` section and remote control share,
// and the file's reader and writer. Records are declared to the records toolkit; every key has a
// default, so an empty object or array reads as the default record and a missing section takes
// the defaults of all its keys. A read fails as a whole: one key of a wrong type or a repeated key
// is enough. Pure apart from the file calls named below; any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/app_error.hpp"
#include "live/showctl_settings.hpp"
#include "records/atomic_file.hpp"
#include "records/record.hpp"

namespace gig {

inline constexpr std::string_view kGigFileName = "gig.json";
inline constexpr std::string_view kDefaultRemoteName = "Lumaforge Stagehand";
inline constexpr std::uint16_t kDefaultRemotePort = 45470;

// What one paired remote may do; the gate that applies it is remote control's.
struct RemotePermissions {
  bool transport = true;    // go, stop, pause
  bool setlist = true;      // next, prev
  bool blackout = true;     // blackout
  bool brightness = false;  // brightness
  friend bool operator==(const RemotePermissions&, const RemotePermissions&) = default;
};

// The remote-control server's settings (the `remote` section). `name` is taken as read here.
struct RemoteHostSettings {
  bool enabled = false;
  std::string name = std::string(kDefaultRemoteName);
  std::uint16_t port = kDefaultRemotePort;
  RemotePermissions default_permissions;  // given to a remote when it first pairs
  friend bool operator==(const RemoteHostSettings&, const RemoteHostSettings&) = default;
};

// The `setlist` section.
struct SetlistSafety {
  bool hold_on_failed_prepare = true;  // auto-advance holds when props are not ready
  friend bool operator==(const SetlistSafety&, const SetlistSafety&) = default;
};

// The whole of gig.json.
struct GigSettings {
  live::ShowCtlSettings showctl;
  RemoteHostSettings remote;
  SetlistSafety setlist;
  friend bool operator==(const GigSettings&, const GigSettings&) = default;
};

records::Record describe_record(records::Tag<RemotePermissions>);
records::Record describe_record(records::Tag<RemoteHostSettings>);
records::Record describe_record(records::Tag<SetlistSafety>);
records::Record describe_record(records::Tag<GigSettings>);

// gig.json's text: pretty, two-space indent, every key in declared order.
std::string gig_file_text(const GigSettings& settings);

// Reads gig.json's text as a whole; the reader's error when any part fails.
std::expected<GigSettings, records::ReadError> read_gig_file_text(std::string_view text);

// Writes the whole record to `data_dir`/gig.json through the atomic writer (`ops`: its system
// calls; null for the real ones). An `io` AppError carrying the OS text when it cannot be written.
std::expected<void, core::AppError> write_gig_file_json(const std::filesystem::path& data_dir,
                                                        const GigSettings& settings,
                                                        records::FileOps* ops = nullptr);

}  // namespace gig
