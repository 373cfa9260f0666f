// The jam commands through the dispatcher against a Core with an in-memory controller and props
// entered by their HELLOs: a two-slot show with a two-lane jam section, opened, mapped and (as
// far as a case wants) prepared. The start's refusals in order, the answers while jam mode is off,
// the argument errors, quantize texts, tempo sources, MIDI counts, the glue's bounds, the events
// of a run in order, the transport handed back, and the start and end under concurrency.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "base/testing/eventually.hpp"
#include "base/testing/threads.hpp"
#include "bundle/testing/bundle_builder.hpp"
#include "commands/tests/command_rig.hpp"
#include "core/jam_ops.hpp"
#include "core/mapping_ops.hpp"
#include "core/offset_clock.hpp"
#include "core/session.hpp"
#include "core/transport_ops.hpp"
#include "proto/testing/fake_show_clock.hpp"

namespace commands {
namespace {

using nlohmann::json;
using testing::Answered;
using testing::CommandRig;
using testing::error_of;

// At 120 bpm with four beats to the bar, a bar lasts 2000 ms, so each 4000 ms scene is exactly its
// two bars. The lanes hold one slot each, slot 0 on the left and slot 1 on the right.
constexpr const char* kTwoLanes = R"({"bpm": 120, "beatsPerBar": 4, "quantize": "bar",
    "lanes": [{"id": "left", "name": "Left", "slots": [0]}, {"id": "right", "name": "Right", "slots": [1]}],
    "scenes": [{"id": "s1", "startMs": 0, "endMs": 4000, "bars": 2},
               {"id": "s2", "startMs": 4000, "endMs": 8000, "bars": 2}]})";

json not_running() {
  return error_of(core::AppError::other("jam mode is not running"));
}
json other(const std::string& text) {
  return error_of(core::AppError::other(text));
}

using base::testing::threads_named;

// No thread of jam mode left.
bool no_jam_threads() {
  // The status count is looked at only when the first holds. Both counts are taken once settled,
  // as a thread that is just ending may still be listed for a moment.
  return base::testing::threads_named_once_settled("lf-jam", 0) == 0 &&
         base::testing::threads_named_once_settled("lf-jam-status", 0) == 0;
}

// Jam mode's two threads, each once. A thread names itself when it begins: the count is taken
// after both have been seen and the status thread has run two more rounds, so that a second
// thread of either kind would have named itself by then.
void expect_one_tick_and_one_status_thread(const core::testing::RecordingSink& events) {
  // A failed ASSERT leaves only this helper, and the calling test goes on to its next line.
  ASSERT_TRUE(base::testing::eventually(
      [] { return threads_named("lf-jam") >= 1 && threads_named("lf-jam-status") >= 1; },
      std::chrono::seconds(10)));
  // The wait counts from the start of the recording, so the number already seen is added: with 3
  // states seen it waits for the fifth.
  const std::size_t seen = events.payloads("lf://jam").size();
  ASSERT_TRUE(events.wait_for("lf://jam", seen + 2));
  EXPECT_EQ(threads_named("lf-jam"), 1U);
  EXPECT_EQ(threads_named("lf-jam-status"), 1U);
}

// Both vectors are read with at() for each slot, so they need at least `slots` entries; a shorter
// one throws out of the rig's constructor.
struct JamRigOptions {
  std::uint32_t slots = 2;
  std::vector<bool> assigned = {true, true};
  std::vector<bool> loaded = {true, true};
};

// Props 1.. sit in the slots 0.. of the open show, holding its files as `loaded` says.
struct JamRig : CommandRig {
  // The steps depend on each other: the show must be imported to have an id, open before its slots
  // can be mapped, and open before its summary can give the build ids for the HELLOs. Failures are
  // EXPECTs with a plain return, since gtest's ASSERT macros cannot be used in a constructor.
  explicit JamRig(JamRigOptions o = {}) {
    bundle::testing::ShowFixture show;
    for (std::uint32_t i = 0; i < o.slots; ++i) show.device({.slot = i, .name = "s" + std::to_string(i)});
    show.set("jam", std::string(kTwoLanes));
    for (std::uint32_t i = 0; i < o.slots; ++i) add_prop(i + 1);
    auto entry = core().library->import_show_bytes(show.build(), "show.lfshow", "test");
    EXPECT_TRUE(entry);
    if (!entry) return;
    EXPECT_TRUE(core::open_show_session(core(), entry->id).has_value());
    for (std::uint32_t i = 0; i < o.slots; ++i) {
      // A slot that is not assigned is still set, to no MAC, so that the mapping does not depend
      // on what opening the show chose by itself.
      const std::optional<std::string> mac =
          o.assigned.at(i) ? std::optional<std::string>(testing::prop_mac(i + 1)) : std::nullopt;
      EXPECT_TRUE(core::core_mapping_set(core(), i, mac).has_value());
    }
    const auto summary = core::core_session_get(core());
    EXPECT_TRUE(summary);
    if (!summary) return;
    for (std::uint32_t i = 0; i < o.slots; ++i) {
      // A prop skipped here stays known from its first HELLO, but has not reported this show:
      // present, yet not prepared.
      if (!o.loaded.at(i)) continue;
      proto::Hello h = controller::testing::hello_of(controller::testing::mac_n(i + 1));
      h.show_id = summary->showId;
      // The build id belongs to the slot, not to the show, so slot i's row must go to prop i + 1,
      // the one mapped to it above.
      h.show_build_id = summary->slots.at(i).buildId;
      tc->hello(h, net::SocketAddress::v4(net::Ipv4Address{{10, 0, 0, 1}}, testing::prop_port(i + 1)));
    }
  }
  // Ends a jam that a case left running or abandoned at a failed ASSERT. This body runs before the
  // base is destroyed, so the core is still there; with jam mode off the call does nothing.
  ~JamRig() { (void)core::jam_end(core()); }

  // Index of the first event that run_events() looks at. It is 0 until mark() is called, which
  // takes in the events of the rig's own setup.
  std::size_t from = 0;

  // The controller's time moves only by this, so a case can compute instants to the microsecond.
  void advance_ms(std::int64_t ms) { tc->clock->advance_us(ms * 1000); }
  controller::TransportSnapshot transport() { return controller::controller_transport_snapshot(*tc->c); }
  // From here on, run_events() lists only what comes after.
  void mark() { from = events().events().size(); }
  // The events named lf://log, lf://transport and lf://jam since the mark, in order, as
  // "log:<message>", "transport", "jam" or "jam:null".
  std::vector<std::string> run_events() {
    std::vector<std::string> out;
    // A copy of the list, so the loop has a fixed end even while the status thread is still
    // sending.
    const auto all = events().events();
    for (std::size_t i = from; i < all.size(); ++i) {
      const auto& [name, payload] = all[i];
      if (name == "lf://log") out.push_back("log:" + payload.value("message", ""));
      if (name == "lf://transport") out.push_back("transport");
      if (name == "lf://jam") out.push_back(payload.is_null() ? "jam:null" : "jam");
    }
    return out;
  }
};

// The order shows in the cases that break several conditions at once: the answer must be the one
// for the earliest check. No open show comes first, then no assigned prop, then a missing file,
// then a running show.
TEST(JamCommands, StartRefusalsInOrder) {
  {
    CommandRig rig;
    EXPECT_EQ(rig.call("jam_start").value, error_of(core::AppError::no_show()));
    EXPECT_EQ(rig.call("jam_bank").value, error_of(core::AppError::no_show()));
  }
  struct Case {
    const char* what;
    // Given to the rig by slot: index 0 is slot “s0”, index 1 is slot “s1”.
    std::vector<bool> assigned, loaded;
    bool playing;
    json answer;
  };
  const Case cases[] = {
      {"no prop assigned, while playing",
       {false, false},
       {false, false},
       true,
       other("no props are assigned to this show")},
      {"the second lacks its file",
       {true, true},
       {true, false},
       false,
       other("prepare the show first: \u201cs1\u201d does not have it yet")},
      {"both lack theirs: the first named",
       {true, true},
       {false, false},
       true,
       other("prepare the show first: \u201cs0\u201d does not have it yet")},
      {"prepared, but playing", {true, true}, {true, true}, true, other("stop the running show first")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    JamRig rig({2, c.assigned, c.loaded});
    if (c.playing) controller::controller_play(*rig.tc->c, 0, std::chrono::nanoseconds(0));
    Answered refused = rig.call("jam_start");
    EXPECT_EQ(refused.value, c.answer);
    // A refused start must leave nothing behind: no jam to get, and no line in the info log.
    EXPECT_EQ(rig.call("jam_get").text, "null");
    EXPECT_TRUE(rig.events().log_messages("info").empty());
  }
}

// Only a playing show refuses the start; a paused one is accepted. What the end gives back is then
// a stopped show at 0 ms, not the pause at 1500 ms.
TEST(JamCommands, PausedShowStartsAndComesBackStopped) {
  JamRig rig;
  controller::controller_play(*rig.tc->c, 0, std::chrono::nanoseconds(0));
  rig.advance_ms(1500);
  controller::controller_pause(*rig.tc->c);
  ASSERT_EQ(rig.transport().state, proto::TransportState::pause);

  Answered started = rig.call("jam_start");
  ASSERT_EQ(started.how, Answered::How::value) << started.value.dump();
  EXPECT_EQ(started.value["running"], true);
  EXPECT_EQ(started.value["tempoSource"], "internal");
  EXPECT_EQ(started.value["bank"]["lanes"].size(), 2U);
  EXPECT_EQ(started.value["status"]["bpm"], 120.0);
  // The bank comes out of three commands, and a client may use whichever it has: the start's
  // answer, jam_get and jam_bank must agree.
  EXPECT_EQ(rig.call("jam_get").value["bank"], started.value["bank"]);
  EXPECT_EQ(rig.call("jam_bank").value, started.value["bank"]);

  EXPECT_EQ(rig.call("jam_end").text, "null");
  const controller::TransportSnapshot after = rig.transport();
  EXPECT_EQ(after.state, proto::TransportState::stop);
  EXPECT_EQ(controller::playback_state_of(after).show_time_ms, 0) << "the paused position is not kept";
  EXPECT_EQ(rig.call("jam_get").text, "null");
}

TEST(JamCommands, AnswersWhileOff) {
  JamRig rig;
  // Importing, opening and mapping in the rig may have sent events of their own; the mark keeps
  // them out of the check below.
  rig.mark();
  struct Case {
    const char* name;
    json args;
    json answer;
  };
  // Three kinds of answer: null from the end and the two readers, a count of 0 for MIDI, and the
  // error for the rest. The tempo's value is checked before jam mode is, so 0 and -1 are invalid
  // even while off. A quantize text is checked after, so "3" is answered with not running.
  const Case cases[] = {
      {"jam_end", json::object(), nullptr},
      {"jam_get", json::object(), nullptr},
      {"jam_status", json::object(), nullptr},
      {"jam_midi", json{{"messages", json::array({json{{"data", {0xF8}}}})}}, 0},
      {"jam_launch", json{{"scene", "s1"}}, not_running()},
      {"jam_launch", json{{"scene", "s1"}, {"quantize", "3"}}, not_running()},
      {"jam_stop", json::object(), not_running()},
      {"jam_cancel", json::object(), not_running()},
      {"jam_rejoin", json{{"lane", "left"}}, not_running()},
      {"jam_tempo", json{{"bpm", 0}}, other("invalid tempo")},
      {"jam_tempo", json{{"bpm", -1}}, other("invalid tempo")},
      {"jam_tempo", json{{"bpm", 120}}, not_running()},
      {"jam_tempo_source", json{{"source", "link"}}, not_running()},
      {"jam_tempo_source", json{{"source", "internal"}}, not_running()},
      {"jam_tap", json::object(), not_running()},
      {"jam_nudge", json{{"ms", 10}}, not_running()},
      {"jam_downbeat", json::object(), not_running()},
      {"jam_master", json{{"value", 0.5}}, not_running()},
      {"jam_dip", json{{"ms", 100}}, not_running()},
      {"jam_strobe", json{{"on", true}}, not_running()},
      {"jam_blackout", json{{"on", true}}, not_running()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.args.dump());
    EXPECT_EQ(rig.call(c.name, c.args).value, c.answer);
  }
  // Nothing was sent by any of them; a tap while off was not kept.
  EXPECT_TRUE(rig.run_events().empty());
  ASSERT_EQ(rig.call("jam_start").how, Answered::How::value);
  EXPECT_EQ(rig.call("jam_status").value["taps"], 0);
}

// Jam mode runs here so that a command wrongly let through would show in the status read at the
// end; while off it would be hidden behind the not running error.
TEST(JamCommands, ArgumentErrors) {
  JamRig rig;
  ASSERT_EQ(rig.call("jam_start").how, Answered::How::value);
  struct Case {
    const char* name;
    json args;
    const char* starts;
  };
  // The first seven have the key with a value of the wrong kind, and "Link" fails because source
  // names are matched with their case. The last two lack a required key; for jam_rejoin a null
  // lane counts as missing, whereas jam_stop accepts one.
  const Case cases[] = {
      {"jam_dip", json{{"ms", 1.5}}, "invalid argument `ms` for command `jam_dip`: "},
      {"jam_dip", json{{"ms", -1}}, "invalid argument `ms` for command `jam_dip`: "},
      {"jam_strobe", json{{"on", 1}}, "invalid argument `on` for command `jam_strobe`: "},
      {"jam_tempo_source", json{{"source", "Link"}},
       "invalid argument `source` for command `jam_tempo_source`: "},
      {"jam_midi", json{{"messages", "F8"}}, "invalid argument `messages` for command `jam_midi`: "},
      {"jam_midi", json{{"messages", json::array({json{{"ts", 1}}})}},
       "invalid argument `messages` for command `jam_midi`: "},
      {"jam_launch", json{{"lane", "left"}}, "command `jam_launch` is missing the required key `scene`"},
      {"jam_rejoin", json{{"lane", nullptr}}, "command `jam_rejoin` is missing the required key `lane`"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.args.dump());
    Answered a = rig.call(c.name, c.args);
    ASSERT_EQ(a.how, Answered::How::error);
    ASSERT_TRUE(a.value.is_string()) << a.value.dump();
    // Only the beginning is compared, because the rest is the parser's own description of the bad
    // value.
    EXPECT_TRUE(a.value.get<std::string>().starts_with(c.starts)) << a.value.dump();
  }
  const json status = rig.call("jam_status").value;
  EXPECT_EQ(status["dipMs"], 0);
  EXPECT_EQ(status["strobeHold"], false);
  EXPECT_EQ(rig.call("jam_get").value["tempoSource"], "internal");
}

TEST(JamCommands, QuantizeTextsAndEngineErrors) {
  JamRig rig;
  Answered started = rig.call("jam_start");
  ASSERT_EQ(started.how, Answered::How::value);
  // The beat grid starts at the instant of the start, so later launch times can be worked out from
  // this one reading.
  const std::int64_t t0 = started.value["status"]["nowUs"];
  rig.advance_ms(100);
  const std::int64_t now = t0 + 100'000;
  // A beat at 120 bpm is 60,000,000 / 120 = 500,000 us, and a bar is four of them.
  constexpr std::int64_t kBeat = 500'000, kBar = 2'000'000;

  // The names are matched exactly, so "Bar" is refused though "bar" is known. Launch and stop must
  // refuse alike, with the text repeated in the error.
  for (const char* text : {"3", "", "Bar", "1/8"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(rig.call("jam_launch", json{{"lane", "left"}, {"scene", "s1"}, {"quantize", text}}).value,
              other(std::string("unknown quantize ") + text));
    EXPECT_EQ(rig.call("jam_stop", json{{"quantize", text}}).value,
              other(std::string("unknown quantize ") + text));
  }
  EXPECT_TRUE(rig.call("jam_status").value["lanes"][0]["next"].is_null()) << "nothing launched";

  struct Case {
    json quantize;
    std::int64_t at;  // from now
  };
  const Case cases[] = {
      {nullptr, (t0 + kBar) - now},  // the bank's: bar
      {"bar", (t0 + kBar) - now},
      {"1", (t0 + kBar) - now},
      {"1/4", (t0 + kBeat) - now},
      {"beat", (t0 + kBeat) - now},
      {"4bars", (t0 + 4 * kBar) - now},
      {"none", 0},
      {"off", 0},
      {"0", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.quantize.dump());
    json args{{"lane", "left"}, {"scene", "s2"}};
    // Null stands for leaving the key out, which is how the bank's own quantize gets used.
    if (!c.quantize.is_null()) args["quantize"] = c.quantize;
    Answered launched = rig.call("jam_launch", args);
    ASSERT_EQ(launched.how, Answered::How::value) << launched.value.dump();
    EXPECT_EQ(launched.value["atUs"], now + c.at);
    // The milliseconds are rounded up, so a launch still to come never reads as 0. The offsets
    // here are whole milliseconds: 1,900,000 us gives 1900, and 0 stays 0.
    EXPECT_EQ(launched.value["inMs"], (c.at + 999) / 1000);
    // Takes back a launch still waiting, so that it does not carry over into the next case.
    EXPECT_EQ(rig.call("jam_cancel", json{{"lane", "left"}}).text, "null");
  }
  // The base stopped at once.
  Answered stopped = rig.call("jam_stop", json{{"lane", nullptr}, {"quantize", "none"}});
  EXPECT_EQ(stopped.value, (json{{"atUs", now}, {"inMs", 0}}));

  // An unknown id is an error that repeats the id, whichever command it was given to.
  EXPECT_EQ(rig.call("jam_launch", json{{"lane", "middle"}, {"scene", "s1"}}).value,
            other("unknown lane middle"));
  EXPECT_EQ(rig.call("jam_launch", json{{"scene", "s9"}}).value, other("unknown scene s9"));
  EXPECT_EQ(rig.call("jam_stop", json{{"lane", "middle"}}).value, other("unknown lane middle"));
  EXPECT_EQ(rig.call("jam_cancel", json{{"lane", "middle"}}).value, other("unknown lane middle"));
  EXPECT_EQ(rig.call("jam_rejoin", json{{"lane", "middle"}}).value, other("unknown lane middle"));
  EXPECT_EQ(rig.call("jam_rejoin", json{{"lane", "left"}}).text, "null");
  EXPECT_EQ(rig.call("jam_cancel").text, "null");
}

TEST(JamCommands, TempoAndTempoSource) {
  JamRig rig;
  ASSERT_EQ(rig.call("jam_start").how, Answered::How::value);
  EXPECT_EQ(rig.call("jam_tempo", json{{"bpm", 0}}).value, other("invalid tempo"));
  EXPECT_EQ(rig.call("jam_tempo", json{{"bpm", 90.5}}).text, "null");
  // Half steps are exact in binary, so the tempo can be compared without a tolerance.
  EXPECT_EQ(rig.call("jam_status").value["bpm"], 90.5);

  // "link" is a valid source name and passes the argument check; the command itself then refuses
  // it.
  EXPECT_EQ(rig.call("jam_tempo_source", json{{"source", "link"}}).value,
            other("Ableton Link sync is available in the Atelier desktop app"));
  EXPECT_EQ(rig.call("jam_get").value["tempoSource"], "internal") << "link leaves the source as it was";
  EXPECT_EQ(rig.call("jam_tempo_source", json{{"source", "midi_clock"}}).text, "null");
  EXPECT_EQ(rig.call("jam_get").value["tempoSource"], "midi_clock");
  EXPECT_EQ(rig.call("jam_tempo_source", json{{"source", "internal"}}).text, "null");
  EXPECT_EQ(rig.call("jam_get").value["tempoSource"], "internal");
}

TEST(JamCommands, MidiCountsRealTimeMessages) {
  JamRig rig;
  ASSERT_EQ(rig.call("jam_start").how, Answered::How::value);
  // The answer counts messages by their first byte: F8, FA and FC make 3. F9 is not counted and
  // neither is an empty message, while FA counts in spite of its second byte. The time stamp may
  // be a number, null or absent.
  const json objects =
      json::array({json{{"data", {0xF8}}, {"ts", 1.5}}, json{{"data", {0xF9}}}, json{{"data", json::array()}},
                   json{{"data", {0xFA, 0x10}}, {"ts", nullptr}}, json{{"data", {0xFC}}}});
  EXPECT_EQ(rig.call("jam_midi", json{{"messages", objects}}).value, 3);
  // The same messages in their array form, the bytes first and then an optional time stamp. The
  // note-on (0x90) is accepted but not counted, which leaves F8 and FB.
  const json arrays =
      json::array({json::array({json::array({0xF8})}), json::array({json::array({0x90, 60, 100}), 7}),
                   json::array({json::array({0xFB}), nullptr})});
  EXPECT_EQ(rig.call("jam_midi", json{{"messages", arrays}}).value, 2);
  EXPECT_EQ(rig.call("jam_midi", json{{"messages", json::array()}}).value, 0);
}

TEST(JamCommands, GlueBoundsReachTheEngine) {
  JamRig rig;
  ASSERT_EQ(rig.call("jam_start").how, Answered::How::value);
  rig.advance_ms(100);
  struct Dip {
    std::uint32_t ms, seen;
  };
  // A dip is held to 2000 ms, and the largest 32-bit value must end there too instead of wrapping.
  // The 150 after the 2000 shows that a new dip replaces the one before, even when it is shorter.
  for (const Dip d : {Dip{5000, 2000}, Dip{2000, 2000}, Dip{150, 150}, Dip{4294967295U, 2000}}) {
    EXPECT_EQ(rig.call("jam_dip", json{{"ms", d.ms}}).text, "null");
    EXPECT_EQ(rig.call("jam_status").value["dipMs"], d.seen) << d.ms;
  }
  // At 120 bpm a beat is 500 ms: a nudge of n ms moves the beat at a fixed instant by −n/500.
  struct Nudge {
    double ms, beats;
  };
  // A nudge is held to 500 ms either way: 800 acts as 500 and gives -500/500 = -1 beat, and -2000
  // acts as -500 and gives +1. Within the bound, 12.5 ms gives -0.025.
  for (const Nudge n : {Nudge{800, -1.0}, Nudge{-2000, 1.0}, Nudge{12.5, -0.025}, Nudge{-500, 1.0}}) {
    const double before = rig.call("jam_status").value["beat"];
    EXPECT_EQ(rig.call("jam_nudge", json{{"ms", n.ms}}).text, "null");
    const double after = rig.call("jam_status").value["beat"];
    // The clock stands still between the two readings, so the difference is the nudge alone.
    EXPECT_NEAR(after - before, n.beats, 1e-9) << n.ms;
  }
  EXPECT_EQ(rig.call("jam_master", json{{"value", 2}}).text, "null");
  // A value of 2 is held to 1, the top of the 16-bit range, and does not wrap.
  EXPECT_EQ(rig.call("jam_status").value["master"], 65535);
  EXPECT_EQ(rig.call("jam_strobe", json{{"on", true}}).text, "null");
  EXPECT_EQ(rig.call("jam_blackout", json{{"on", true}}).text, "null");
  const json status = rig.call("jam_status").value;
  EXPECT_EQ(status["strobeHold"], true);
  EXPECT_EQ(status["blackoutHold"], true);
  EXPECT_EQ(rig.call("jam_downbeat").text, "null");
  // One tap gives no tempo yet.
  Answered tap = rig.call("jam_tap");
  EXPECT_EQ(tap.text, "null");
  EXPECT_EQ(rig.call("jam_status").value["taps"], 1);
}

TEST(JamEvents, ARunInOrderAndASecondStartChangesNothing) {
  JamRig rig;
  rig.mark();
  ASSERT_EQ(rig.call("jam_start").how, Answered::How::value);
  ASSERT_TRUE(rig.events().wait_for("lf://jam", 3));
  expect_one_tick_and_one_status_thread(rig.events());

  // Started again: the status, and no second thread, line or event.
  const std::vector<std::string> before = rig.run_events();
  Answered again = rig.call("jam_start");
  ASSERT_EQ(again.how, Answered::How::value);
  EXPECT_EQ(again.value["running"], true);
  expect_one_tick_and_one_status_thread(rig.events());
  // How many states have come by now depends on timing, so they are taken out of both lists; what
  // remains must be equal.
  std::vector<std::string> after = rig.run_events();
  std::erase(after, "jam");
  std::vector<std::string> expected = before;
  std::erase(expected, "jam");
  EXPECT_EQ(after, expected);

  EXPECT_EQ(rig.call("jam_end").text, "null");
  // The threads must be gone once the end has answered, otherwise a late state could follow the
  // null.
  EXPECT_TRUE(no_jam_threads());

  // The status thread's events may come before the start's two; nothing of the run after its end.
  std::vector<std::string> events = rig.run_events();
  // Everything but the states, whose number and places vary from run to run. This list has one
  // fixed order.
  std::vector<std::string> framing;
  std::size_t states = 0;
  for (const std::string& e : events) {
    if (e == "jam") {
      ++states;
      EXPECT_EQ(std::ranges::count(framing, "jam:null"), 0) << "a state after the null";
    } else {
      framing.push_back(e);
    }
  }
  EXPECT_GE(states, 3U);
  // The null goes out before the transport's event, so a listener learns that jam mode is over
  // before it is shown the transport again.
  EXPECT_EQ(framing, (std::vector<std::string>{"log:jam mode started", "transport", "jam:null", "transport",
                                               "log:jam mode ended"}));

  // Ended again: success, nothing sent.
  const std::size_t count = rig.events().events().size();
  EXPECT_EQ(rig.call("jam_end").text, "null");
  EXPECT_EQ(rig.events().events().size(), count);
}

TEST(JamEvents, MasterAndBlackoutComeBack) {
  for (const bool blackout : {false, true}) {
    SCOPED_TRACE(blackout);
    JamRig rig;
    EXPECT_EQ(rig.call("transport_brightness", json{{"value", 0.25}}).how, Answered::How::value);
    EXPECT_EQ(rig.call("transport_blackout", json{{"on", blackout}}).how, Answered::How::value);
    // Taken after both levels are set and before the start: this is what the end must restore.
    const controller::TransportSnapshot before = rig.transport();
    ASSERT_EQ(rig.call("jam_start").how, Answered::How::value);
    EXPECT_EQ(rig.call("jam_master", json{{"value", 0.9}}).text, "null");
    // The opposite of the show's own blackout, so that a value leaking out of jam mode is caught
    // in both rounds.
    EXPECT_EQ(rig.call("jam_blackout", json{{"on", !blackout}}).text, "null");
    EXPECT_EQ(rig.call("transport_brightness", json{{"value", 0.6}}).how, Answered::How::value)
        << "the transport's own levels change during jam mode too";
    EXPECT_EQ(rig.call("jam_end").text, "null");
    const controller::TransportSnapshot after = rig.transport();
    EXPECT_EQ(after.master, before.master);
    EXPECT_EQ(after.blackout, blackout);
    EXPECT_EQ(after.state, proto::TransportState::stop);
    // The last transport event must carry the old level too, as listeners know only what they were
    // sent. Here that is 0.25, neither the jam's 0.9 nor the 0.6 set meanwhile.
    EXPECT_EQ(rig.events().payloads("lf://transport").back()["brightness"],
              controller::playback_state_of(before).brightness);
  }
}

// None of these commands is refused during a jam. Each ends it in full, with the null and the log
// line, and still succeeds itself.
TEST(JamEvents, TransportAndShowCloseEndJamFirst) {
  for (const char* command : {"transport_play", "transport_stop", "transport_pause", "show_close"}) {
    SCOPED_TRACE(command);
    JamRig rig;
    ASSERT_EQ(rig.call("jam_start").how, Answered::How::value);
    Answered a = rig.call(command);
    EXPECT_EQ(a.how, Answered::How::value) << a.value.dump();
    EXPECT_EQ(rig.call("jam_get").text, "null");
    const std::vector<json> jam = rig.events().payloads("lf://jam");
    ASSERT_FALSE(jam.empty());
    EXPECT_TRUE(jam.back().is_null());
    EXPECT_EQ(std::ranges::count(rig.events().log_messages("info"), "jam mode ended"), 1);
    EXPECT_TRUE(no_jam_threads());
  }
}

// ---- concurrency -------------------------------------------------------------------------------

TEST(JamConcurrency, TwoStartsAtOnceMakeOneJam) {
  // Whether the two starts really overlap is up to the scheduler, so a single round could miss it.
  for (int round = 0; round < 5; ++round) {
    JamRig rig;
    std::atomic<bool> go{false};
    // Begins as an error, so that a thread which never got its answer fails the check below.
    std::expected<live::JamStatus, core::AppError> other_start = std::unexpected(core::AppError::other(""));
    std::thread set_list([&] {
      while (!go.load()) std::this_thread::yield();
      other_start = core::jam_start(rig.core());
    });
    go = true;
    Answered mine = rig.call("jam_start");
    // The join must come before other_start is read: it is a plain variable written by the other
    // thread.
    set_list.join();
    ASSERT_EQ(mine.how, Answered::How::value) << mine.value.dump();
    // Neither start is refused: the one that comes second gets the status of the jam already
    // running.
    ASSERT_TRUE(other_start.has_value()) << other_start.error().text;
    expect_one_tick_and_one_status_thread(rig.events());
    EXPECT_EQ(std::ranges::count(rig.events().log_messages("info"), "jam mode started"), 1);
    EXPECT_EQ(rig.call("jam_end").text, "null");
    EXPECT_TRUE(no_jam_threads());
  }
}

// The workers ignore their answers, because these turn into errors or nulls as soon as the jam has
// ended. What counts is that the end returns, its null stays the last state, and no thread is
// left.
TEST(JamConcurrency, EndWhileCommandsRunOnOtherThreads) {
  JamRig rig;
  ASSERT_EQ(rig.call("jam_start").how, Answered::How::value);
  ASSERT_TRUE(rig.events().wait_for("lf://jam", 2));
  std::atomic<bool> stop{false};
  std::atomic<int> rounds{0};
  std::vector<std::jthread> workers;
  workers.emplace_back([&] {
    while (!stop) {
      (void)core::jam_launch(rig.core(), std::string("left"), "s2", std::string("beat"));
      (void)core::jam_status(rig.core());
      ++rounds;
    }
  });
  workers.emplace_back([&] {
    const live::MidiIn clock{{0xF8}, std::nullopt};
    // MIDI clock sends 24 ticks to the quarter note, so a batch is one beat's worth.
    const std::vector<live::MidiIn> batch(24, clock);
    while (!stop) {
      (void)core::jam_midi(rig.core(), batch);
      (void)core::jam_get(rig.core());
      ++rounds;
    }
  });
  // Makes sure that commands are really running before the end is called, and not just about to.
  ASSERT_TRUE(base::testing::eventually([&] { return rounds.load() > 20; }, std::chrono::seconds(20)));
  EXPECT_EQ(rig.call("jam_end").text, "null");
  // Set only after the end has answered, so the workers' calls go on before, during and after it.
  stop = true;
  // Destroying the threads joins them; from here on no call can send an event or touch the core.
  workers.clear();
  EXPECT_TRUE(no_jam_threads());
  EXPECT_TRUE(rig.events().payloads("lf://jam").back().is_null());
  EXPECT_EQ(rig.call("jam_status").text, "null");
}

TEST(JamConcurrency, FailedEngineStartGivesTheShowItsClockBack) {
  JamRig rig;
  // The show's clock drives audio, so the engine puts the transport on a clock of its own first.
  auto audio_clock = std::make_shared<proto::testing::FakeShowClock>();
  controller::controller_set_clock(*rig.tc->c, audio_clock);
  // Fails on its first call, so the jam gets no thread at all and the start must undo what it has
  // set up.
  rig.core().jam_thread_starter = [](std::function<void()>) -> std::jthread {
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  };
  Answered refused = rig.call("jam_start");
  ASSERT_EQ(refused.how, Answered::How::error);
  EXPECT_EQ(refused.value["code"], "other");
  // Only the prefix is fixed; the system's own error text follows it.
  EXPECT_TRUE(refused.value["message"].get<std::string>().starts_with("invalid jam bank: thread: "))
      << refused.value.dump();
  EXPECT_EQ(rig.call("jam_get").text, "null");

  // Copied out under the transport's mutex, which is released before the session's is taken, so
  // the two are never held together here.
  proto::ShowClockHandle installed;
  {
    std::lock_guard lock(rig.tc->c->transport_mutex);
    installed = rig.tc->c->transport.clock;
  }
  const auto* offset = dynamic_cast<const core::OffsetClock*>(installed.get());
  ASSERT_NE(offset, nullptr) << "the transport is left on the jam's software clock";
  std::lock_guard lock(rig.core().session_mutex);
  // The clock must be the usual offset clock over the session's player. Checking its type alone
  // would miss one wrapped around something else.
  EXPECT_EQ(offset->inner(), rig.core().session->audio->player);
}

TEST(JamConcurrency, StatusThreadThatCannotStartLeavesJamRunning) {
  JamRig rig;
  // Shared through a pointer because std::function must be copyable and an atomic is not; copies
  // of the starter then still count together.
  auto made = std::make_shared<std::atomic<int>>(0);
  rig.core().jam_thread_starter = [made](std::function<void()> body) -> std::jthread {
    // fetch_add returns the count before the call: 0 for the first thread, which starts, and 1 for
    // the second, the status thread, which fails.
    if (made->fetch_add(1) == 1)
      throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    return std::jthread(std::move(body));
  };
  Answered started = rig.call("jam_start");
  ASSERT_EQ(started.how, Answered::How::value) << started.value.dump();
  EXPECT_EQ(threads_named("lf-jam-status"), 0U);
  EXPECT_EQ(rig.call("jam_end").text, "null");
  const std::vector<json> jam = rig.events().payloads("lf://jam");
  // States come from the status thread alone, so without it the null of the end is the only event.
  // The start itself sends none.
  ASSERT_EQ(jam.size(), 1U);
  EXPECT_TRUE(jam[0].is_null());
}

}  // namespace
}  // namespace commands
