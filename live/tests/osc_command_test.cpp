// The OSC address table, argument reading and the log entry's written form.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "live/osc_command.hpp"
#include "live/osc_log_entry.hpp"

namespace live {
namespace {

using std::int32_t;
using std::nullopt;
using std::string;

// An empty `command` means that the message gives no command at all. That differs from a command
// with empty fields, such as osc::Play{}, which is a valid result.
struct ParseCase {
  const char* address;
  std::vector<OscArg> args;
  std::optional<OscCommand> command;
};

// The address is matched without regard to case, with at most one /v1 after /lf and with trailing
// slashes ignored. A marker name in the address keeps its case and is percent-decoded: Big%20Drop
// gives "Big Drop", an incomplete escape as in Big%2 stays as written, and the invalid UTF-8 byte
// %ff becomes the replacement character.
TEST(ParseOscCommand, AddressTable) {
  // NaN compares false with both limits, so a clamp alone could let it through. The master row
  // that uses it must give no command.
  const float kNan = std::numeric_limits<float>::quiet_NaN();
  // What an unusable argument does depends on the command. Play falls back to no start time, loop
  // to an empty range and subscribe to no port, while seek, master and cue give no command.
  // Numbers out of range are clamped for play, seek and master: 1.7 becomes master 1. Loop cuts
  // 1.9 to 1 and limits 1e12 to 4294967295, and cue cuts 3.9 to 3 but refuses 0.5. Port 65535.9 is
  // refused, not cut to 65535.
  const ParseCase cases[] = {
      // normalisation
      {"/LF/V1/PLAY/", {}, osc::Play{}},
      {"/lf/play///", {}, osc::Play{}},
      {"/lf/v1", {}, nullopt},
      {"/lf/v1/v1/play", {}, nullopt},
      {"/lf/plays", {}, nullopt},
      {"lf/play", {}, nullopt},
      // play and go
      {"/lf/play", {int32_t{2000}}, osc::Play{2000.0}},
      {"/lf/play", {-5.0f}, osc::Play{0.0}},
      {"/lf/play", {string("soon")}, osc::Play{}},
      {"/lf/go", {int32_t{0}}, osc::Play{0.0}},
      {"/lf/go", {string("next")}, osc::Go{}},
      {"/lf/go", {string(" 1500 ")}, osc::Play{1500.0}},
      {"/lf/go", {}, osc::Go{}},
      {"/lf/pause", {int32_t{1}}, osc::Pause{}},
      {"/lf/stop", {}, osc::Stop{}},
      // seek and master
      {"/lf/seek", {}, nullopt},
      {"/lf/seek", {int32_t{5000}}, osc::Seek{5000}},
      {"/lf/seek", {-1.0}, osc::Seek{0}},
      {"/lf/master", {string("loud")}, nullopt},
      {"/lf/master", {1.7f}, osc::Master{1}},
      {"/lf/master", {int32_t{-3}}, osc::Master{0}},
      {"/lf/master", {0.25}, osc::Master{0.25}},
      {"/lf/master", {kNan}, nullopt},
      // blackout
      {"/lf/blackout", {}, osc::Blackout{true}},
      {"/lf/blackout", {0.4f}, osc::Blackout{false}},
      {"/lf/blackout", {true}, osc::Blackout{true}},
      {"/lf/blackout", {false}, osc::Blackout{false}},
      {"/lf/blackout", {string("x")}, osc::Blackout{true}},
      // loop
      {"/lf/loop", {int32_t{60000}, int32_t{75000}}, osc::Loop{60000, 75000}},
      {"/lf/loop", {int32_t{75000}}, osc::Loop{}},
      {"/lf/loop", {int32_t{75000}, int32_t{60000}}, osc::Loop{}},
      {"/lf/loop", {int32_t{-5}, int32_t{100}}, osc::Loop{}},
      {"/lf/loop", {1.9, 1e12}, osc::Loop{1, 4294967295u}},
      // cue and marker
      {"/lf/cue", {}, nullopt},
      {"/lf/cue", {string("  Big Drop ")}, osc::Cue{"Big Drop", nullopt, nullopt}},
      {"/lf/cue", {string("12")}, osc::Cue{"12", nullopt, nullopt}},
      {"/lf/cue", {int32_t{3}}, osc::Cue{nullopt, 3, nullopt}},
      {"/lf/cue", {3.9, int32_t{1}}, osc::Cue{nullopt, 3, true}},
      {"/lf/cue", {0.5f}, nullopt},
      {"/lf/cue", {string("   ")}, nullopt},
      {"/lf/cue", {string("")}, nullopt},
      {"/lf/cue", {5e9}, nullopt},
      {"/lf/marker", {string("intro"), 0.2f}, osc::Cue{"intro", nullopt, false}},
      {"/lf/v1/marker/Big%20Drop", {}, osc::Cue{"Big Drop", nullopt, nullopt}},
      {"/LF/marker/Big%2", {int32_t{1}}, osc::Cue{"Big%2", nullopt, true}},
      {"/lf/marker/100%zz/", {}, osc::Cue{"100%zz", nullopt, nullopt}},
      {"/lf/marker/%41%62c", {}, osc::Cue{"Abc", nullopt, nullopt}},
      {"/lf/marker/%ff", {}, osc::Cue{"\xEF\xBF\xBD", nullopt, nullopt}},
      {"/lf/marker/%20%20", {}, nullopt},
      {"/lf/marker//", {}, nullopt},
      // set list and cue stepping
      {"/lf/cue/next", {}, osc::CueNext{}},
      {"/lf/cue/prev", {int32_t{1}}, osc::CuePrev{true}},
      {"/lf/next", {0.0}, osc::Next{false}},
      {"/lf/setlist/next", {}, osc::Next{}},
      {"/lf/prev", {string("x")}, osc::Prev{}},
      {"/lf/setlist/prev", {true}, osc::Prev{true}},
      // answered by the server itself
      {"/lf/state", {}, osc::State{}},
      {"/lf/subscribe", {int32_t{9001}}, osc::Subscribe{9001}},
      {"/lf/subscribe", {}, osc::Subscribe{}},
      {"/lf/subscribe", {int32_t{0}}, osc::Subscribe{}},
      {"/lf/subscribe", {int32_t{65536}}, osc::Subscribe{}},
      {"/lf/subscribe", {65535.9}, osc::Subscribe{}},
      {"/lf/subscribe", {string("9002")}, osc::Subscribe{9002}},
      {"/lf/unsubscribe", {}, osc::Unsubscribe{}},
      {"/lf/ping", {}, osc::Ping{}},
      {"/lf/pong", {}, nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    const auto got = parse_osc_command({c.address, c.args});
    // Has to stop the row's check on a mismatch, because the comparison below dereferences both
    // optionals.
    ASSERT_EQ(got.has_value(), c.command.has_value());
    if (got) {
      EXPECT_EQ(*got, *c.command) << records::to_compact(*got);
    }
  }
}

// A string counts as a number only if all of it, apart from surrounding white space, is a finite
// decimal: "1500ms", "0x10" and "inf" are refused. The int64 row uses 2^53, which a double still
// holds exactly.
TEST(OscArgNumber, Table) {
  const struct {
    OscArg arg;
    std::optional<double> value;
  } cases[] = {
      {int32_t{-4}, -4.0},
      {std::int64_t{1} << 53, 9007199254740992.0},
      {0.5f, 0.5},
      {2.5, 2.5},
      {true, 1.0},
      {false, 0.0},
      {string(" \t1500\n"), 1500.0},
      {string("-2.5e3"), -2500.0},
      {string("+7"), 7.0},
      {string("1500ms"), nullopt},
      {string("0x10"), nullopt},
      {string("inf"), nullopt},
      {string("NaN"), nullopt},
      {string(""), nullopt},
      {string("+-1"), nullopt},
      {std::numeric_limits<double>::infinity(), nullopt},
      {OscOtherArg{'N'}, nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(osc_arg_number(c.arg), c.value) << records::to_compact(osc_log_args({"/x", {c.arg}}));
  }
}

TEST(OscLogEntry, WrittenForm) {
  const OscMessage m{"/LF/V1/Cue/",
                     {int32_t{3}, std::int64_t{-9}, 0.4f, std::numeric_limits<double>::infinity(),
                      string("a"), true, OscOtherArg{'b'}}};
  OscLogEntry entry{"10.0.0.5:55000", m.address, osc_log_args(m), parse_osc_command(m), false};
  EXPECT_EQ(records::to_compact(entry),
            R"({"from":"10.0.0.5:55000","address":"/LF/V1/Cue/","args":[3,-9,0.4,null,"a",true,null],)"
            R"("command":{"cmd":"cue","name":null,"index":3,"play":false},"applied":false})");
  // A message that gives no command is still logged, with the key present and null.
  entry.command = std::nullopt;
  EXPECT_NE(records::to_compact(entry).find(R"("command":null,"applied":false})"), std::string::npos);

  // Empty optional fields are written as null, not left out. Times are doubles and keep their ".0"
  // even when whole, while the port is an integer.
  const struct {
    OscCommand command;
    const char* json;
  } written[] = {
      {osc::Play{}, R"({"cmd":"play","fromMs":null})"},
      {osc::Play{1500.0}, R"({"cmd":"play","fromMs":1500.0})"},
      {osc::Go{}, R"({"cmd":"go"})"},
      {osc::Seek{5000}, R"({"cmd":"seek","ms":5000.0})"},
      {osc::Loop{}, R"({"cmd":"loop","startMs":null,"endMs":null})"},
      {osc::CueNext{true}, R"({"cmd":"cue_next","play":true})"},
      {osc::CuePrev{}, R"({"cmd":"cue_prev","play":null})"},
      {osc::Subscribe{9001}, R"({"cmd":"subscribe","port":9001})"},
      {osc::Unsubscribe{}, R"({"cmd":"unsubscribe"})"},
  };
  for (const auto& w : written) EXPECT_EQ(records::to_compact(w.command), w.json);
}

// A handled message as the listener records it, from 10.0.0.5:55000 with `n` bytes of text.
OscHandled handled_with(int i, std::size_t text = 0) {
  // The number doubles as a sequence mark that the log test reads back from the first argument. A
  // float holds integers exactly up to 2^24, far above the values used here.
  OscMessage m{"/lf/seek", {float(i)}};
  if (text > 0) m.args.emplace_back(std::string(text, 'x'));
  // Must be parsed before the return statement, which moves the message away.
  auto command = parse_osc_command(m);
  return OscHandled{net::SocketAddress::v4(net::Ipv4Address{{10, 0, 0, 5}}, 55000), std::move(m), command,
                    true};
}

// One batch stands for one datagram. Numbering goes on from `first`, so order can be checked
// across several batches.
std::vector<OscHandled> batch_of(int first, int count, std::size_t text = 0) {
  std::vector<OscHandled> out;
  for (int i = first; i < first + count; ++i) out.push_back(handled_with(i, text));
  return out;
}

TEST(OscLog, KeepsTheNewestDatagramsWithinItsBoundsInOrder) {
  // The log gives up whole datagrams, oldest first, and `dropped` counts their records. With 512,
  // 512 and 1 the total of 1025 is over the count, so the first 512 go and 513 stay. With 2000
  // bytes of text each, 300 records in three datagrams lose the first 100, yet the same 300 in a
  // single datagram all stay, because the newest datagram is kept even when it is over the byte
  // bound by itself.
  const struct {
    const char* name;
    std::vector<int> batches;  // records per datagram appended before the take
    std::size_t text;          // string bytes per record
    std::size_t kept;
    std::uint64_t dropped;
  } cases[] = {
      {"one full datagram", {511}, 0, 511, 0},
      {"up to the count", {512, 512}, 0, 1024, 0},
      {"past the count", {512, 512, 1}, 0, 513, 512},
      {"past the bytes", {100, 100, 100}, 2000, 200, 100},
      {"one datagram over the bytes is kept", {300}, 2000, 300, 0},
  };
  for (const auto& c : cases) {
    OscLog log;
    int next = 0;
    for (std::size_t b = 0; b < c.batches.size(); ++b) {
      const bool woke = log.append(batch_of(next, c.batches[b], c.text));
      EXPECT_EQ(woke, b == 0) << c.name;  // only the first finds the log empty
      next += c.batches[b];
    }
    auto taken = log.take();
    EXPECT_EQ(taken.records.size(), c.kept) << c.name;
    EXPECT_EQ(taken.dropped, c.dropped) << c.name;
    for (std::size_t i = 0; i < taken.records.size(); ++i) {
      // The kept records must be the last ones appended, without gaps. In the row past the count,
      // `next` is 1025 and 513 are kept, so the first expected number is 512.
      const int expected = next - static_cast<int>(c.kept) + static_cast<int>(i);
      ASSERT_EQ(taken.records[i].message.args[0], OscArg{float(expected)}) << c.name << " " << i;
    }
    // The first take must have emptied the log, otherwise records would be handed out twice.
    EXPECT_TRUE(log.take().records.empty()) << c.name;
    EXPECT_TRUE(log.append(batch_of(0, 1))) << c.name;  // empty again: the next append wakes
  }
}

TEST(OscLog, EntryOfAHandledMessage) {
  // The same 5000 passes through as a float argument and as the double in the command, and both
  // must be written as 5000.0.
  const OscHandled h = handled_with(5000);
  EXPECT_EQ(records::to_compact(osc_log_entry_of(h)),
            R"({"from":"10.0.0.5:55000","address":"/lf/seek","args":[5000.0],)"
            R"("command":{"cmd":"seek","ms":5000.0},"applied":true})");
}

}  // namespace
}  // namespace live
