// The `lf://osc` event: one handled OSC message as the front end sees it, and the listener's log
// of handled messages waiting for their event.
//
// The listener records each handled message as a plain value (no text, no JSON) and a log task
// turns the records into events, so that a datagram full of commands is acted on at the speed of
// decoding; the log holds at most OscLog::kMaxEntries records and OscLog::kMaxBytes of their
// texts, the oldest dropped first. Thread safety: OscLog may be used from any threads; the rest
// is pure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "live/osc_command.hpp"
#include "net/address.hpp"

namespace live {

struct OscLogEntry {
  std::string from;     // "ip:port" of the sender
  std::string address;  // as received, before normalisation
  // integers, numbers (null when not finite), strings, booleans; every other type null
  nlohmann::json args = nlohmann::json::array();
  std::optional<OscCommand> command;
  bool applied = false;
  friend bool operator==(const OscLogEntry&, const OscLogEntry&) = default;
};
records::Record describe_record(records::Tag<OscLogEntry>);

// The arguments of a message as the log entry shows them.
nlohmann::json osc_log_args(const OscMessage& message);

// The entry of a message from `from`, with its command read and `applied` still false.
OscLogEntry osc_log_entry_of(const OscMessage& message, std::string from);

// One handled message as the listener records it: what its log entry is made of.
struct OscHandled {
  net::SocketAddress from;
  OscMessage message;
  std::optional<OscCommand> command;
  bool applied = false;
};

// The log entry of a handled message (the sender written "ip:port").
OscLogEntry osc_log_entry_of(const OscHandled& handled);

class OscLog {
 public:
  static constexpr std::size_t kMaxEntries = 1024;
  static constexpr std::size_t kMaxBytes = std::size_t{512} << 10;

  // Appends the records of one datagram in order, dropping the oldest datagrams' records beyond
  // the bounds. True when the log was empty before: the log task has to be woken.
  bool append(std::vector<OscHandled>&& records);

  struct Taken {
    std::vector<OscHandled> records;  // oldest first
    std::uint64_t dropped = 0;        // records dropped since the last take
  };
  // Everything waiting; the log is empty afterwards.
  Taken take();

 private:
  std::mutex mutex_;
  struct Batch {
    std::vector<OscHandled> records;
    std::size_t bytes = 0;
  };
  // Guarded by mutex_.
  std::deque<Batch> batches_;
  std::size_t count_ = 0;
  std::size_t bytes_ = 0;
  std::uint64_t dropped_ = 0;
};

}  // namespace live
