/*
 * Turns ArtTimeCode datagrams into a position that runs on the local clock. The spawned task
 * passes datagrams through filtering and parsing to timecode_to_position and its ticks to
 * check_follower_silence, then broadcasts whatever event comes back. The shared FollowerCore keeps
 * an offset, local arrival time minus frame position, so local time minus that offset gives a
 * position between frames and through short gaps too. States go from idle through locking to
 * locked, then to freewheel and lost as silence grows. Status and clock readers take the core's
 * mutex; where the source's mutex is held as well, the core's comes first.
 */
#include "live/timecode_follow.hpp"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include <fmt/format.h>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "live/datagram_in.hpp"
#include "net/udp_socket.hpp"
#include "runtime/interval.hpp"

namespace live {
namespace {

namespace asio = boost::asio;
using namespace boost::asio::experimental::awaitable_operators;

constexpr std::size_t kFollowBufferSize = 600;
// The type byte at index 18 is the last one read, so anything shorter is refused before indexing.
constexpr std::size_t kArtTimecodeLength = 19;
constexpr std::uint16_t kOpTimeCode = 0x9700;

// Per type 0..3: nominal frames a second and the frame length in µs as numerator / denominator.
struct FollowRate {
  std::uint32_t nominal;
  std::int64_t num;
  std::int64_t den;
  double fps;
};
// The 29.97 rate keeps an exact ratio, 1,001,000,000 / 30,000 µs a frame; a rounded frame length
// would build up an error over hours of timecode.
constexpr FollowRate kFollowRates[4] = {
    {24, 1'000'000, 24, 24.0},
    {25, 1'000'000, 25, 25.0},
    {30, 1'001'000'000, 30'000, 29.97},
    {30, 1'000'000, 30, 30.0},
};

std::int64_t magnitude(std::int64_t v) {
  return v < 0 ? -v : v;
}

// Delay on the way only makes an arrival later, so the smallest offset comes from the least
// delayed packet. The window must not be empty, since the result of min_element is dereferenced;
// callers add a sample first.
std::int64_t window_minimum(const std::vector<std::int64_t>& w) {
  return *std::min_element(w.begin(), w.end());
}

// The candidates become the window; locked at their minimum.
void adopt_candidates(FollowerCore& c) {
  c.window = std::move(c.candidates);
  // A moved-from vector has an unspecified content, so it is cleared before new candidates are
  // gathered.
  c.candidates.clear();
  c.offset_us = window_minimum(c.window);
  c.offset_known = true;
  c.state = FollowerState::locked;
}

// A new sample's offset joins the candidates, which are started afresh when it disagrees with the
// last of them.
void add_candidate(FollowerCore& c, std::int64_t d) {
  // The comparison is with the previous candidate alone, so a run may drift by more than the
  // threshold in total as long as no single step does.
  if (!c.candidates.empty() && magnitude(c.candidates.back() - d) > c.jump_threshold_us) c.candidates.clear();
  c.candidates.push_back(d);
}

std::string two_digits(std::uint8_t v) {
  return fmt::format("{:02}", v);
}

}  // namespace

records::Enumeration describe_enum(records::Tag<FollowerState>) {
  static constexpr std::string_view kNames[] = {"idle", "locking", "locked", "freewheel", "lost"};
  return {kNames};
}

// The field tables in these functions are static, so they outlive the call even if the returned
// record merely refers to them.
records::Record describe_record(records::Tag<FollowerLocked>) {
  static constexpr records::Field kFields[] = {records::field<&FollowerLocked::pos_us>("posUs")};
  return {"variant FollowerEvent::Locked", kFields};
}
records::Record describe_record(records::Tag<FollowerJump>) {
  static constexpr records::Field kFields[] = {records::field<&FollowerJump::from_us>("fromUs"),
                                               records::field<&FollowerJump::to_us>("toUs")};
  return {"variant FollowerEvent::Jump", kFields};
}
records::Record describe_record(records::Tag<FollowerFreewheel>) {
  static constexpr records::Field kFields[] = {records::field<&FollowerFreewheel::pos_us>("posUs")};
  return {"variant FollowerEvent::Freewheel", kFields};
}
records::Record describe_record(records::Tag<FollowerResumed>) {
  static constexpr records::Field kFields[] = {records::field<&FollowerResumed::pos_us>("posUs")};
  return {"variant FollowerEvent::Resumed", kFields};
}
records::Record describe_record(records::Tag<FollowerLost>) {
  static constexpr records::Field kFields[] = {records::field<&FollowerLost::pos_us>("posUs")};
  return {"variant FollowerEvent::Lost", kFields};
}
records::Union describe_union(records::Tag<FollowerEvent>) {
  using E = FollowerEvent;
  static constexpr records::Alternative kKinds[] = {
      records::alternative<E, FollowerLocked>("locked"), records::alternative<E, FollowerJump>("jump"),
      records::alternative<E, FollowerFreewheel>("freewheel"),
      records::alternative<E, FollowerResumed>("resumed"), records::alternative<E, FollowerLost>("lost")};
  return {"FollowerEvent", "kind", kKinds};
}

records::Record describe_record(records::Tag<FollowerStatus>) {
  using R = FollowerStatus;
  static constexpr records::Field kFields[] = {
      records::field<&R::state>("state"),
      records::field<&R::position_us>("positionUs"),
      records::field<&R::last_timecode>("lastTimecode"),
      records::field<&R::fps>("fps"),
      records::field<&R::packets>("packets"),
      records::field<&R::jumps>("jumps"),
      records::field<&R::source>("source"),
      records::field<&R::local_port>("localPort"),
  };
  return {"FollowerStatus", kFields};
}

// Takes the limits and counts from the configuration; the bind address and the filters stay with
// timecode_follow_start and the task.
FollowerCore::FollowerCore(const FollowConfig& config, const base::MonotonicClock& c, base::MonoInstant base)
    : clock(c),
      time_base(base),
      jump_threshold_us(config.jump_threshold_us),
      silence_limit_us(config.silence_limit_us),
      freewheel_window_us(config.freewheel_window_us),
      window_length(config.window_length),
      jump_confirmations(config.jump_confirmations),
      lock_confirmations(config.lock_confirmations) {}

// Returns nothing unless the datagram holds a frame label that can exist. Longer datagrams are
// accepted and bytes 10 to 13 are not looked at.
std::optional<ArtTimecodeFrame> read_art_timecode(std::span<const std::uint8_t> d) {
  static constexpr std::uint8_t kId[8] = {'A', 'r', 't', '-', 'N', 'e', 't', 0};
  if (d.size() < kArtTimecodeLength) return std::nullopt;
  if (!std::equal(std::begin(kId), std::end(kId), d.begin())) return std::nullopt;
  // The opcode travels low byte first: 0x00 then 0x97 gives 0x9700.
  if ((d[8] | (d[9] << 8)) != kOpTimeCode) return std::nullopt;
  const ArtTimecodeFrame f{d[17], d[16], d[15], d[14], d[18]};
  // Must come before the next check, which uses the type as an index into the four rates.
  if (f.type > 3) return std::nullopt;
  if (f.frames >= kFollowRates[f.type].nominal) return std::nullopt;
  if (f.seconds > 59 || f.minutes > 59 || f.hours > 23) return std::nullopt;
  // Drop-frame skips labels 00 and 01 at the start of every minute not divisible by ten:
  // 00:01:00;00 is refused, 00:10:00;00 is taken.
  if (f.type == 2 && f.seconds == 0 && f.frames < 2 && f.minutes % 10 != 0) return std::nullopt;
  return f;
}

// Counts the frames since 00:00:00:00 and multiplies by the exact frame length. The mask keeps the
// index inside the table even for a type that was not validated.
std::int64_t timecode_frame_position_us(const ArtTimecodeFrame& f) {
  const FollowRate& r = kFollowRates[f.type & 3];
  std::int64_t count = (std::int64_t{f.hours} * 3600 + f.minutes * 60 + f.seconds) * r.nominal + f.frames;
  if ((f.type & 3) == 2) {
    const std::int64_t total_minutes = std::int64_t{f.hours} * 60 + f.minutes;
    // Takes out the two skipped labels of each minute except every tenth. 00:10:00;00 is 18,000 -
    // 2 * (10 - 1) = 17,982 frames, which is 599,999,400 µs.
    count -= 2 * (total_minutes - total_minutes / 10);
  }
  const __int128 scaled = static_cast<__int128>(count) * r.num;
  // A fraction rounds up: frame 1 at 24 frames a second is 41,666.67 µs and becomes 41,667.
  __int128 us = scaled / r.den;
  if (scaled % r.den != 0) ++us;
  return static_cast<std::int64_t>(us);
}

// Feeds one valid frame into the state machine and returns an event when it locks, resumes or
// jumps. It takes no lock itself: the caller holds the core's mutex.
std::optional<FollowerEvent> timecode_to_position(FollowerCore& c, std::uint8_t hours, std::uint8_t minutes,
                                                  std::uint8_t seconds, std::uint8_t frames,
                                                  std::uint8_t type, base::MonoInstant arrival) {
  const std::int64_t t = c.local_us(arrival);
  c.packets += 1;
  const std::int64_t p = timecode_frame_position_us({hours, minutes, seconds, frames, type});
  c.hours = hours;
  c.minutes = minutes;
  c.seconds = seconds;
  c.frames = frames;
  c.last_type = type;
  // A sender that repeats one frame, as a paused one may, raises the packet count but leaves
  // last_sample_us alone, so the silence check still sees silence and the follower freewheels.
  const bool repeat = c.last_position_us == p;
  c.last_position_us = p;
  if (repeat) return std::nullopt;  // counted, but not a sample
  c.last_sample_us = t;
  // A frame for 60 s arriving at local 5 s gives -55,000,000; at local 6 s the position is then 6
  // + 55 = 61 s.
  const std::int64_t d = t - p;
  if (c.state == FollowerState::locked || c.state == FollowerState::freewheel) {
    const std::int64_t m = c.offset_known ? c.offset_us : d;
    if (magnitude(d - m) <= c.jump_threshold_us) {
      // A sample in line drops the pending candidates, so a jump needs its out-of-line samples in
      // a row.
      c.candidates.clear();
      c.window.push_back(d);
      // Keeps the newest samples, at least one even if the configured length is 0, so the minimum
      // below has something to work on.
      const std::size_t keep = static_cast<std::size_t>(std::max<std::uint64_t>(c.window_length, 1));
      if (c.window.size() > keep)
        c.window.erase(c.window.begin(), c.window.end() - static_cast<std::ptrdiff_t>(keep));
      c.offset_us = window_minimum(c.window);
      c.offset_known = true;
      if (c.state == FollowerState::freewheel) {
        c.state = FollowerState::locked;
        return FollowerResumed{t - c.offset_us};
      }
      return std::nullopt;
    }
    // Out of line: the old offset stays in force, and the position with it, until enough samples
    // agree on a new one. A single stray frame therefore moves nothing.
    add_candidate(c, d);
    if (c.candidates.size() < std::max<std::uint32_t>(c.jump_confirmations, 1)) return std::nullopt;
    adopt_candidates(c);
    c.jumps += 1;
    // Both positions are for the same instant t, on the old line and on the new. With t = 7 s, an
    // old offset of -55 s and a new one of -85 s, the jump is from 62 s to 92 s. From freewheel
    // this event stands in for a resume.
    return FollowerJump{t - m, t - c.offset_us};
  }
  // Reached from idle, locking and lost, where there is no offset to compare with.
  add_candidate(c, d);
  c.state = FollowerState::locking;
  if (c.candidates.size() < std::max<std::uint32_t>(c.lock_confirmations, 1)) return std::nullopt;
  adopt_candidates(c);
  return FollowerLocked{t - c.offset_us};
}

// Moves the state on by the time since the last sample; the caller holds the core's mutex. Locking
// falls back to idle without an event, as no lock was ever announced.
std::optional<FollowerEvent> check_follower_silence(FollowerCore& c, base::MonoInstant now) {
  if (!c.last_sample_us) return std::nullopt;
  const std::int64_t t = c.local_us(now);
  const std::int64_t e = t - *c.last_sample_us;
  // Worked out before the switch because the lost branch forgets the offset yet still reports the
  // final position.
  const std::int64_t pos = c.offset_known ? t - c.offset_us : 0;
  switch (c.state) {
    case FollowerState::locking:
      if (e > c.silence_limit_us) {
        c.candidates.clear();
        c.state = FollowerState::idle;
      }
      return std::nullopt;
    case FollowerState::locked:
      if (e <= c.silence_limit_us) return std::nullopt;
      c.state = FollowerState::freewheel;
      c.candidates.clear();
      return FollowerFreewheel{pos};
    case FollowerState::freewheel:
      // Measured from the last sample, not from the start of freewheel, hence the sum: with limits
      // of 0.25 s and 8 s, the follower is lost once 8.25 s have passed.
      if (e <= c.freewheel_window_us + c.silence_limit_us) return std::nullopt;
      c.state = FollowerState::lost;
      c.window.clear();
      c.offset_known = false;
      c.candidates.clear();
      c.last_position_us.reset();  // the next frame is never taken for a repeat
      return FollowerLost{pos};
    case FollowerState::idle:
    case FollowerState::lost:
      return std::nullopt;
  }
  return std::nullopt;
}

// The source filter compares the IP alone, while the ignored list compares the sender's whole
// socket address. Datagrams refused here or by the parser change neither the source nor the core.
std::optional<FollowerEvent> follower_accept_datagram(FollowerCore& core, FollowerSource& source,
                                                      const FollowConfig& filters,
                                                      std::span<const std::uint8_t> datagram,
                                                      const net::SocketAddress& from,
                                                      base::MonoInstant arrival) {
  if (filters.source_filter && !(*filters.source_filter == from.ip)) return std::nullopt;
  if (std::find(filters.ignored.begin(), filters.ignored.end(), from) != filters.ignored.end())
    return std::nullopt;
  const auto frame = read_art_timecode(datagram);
  if (!frame) return std::nullopt;
  {
    // Released before the core's mutex is taken. timecode_follow_status holds the core's while
    // taking this one, so nesting them the other way round here could deadlock.
    std::lock_guard lock(source.mutex);
    source.address = from;
  }
  std::lock_guard lock(core.mutex);
  return timecode_to_position(core, frame->hours, frame->minutes, frame->seconds, frame->frames, frame->type,
                              arrival);
}

FollowerStatus timecode_follow_status(const TimecodeFollower& f) {
  FollowerStatus st;
  st.local_port = f.local_port;
  std::lock_guard lock(f.core->mutex);
  const FollowerCore& c = *f.core;
  const std::int64_t now = c.local_us(c.clock.now());
  st.state = c.state;
  // A position is given only while locked or freewheeling; the last timecode, rate and source
  // below remain after the follower is lost.
  if ((c.state == FollowerState::locked || c.state == FollowerState::freewheel) && c.offset_known)
    st.position_us = now - c.offset_us;
  if (c.last_type) {
    st.last_timecode = two_digits(c.hours) + ":" + two_digits(c.minutes) + ":" + two_digits(c.seconds) +
                       (*c.last_type == 2 ? ";" : ":") + two_digits(c.frames);
    st.fps = kFollowRates[*c.last_type & 3].fps;
  }
  st.packets = c.packets;
  st.jumps = c.jumps;
  std::lock_guard source_lock(f.source->mutex);
  if (f.source->address) st.source = f.source->address->to_string();
  return st;
}

// Outside locked and freewheel this returns the position computed by the latest call that had one,
// so the clock stands still instead of falling to zero. That is the last position read, not the
// one at the moment of loss.
std::int64_t FollowerClock::position_at(base::MonoInstant now) const {
  std::optional<std::int64_t> pos;
  {
    std::lock_guard lock(core_->mutex);
    const FollowerCore& c = *core_;
    if ((c.state == FollowerState::locked || c.state == FollowerState::freewheel) && c.offset_known)
      pos = c.local_us(now) - c.offset_us;
  }
  std::lock_guard lock(held_mutex_);
  if (pos) held_us_ = *pos;
  return held_us_;
}

std::int64_t FollowerClock::now_us() const {
  return position_at(core_->clock.now());
}

bool FollowerClock::is_running() const {
  std::lock_guard lock(core_->mutex);
  return core_->state == FollowerState::locked || core_->state == FollowerState::freewheel;
}

proto::ClockAnchor FollowerClock::anchor() const {
  // One clock reading serves both halves of the anchor; calling now_us() would read the clock
  // again and pair the position with a different instant.
  const base::MonoInstant now = core_->clock.now();
  return {now, position_at(now)};
}

namespace {

struct FollowTaskArgs {
  std::shared_ptr<FollowerCore> core;
  std::shared_ptr<FollowerSource> source;
  runtime::BroadcastSender<FollowerEvent> events;
  runtime::WatchReceiver<bool> stop;
  FollowConfig filters;
  // Not owned: the clock must outlive the task.
  runtime::TimerClock* clock;
};

}  // namespace

// The receive loop: datagrams, the stop signal and a 20 ms silence tick (late ticks delayed).
asio::awaitable<void> timecode_follow_task(asio::ip::udp::socket socket, FollowTaskArgs a) {
  std::vector<std::uint8_t> buffer(kFollowBufferSize, 0);
  runtime::Interval ticks(*a.clock, std::chrono::milliseconds(20), runtime::MissedTick::Delay);
  for (;;) {
    // The first wait to finish cancels the others, and the index follows the operand order: 0
    // stop, 1 tick, 2 socket readable.
    auto next = co_await (a.stop.changed() || ticks.tick() ||
                          socket.async_wait(asio::socket_base::wait_read, asio::use_awaitable));
    if (next.index() == 0) co_return;
    if (next.index() == 1) {
      std::optional<FollowerEvent> ev;
      {
        // The lock ends with this block, so the event is sent without holding up readers of the
        // core.
        std::lock_guard lock(a.core->mutex);
        ev = check_follower_silence(*a.core, a.clock->now());
      }
      if (ev) a.events.send(std::move(*ev));
      continue;
    }
    // The wait only reported that the socket is readable; the datagram is taken here, one per
    // pass.
    const auto in = receive_datagram_now(socket.native_handle(), buffer);
    if (!in || in->truncated || !in->from) continue;  // errors ignored; longer than the buffer: dropped
    const auto& from = in->from;
    const std::size_t n = in->size;
    const base::MonoInstant arrival = a.clock->now();
    auto ev =
        follower_accept_datagram(*a.core, *a.source, a.filters, std::span(buffer.data(), n), *from, arrival);
    if (ev) a.events.send(std::move(*ev));
  }
}

// Whatever can be refused is checked before the task is spawned, so an error return leaves no task
// behind.
std::expected<TimecodeFollower, net::NetError> timecode_follow_start(const FollowConfig& config,
                                                                     runtime::Runtime& tasks,
                                                                     runtime::TimerClock& clock) {
  auto opened = net::open_udp_socket(config.bind, true);
  if (!opened) return std::unexpected(net::NetError(net::NetError::Io{opened.error()}));
  // Gives the port actually bound, which matters when the configuration asks for port 0.
  const auto local = opened->local_address();
  if (!local) return std::unexpected(net::NetError(net::NetError::Io{local.error()}));
  const auto executor = tasks.executor();
  if (!executor)
    return std::unexpected(
        net::NetError(net::NetError::Io{std::make_error_code(std::errc::operation_canceled)}));
  asio::ip::udp::socket socket(executor);
  boost::system::error_code ec;
  const auto protocol = config.bind.is_v6() ? asio::ip::udp::v6() : asio::ip::udp::v4();
  // Until this succeeds the opened socket still owns the descriptor; afterwards the asio socket
  // does, and release() keeps it from having two owners.
  socket.assign(protocol, opened->native_handle(), ec);
  if (ec)
    return std::unexpected(
        net::NetError(net::NetError::Io{std::error_code(ec.value(), std::system_category())}));
  (void)opened->release();
  socket.non_blocking(true, ec);
  if (ec)
    return std::unexpected(
        net::NetError(net::NetError::Io{std::error_code(ec.value(), std::system_category())}));

  TimecodeFollower f;
  f.core = std::make_shared<FollowerCore>(config, clock, clock.now());
  auto [sender, initial] = runtime::broadcast_channel<FollowerEvent>(64);
  // Copies the sender for later subscribers; the original is moved into the task below, so this
  // has to come first.
  f.events = std::make_shared<runtime::BroadcastSender<FollowerEvent>>(sender);
  auto [stop_tx, stop_rx] = runtime::watch_channel<bool>(false);
  f.stop_signal = std::make_shared<runtime::WatchSender<bool>>(std::move(stop_tx));
  f.source = std::make_shared<FollowerSource>();
  f.local_port = local->port;
  // Carries just the two fields that follower_accept_datagram reads.
  FollowConfig filters;
  filters.ignored = config.ignored;
  filters.source_filter = config.source_filter;
  // The task shares ownership of the core and the source, so they stay alive while it runs even if
  // the returned follower is gone.
  tasks.spawn(timecode_follow_task(
      std::move(socket),
      FollowTaskArgs{f.core, f.source, std::move(sender), std::move(stop_rx), std::move(filters), &clock}));
  return f;
}

}  // namespace live
