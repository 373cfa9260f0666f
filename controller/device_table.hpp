// The device table: the controller's memory of every prop it has heard of.
//
// Props enter it from a HELLO datagram, a resolved mDNS advert or an address the operator typed
// in. Per prop it keeps where to reach it (IP address, UDP and HTTP port), what it last said about
// itself (the whole body of its latest HELLO and the texts of its latest advert), whether it is
// online and when it was last heard. Records are never dropped by time: a silent prop goes offline
// and stays in the table until it is removed by MAC, or until the table is full and room is made
// for a new prop.
//
// The table is bounded, since anyone on the show network can send a HELLO with a new MAC: callers
// that may add a prop ask admit() first, which takes new MACs from one source address only at a
// limited rate and, once the table holds its maximum, drops the oldest offline record that no open
// show maps; the props a show maps are always admitted and never dropped. Each entry also keeps the
// prop's FreshState, by which the receive path tells the prop's tagged datagrams from replays.
//
// Ownership and threads: one table per running controller, behind the controller's device-table
// mutex; the table itself has no lock. Callers take the mutex, run one operation, release it, and
// only then publish events, send or log. Every result is a copy (texts included) that the caller
// may keep after releasing the lock. No operation fails, waits or does I/O. Instants come from the
// caller's injected monotonic clock.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/clock.hpp"
#include "controller/freshness.hpp"
#include "net/address.hpp"
#include "proto/mac.hpp"
#include "proto/msg.hpp"

namespace controller {

// The decoded body of a HELLO, stored whole; the table interprets none of it.
using HelloBody = proto::Hello;

// How a record entered the table. Device rows spell them "hello", "mdns" and "manual".
enum class DeviceSource : std::uint8_t { hello = 0, mdns = 1, manual = 2 };

// The result of an upsert; the controller's device events carry these numbers (3 is offline).
enum class UpsertOutcome : std::uint8_t {
  New = 0,         // the record was created
  BackOnline = 1,  // the record existed and was offline
  Refreshed = 2,   // the record existed and was online
};

// The HTTP port of a prop that does not say which.
inline constexpr std::uint16_t kDefaultDeviceHttpPort = 80;
// How long a prop may be silent before the offline pass marks it offline.
inline constexpr std::chrono::seconds kDefaultDeviceTimeout{6};

// How many props the table holds, and how fast one source address may bring new ones.
struct DeviceTableLimits {
  // Rigs hold tens of props; room for many times the largest one. The props an open show maps
  // come on top of it.
  std::size_t max_records = 1024;
  // New MACs one source address may bring at once, then per second. A source is an IPv4 address
  // or an IPv6 /64.
  std::uint32_t new_per_source_burst = 32;
  double new_per_source_per_s = 2.0;
};

// What admit() decided for a MAC.
enum class Admission : std::uint8_t {
  known,         // the MAC has a record already
  admitted,      // a record may be made (room was made when the table was full)
  rate_limited,  // its source brought too many new MACs lately
  full,          // the table is full and holds no record that may be dropped
};

struct DeviceRecord {
  proto::MacAddress mac{};
  std::string mac_text;         // format_mac of `mac`, fixed at creation
  std::uint32_t sender_id = 0;  // FNV-1a 32 of the MAC until the first HELLO, then the header's
  net::IpAddress ip;
  std::uint16_t udp_port = 0;
  std::uint16_t http_port = 0;
  bool online = false;
  DeviceSource source = DeviceSource::hello;  // a HELLO turns it into hello, never back
  std::optional<HelloBody> hello;             // the most recent HELLO, absent until the first
  std::uint64_t hello_count = 0;
  std::optional<std::string> txt_name;  // TXT values of the last advert that carried them
  std::optional<std::string> txt_profile;
  std::optional<std::string> txt_fw;
  std::optional<std::uint16_t> txt_pixels;
  std::uint64_t age_ms = 0;  // from the last time it was heard to the last refresh, whole ms

  // The prop's datagram endpoint.
  net::SocketAddress udp_endpoint() const { return ip.with_port(udp_port); }
  friend bool operator==(const DeviceRecord&, const DeviceRecord&) = default;
};

// The texts of an mDNS advert. An absent value keeps what the record holds; a present one, even
// an empty text, replaces it.
struct AdvertTexts {
  std::optional<std::string> name;
  std::optional<std::string> profile;
  std::optional<std::string> fw;
  std::optional<std::uint16_t> pixels;
};

struct Upserted {
  UpsertOutcome outcome = UpsertOutcome::New;
  DeviceRecord record;  // a copy of the record after the upsert
};

// FNV-1a 32 over the six MAC bytes in order: the sender id of a prop not yet heard by HELLO.
std::uint32_t mac_sender_id(const proto::MacAddress& mac);

class DeviceTable {
 public:
  explicit DeviceTable(DeviceTableLimits limits = {}) : limits_(limits) {}
  const DeviceTableLimits& limits() const { return limits_; }

  // Whether a record for `mac` may exist after the caller's upsert. For a new MAC: a MAC an open
  // show maps is always admitted; otherwise `source` (none: the operator's own entry) must be
  // within its rate, and a full table drops its oldest offline record that no show maps, or
  // refuses. Call it before an upsert that may create a record.
  Admission admit(const proto::MacAddress& mac, const std::optional<net::IpAddress>& source,
                  base::MonoInstant now);
  // The MACs the open show maps (replacing the previous set): never dropped, always admitted.
  void set_kept(std::span<const proto::MacAddress> macs);
  bool kept(const proto::MacAddress& mac) const { return kept_.contains(mac); }
  // The prop's freshness record; null without a record.
  FreshState* fresh_state(const proto::MacAddress& mac);

  // A HELLO that passed the receive checks, from `from` with the header's `sender_id`. A zero UDP
  // port in the HELLO means the datagram's source port; a zero HTTP port means 80.
  Upserted upsert_device_from_discovery(const HelloBody& hello, const net::SocketAddress& from,
                                        std::uint32_t sender_id, base::MonoInstant now);
  // A resolved mDNS advert (source mdns) or a typed address (source manual, no texts). The
  // address and ports are taken as given; `source` only counts for a new record.
  Upserted update_device_addr(const proto::MacAddress& mac, const net::IpAddress& ip, std::uint16_t udp_port,
                              std::uint16_t http_port, DeviceSource source, const AdvertTexts& texts,
                              base::MonoInstant now);
  // Refreshes every record's age and marks offline the online ones silent for strictly longer than
  // `timeout`; returns copies of those, in no particular order.
  std::vector<DeviceRecord> mark_stale_devices_offline(std::chrono::nanoseconds timeout,
                                                       base::MonoInstant now);
  // Copies of every record with its age at `now`, sorted by MAC bytes; the table is not changed.
  std::vector<DeviceRecord> sorted_map_entries(base::MonoInstant now) const;
  // The MAC of a record reached at this IP address and UDP port, or none. With two such records,
  // one of them.
  std::optional<proto::MacAddress> find_device_by_addr(const net::IpAddress& ip, std::uint16_t port) const;

  std::optional<DeviceRecord> find(const proto::MacAddress& mac) const;
  // Removes the record; true when there was one.
  bool remove(const proto::MacAddress& mac);
  std::size_t size() const { return entries_.size(); }
  // Changes whenever a prop comes online, goes offline, moves to another endpoint or is removed
  // (never on a refresh at the same endpoint), so that what a caller derived from the online
  // props' endpoints stays good while it is unchanged.
  std::uint64_t endpoints_version() const { return endpoints_version_; }
  // Calls f(const DeviceRecord&) for every record, in no particular order, without copying;
  // f must not change the table. Ages are those of the last refresh.
  template <class F>
  void for_each(F&& f) const {
    for (const auto& [mac, entry] : entries_) f(entry.record);
  }

 private:
  struct Entry {
    DeviceRecord record;
    base::MonoInstant last_seen;  // the last HELLO, advert or manual add
    FreshState fresh;
  };
  struct MacHash {
    std::size_t operator()(const proto::MacAddress& mac) const;
  };
  // A source's allowance of new MACs: a token bucket.
  struct SourceBucket {
    double tokens = 0;
    base::MonoInstant at{};
  };

  bool take_source_token(const net::IpAddress& source, base::MonoInstant now);
  // Drops the oldest offline record no show maps; false when there is none.
  bool drop_one_for_room();

  DeviceTableLimits limits_;
  std::unordered_map<proto::MacAddress, Entry, MacHash> entries_;
  std::uint64_t endpoints_version_ = 0;
  std::unordered_set<proto::MacAddress, MacHash> kept_;
  std::uint64_t kept_version_ = 0;
  // The versions at which the last search for a record to drop found none: until either moves,
  // there is still none (a record going offline or leaving moves endpoints_version_).
  std::optional<std::pair<std::uint64_t, std::uint64_t>> nothing_to_drop_at_;
  std::unordered_map<std::uint64_t, SourceBucket> sources_;
  std::optional<base::MonoInstant> sources_swept_at_;
};

}  // namespace controller
