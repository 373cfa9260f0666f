// The controller identity and its file `controller-identity.json`: what outlives one run of the
// program. A sender id for every datagram header, a controller time base that continues across a
// restart of the program while the machine keeps running, a reservation of datagram sequence
// numbers that never goes backwards across a crash, and the show session that was open last.
//
// The core's start-up loads the file (load_controller_identity) and hands the identity to the
// device controller, which reads the sender id, the first sequence number and the clock base from
// it, stores the session after transport changes (persist_session_record) and renews the sequence
// reservation from its beacon task (persist_seq_reservation). A controller started without a
// file-backed identity makes an in-memory one (new_controller_identity) that is never written.
//
// Controller time at a monotonic instant t is base_controller_us plus the microseconds from
// base_instant to t. Within one boot, controller time equals OS monotonic microseconds minus
// `timebaseOsUs`, in every run; a new boot (or a wall clock that moved by more than 5 s, or a file
// without a usable time base) starts the time base anew at controller time 1 s and drops the
// recorded session.
//
// Thread safety: the identity is shared (ControllerIdentityHandle) between the core and the
// controller's tasks and threads; every function here may be called from any thread. The file
// contents change only under the identity's lock. Writes are serialised by a second lock, taken
// before the first: a write takes its snapshot after it has the write lock, so the file on disk is
// always a complete snapshot and never older than the newest one written. Writing blocks on the
// disk; the persist calls must not run where blocking is forbidden.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/clock.hpp"
#include "net/warn_log.hpp"
#include "proto/msg.hpp"
#include "records/atomic_file.hpp"

namespace controller {

// The show session as the file records it: the transport as the beacons carry it.
struct SessionRecord {
  std::uint32_t session_id = 0;
  std::uint32_t show_id = 0;
  std::uint32_t duration_ms = 0;
  proto::TransportState state = proto::TransportState::stop;
  std::int64_t anchor_us = 0;
  std::int64_t pause_pos_us = 0;
  std::optional<std::array<std::uint32_t, 2>> loop_region_ms;  // [start, end] in show ms
  bool blackout = false;
  std::uint16_t master_brightness = 0;
  std::uint32_t epoch = 0;
  std::string label;                // the core keeps the library id of the open show here
  std::int64_t timebase_os_us = 0;  // the identity's time base when the session was recorded

  friend bool operator==(const SessionRecord&, const SessionRecord&) = default;
};

// The content of controller-identity.json.
struct IdentityFile {
  std::uint32_t controller_id = 0;     // never 0 in a file that is used
  std::int64_t timebase_os_us = 0;     // OS monotonic microseconds at controller time 0
  std::uint32_t seq_reserved_end = 0;  // end (exclusive) of the reserved sequence block
  std::optional<SessionRecord> session;
  std::optional<std::int64_t> boot_anchor_us;  // wall clock minus OS monotonic time, µs since 1970
  std::optional<std::string> boot_id;          // never set by this program; dropped at load

  friend bool operator==(const IdentityFile&, const IdentityFile&) = default;
};

// The file's name inside the application data folder.
inline constexpr const char* kIdentityFileName = "controller-identity.json";
// How many sequence numbers one reservation covers, and when it is renewed (fewer than this left).
inline constexpr std::uint32_t kSeqBlock = 1u << 24;
inline constexpr std::int32_t kSeqRenewBelow = 1 << 23;
// How far the wall clock may have moved against the OS clock and still count as the same boot.
inline constexpr std::int64_t kBootToleranceUs = 5'000'000;
// Controller time at the base instant of a new time base.
inline constexpr std::int64_t kFreshControllerUs = 1'000'000;

// The file's text: pretty-printed, keys in the order of the structs above, `session` as a nested
// object or null, `bootAnchorUs` and `bootId` left out when absent, no line break at the end.
std::string identity_file_text(const IdentityFile& file);
// Reads the file's text. None when the text is not a valid IdentityFile: not one JSON object,
// a missing required key, a key given twice, an integer out of its range or not an integer, a
// transport state other than "stop", "play", "pause" and "live", or anything after the object.
std::optional<IdentityFile> parse_identity_file(std::string_view text);

// What an identity reads the time from, draws its random numbers from and logs to. The clocks
// must outlive every identity made with them.
struct IdentityEnv {
  const base::MonotonicClock* monotonic = &base::system_monotonic_clock();
  const base::WallClock* wall = &base::system_wall_clock();
  std::function<std::uint32_t()> random_u32;  // empty: the OS's secure random source
  net::WarnLog warn;                          // empty: standard error
  records::FileOps* file_ops = nullptr;       // empty: the real file system
};

class ControllerIdentity {
 public:
  ControllerIdentity(std::optional<std::filesystem::path> path, base::MonoInstant base_instant,
                     std::int64_t base_controller_us, std::uint32_t block_start, IdentityFile file,
                     IdentityEnv env);
  ControllerIdentity(const ControllerIdentity&) = delete;
  ControllerIdentity& operator=(const ControllerIdentity&) = delete;

  const std::optional<std::filesystem::path> path;  // none: an in-memory identity, never written
  const base::MonoInstant base_instant;
  const std::int64_t base_controller_us;  // controller time at base_instant
  // The start of the sequence block reserved when this identity was made: the controller's first
  // datagram sequence number and the start of its transport epochs.
  const std::uint32_t block_start;

  std::uint32_t controller_id() const;
  // A copy of the file's content as it is in memory now.
  IdentityFile snapshot() const;

 private:
  friend std::expected<void, records::WriteError> write_identity_file(ControllerIdentity& identity);
  friend void persist_session_record(ControllerIdentity& identity, std::optional<SessionRecord> session);
  friend void persist_seq_reservation(ControllerIdentity& identity, std::uint32_t next_seq);
  friend std::optional<SessionRecord> recorded_session(const ControllerIdentity& identity);
  friend std::expected<void, std::string> check_seq_reserved(const ControllerIdentity& identity,
                                                             std::uint32_t seq);

  const IdentityEnv env_;
  // Lock order: write_mutex_ first, then mutex_. mutex_ guards file_ and is held only for copies
  // and small changes; write_mutex_ is held across one whole file write.
  std::mutex write_mutex_;
  mutable std::mutex mutex_;
  IdentityFile file_;
  // The reservation end the file on disk holds (what a run after a crash starts from), and the
  // error of the last write that failed to move it on; both under mutex_.
  std::uint32_t seq_persisted_end_;
  std::optional<std::string> seq_write_error_;
};

using ControllerIdentityHandle = std::shared_ptr<ControllerIdentity>;

// A monotonic instant and the OS monotonic microseconds read at the same moment.
struct OsTimebaseSample {
  base::MonoInstant instant;
  std::int64_t os_us = 0;
};

// Pairs the process's monotonic instant with the OS monotonic clock: up to 8 tries of (instant,
// OS reading, instant), keeping the try with the shortest gap and the middle of its gap as the
// instant; stops early after a try under 2 µs. None when the OS clock cannot be read.
std::optional<OsTimebaseSample> sample_os_timebase(const base::MonotonicClock& clock);

// Reads `path`, checks it, renews the sequence reservation and the boot anchor, and writes it
// back. A missing, unreadable or invalid file, or one whose controllerId is 0, is replaced by a
// fresh identity without a message. Fails only when the file cannot be written.
std::expected<ControllerIdentityHandle, records::WriteError> load_controller_identity(
    const std::filesystem::path& path, IdentityEnv env = {});

// An identity without a file, with a fresh id, time base and sequence block.
ControllerIdentityHandle new_controller_identity(IdentityEnv env = {});

// Writes the identity's current content (refreshing the boot anchor first when there is a time
// base). Succeeds at once without writing for an identity without a path.
std::expected<void, records::WriteError> write_identity_file(ControllerIdentity& identity);

// Stores the session (none: no session) and writes the file when it differs from the stored one.
// A write failure is logged ("controller identity: cannot persist the session: ..."); the session
// stays stored in memory and goes out with the next successful write.
void persist_session_record(ControllerIdentity& identity, std::optional<SessionRecord> session);

// Pushes the reservation on to next_seq + 2^24 and writes the file when fewer than 2^23 numbers
// are left before the end written to disk (or next_seq is already past it); otherwise does
// nothing. A write failure is logged ("controller identity: cannot persist the seq reservation:
// ..."), and the next call tries again, since the end on disk has not moved.
void persist_seq_reservation(ControllerIdentity& identity, std::uint32_t next_seq);

// Whether datagram sequence number `seq` may be sent: it lies before the end of the reservation
// that the file on disk holds, so that a run started after a crash begins past it. The controller
// asks before every send and sends nothing while this fails; the error, for its status, is
// "controller identity: cannot persist the seq reservation: " and the last write error, or, when
// no write has failed, "controller identity: sequence number <seq> is past the reservation on
// disk". An identity without a path (never written) allows its whole block.
std::expected<void, std::string> check_seq_reserved(const ControllerIdentity& identity, std::uint32_t seq);

// The stored session when it was recorded on the identity's present time base; otherwise none.
std::optional<SessionRecord> recorded_session(const ControllerIdentity& identity);

}  // namespace controller
