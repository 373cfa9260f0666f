// The show-box role of the simulated prop: its routes only in that role, the radio report, the
// player on the prop's clock (lead-in, cue ends, gaps, auto-advance, loops, pause and resume, GO
// in every phase) with its refusal texts, the set-list rules refused with 409, the gate on the two
// mutating routes, the recovering flag and the heard-props table.
#include <gtest/gtest.h>

#include <string>

#include "sim/tests/http_fixture.hpp"

namespace sim {
namespace {

using testing::HttpFixture;

// Drives a simulated prop in the show-box role through its HTTP routes and compares the replies
// with exact texts and positions. The fixture builds the device from this configuration; the tests
// then send commands or a set list and read the result back from the status route. They move time
// with advance_ms, so show times can be compared to the millisecond. Phase, index and set list
// stay in the device between requests, so the steps inside a test depend on the ones before them.
SimDeviceConfig box_config() {
  SimDeviceConfig config = build_sim_device_config(0);
  config.showbox = true;
  return config;
}

struct BoxFixture : HttpFixture {
  BoxFixture() { dev = device(box_config()); }
  nlohmann::json status() { return parsed(call("GET", "/api/showbox")); }
  // The command's status and error text ("" when carried out).
  std::pair<unsigned, std::string> cmd(const std::string& body) {
    const auto reply = call("POST", "/api/showbox/cmd", body);
    // The error text is read only from a refusal, so a carried-out command compares as 200 with an
    // empty string.
    return {reply.status, reply.status == 200 ? std::string() : error(reply)};
  }
  unsigned put(const std::string& body) { return call("PUT", "/api/showbox/setlist", body).status; }
  // Phase, index, show time (ms) and remaining ms, as "phase index time remaining".
  std::string where() {
    // One status reply supplies all four values, so they describe the same moment. The division
    // drops part milliseconds, and a remaining time of -1 passes through unchanged when the box
    // reports no countdown.
    const auto s = status();
    return s["phase"].get<std::string>() + " " + std::to_string(s["index"].get<int>()) + " " +
           std::to_string(s["show_time_us"].get<std::int64_t>() / 1000) + " " +
           std::to_string(s["cue_remaining_ms"].get<std::int64_t>());
  }
};

TEST_F(BoxFixture, RolesAndRoutes) {
  EXPECT_EQ(parsed(call("GET", "/api/info"))["radio"], nlohmann::json({{"mode", "showbox"}}));
  EXPECT_EQ(call("GET", "/api/radio").body,
            R"({"channel":1,"espnow_up":true,"group":0,"hub":true,"mode":"showbox"})");
  // The keys come out sorted, so comparing the whole body also catches an added, missing or
  // renamed field. A fresh box is stopped at index 0, with no cue, no set list and -1 as the
  // remaining time.
  EXPECT_EQ(call("GET", "/api/showbox").body,
            R"({"beacons":0,"blackout":false,"controller_id":"","count":0,"cue":null,"cue_remaining_ms":-1,)"
            R"("epoch":0,"espnow":{"channel":1,"dropped":0,"group":0,"rx":0,"tx":0,"tx_fail":0,"up":true},)"
            R"("index":0,"master":65535,"phase":"stopped","props":[],"props_following":0,"props_online":0,)"
            R"("recovering":false,"recovery_samples":0,"role":"showbox","session_id":"","setlist":null,)"
            R"("show_time_us":0,"worst_sync_err_us":0})");
  EXPECT_EQ(call("GET", "/api/showbox/cmd").status, 405u);

  // An ordinary prop, with or without the radio endpoint, has none of it.
  for (bool radio : {false, true}) {
    SimDeviceConfig plain = build_sim_device_config(1);
    plain.radio_api = radio;
    // Replacing dev sends the calls below to the plain prop instead of the box.
    dev = device(plain);
    EXPECT_EQ(call("GET", "/api/showbox").status, 404u);
    EXPECT_EQ(call("POST", "/api/showbox/cmd", R"({"cmd":"go"})").status, 404u);
    EXPECT_EQ(call("PUT", "/api/showbox/setlist", "{}").status, 404u);
    if (radio) {
      EXPECT_EQ(parsed(call("GET", "/api/info"))["radio"]["mode"], "wifi");
    }
  }
}

TEST_F(BoxFixture, PlayerFollowsTheClock) {
  ASSERT_EQ(cmd(R"({"cmd":"go"})"), std::pair(409u, std::string("set list empty")));
  // A show_id may be a number or a hex string. A runs from 1000 to 3000 ms of show time, B loops
  // every 1000 ms, and C is the last cue, with no gap after it.
  ASSERT_EQ(put(R"({"auto_advance":true,"lead_ms":500,"entries":[
      {"show_id":1,"start_ms":1000,"duration_ms":2000,"gap_ms":300,"name":"A"},
      {"show_id":"0x2","start_ms":0,"duration_ms":1000,"loop":true,"name":"B"},
      {"show_id":3,"start_ms":0,"duration_ms":400,"name":"C"}]})"),
            200u);
  EXPECT_EQ(where(), "stopped 0 0 -1");
  EXPECT_EQ(cmd(R"({"cmd":"go"})").first, 200u);
  // Show time is the cue's start less the lead-in, 1000 - 500 = 500, and the cue ends at 3000, so
  // 2500 ms remain.
  EXPECT_EQ(where(), "playing 0 500 2500");  // lead-in: the cue's start is 500 ms away
  advance_ms(500);
  EXPECT_EQ(where(), "playing 0 1000 2000");
  EXPECT_EQ(cmd(R"({"cmd":"pause"})").first, 200u);
  // Show time must stand still here: 700 ms pass and it still reads 1000.
  advance_ms(700);
  EXPECT_EQ(where(), "paused 0 1000 -1");
  EXPECT_EQ(cmd(R"({"cmd":"pause"})"), std::pair(409u, std::string("not playing")));
  EXPECT_EQ(cmd(R"({"cmd":"go"})").first, 200u);  // resumes
  // Resuming adds no second lead-in: 1000 + 1999 = 2999, one millisecond before the end.
  advance_ms(1999);
  EXPECT_EQ(where(), "playing 0 2999 1");
  advance_ms(1);
  // The end is exact: at 3000 the gap begins, and show time holds there until the next cue.
  EXPECT_EQ(where(), "gap 0 3000 -1");
  advance_ms(299);
  EXPECT_EQ(where(), "gap 0 3000 -1");
  advance_ms(1);  // gap over: B starts by itself, after the lead-in
  EXPECT_EQ(where(), "playing 1 -500 -1");
  // B began at 0 - 500 = -500, so 2700 ms later it is at 2200, which wraps to 200 in its 1000 ms
  // loop. A looping cue has no end to count down to, hence -1.
  advance_ms(2700);  // a loop wraps
  EXPECT_EQ(where(), "playing 1 200 -1");
  EXPECT_EQ(status()["cue"], "B");
  EXPECT_EQ(cmd(R"({"cmd":"go"})").first, 200u);  // leaves the loop: C
  // C also starts at -500, so 900 ms bring it to 400, its full duration. With no cue after it the
  // phase becomes ended and the index stays at 2.
  advance_ms(900);
  EXPECT_EQ(where(), "ended 2 400 -1");
  EXPECT_EQ(cmd(R"({"cmd":"next"})"), std::pair(409u, std::string("end of set list")));
  EXPECT_EQ(cmd(R"({"cmd":"go"})"), std::pair(409u, std::string("end of set list")));
  EXPECT_EQ(cmd(R"({"cmd":"resume"})"), std::pair(409u, std::string("not playing")));
  // Indexes count from 0, so 3 is one past the last of three cues.
  EXPECT_EQ(cmd(R"({"cmd":"start","index":3})"), std::pair(409u, std::string("bad index")));
  EXPECT_EQ(cmd(R"({"cmd":"prev"})").first, 200u);
  EXPECT_EQ(where(), "playing 1 -500 -1");
  EXPECT_EQ(cmd(R"({"cmd":"stop"})").first, 200u);
  EXPECT_EQ(status()["phase"], "stopped");
  // Without an index, start plays the first cue, although B was the last one running.
  EXPECT_EQ(cmd(R"({"cmd":"start"})").first, 200u);
  EXPECT_EQ(where(), "playing 0 500 2500");
  EXPECT_EQ(cmd(R"({"cmd":"blackout","on":true})").first, 200u);
  // A master value above the 16-bit range is accepted and limited to 65535, not refused.
  EXPECT_EQ(cmd(R"({"cmd":"master","value":70000})").first, 200u);
  EXPECT_EQ(status()["blackout"], true);
  EXPECT_EQ(status()["master"], 65535);
  // A fraction is rounded to the nearest whole number, 1000.6 to 1001, not cut off.
  EXPECT_EQ(cmd(R"({"cmd":"master","value":1000.6})").first, 200u);
  EXPECT_EQ(status()["master"], 1001);
  // Command names are case-sensitive, and the refusal repeats the name as it was sent.
  EXPECT_EQ(cmd(R"({"cmd":"GO"})"), std::pair(409u, std::string("unknown command GO")));

  // A shorter list keeps the phase and brings the index back into it.
  ASSERT_EQ(cmd(R"({"cmd":"start","index":2})").first, 200u);
  ASSERT_EQ(put(R"({"entries":[{"show_id":9,"name":"only"}]})"), 200u);
  EXPECT_EQ(status()["index"], 0);
  EXPECT_EQ(status()["phase"], "playing");
  // Fields left out of the upload come back with their defaults, so the reply is the complete list
  // and not an echo of the request.
  EXPECT_EQ(status()["setlist"], nlohmann::json::parse(R"({"auto_advance":false,"lead_ms":0,"entries":[
              {"show_id":9,"start_ms":0,"duration_ms":0,"loop":false,"gap_ms":0,"name":"only"}]})"));
}

TEST_F(BoxFixture, WithoutAutoAdvanceTheGapWaitsForGo) {
  ASSERT_EQ(put(R"({"entries":[{"duration_ms":100,"gap_ms":50},{"duration_ms":100}]})"), 200u);
  ASSERT_EQ(cmd(R"({"cmd":"go"})").first, 200u);
  // The cue ends at 100 ms and its 50 ms gap is long over by 1000, yet the box stays in the gap
  // with show time held at 100.
  advance_ms(1000);
  EXPECT_EQ(where(), "gap 0 100 -1");
  ASSERT_EQ(cmd(R"({"cmd":"go"})").first, 200u);
  EXPECT_EQ(where(), "playing 1 0 100");
}

TEST_F(BoxFixture, SetListRulesAndBodies) {
  // One entry more than the limit of 32; each is valid by itself, so only the count can be
  // refused.
  std::string thirty_three = R"({"entries":[)";
  for (int i = 0; i < 33; ++i) thirty_three += std::string(i ? "," : "") + R"({"show_id":1})";
  thirty_three += "]}";
  struct Case {
    std::string body;
    unsigned status;
    std::string reply;
  };
  // Status 400 marks a body that cannot be read as a set list, 409 a readable list that breaks a
  // rule. Cue numbers in the texts count from 1. The second cue in the looping case also has too
  // long a name, which fixes the order: the missing duration is reported first.
  const Case cases[] = {
      {R"({"lead_ms":60001})", 409, R"({"error":"lead_ms must be <= 60000"})"},
      {R"({"lead_ms":60000})", 200, R"({"count":0,"ok":true})"},
      {thirty_three, 409, R"({"error":"at most 32 entries"})"},
      {R"({"entries":[{},{"loop":true,"name":"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"}]})", 409,
       R"({"error":"cue 2: a looping cue needs a duration"})"},
      {R"({"entries":[{"name":"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"}]})", 409,
       R"({"error":"cue 1: name longer than 32 bytes"})"},
      {R"({"entries":[{"show_id":"abc"}]})", 400, R"({"error":"invalid set list"})"},
      {R"({"entries":{}})", 400, R"({"error":"invalid set list"})"},
      {"[]", 400, R"({"error":"invalid set list"})"},
      {"{", 400, R"({"error":"invalid JSON"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    const auto reply = call("PUT", "/api/showbox/setlist", c.body);
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.body, c.reply);
  }
}

TEST_F(BoxFixture, GateRecoveringAndHeardProps) {
  set_key();
  EXPECT_EQ(call("POST", "/api/showbox/cmd", R"({"cmd":"go"})").status, 401u);
  EXPECT_EQ(call("PUT", "/api/showbox/setlist", "{}").status, 401u);
  EXPECT_EQ(call("GET", "/api/showbox").status, 200u);
  EXPECT_EQ(
      call("PUT", "/api/showbox/setlist", R"({"entries":[{}]})", auth("PUT", "/api/showbox/setlist")).status,
      200u);
  // This leaves the box playing, the phase that must reappear once recovery is over.
  EXPECT_EQ(call("POST", "/api/showbox/cmd", R"({"cmd":"go"})", auth("POST", "/api/showbox/cmd")).status,
            200u);

  // The stop below carries valid authorization, so its 409 comes from the recovery and not from
  // the gate.
  set_sim_showbox_recovering(*dev, true);
  const auto refused =
      call("POST", "/api/showbox/cmd", R"({"cmd":"stop"})", auth("POST", "/api/showbox/cmd"));
  EXPECT_EQ(refused.status, 409u);
  EXPECT_EQ(refused.body, R"({"error":"recovering the show clock"})");
  EXPECT_EQ(status()["phase"], "recovering");
  EXPECT_EQ(status()["recovering"], true);
  set_sim_showbox_recovering(*dev, false);
  // The phase returns to playing, which shows that recovering only covered it and that the refused
  // stop changed nothing.
  EXPECT_EQ(status()["phase"], "playing");

  // Only a prop that is both online and following counts for the worst error. Staff is online but
  // not following, so its 900 is left out; Fan is following but offline, so its 65535 is too. That
  // leaves Poi's 150.
  set_sim_showbox_heard(*dev, {{"02:00:00:00:00:01", "Poi", "show", true, 7, 1200, 150, 80, 3900, 400, true},
                               {"02:00:00:00:00:02", "Staff", "idle", false, 0, 0, 900, -1, 0, 5000, true},
                               {"02:00:00:00:00:03", "Fan", "show", true, 7, 0, 65535, 101, 0, 9000, false}});
  const auto s = status();
  EXPECT_EQ(s["props_online"], 2);
  EXPECT_EQ(s["props_following"], 1);
  EXPECT_EQ(s["worst_sync_err_us"], 150);
  EXPECT_EQ(s["props"][0].dump(),
            R"({"age_ms":400,"battery_mv":3900,"battery_pct":80,"flags":0,"following":true,)"
            R"("mac":"02:00:00:00:00:01","name":"Poi","online":true,"render_mode":"show","show_id":7,)"
            R"("show_time_ms":1200,"state":0,"sync_err_us":150})");
}

}  // namespace
}  // namespace sim
