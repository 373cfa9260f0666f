// The mDNS facility: browsing for services and publishing one, on the system's own responder
// (the Avahi daemon, reached over D-Bus through the Avahi client library).
//
// An MdnsDaemon is one connection to the responder with its own event thread. Browsing resolves
// every service it finds and queues the results; the owner takes them with next_event, waiting
// at most a given time. Publishing registers one service (with the address records its host name
// needs) for as long as the MdnsDaemon lives. Destroying the MdnsDaemon ends the browse, withdraws
// what it published and stops its thread.
//
// Ownership and threads: one owner per MdnsDaemon; browse, publish and next_event may be called
// from the owner's thread while the daemon's own thread fills the queue. Errors are the
// responder's texts ("Daemon not running", ...). Avahi types stay inside mdns.cpp.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/address.hpp"

namespace net {

// One TXT property as received: a key and, when the property had a "=", its value bytes.
struct TxtProperty {
  std::string key;
  std::optional<std::string> value;  // raw bytes, not necessarily UTF-8
  friend bool operator==(const TxtProperty&, const TxtProperty&) = default;
};

// A resolved service: its full name ("lf-246F280A0B0C._lumaforge._udp.local."), the addresses
// it resolved to, its port and TXT properties in the order they were received.
struct ResolvedService {
  std::string full_name;
  std::vector<IpAddress> addresses;
  std::uint16_t port = 0;
  std::vector<TxtProperty> txt;
};

enum class MdnsEventKind : std::uint8_t { search_started, found, resolved, removed, search_stopped };

struct MdnsEvent {
  MdnsEventKind kind = MdnsEventKind::resolved;
  ResolvedService service;  // the full name for every kind but search_*; the rest for resolved
};

// What next_event gives: an event, nothing within the time limit, or the end of the events
// (the responder went away or the daemon is shutting down).
struct MdnsWait {
  enum class Status : std::uint8_t { event, timeout, closed } status = Status::timeout;
  MdnsEvent event;
};

// One service to publish. `addresses` empty: the host's own non-loopback IPv4 addresses.
struct ServicePublication {
  std::string service_type;  // "_lumaforge-ctl._tcp.local."
  std::string instance_name;
  std::string host_name;  // "lfctl-k7m2p9q4r8s1.local."
  std::vector<Ipv4Address> addresses;
  std::uint16_t port = 0;
  std::vector<std::pair<std::string, std::string>> txt;  // in this order
};

class MdnsDaemon {
 public:
  // Connects to the responder and starts the event thread; the responder's error text when no
  // responder answers.
  static std::expected<std::unique_ptr<MdnsDaemon>, std::string> create();
  ~MdnsDaemon();
  MdnsDaemon(const MdnsDaemon&) = delete;
  MdnsDaemon& operator=(const MdnsDaemon&) = delete;

  // Starts browsing a service type ("_lumaforge._udp.local."); its events queue up from now on.
  std::expected<void, std::string> browse(std::string_view service_type);
  // Registers the service; it stays on the network while this daemon lives.
  std::expected<void, std::string> publish(const ServicePublication& publication);
  // The next queued event, waiting at most `limit`.
  MdnsWait next_event(std::chrono::milliseconds limit);

  struct State;

 private:
  explicit MdnsDaemon(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace net
