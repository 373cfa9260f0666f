/*
 * Checks how a controller identity is loaded, kept and written: its id, its time base, the block
 * of sequence numbers it has reserved and the session record. A load reads the file, decides
 * whether the machine has booted since, reserves a new block from the old end and writes the
 * result before it hands out the identity. The persist_ calls then change the identity in memory
 * and write the file when something needs writing. IdentityTest puts fake clocks, scripted random
 * numbers and recording file operations behind IdentityEnv, so the tests can fail a rename or move
 * time. The last test covers sample_os_timebase, which pairs the monotonic clock with the OS
 * clock.
 */
#include "controller/identity.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <string>
#include <thread>
#include <vector>

#include "net/testing/temp_dir.hpp"

namespace controller {
namespace {

using net::testing::RecordingFileOps;
using net::testing::TempDir;

// In OS microseconds this is 500,000,000, the number that the time bases in the tests are measured
// against. With kWallUs it gives a boot anchor of 1,699,999,500,000,000 µs.
constexpr std::int64_t kUptimeNs = 500'000'000'000;  // the machine has been up 500 s
constexpr std::int64_t kWallUs = 1'700'000'000'000'000;

// A file of this machine's present boot: its time base lies 400 s in the past (controller time
// 100 s now) and its boot anchor matches the clocks.
std::string valid_file_text(std::int64_t boot_anchor_us, std::string_view extra = "") {
  // Spacing and key order matter: TheFileIsWrittenInItsPrettyForm compares the writer's output
  // with this text, and other tests search it for pieces to replace. A non-empty extra follows the
  // last value directly, so it has to begin with its own comma.
  return R"({
  "controllerId": 305419896,
  "timebaseOsUs": 100000000,
  "seqReservedEnd": 1000,
  "session": {
    "sessionId": 9,
    "showId": 3735928559,
    "durationMs": 180000,
    "state": "play",
    "anchorUs": 12000000,
    "pausePosUs": 0,
    "loopRegionMs": [
      1000,
      3000
    ],
    "blackout": false,
    "masterBrightness": 65535,
    "epoch": 4,
    "label": "0123456789abcdef",
    "timebaseOsUs": 100000000
  },
  "bootAnchorUs": )" +
         std::to_string(boot_anchor_us) + std::string(extra) + "\n}";
}

// Holds the same values as the session in valid_file_text, so the two must be changed together.
// The default time base is the one in that file; for an identity loaded in another way, a test
// passes the identity's own.
SessionRecord sample_session(std::int64_t timebase_os_us = 100'000'000) {
  return SessionRecord{.session_id = 9,
                       .show_id = 3735928559,
                       .duration_ms = 180000,
                       .state = proto::TransportState::play,
                       .anchor_us = 12'000'000,
                       .pause_pos_us = 0,
                       .loop_region_ms = std::array<std::uint32_t, 2>{1000, 3000},
                       .blackout = false,
                       .master_brightness = 65535,
                       .epoch = 4,
                       .label = "0123456789abcdef",
                       .timebase_os_us = timebase_os_us};
}

// The hooks made by env() point into the fixture, so an identity must not be used after its test
// has ended. Calling env() again, as load() does, shares the same clocks, random queue and warning
// list, which is how a second run of the controller is played.
class IdentityTest : public ::testing::Test {
 protected:
  IdentityEnv env() {
    IdentityEnv e;
    e.monotonic = &mono;
    e.wall = &wall;
    // Hands out the queued numbers in order, then a fixed value that is not 0. A test that leaves
    // the queue empty thus gets id 0x5EED5EED and, from the low 16 bits, block start 0x5EED =
    // 24301.
    e.random_u32 = [this] {
      if (randoms.empty()) return std::uint32_t{0x5EED5EED};
      const std::uint32_t v = randoms.front();
      randoms.pop_front();
      return v;
    };
    // The lock is needed because WritersOnSeveralThreadsNeverLeaveAnOlderSnapshot persists from
    // two threads, and either could warn.
    e.warn = [this](std::string_view target, std::string_view line) {
      std::lock_guard lock(warn_mutex);
      warnings.push_back(std::string(target) + " " + std::string(line));
    };
    e.file_ops = &ops;
    return e;
  }
  std::filesystem::path file() const { return dir / kIdentityFileName; }
  // Needs a readable OS clock, since it dereferences the optional. After set_os_readable(false)
  // the clock must be made readable again before this or anchor_now() is used.
  std::int64_t os_us() const { return *mono.os_us(); }
  // The boot anchor that the clocks give now.
  std::int64_t anchor_now() const { return wall.now_us() - os_us(); }
  // The machine keeps running: both clocks move on together.
  void run_for_us(std::int64_t us) {
    // Moving both clocks by the same amount leaves wall time minus OS time unchanged, so a load
    // afterwards still sees the same boot.
    mono.advance_us(us);
    wall.advance_us(us);
  }
  ControllerIdentityHandle load() {
    // A failed load is reported here and comes back as nullptr, so callers follow with ASSERT_TRUE
    // before they use the handle.
    auto identity = load_controller_identity(file(), env());
    EXPECT_TRUE(identity.has_value()) << (identity ? "" : identity.error().message());
    return identity ? *identity : nullptr;
  }
  // Reads the file anew on each call. If the text does not parse, the test fails with the text
  // shown and carries on with an empty IdentityFile.
  IdentityFile on_disk() const {
    auto parsed = parse_identity_file(net::testing::read_file(file()));
    EXPECT_TRUE(parsed.has_value()) << net::testing::read_file(file());
    return parsed.value_or(IdentityFile{});
  }

  TempDir dir;
  base::FakeMonotonicClock mono{kUptimeNs};
  base::FakeWallClock wall{kWallUs};
  std::deque<std::uint32_t> randoms;
  // Counts and keeps the writes and can make renames fail. The load itself writes once, so tests
  // that count later writes take the number after loading.
  RecordingFileOps ops;
  std::mutex warn_mutex;
  std::vector<std::string> warnings;
};

TEST_F(IdentityTest, MissingFileGivesAFreshIdentity) {
  // The two zeros are thrown away, the third value becomes the id, and 0xABCD1234 is cut to 0x1234
  // = 4660 for the block start.
  randoms = {0, 0, 0xCAFEF00D, 0xABCD1234};  // id drawn again while 0; block start from 16 bits
  auto identity = load();
  ASSERT_TRUE(identity);
  EXPECT_EQ(identity->controller_id(), 0xCAFEF00Du);
  EXPECT_EQ(identity->block_start, 0x1234u);
  const IdentityFile f = on_disk();
  EXPECT_EQ(f, identity->snapshot());
  EXPECT_EQ(f.controller_id, 0xCAFEF00Du);
  // A reservation is 2^24 = 16,777,216 numbers long, so this one ends at 4660 + 16,777,216 =
  // 16,781,876.
  EXPECT_EQ(f.seq_reserved_end, 0x1234u + 16'777'216u);
  EXPECT_EQ(f.session, std::nullopt);
  // A new time base: controller time is 1 s now.
  EXPECT_EQ(f.timebase_os_us, os_us() - 1'000'000);
  // OS time is 500,000,000 µs and the new time base 499,000,000 µs; the difference is the 1 s
  // expected here.
  EXPECT_EQ(identity->base_controller_us, 1'000'000);
  EXPECT_EQ(f.boot_anchor_us, anchor_now());
  EXPECT_EQ(net::testing::read_file(file()).find("bootId"), std::string::npos);
  EXPECT_TRUE(warnings.empty());
}

TEST_F(IdentityTest, FreshIdentityFromTheSecureRandomSource) {
  IdentityEnv e = env();
  // Without a hook the numbers come from the real source, so the test can check just the ranges:
  // an id that is not 0 and a block start that fits in 16 bits.
  e.random_u32 = nullptr;
  auto identity = load_controller_identity(file(), e);
  ASSERT_TRUE(identity.has_value());
  EXPECT_NE((*identity)->controller_id(), 0u);
  EXPECT_LT((*identity)->block_start, 65536u);
}

TEST_F(IdentityTest, UnusableFilesAreReplacedByAFreshIdentity) {
  const std::string good = valid_file_text(anchor_now());
  // Replaces the first place where the text occurs. If it is not found, the expectation fails and
  // replace() throws std::out_of_range, so a row cannot go on with an unchanged, valid file.
  auto with = [&](std::string_view from, std::string_view to) {
    std::string t = good;
    const auto at = t.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return t.replace(at, from.size(), to);
  };
  struct Case {
    const char* name;
    std::string text;
  };
  // One unusable value spoils the whole file; nothing is rescued from the rest, not even a good
  // controllerId. In "session as an array" the old session object is renamed to "x", so the JSON
  // stays well formed and the wrong type is the one thing to object to.
  const Case cases[] = {
      {"controllerId 0", with("305419896", "0")},
      {"controllerId 2^32", with("305419896", "4294967296")},
      {"controllerId negative", with("305419896", "-1")},
      {"controllerId a fraction", with("305419896", "1.5")},
      {"controllerId a text", with("305419896", "\"305419896\"")},
      {"masterBrightness 70000", with("65535", "70000")},
      {"seqReservedEnd missing", with("\"seqReservedEnd\": 1000,", "")},
      {"session without a required key", with("\"epoch\": 4,", "")},
      {"unknown transport state", with("\"play\"", "\"playing\"")},
      {"loop region of three", with("3000\n", "3000, 4000\n")},
      {"key given twice",
       with("\"seqReservedEnd\": 1000,", "\"seqReservedEnd\": 1000, \"seqReservedEnd\": 1001,")},
      {"text after the object", good + " {}"},
      {"not JSON", "controllerId=5"},
      {"empty file", ""},
      {"an array", "[305419896, 100000000, 1000]"},
      {"session as an array", with("\"session\": {", "\"session\": [9], \"x\": {")},
      {"bootId not a text", with("\"bootAnchorUs\"", "\"bootId\": 7, \"bootAnchorUs\"")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    net::testing::write_file(file(), c.text);
    // Set again for each row because the load uses both numbers up. The new id and block start
    // then prove that the file's 305419896 and 1000 were not kept.
    randoms = {0x0BADC0DE, 77};
    auto identity = load();
    ASSERT_TRUE(identity);
    EXPECT_EQ(identity->controller_id(), 0x0BADC0DEu);
    EXPECT_EQ(identity->block_start, 77u);
    EXPECT_EQ(on_disk().session, std::nullopt);
    EXPECT_EQ(on_disk().seq_reserved_end, 77u + 16'777'216u);
  }
  // The replacement is silent: a file that cannot be used gives no warning.
  EXPECT_TRUE(warnings.empty());
}

TEST_F(IdentityTest, AValidFileOfThisBootIsKept) {
  net::testing::write_file(file(), valid_file_text(anchor_now()));
  auto identity = load();
  ASSERT_TRUE(identity);
  EXPECT_EQ(identity->controller_id(), 305419896u);
  // The new block starts where the file's reservation ended. An earlier run may have used any
  // number below 1000, so starting lower could repeat one.
  EXPECT_EQ(identity->block_start, 1000u);
  // Controller time continues: OS microseconds minus the time base.
  EXPECT_EQ(identity->base_controller_us, os_us() - 100'000'000);
  // base_controller_us and base_instant belong to the same moment: controller time was 500,000,000
  // - 100,000,000 = 400,000,000 µs at this instant.
  EXPECT_EQ(identity->base_instant, mono.peek());
  EXPECT_EQ(recorded_session(*identity), sample_session());
  const IdentityFile f = on_disk();
  EXPECT_EQ(f.timebase_os_us, 100'000'000);
  EXPECT_EQ(f.seq_reserved_end, 1000u + 16'777'216u);
  EXPECT_EQ(f.session, sample_session());
}

TEST_F(IdentityTest, OptionalKeysMayBeLeftOutAndUnknownKeysAreIgnored) {
  // Left out are loopRegionMs, label and bootAnchorUs. Since the session is still there
  // afterwards, a missing boot anchor does not count as a new boot. The unknown keys sit both at
  // the top level and inside the session.
  net::testing::write_file(
      file(), R"({"controllerId": 5, "timebaseOsUs": 100000000, "seqReservedEnd": 7, "extra": [1, {}],
    "session": {"sessionId": 1, "showId": 2, "durationMs": 3, "state": "live", "anchorUs": -4, "pausePosUs": 5,
                "blackout": true, "masterBrightness": 6, "epoch": 7, "timebaseOsUs": 100000000, "future": null}})");
  auto identity = load();
  ASSERT_TRUE(identity);
  EXPECT_EQ(identity->controller_id(), 5u);
  const auto session = recorded_session(*identity);
  ASSERT_TRUE(session.has_value());
  EXPECT_EQ(session->loop_region_ms, std::nullopt);
  EXPECT_EQ(session->label, "");
  EXPECT_EQ(session->state, proto::TransportState::live);
  EXPECT_EQ(session->anchor_us, -4);
}

TEST_F(IdentityTest, ABootIdInTheFileIsDroppedAndNeverWritten) {
  // The extra text begins with a comma because it follows the value of bootAnchorUs.
  net::testing::write_file(file(), valid_file_text(anchor_now(), ",\n  \"bootId\": \"abc\""));
  auto identity = load();
  ASSERT_TRUE(identity);
  EXPECT_EQ(identity->controller_id(), 305419896u);
  // The id is dropped on loading, not just on writing, so the snapshot does not hold it either.
  EXPECT_EQ(identity->snapshot().boot_id, std::nullopt);
  EXPECT_EQ(net::testing::read_file(file()).find("bootId"), std::string::npos);
}

TEST_F(IdentityTest, LoadingTwiceInOneBootMovesTheReservationOn) {
  auto first = load();
  ASSERT_TRUE(first);
  // The session must carry the identity's own time base; with another one recorded_session would
  // return nothing after the second load.
  persist_session_record(*first, sample_session(first->snapshot().timebase_os_us));
  const IdentityFile written = on_disk();

  run_for_us(30'000'000);
  auto second = load();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->controller_id(), first->controller_id());
  // The second run starts at the end that the first one wrote, although the first may have used
  // few of its numbers. Each load costs one block of 2^24, and in return no number is given out
  // twice.
  EXPECT_EQ(second->block_start, written.seq_reserved_end);
  const IdentityFile f = on_disk();
  EXPECT_EQ(f.timebase_os_us, written.timebase_os_us);
  EXPECT_EQ(f.seq_reserved_end, written.seq_reserved_end + 16'777'216u);
  EXPECT_EQ(recorded_session(*second), written.session);
  // Controller time at the second load is the first's plus the time that passed.
  EXPECT_EQ(second->base_controller_us, 1'000'000 + 30'000'000);
}

TEST_F(IdentityTest, TheReservationWrapsAround) {
  std::string text = valid_file_text(anchor_now());
  // 22 is the length of the text being replaced, including the old value 1000.
  text.replace(text.find("\"seqReservedEnd\": 1000"), 22, "\"seqReservedEnd\": 4290000000");
  net::testing::write_file(file(), text);
  auto identity = load();
  ASSERT_TRUE(identity);
  EXPECT_EQ(identity->block_start, 4'290'000'000u);
  // The end is a 32-bit number that wraps: 4,290,000,000 + 16,777,216 = 4,306,777,216, less 2^32
  // leaves 11,809,920. The block then runs across 0, which is valid.
  EXPECT_EQ(on_disk().seq_reserved_end, 11'809'920u);
}

// A file belongs to the present boot if its anchor is at most 5 s from the one the clocks give now
// and its time base lies above 0 and not above the OS clock. Otherwise the time base starts anew
// and the session is dropped, since its times were measured against the old one.
TEST_F(IdentityTest, BootDetection) {
  struct Case {
    const char* name;
    std::int64_t anchor_offset_us;  // the file's boot anchor minus the one the clocks give now
    std::int64_t timebase_os_us;
    bool new_boot;
  };
  // The rows sit on both sides of each limit. In "anchor at the end of the range" the offset is
  // chosen so that adding anchor_now() back gives exactly the largest 64-bit value.
  const Case cases[] = {
      {"same anchor", 0, 100'000'000, false},
      {"exactly 5 s ahead", 5'000'000, 100'000'000, false},
      {"exactly 5 s behind", -5'000'000, 100'000'000, false},
      {"5,000,001 µs ahead", 5'000'001, 100'000'000, true},
      {"5,000,001 µs behind", -5'000'001, 100'000'000, true},
      {"anchor at the end of the range", std::numeric_limits<std::int64_t>::max() - anchor_now(), 100'000'000,
       true},
      {"time base above the OS clock", 0, kUptimeNs / 1000 + 1, true},
      {"time base equal to the OS clock", 0, kUptimeNs / 1000, false},
      {"time base 0", 0, 0, true},
      {"time base negative", 0, -5, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text = valid_file_text(anchor_now() + c.anchor_offset_us);
    const std::string timebase = std::to_string(c.timebase_os_us);
    // The time base occurs twice, at the top level and in the session, and both must change
    // together. Stepping over the inserted text is what ends the loop in rows where the new value
    // is 100000000 itself.
    for (std::size_t at = 0; (at = text.find("100000000", at)) != std::string::npos; at += timebase.size()) {
      text.replace(at, 9, timebase);
    }
    net::testing::write_file(file(), text);
    auto identity = load();
    ASSERT_TRUE(identity);
    const IdentityFile f = on_disk();
    EXPECT_EQ(f.controller_id, 305419896u);  // a new boot keeps the id
    if (c.new_boot) {
      EXPECT_EQ(f.timebase_os_us, os_us() - 1'000'000);
      EXPECT_EQ(f.session, std::nullopt);
      EXPECT_EQ(identity->base_controller_us, 1'000'000);
    } else {
      EXPECT_EQ(f.timebase_os_us, c.timebase_os_us);
      EXPECT_TRUE(f.session.has_value());
      // With a time base equal to the OS clock this is 0: controller time may start at 0 and the
      // session is still kept.
      EXPECT_EQ(identity->base_controller_us, os_us() - c.timebase_os_us);
    }
    // Holds for both branches. A file whose anchor was 5 s off but accepted is written back with
    // the present anchor, so the deviation does not add up from run to run.
    EXPECT_EQ(f.boot_anchor_us, anchor_now());
  }
}

TEST_F(IdentityTest, TheMachineSleepingIsNotANewBoot) {
  // The OS clock counts through a sleep (boot time), so the wall clock and the OS clock move
  // together and the session survives an hour of sleep between two runs.
  net::testing::write_file(file(), valid_file_text(anchor_now()));
  // This load also writes the file, so the one after the sleep reads what a real run would have
  // left behind.
  ASSERT_TRUE(load());
  run_for_us(3'600'000'000);
  auto identity = load();
  ASSERT_TRUE(identity);
  EXPECT_EQ(recorded_session(*identity), sample_session());
}

TEST_F(IdentityTest, AnUnreadableOsClock) {
  net::testing::write_file(file(), valid_file_text(anchor_now()));
  // Without OS time the load cannot tell whether the boot is the same, so it gives up the time
  // base and the session. The id and the reservation do not depend on the clock and are kept.
  mono.set_os_readable(false);
  auto identity = load();
  ASSERT_TRUE(identity);
  const IdentityFile f = on_disk();
  // 0 stands for no time base. BootDetection shows that a load takes this value as a new boot,
  // which is what the second load below relies on.
  EXPECT_EQ(f.timebase_os_us, 0);
  EXPECT_EQ(f.session, std::nullopt);
  EXPECT_EQ(identity->base_controller_us, 1'000'000);
  EXPECT_EQ(identity->base_instant, mono.peek());
  EXPECT_EQ(identity->block_start, 1000u);
  // With the clock back, the next load sees a new boot.
  mono.set_os_readable(true);
  auto next = load();
  ASSERT_TRUE(next);
  EXPECT_EQ(on_disk().timebase_os_us, os_us() - 1'000'000);
}

TEST_F(IdentityTest, AFailedWriteFailsTheLoad) {
  // A plain file takes the place of the parent folder, so the load fails before there is anywhere
  // to write the identity.
  net::testing::write_file(dir / "occupied", "a file where a folder should be");
  auto identity = load_controller_identity(dir / "occupied" / kIdentityFileName, env());
  ASSERT_FALSE(identity.has_value());
  EXPECT_EQ(identity.error().step, records::WriteError::Step::create_folder);

  // Now the folder is fine and the last step fails. The error names that step, and no file appears
  // under the final name.
  ops.fail_renames(true);
  auto failed = load_controller_identity(file(), env());
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().step, records::WriteError::Step::replace);
  EXPECT_FALSE(std::filesystem::exists(file()));
}

// A reservation is renewed once fewer than 2^23 = 8,388,608 numbers are left, half a block.
// Renewing this early leaves room for several failed writes before sending has to stop.
TEST_F(IdentityTest, SeqReservationThreshold) {
  struct Case {
    const char* name;
    std::uint32_t end;
    std::uint32_t next_seq;
    bool renews;
  };
  // What is left is counted across the wrap: from 4,294,967,000 to 100 there are 296 + 100 = 396
  // numbers, so that row renews. Past the end counts as nothing left, not as nearly 2^32.
  const Case cases[] = {
      {"2^23 left", 100'000'000, 100'000'000 - 8'388'608, false},
      {"2^23 - 1 left", 100'000'000, 100'000'000 - 8'388'607, true},
      {"at the end", 100'000'000, 100'000'000, true},
      {"past the end", 100'000'000, 100'000'005, true},
      {"plenty left", 100'000'000, 80'000'000, false},
      {"low, across the wrap", 100, 4'294'967'000, true},
      {"plenty, across the wrap", 16'000'000, 4'294'967'000, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text = valid_file_text(anchor_now());
    // Loading adds a block to the file's value, so the block is taken off here first. For end 100
    // this wraps to 4,278,190,180, and the load brings it back to 100.
    text.replace(text.find("\"seqReservedEnd\": 1000"), 22,
                 "\"seqReservedEnd\": " + std::to_string(c.end - 16'777'216u));
    net::testing::write_file(file(), text);
    auto identity = load();
    ASSERT_TRUE(identity);
    ASSERT_EQ(identity->snapshot().seq_reserved_end, c.end);
    // Taken after the load, whose own write must not count.
    const std::size_t writes = ops.writes();
    persist_seq_reservation(*identity, c.next_seq);
    if (c.renews) {
      EXPECT_EQ(ops.writes(), writes + 1);
      // The new end is measured from next_seq, not from the old end: 91,611,393 + 16,777,216 =
      // 108,388,609 in the second row.
      EXPECT_EQ(on_disk().seq_reserved_end, static_cast<std::uint32_t>(c.next_seq + 16'777'216u));
    } else {
      EXPECT_EQ(ops.writes(), writes);
      EXPECT_EQ(on_disk().seq_reserved_end, c.end);
    }
  }
}

// A write happens when the session differs from the one held, and not otherwise, so callers may
// pass the present session as often as they like without wearing the disk.
TEST_F(IdentityTest, SessionPersistence) {
  auto identity = load();
  ASSERT_TRUE(identity);
  const std::int64_t timebase = identity->snapshot().timebase_os_us;
  const std::size_t base = ops.writes();

  persist_session_record(*identity, std::nullopt);  // none again: unchanged
  EXPECT_EQ(ops.writes(), base);
  persist_session_record(*identity, sample_session(timebase));
  EXPECT_EQ(ops.writes(), base + 1);
  persist_session_record(*identity, sample_session(timebase));  // equal: nothing written
  EXPECT_EQ(ops.writes(), base + 1);
  // One microsecond in one field is enough to count as a change.
  SessionRecord moved = sample_session(timebase);
  moved.anchor_us += 1;
  persist_session_record(*identity, moved);
  EXPECT_EQ(ops.writes(), base + 2);
  EXPECT_EQ(on_disk().session, moved);
  persist_session_record(*identity, std::nullopt);
  EXPECT_EQ(ops.writes(), base + 3);
  EXPECT_EQ(on_disk().session, std::nullopt);
  // No session is written as an explicit null and not by leaving out the key.
  EXPECT_NE(net::testing::read_file(file()).find("\"session\": null"), std::string::npos);
}

TEST_F(IdentityTest, RecordedSessionNeedsThePresentTimeBase) {
  auto identity = load();
  ASSERT_TRUE(identity);
  const std::int64_t timebase = identity->snapshot().timebase_os_us;
  // The record is stored as given, but its time base is off by 1 µs. Its anchor would mean another
  // moment under the present base, so recorded_session does not return it.
  persist_session_record(*identity, sample_session(timebase + 1));
  EXPECT_EQ(recorded_session(*identity), std::nullopt);
  persist_session_record(*identity, sample_session(timebase));
  EXPECT_EQ(recorded_session(*identity), sample_session(timebase));
}

TEST_F(IdentityTest, AFailedPersistIsLoggedAndWrittenLater) {
  auto identity = load();
  ASSERT_TRUE(identity);
  const std::int64_t timebase = identity->snapshot().timebase_os_us;
  ops.fail_renames(true);
  persist_session_record(*identity, sample_session(timebase));
  // Passing the reserved end itself means that no numbers are left, which makes the call try a
  // write and so fail as well.
  persist_seq_reservation(*identity, identity->snapshot().seq_reserved_end);
  ASSERT_EQ(warnings.size(), 2u);
  // The text for the error depends on the platform, so it is asked for here and not spelled out.
  const std::string os_text = std::make_error_code(std::errc::io_error).message();
  EXPECT_EQ(warnings[0], "lf_net::identity controller identity: cannot persist the session: " +
                             file().string() + ": " + os_text);
  EXPECT_EQ(warnings[1], "lf_net::identity controller identity: cannot persist the seq reservation: " +
                             file().string() + ": " + os_text);
  // Memory keeps the changes; the next successful write carries them.
  EXPECT_EQ(recorded_session(*identity), sample_session(timebase));
  // The disk still has the file from the load, because a failed rename leaves the old one in
  // place.
  EXPECT_EQ(on_disk().session, std::nullopt);
  ops.fail_renames(false);
  ASSERT_TRUE(write_identity_file(*identity).has_value());
  EXPECT_EQ(on_disk(), identity->snapshot());
  EXPECT_EQ(on_disk().session, sample_session(timebase));
}

// A reservation that cannot be written stops the numbers at the end on disk: the controller may
// not send past it, the write is tried again at every renewal, and a run after a crash starts
// beyond every number that was allowed.
TEST_F(IdentityTest, NoSequenceNumberPastTheReservationOnDisk) {
  auto identity = load();
  ASSERT_TRUE(identity);
  // The allowed numbers run from start up to, but not including, end. The three checks below stand
  // on the first, the last and the one after it.
  const std::uint32_t start = identity->block_start;
  const std::uint32_t end = on_disk().seq_reserved_end;
  ASSERT_EQ(end, start + 16'777'216u);
  EXPECT_TRUE(check_seq_reserved(*identity, start).has_value());
  EXPECT_TRUE(check_seq_reserved(*identity, end - 1).has_value());
  EXPECT_EQ(
      check_seq_reserved(*identity, end).error(),
      "controller identity: sequence number " + std::to_string(end) + " is past the reservation on disk");

  ops.fail_renames(true);
  const std::string os_text = std::make_error_code(std::errc::io_error).message();
  const std::string refused =
      "controller identity: cannot persist the seq reservation: " + file().string() + ": " + os_text;
  // The block starts at 24301 here, so its end is 16,801,517, far from the wrap. That is why plain
  // max and >= are good enough in this test.
  std::uint32_t highest_allowed = 0;
  // The beacon task renews every tenth tick; the counter stops where sending stops.
  for (const std::uint32_t next : {end - 8'388'607, end - 1000, end - 1, end}) {
    // The first value leaves 2^23 - 1 numbers and the others fewer, so each of the four calls
    // tries a write and adds one warning.
    persist_seq_reservation(*identity, next);
    // Looks at the number before next, next itself and the one after, so the last round steps over
    // the end.
    for (std::uint32_t seq = next - 1; seq != next + 2; ++seq) {
      const auto allowed = check_seq_reserved(*identity, seq);
      if (allowed) highest_allowed = std::max(highest_allowed, seq);
      if (seq >= end) {
        // While the write keeps failing, the refusal gives the reason for it instead of the plain
        // "past the reservation" text seen above.
        EXPECT_EQ(allowed ? std::string() : allowed.error(), refused) << seq;
      }
    }
  }
  EXPECT_EQ(highest_allowed, end - 1);
  // The failed renewals must not move the limit that check_seq_reserved goes by. If the end in
  // memory counted, numbers beyond the disk's end would go out, and a run after a crash would use
  // them again.
  EXPECT_EQ(on_disk().seq_reserved_end, end);
  EXPECT_EQ(ops.writes_of(kIdentityFileName), 1u);  // only the load's write reached the disk
  EXPECT_EQ(warnings.size(), 4u);                   // every renewal tried again

  // The disk recovers: the next renewal writes, and sending goes on.
  ops.fail_renames(false);
  // Starts the new block at the number where sending stopped, so the renewal leaves no gap.
  persist_seq_reservation(*identity, end);
  EXPECT_TRUE(check_seq_reserved(*identity, end).has_value());
  EXPECT_EQ(on_disk().seq_reserved_end, end + 16'777'216u);
  highest_allowed = end;

  // A crash now: the next run starts at the end on disk, past every number allowed.
  auto next_run = load();
  ASSERT_TRUE(next_run);
  EXPECT_EQ(next_run->block_start, end + 16'777'216u);
  EXPECT_GT(next_run->block_start, highest_allowed);
}

TEST_F(IdentityTest, EveryWriteRefreshesTheBootAnchor) {
  auto identity = load();
  ASSERT_TRUE(identity);
  // Moving the wall clock alone shifts the anchor by 2 s. Writing the new one matters because
  // several such corrections could together pass 5 s, and the next load would then take the same
  // boot for a new one.
  wall.advance_us(2'000'000);  // the wall clock is set forward 2 s while running
  persist_session_record(*identity, sample_session(identity->snapshot().timebase_os_us));
  EXPECT_EQ(on_disk().boot_anchor_us, anchor_now());
}

TEST_F(IdentityTest, AnInMemoryIdentityIsNeverWritten) {
  // 0 is drawn again, 42 becomes the id, and the low 16 bits of 0x10005 give block start 5.
  randoms = {0, 42, 0x10005};
  auto identity = new_controller_identity(env());
  EXPECT_EQ(identity->path, std::nullopt);
  EXPECT_EQ(identity->controller_id(), 42u);
  EXPECT_EQ(identity->block_start, 5u);
  EXPECT_EQ(identity->base_controller_us, 1'000'000);
  EXPECT_EQ(identity->snapshot().seq_reserved_end, 5u + 16'777'216u);
  EXPECT_EQ(identity->snapshot().timebase_os_us, os_us() - 1'000'000);
  // Without a path the persist calls still run but touch no file, and write_identity_file reports
  // success. Callers need no separate case for an identity in memory.
  persist_session_record(*identity, sample_session());
  persist_seq_reservation(*identity, identity->snapshot().seq_reserved_end);
  EXPECT_TRUE(write_identity_file(*identity).has_value());
  EXPECT_EQ(ops.writes(), 0u);
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
  EXPECT_TRUE(warnings.empty());

  mono.set_os_readable(false);
  EXPECT_EQ(new_controller_identity(env())->snapshot().timebase_os_us, 0);
}

TEST_F(IdentityTest, TheFileIsWrittenInItsPrettyForm) {
  // The same values as in valid_file_text, so the writer's output can be compared with it
  // character by character.
  IdentityFile f{.controller_id = 305419896,
                 .timebase_os_us = 100'000'000,
                 .seq_reserved_end = 1000,
                 .session = sample_session(),
                 .boot_anchor_us = kWallUs - kUptimeNs / 1000,
                 .boot_id = std::nullopt};
  EXPECT_EQ(identity_file_text(f), valid_file_text(kWallUs - kUptimeNs / 1000));
  f.session.reset();
  // The two empty fields are written differently: a missing boot anchor drops its key, while a
  // missing session becomes null.
  f.boot_anchor_us.reset();
  EXPECT_EQ(identity_file_text(f),
            "{\n  \"controllerId\": 305419896,\n  \"timebaseOsUs\": 100000000,\n  \"seqReservedEnd\": 1000,\n"
            "  \"session\": null\n}");
}

// Each thread changes one value, but a write carries both. If a snapshot were taken and then
// overtaken by another thread's write, the later rename would put an older value back on disk.
TEST_F(IdentityTest, WritersOnSeveralThreadsNeverLeaveAnOlderSnapshot) {
  auto identity = load();
  ASSERT_TRUE(identity);
  const std::int64_t timebase = identity->snapshot().timebase_os_us;
  const std::uint32_t start_end = identity->snapshot().seq_reserved_end;
  constexpr int kRounds = 200;
  {
    // The threads are joined where the inner block ends, so the checks after it read ops.written()
    // with no writer running.
    std::jthread sessions([&] {
      for (std::uint32_t epoch = 1; epoch <= kRounds; ++epoch) {
        SessionRecord s = sample_session(timebase);
        s.epoch = epoch;
        persist_session_record(*identity, s);
      }
    });
    // Just this thread moves the end, so the snapshot it reads is up to date. 200 rounds of 2^24
    // add up to 3,355,443,200, less than one full turn of 32 bits.
    std::jthread reservations([&] {
      // Every call is at the end of the reservation, so every call renews it.
      for (int i = 0; i < kRounds; ++i)
        persist_seq_reservation(*identity, identity->snapshot().seq_reserved_end);
    });
  }
  // The files put in place, in the order of their renames, never go back in either value.
  std::uint32_t last_epoch = 0;
  std::uint32_t last_end = start_end;
  // The first entry is the load's own file, which has no session and so counts as epoch 0. Equal
  // neighbours are fine: a write for one value repeats the other one.
  for (const auto& [target, bytes] : ops.written()) {
    const auto f = parse_identity_file(bytes);
    ASSERT_TRUE(f.has_value()) << bytes;
    const std::uint32_t epoch = f->session ? f->session->epoch : 0;
    EXPECT_GE(epoch, last_epoch);
    // The difference is read as signed, so a step forward stays positive even if the end wraps.
    EXPECT_GE(static_cast<std::int32_t>(f->seq_reserved_end - last_end), 0);
    last_epoch = epoch;
    last_end = f->seq_reserved_end;
  }
  EXPECT_EQ(last_epoch, static_cast<std::uint32_t>(kRounds));
  EXPECT_EQ(on_disk(), identity->snapshot());
  EXPECT_TRUE(warnings.empty());
}

// A scripted monotonic clock: each reading of the instant takes the next value of the script.
class ScriptedClock final : public base::MonotonicClock {
 public:
  // The script must not be empty, because now() falls back to its last value once the others are
  // used up.
  explicit ScriptedClock(std::vector<std::int64_t> instants_ns) : script_(std::move(instants_ns)) {}
  base::MonoInstant now() const override {
    const std::int64_t ns = next_ < script_.size() ? script_[next_++] : script_.back();
    return base::MonoInstant(base::MonoTimeline::duration(ns));
  }
  std::optional<std::int64_t> os_us() const override {
    // The first reading gives 1,000 µs, the second 2,000 and so on, so the os_us of a result tells
    // which try was kept.
    return 1'000 * static_cast<std::int64_t>(++os_reads_);
  }
  std::size_t os_reads() const { return os_reads_; }

 private:
  std::vector<std::int64_t> script_;
  // The counters are mutable because now() and os_us() are const in the interface but have to step
  // the script on.
  mutable std::size_t next_ = 0;
  mutable std::size_t os_reads_ = 0;
};

// A try reads the instant, the OS clock and the instant again; the narrower the gap, the better
// the pair. A gap under 2 µs ends the search, otherwise the narrowest of eight tries wins, and the
// result is the middle of its two instants.
TEST(SampleOsTimebase, KeepsTheTightestTry) {
  struct Case {
    const char* name;
    std::vector<std::int64_t> instants;  // t0, t1 of each try
    std::int64_t want_instant_ns;
    std::int64_t want_os_us;
    std::size_t want_tries;
  };
  // In the first row the gap is 1,000 ns and the middle 600. In the third the gaps begin 9,000,
  // 5,000, 3,000, so the third try wins with 21,500; the fifth is also 3,000 wide but comes later.
  // In the last row a backward step counts as 0, which keeps the first instant.
  const Case cases[] = {
      {"a tight first try ends at once", {100, 1'100}, 600, 1'000, 1},
      {"exactly 2 µs is not tight enough", {0, 2'000, 10'000, 10'500}, 10'250, 2'000, 2},
      {"the shortest of eight wide tries",
       {0, 9'000, 10'000, 15'000, 20'000, 23'000, 30'000, 34'000, 40'000, 43'000, 50'000, 60'000, 60'000,
        70'000, 80'000, 89'000},
       21'500,
       3'000,
       8},
      {"an equal gap later does not replace the best",
       {0, 4'000, 10'000, 14'000, 20'000, 24'000, 30'000, 34'000, 40'000, 44'000, 50'000, 54'000, 60'000,
        64'000, 70'000, 74'000},
       2'000,
       1'000,
       8},
      {"a clock going back counts as no gap", {5'000, 4'000}, 5'000, 1'000, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedClock clock(c.instants);
    const auto s = sample_os_timebase(clock);
    ASSERT_TRUE(s.has_value());
    EXPECT_EQ(s->instant.time_since_epoch().count(), c.want_instant_ns);
    EXPECT_EQ(s->os_us, c.want_os_us);
    // There is one OS reading per try, so this count also shows that the search stopped when it
    // should.
    EXPECT_EQ(clock.os_reads(), c.want_tries);
  }
  base::FakeMonotonicClock unreadable;
  // With no OS time there is nothing to pair, so the result is empty and not a sample with 0 in
  // it.
  unreadable.set_os_readable(false);
  EXPECT_EQ(sample_os_timebase(unreadable), std::nullopt);
}

}  // namespace
}  // namespace controller
