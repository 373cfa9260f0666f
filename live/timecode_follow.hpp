// The Art-Net timecode follower: listens for ArtTimeCode on one UDP port and turns the frames into
// a show position. It keeps the offset between its own monotonic clock and the incoming timecode
// (the smallest of the last few samples' offsets, so network delay does not push it late), locks
// when a few frames agree, recognises jumps of the sender, bridges short dropouts by running on
// (freewheel) and declares the timecode lost after a longer silence. Transitions are published as
// FollowerEvent on a broadcast channel (capacity 64); FollowerClock is a show clock whose position
// is the followed timecode. The follower knows nothing of shows or the transport.
//
// Timecode is taken from any sender unless the config names a source filter. Times handled are
// local: signed whole microseconds since the follower's time base (its start instant).
//
// Locks: FollowerCore::mutex guards the whole follower state and is taken per datagram, per tick,
// per status query and per clock read; the source cell's mutex is taken alone by the receive task
// and inside the core's lock by the status query (always in that order); the clock's held position
// has its own mutex, taken after the core's is released. Events are sent with no lock held.
//
// Lifetime: the receive task runs on the task runtime until the stop signal is set or the last
// handle is dropped, then closes the socket. The clock passed to timecode_follow_start must
// outlive the task and every FollowerClock.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/clock.hpp"
#include "net/address.hpp"
#include "net/net_error.hpp"
#include "proto/show_clock.hpp"
#include "records/record.hpp"
#include "runtime/broadcast.hpp"
#include "runtime/clock.hpp"
#include "runtime/runtime.hpp"
#include "runtime/watch.hpp"

namespace live {

// The follower's parameters. Times in µs.
struct FollowConfig {
  std::vector<net::SocketAddress> ignored;  // datagrams from these exact addresses are dropped
  net::SocketAddress bind = net::SocketAddress::v4(net::Ipv4Address::any(), 6454);
  std::int64_t jump_threshold_us = 120'000;
  std::int64_t silence_limit_us = 250'000;
  std::int64_t freewheel_window_us = 8'000'000;
  std::uint64_t window_length = 16;
  std::uint32_t jump_confirmations = 2;
  std::uint32_t lock_confirmations = 3;
  std::optional<net::IpAddress> source_filter;  // only datagrams from this IP (any port)
};

enum class FollowerState : std::uint8_t { idle, locking, locked, freewheel, lost };
records::Enumeration describe_enum(records::Tag<FollowerState>);

struct FollowerLocked {
  std::int64_t pos_us = 0;
  friend bool operator==(const FollowerLocked&, const FollowerLocked&) = default;
};
struct FollowerJump {
  std::int64_t from_us = 0;
  std::int64_t to_us = 0;
  friend bool operator==(const FollowerJump&, const FollowerJump&) = default;
};
struct FollowerFreewheel {
  std::int64_t pos_us = 0;
  friend bool operator==(const FollowerFreewheel&, const FollowerFreewheel&) = default;
};
struct FollowerResumed {
  std::int64_t pos_us = 0;
  friend bool operator==(const FollowerResumed&, const FollowerResumed&) = default;
};
struct FollowerLost {
  std::int64_t pos_us = 0;
  friend bool operator==(const FollowerLost&, const FollowerLost&) = default;
};
// Written tagged by "kind": {"kind":"jump","fromUs":..,"toUs":..}.
using FollowerEvent =
    std::variant<FollowerLocked, FollowerJump, FollowerFreewheel, FollowerResumed, FollowerLost>;
records::Record describe_record(records::Tag<FollowerLocked>);
records::Record describe_record(records::Tag<FollowerJump>);
records::Record describe_record(records::Tag<FollowerFreewheel>);
records::Record describe_record(records::Tag<FollowerResumed>);
records::Record describe_record(records::Tag<FollowerLost>);
records::Union describe_union(records::Tag<FollowerEvent>);

struct FollowerStatus {
  FollowerState state = FollowerState::idle;
  std::optional<std::int64_t> position_us;   // locked or freewheel with a known offset
  std::optional<std::string> last_timecode;  // "01:02:03:04", ";" before the frames at 29.97
  std::optional<double> fps;                 // 24, 25, 29.97, 30
  std::uint64_t packets = 0;
  std::uint64_t jumps = 0;
  std::optional<std::string> source;  // "10.0.0.1:6454", "[::1]:6454"
  std::uint16_t local_port = 0;
  friend bool operator==(const FollowerStatus&, const FollowerStatus&) = default;
};
records::Record describe_record(records::Tag<FollowerStatus>);

// The follower's state, all under `mutex` except the plain members.
struct FollowerCore {
  FollowerCore(const FollowConfig& config, const base::MonotonicClock& clock, base::MonoInstant time_base);
  FollowerCore(const FollowerCore&) = delete;
  FollowerCore& operator=(const FollowerCore&) = delete;

  // Local time of an instant: whole µs since the time base (negative before it).
  std::int64_t local_us(base::MonoInstant at) const { return base::elapsed_us(time_base, at); }

  const base::MonotonicClock& clock;  // plain
  const base::MonoInstant time_base;  // plain

  mutable std::mutex mutex;
  bool offset_known = false;
  std::int64_t offset_us = 0;  // local time minus timecode position; the window's minimum
  std::optional<std::int64_t> last_position_us;
  std::optional<std::int64_t> last_sample_us;
  std::vector<std::int64_t> window;      // oldest first
  std::vector<std::int64_t> candidates;  // offsets gathered while locking or confirming a jump
  // The settings; the owner may rewrite them under the lock while the follower runs.
  std::int64_t jump_threshold_us = 0;
  std::int64_t silence_limit_us = 0;
  std::int64_t freewheel_window_us = 0;
  std::uint64_t window_length = 0;
  std::uint32_t jump_confirmations = 0;
  std::uint32_t lock_confirmations = 0;
  std::uint64_t packets = 0;
  std::uint64_t jumps = 0;
  FollowerState state = FollowerState::idle;
  std::uint8_t hours = 0, minutes = 0, seconds = 0, frames = 0;
  std::optional<std::uint8_t> last_type;
};

// The sender of the last accepted frame.
struct FollowerSource {
  std::mutex mutex;
  std::optional<net::SocketAddress> address;
};

// The handle; copies share everything.
struct TimecodeFollower {
  std::shared_ptr<FollowerCore> core;
  std::shared_ptr<runtime::BroadcastSender<FollowerEvent>> events;
  std::shared_ptr<runtime::WatchSender<bool>> stop_signal;
  std::shared_ptr<FollowerSource> source;
  std::uint16_t local_port = 0;

  // Receives the events sent from now on.
  runtime::BroadcastReceiver<FollowerEvent> subscribe() const { return events->subscribe(); }
  // Ends the receive task at its next turn (its socket closes with it).
  void stop() const { stop_signal->send(true); }
};

// A show clock over a follower: the followed position while locked or freewheeling, else the
// last position it gave (0 before any); start, pause, seek, stop and the player command do
// nothing; it is external (drives_audio true), so the transport follows it.
class FollowerClock final : public proto::ShowClock {
 public:
  explicit FollowerClock(std::shared_ptr<FollowerCore> core) : core_(std::move(core)) {}
  std::int64_t now_us() const override;
  bool is_running() const override;
  void start(std::int64_t, base::MonoInstant) override {}
  void pause() override {}
  void seek(std::int64_t) override {}
  void stop() override {}
  void player_command(std::optional<proto::PlayerRange>) override {}
  proto::ClockAnchor anchor() const override;
  bool drives_audio() const override { return true; }

 private:
  std::int64_t position_at(base::MonoInstant now) const;
  const std::shared_ptr<FollowerCore> core_;
  mutable std::mutex held_mutex_;
  mutable std::int64_t held_us_ = 0;
};

// One ArtTimeCode's fields, checked: a frame that exists at its type.
struct ArtTimecodeFrame {
  std::uint8_t hours = 0, minutes = 0, seconds = 0, frames = 0, type = 0;
  friend bool operator==(const ArtTimecodeFrame&, const ArtTimecodeFrame&) = default;
};
// At least 19 bytes, "Art-Net\0", OpTimeCode (0x9700, little-endian); type 0..3; frames below the
// nominal rate, seconds and minutes up to 59, hours up to 23; at 29.97 drop-frame, frames 0 and 1
// of second 0 of a minute that is not a multiple of ten do not exist. The protocol version is not
// looked at.
std::optional<ArtTimecodeFrame> read_art_timecode(std::span<const std::uint8_t> datagram);
// The show position of a frame in µs (the frame's start, rounded up to the whole µs).
std::int64_t timecode_frame_position_us(const ArtTimecodeFrame& frame);

// One frame arriving at `arrival`; the core must be locked. An event when the follower locked,
// jumped or resumed.
std::optional<FollowerEvent> timecode_to_position(FollowerCore& core, std::uint8_t hours,
                                                  std::uint8_t minutes, std::uint8_t seconds,
                                                  std::uint8_t frames, std::uint8_t type,
                                                  base::MonoInstant arrival);
// The silence check at `now`; the core must be locked. `freewheel` or `lost` when due.
std::optional<FollowerEvent> check_follower_silence(FollowerCore& core, base::MonoInstant now);

// A datagram from `from` arriving at `arrival`, through the source filter, the ignore list and
// the checks of read_art_timecode; an accepted frame updates the source cell and the core (taking
// each lock alone). The event to publish, if any.
std::optional<FollowerEvent> follower_accept_datagram(FollowerCore& core, FollowerSource& source,
                                                      const FollowConfig& filters,
                                                      std::span<const std::uint8_t> datagram,
                                                      const net::SocketAddress& from,
                                                      base::MonoInstant arrival);

FollowerStatus timecode_follow_status(const TimecodeFollower& follower);

// Opens the socket (address reuse on, non-blocking) on `config.bind` and spawns the receive task
// on `tasks`; the socket's error ("io: ...") when a step fails (nothing runs then). The task ticks
// the silence check every 20 ms on `clock`.
std::expected<TimecodeFollower, net::NetError> timecode_follow_start(const FollowConfig& config,
                                                                     runtime::Runtime& tasks,
                                                                     runtime::TimerClock& clock);

}  // namespace live
