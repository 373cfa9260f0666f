/*
 * Turns a controller's lasting state into JSON and back, and keeps the copy in memory and the copy
 * on disk in step. Loading parses the file or draws a fresh one, decides whether the old time base
 * still holds, claims the next block of sequence numbers and writes the result before handing out
 * the identity. From then on changes go into memory under the inner lock, and a single write
 * function saves a snapshot of it. That function also records how far the reservation has reached
 * on disk, which decides whether a sequence number may be used.
 */
#include "controller/identity.hpp"

#include <fstream>
#include <iterator>
#include <random>
#include <utility>

#include "base/file.hpp"
#include "base/wrap.hpp"
#include "crypto/random.hpp"
#include "records/record.hpp"

namespace controller {

namespace {

constexpr std::string_view kIdentityLog = "lf_net::identity";

// The transport state as its text: "stop", "play", "pause" or "live".
struct StoredTransportState {
  // The position of each name is the number of its state: read() casts the index to the enum and
  // write() indexes by the enum, so this order must match proto::TransportState.
  static constexpr std::string_view kNames[] = {"stop", "play", "pause", "live"};

  static bool read(const records::Cursor& value, proto::TransportState& out, records::ReadError& error) {
    if (value.kind() == records::Cursor::Kind::string) {
      for (std::size_t i = 0; i < std::size(kNames); ++i) {
        if (value.string() == kNames[i]) {
          out = static_cast<proto::TransportState>(i);
          return true;
        }
      }
    }
    error = value.invalid_value("one of `stop`, `play`, `pause`, `live`");
    return false;
  }
  static records::Enumeration names() { return {kNames}; }
  static records::Type type() { return {.kind = records::TypeKind::enumeration, .enumeration = &names}; }
  static void write(records::Writer& out, proto::TransportState state) {
    // The mask keeps the index inside the four names even for a state value out of range: 5 & 3 is
    // 1, which writes "play". It fits only while there are exactly four names.
    out.string(kNames[static_cast<std::size_t>(state) & 3]);
  }
};

}  // namespace

records::Record describe_record(records::Tag<SessionRecord>) {
  using R = SessionRecord;
  static constexpr records::Field kFields[] = {
      records::required<&R::session_id>("sessionId"),
      records::required<&R::show_id>("showId"),
      records::required<&R::duration_ms>("durationMs"),
      records::required<&R::state, StoredTransportState>("state"),
      records::required<&R::anchor_us>("anchorUs"),
      records::required<&R::pause_pos_us>("pausePosUs"),
      records::field<&R::loop_region_ms>("loopRegionMs"),
      records::required<&R::blackout>("blackout"),
      records::required<&R::master_brightness>("masterBrightness"),
      records::required<&R::epoch>("epoch"),
      records::field<&R::label>("label"),
      records::required<&R::timebase_os_us>("timebaseOsUs"),
  };
  return {"SessionRecord", kFields};
}

records::Record describe_record(records::Tag<IdentityFile>) {
  using R = IdentityFile;
  static constexpr records::Field kFields[] = {
      records::required<&R::controller_id>("controllerId"),
      records::required<&R::timebase_os_us>("timebaseOsUs"),
      records::required<&R::seq_reserved_end>("seqReservedEnd"),
      records::field<&R::session>("session"),
      records::field<&R::boot_anchor_us>("bootAnchorUs").omitted_when_none(),
      records::field<&R::boot_id>("bootId").omitted_when_none(),
  };
  return {"IdentityFile", kFields};
}

std::string identity_file_text(const IdentityFile& file) {
  return records::to_pretty(file);
}

std::optional<IdentityFile> parse_identity_file(std::string_view text) {
  auto doc = records::TextDoc::parse(text);
  if (!doc) return std::nullopt;
  // Both records are objects in the file; the toolkit's array form is not accepted here.
  const records::Cursor root = doc->root();
  if (root.kind() != records::Cursor::Kind::object) return std::nullopt;
  for (const auto& [key, value] : root.members()) {
    if (key == "session" && !value.is_null() && value.kind() != records::Cursor::Kind::object)
      return std::nullopt;
  }
  auto file = records::read_cursor<IdentityFile>(root);
  if (!file) return std::nullopt;
  return std::move(*file);
}

namespace {

// A generator supplied in the environment is used alone; the other sources are tried only when it
// is empty.
std::uint32_t draw_u32(const IdentityEnv& env) {
  if (env.random_u32) return env.random_u32();
  std::uint32_t v = 0;
  if (crypto::random_bytes(std::span(reinterpret_cast<std::uint8_t*>(&v), sizeof v))) return v;
  // The OS generator failed to seed; the id only has to differ from other controllers', so the
  // standard library's device is good enough here.
  std::random_device device;
  return static_cast<std::uint32_t>(device());
}

// Draws again until the id is not 0, because loading discards a file whose id is 0. A supplied
// random_u32 must therefore return something else sooner or later, or this does not end.
std::uint32_t draw_controller_id(const IdentityEnv& env) {
  std::uint32_t id = 0;
  while (id == 0) id = draw_u32(env);
  return id;
}

// Keeps the low 16 bits, so a first block starts between 0 and 65535: a draw of 0x12345678 gives
// 0x5678.
std::uint32_t draw_block_start(const IdentityEnv& env) {
  return draw_u32(env) & 0xFFFF;
}

// The time base of 0 makes the loader start a new one, and seq_reserved_end is here the start of
// the first block, since the loader reserves onwards from it.
IdentityFile fresh_file(const IdentityEnv& env) {
  IdentityFile file;
  file.controller_id = draw_controller_id(env);
  file.timebase_os_us = 0;
  file.seq_reserved_end = draw_block_start(env);
  return file;
}

// |wall - (anchor + os)| > tolerance, without overflow for any values read from a file.
bool wall_clock_moved(std::int64_t wall_us, std::int64_t anchor_us, std::int64_t os_us) {
  // With an anchor of 1,000,000,000 and an OS reading of 50,000,000, a wall clock of 1,056,000,000
  // is 6,000,000 µs off and counts as moved; exactly 5,000,000 off does not.
  const __int128 diff = static_cast<__int128>(wall_us) - (static_cast<__int128>(anchor_us) + os_us);
  return (diff < 0 ? -diff : diff) > kBootToleranceUs;
}

}  // namespace

// The last initialiser reads the members path and file_, not the parameters, which have been moved
// from by then. This relies on both being declared before seq_persisted_end_.
ControllerIdentity::ControllerIdentity(std::optional<std::filesystem::path> path_in,
                                       base::MonoInstant base_instant_in, std::int64_t base_controller_us_in,
                                       std::uint32_t block_start_in, IdentityFile file, IdentityEnv env)
    : path(std::move(path_in)),
      base_instant(base_instant_in),
      base_controller_us(base_controller_us_in),
      block_start(block_start_in),
      env_(std::move(env)),
      file_(std::move(file)),
      // A file-backed identity has nothing reserved on disk until its first write succeeds.
      seq_persisted_end_(path ? block_start : file_.seq_reserved_end) {}

std::uint32_t ControllerIdentity::controller_id() const {
  std::lock_guard lock(mutex_);
  return file_.controller_id;
}

IdentityFile ControllerIdentity::snapshot() const {
  std::lock_guard lock(mutex_);
  return file_;
}

std::optional<OsTimebaseSample> sample_os_timebase(const base::MonotonicClock& clock) {
  std::optional<OsTimebaseSample> best;
  base::MonoTimeline::duration best_gap{};
  for (int attempt = 0; attempt < 8; ++attempt) {
    const base::MonoInstant t0 = clock.now();
    const std::optional<std::int64_t> os = clock.os_us();
    const base::MonoInstant t1 = clock.now();
    if (!os) return std::nullopt;
    // A negative gap counts as zero, so the midpoint never falls before t0. For t0 at 100 µs and
    // t1 at 104 µs the reading is placed at 102 µs, at most 2 µs from when it was taken.
    const auto gap = std::max(t1 - t0, base::MonoTimeline::duration::zero());
    if (!best || gap < best_gap) {
      best = OsTimebaseSample{t0 + gap / 2, *os};
      best_gap = gap;
    }
    if (gap < std::chrono::nanoseconds(2'000)) break;
  }
  return best;
}

std::expected<ControllerIdentityHandle, records::WriteError> load_controller_identity(
    const std::filesystem::path& path, IdentityEnv env) {
  const std::optional<OsTimebaseSample> s = sample_os_timebase(*env.monotonic);

  records::remove_leftover_temporaries(path);
  std::optional<IdentityFile> read;
  if (auto text = base::read_file(path)) read = parse_identity_file(*text);
  IdentityFile file = (read && read->controller_id != 0) ? std::move(*read) : fresh_file(env);

  // Without an OS reading nothing ties this run to the previous one, so the time base is cleared
  // and the session, whose times depend on it, is dropped.
  if (!s) {
    file.timebase_os_us = 0;
    file.session.reset();
  } else {
    const std::int64_t wall_now = env.wall->now_us();
    // An OS clock below the stored time base must have restarted. One that has already run past it
    // again is caught by the wall clock check, which is skipped when the file has no anchor.
    const bool new_boot = file.timebase_os_us <= 0 || s->os_us < file.timebase_os_us ||
                          (file.boot_anchor_us && wall_clock_moved(wall_now, *file.boot_anchor_us, s->os_us));
    if (new_boot) {
      // Places controller time 1 s at the sample: an OS reading of 90,000,000 gives a time base of
      // 89,000,000.
      file.timebase_os_us = s->os_us - kFreshControllerUs;
      file.session.reset();
    }
    file.boot_anchor_us = wall_now - s->os_us;
  }

  // The new block starts at the old end, skipping whatever the last run left unused, because the
  // file doesn't say how far it got. An old end of 5,000 gives a block from 5,000 up to, but not
  // including, 16,782,216.
  const std::uint32_t block_start = file.seq_reserved_end;
  file.seq_reserved_end = block_start + kSeqBlock;  // wraps modulo 2^32
  file.boot_id.reset();

  base::MonoInstant base_instant;
  std::int64_t base_controller_us = kFreshControllerUs;
  // Continues the stored time base: an OS reading of 90,000,000 over a base of 20,000,000 resumes
  // at 70,000,000. A base of zero or less, as when the OS clock reads 1 s or under on a new boot,
  // starts at 1 s from the present instant instead.
  if (s && file.timebase_os_us > 0) {
    base_instant = s->instant;
    base_controller_us = s->os_us - file.timebase_os_us;
  } else {
    base_instant = env.monotonic->now();
  }

  auto identity = std::make_shared<ControllerIdentity>(path, base_instant, base_controller_us, block_start,
                                                       std::move(file), std::move(env));
  // The reservation must be on disk before the caller can send with it; otherwise a crash would
  // let the next run start at the same block.
  if (auto written = write_identity_file(*identity); !written)
    return std::unexpected(std::move(written.error()));
  return identity;
}

ControllerIdentityHandle new_controller_identity(IdentityEnv env) {
  const base::MonoInstant base_instant = env.monotonic->now();
  const std::optional<OsTimebaseSample> s = sample_os_timebase(*env.monotonic);
  IdentityFile file;
  file.controller_id = draw_controller_id(env);
  file.timebase_os_us = s ? s->os_us + base::elapsed_us(s->instant, base_instant) - kFreshControllerUs : 0;
  const std::uint32_t block_start = draw_block_start(env);
  file.seq_reserved_end = block_start + kSeqBlock;
  return std::make_shared<ControllerIdentity>(std::nullopt, base_instant, kFreshControllerUs, block_start,
                                              std::move(file), std::move(env));
}

std::expected<void, records::WriteError> write_identity_file(ControllerIdentity& identity) {
  if (!identity.path) return {};
  // Holding the write lock while the snapshot is taken and written keeps the writes in snapshot
  // order: a later writer always writes a snapshot at least as new as this one.
  std::lock_guard write_lock(identity.write_mutex_);
  std::string text;
  std::uint32_t reserved_end = 0;
  {
    std::lock_guard lock(identity.mutex_);
    // Refreshing the anchor at each write means the next load measures wall clock movement since
    // the last write, not since this run began.
    if (identity.file_.timebase_os_us > 0) {
      if (const std::optional<std::int64_t> os = identity.env_.monotonic->os_us()) {
        identity.file_.boot_anchor_us = identity.env_.wall->now_us() - *os;
      }
    }
    text = identity_file_text(identity.file_);
    // Taken together with the text, since file_ may change while the disk write runs without
    // mutex_.
    reserved_end = identity.file_.seq_reserved_end;
  }
  auto written = records::write_json_atomic(
      *identity.path, text,
      records::WriteOptions{.mode = records::kStateFileMode, .ops = identity.env_.file_ops});
  std::lock_guard lock(identity.mutex_);
  if (written) {
    // Writes are serialised and each snapshot is at least as new as the last, so this end only
    // moves forwards.
    identity.seq_persisted_end_ = reserved_end;
    identity.seq_write_error_.reset();
  } else {
    // Any failed write is noted here, including one made for a session, and the persisted end
    // stays where it was.
    identity.seq_write_error_ = written.error().message();
  }
  return written;
}

void persist_session_record(ControllerIdentity& identity, std::optional<SessionRecord> session) {
  {
    std::lock_guard lock(identity.mutex_);
    if (identity.file_.session == session) return;
    identity.file_.session = std::move(session);
  }
  // Called after mutex_ is released: the write takes write_mutex_ and then mutex_ itself, so
  // holding it here would deadlock.
  if (auto written = write_identity_file(identity); !written) {
    net::log_warn(identity.env_.warn, kIdentityLog,
                  "controller identity: cannot persist the session: " + written.error().message());
  }
}

void persist_seq_reservation(ControllerIdentity& identity, std::uint32_t next_seq) {
  {
    std::lock_guard lock(identity.mutex_);
    // Measured against the end on disk, not the one in memory: after a failed write the memory's
    // end has moved on, and the write must be tried again.
    const std::int32_t left = base::serial_diff(identity.seq_persisted_end_, next_seq);
    // With 16,782,216 on disk and next_seq at 8,400,000, 8,382,216 numbers are left, under the
    // 8,388,608 limit, so the end moves to 25,177,216.
    if (left >= kSeqRenewBelow) return;
    const std::uint32_t end = next_seq + kSeqBlock;
    // The end in memory only moves forwards, so a caller with an older next_seq cannot pull back a
    // reservation another thread has extended.
    if (base::serial_diff(end, identity.file_.seq_reserved_end) > 0) identity.file_.seq_reserved_end = end;
  }
  if (auto written = write_identity_file(identity); !written) {
    net::log_warn(identity.env_.warn, kIdentityLog,
                  "controller identity: cannot persist the seq reservation: " + written.error().message());
  }
}

std::expected<void, std::string> check_seq_reserved(const ControllerIdentity& identity, std::uint32_t seq) {
  std::lock_guard lock(identity.mutex_);
  // The end itself is refused and the number before it allowed. The serial difference also holds
  // across the wrap: an end of 100 still covers 4,294,967,290, which lies 106 before it.
  if (base::serial_diff(identity.seq_persisted_end_, seq) > 0) return {};
  if (identity.seq_write_error_) {
    return std::unexpected("controller identity: cannot persist the seq reservation: " +
                           *identity.seq_write_error_);
  }
  return std::unexpected("controller identity: sequence number " + std::to_string(seq) +
                         " is past the reservation on disk");
}

std::optional<SessionRecord> recorded_session(const ControllerIdentity& identity) {
  std::lock_guard lock(identity.mutex_);
  const auto& session = identity.file_.session;
  // A session's anchor is meaningful only on the time base it was recorded with, so a record
  // carrying a different one is withheld although it stays stored.
  if (!session || session->timebase_os_us != identity.file_.timebase_os_us) return std::nullopt;
  return session;
}

}  // namespace controller
