// The radio commands through the dispatcher against simulated props over real sockets (the test
// runs in a network namespace of its own): what each prop is asked, in which order and with which
// body and token, what the commands answer and log, and replies scripted by a layer in front of a
// prop's router. Then two writes to one prop at once while a synchronous command answers.
#include <gtest/gtest.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "commands/core_adapter.hpp"
#include "commands/dispatch.hpp"
#include "commands/tests/fakes.hpp"
#include "controller/sends.hpp"
#include "core/app_error.hpp"
#include "core/tests/sim_rig.hpp"
#include "propapi/tests/prop_server.hpp"
#include "sim/http_server.hpp"

namespace commands {
namespace {

using nlohmann::json;
using testing::Answered;

// Sends radio commands through the dispatcher to simulated props and checks both ends: the answer
// the caller gets and the HTTP requests the prop receives. HttpWatch sits in front of the props'
// routers, recording each request and either returning a scripted reply or letting the router
// answer. RadioRig joins that watch to the simulated props, the controller and the dispatcher, and
// empties the record once the props are online, so a test sees only what its own commands cause.
// The last test uses a separate prop server whose handler blocks, which holds two writes open
// while another command runs.
struct SeenHttp {
  std::uint16_t port;  // the prop's HTTP port, from the Host header
  std::string method;
  std::string target;
  // Says only that an Authorization header was present, not that the prop accepted it.
  bool authorized;
  std::string body;
};

// What the props are asked, and replies the test puts in place of the router's.
struct HttpWatch {
  // Taken by see, script and take, since requests are recorded while the test is running its own
  // code.
  std::mutex mutex;
  std::vector<SeenHttp> seen;
  std::map<std::pair<std::string, std::string>, net::HttpServerReply> scripted;  // (method, target)

  // An empty result hands the request on to the prop's router.
  std::optional<net::HttpServerReply> see(const net::HttpServerRequest& r) {
    const std::string host(r.header("Host").value_or(""));
    const auto colon = host.rfind(':');
    std::lock_guard lock(mutex);
    // Recorded before the lookup, so requests answered by a script show up in take() as well.
    seen.push_back({static_cast<std::uint16_t>(std::stoi(host.substr(colon + 1))), r.method, r.target,
                    r.header("Authorization").has_value(), r.body});
    const auto it = scripted.find({r.method, r.target});
    if (it == scripted.end()) return std::nullopt;
    // A copy is returned and the entry stays, so a script answers repeated requests until it is
    // replaced or cleared.
    return it->second;
  }
  // The key holds no port, so a script applies to both props. Scripting the same method and target
  // again replaces the reply.
  void script(std::string method, std::string target, unsigned status, std::string body) {
    std::lock_guard lock(mutex);
    scripted[{std::move(method), std::move(target)}] =
        net::HttpServerReply{status, "application/json", {}, std::move(body), false};
  }
  // What prop `port` was asked since the last take, as "METHOD target[ +token] body" lines.
  std::vector<std::string> take(std::uint16_t port) {
    std::lock_guard lock(mutex);
    std::vector<std::string> lines;
    // Collects and removes in one pass, keeping the order of arrival. Requests of the other prop
    // stay recorded for a later take.
    std::erase_if(seen, [&](const SeenHttp& s) {
      if (s.port != port) return false;
      lines.push_back(s.method + " " + s.target + (s.authorized ? " +token" : "") +
                      (s.body.empty() ? "" : " " + s.body));
      return true;
    });
    return lines;
  }
};

const proto::NetKey kPropKey = propapi::testing::test_key(9);

// Two simulated props: prop 0 with the radio endpoint, prop 1 without; with `keyed` both hold
// kPropKey and the controller holds it for them.
struct RadioRig {
  // Declared before `sim`, because members are initialised in declaration order and sim's options
  // are built from it.
  std::shared_ptr<HttpWatch> watch = std::make_shared<HttpWatch>();
  core::testing::SimRig sim;
  testing::FakeApp app;
  ManagedState state;
  // Built from app, state and sim's runtime, so it has to come after them.
  DispatchContext context{app, state, sim.rt};

  explicit RadioRig(bool keyed = false) : sim(options(watch, keyed)) {
    state.store_core(core_api(sim.core));
    EXPECT_TRUE(sim.all_online());
    // The props got their key through the options; this gives the controller the same one, without
    // which it could not make tokens they accept.
    if (keyed) {
      for (std::size_t i = 0; i < 2; ++i)
        controller::controller_set_device_key(sim.ctl(), *proto::parse_mac(mac(i)), kPropKey);
    }
    // Throws away what the props were asked while coming online, so the first take in a test
    // starts empty.
    watch->take(port(0));
    watch->take(port(1));
  }
  // Static because it runs while the rig's members are still being initialised; it relies on its
  // arguments alone.
  static core::testing::SimRigOptions options(std::shared_ptr<HttpWatch> watch, bool keyed) {
    core::testing::SimRigOptions o;
    o.adjust = [keyed](sim::SimDeviceConfig& c) {
      c.radio_api = c.index == 0;
      if (keyed) c.net_key = kPropKey;
    };
    // Captures the shared pointer by value, so the watch lives as long as the layer that calls it.
    o.http_layer = [watch](const net::HttpServerRequest& r) { return watch->see(r); };
    return o;
  }

  static std::string mac(std::size_t i) { return core::testing::SimRig::mac(i); }
  std::uint16_t port(std::size_t i) const {
    return static_cast<std::uint16_t>(sim.fleet->device(i).http_port.load());
  }
  sim::SimDevice& prop(std::size_t i) const { return sim.fleet->device(i); }

  Answered call(std::string name, json body) {
    auto a = testing::invoke_and_wait(context, std::move(name), std::move(body));
    EXPECT_TRUE(a.has_value());
    return a.value_or(Answered{Answered::How::error, "no answer", {}, {}, {}});
  }
  Answered get(std::size_t i) { return call("device_radio_get", {{"mac", mac(i)}}); }
  Answered set(std::size_t i, json change, bool reboot) {
    return call("device_radio_set", {{"mac", mac(i)}, {"change", std::move(change)}, {"reboot", reboot}});
  }
  std::vector<std::string> log_lines() const {
    std::vector<std::string> lines;
    // Keeps only info lines containing ": radio ", because other parts of the Core log to the same
    // event.
    for (const json& p : sim.sink->payloads("lf://log"))
      if (p["level"] == "info" && p["message"].get<std::string>().find(": radio ") != std::string::npos)
        lines.push_back(p["message"]);
    return lines;
  }
};

json radio_error_of(const core::AppError& e) {
  return core::serialize_app_error(e);
}

// Expected both for a fresh prop and for a reply of "{}": fields missing from the reply take these
// defaults.
constexpr const char* kDefaultsView =
    R"({"supported":true,"mode":"wifi","channel":1,"group":0,"espnowUp":false,"hub":false})";

TEST(RadioCommands, ReadingTheSettings) {
  RadioRig rig;
  struct Case {
    const char* name;
    std::size_t prop;
    std::optional<std::pair<unsigned, std::string>> scripted;  // GET /api/radio's reply
    std::string answer;                                        // the value's text
    json error;                                                // or the error
  };
  // A prop without the endpoint is a successful answer with supported false, not an error. A
  // channel of 300 does not fit in 8 bits, so the whole reply is refused as a protocol error. A
  // 409 passes the prop's own error text on to the caller.
  const Case cases[] = {
      {"no radio endpoint", 1, std::nullopt,
       R"({"supported":false,"mode":"wifi","channel":1,"group":0,"espnowUp":false,"hub":false})", nullptr},
      {"fresh prop", 0, std::nullopt, kDefaultsView, nullptr},
      {"empty object", 0, std::pair{200u, std::string("{}")}, kDefaultsView, nullptr},
      {"a show box", 0,
       std::pair{200u,
                 std::string(R"({"mode":"showbox","channel":11,"group":4,"espnow_up":true,"hub":true})")},
       R"({"supported":true,"mode":"showbox","channel":11,"group":4,"espnowUp":true,"hub":true})", nullptr},
      {"unreadable reply", 0, std::pair{200u, std::string(R"({"channel":300})")}, "",
       radio_error_of(
           core::AppError::network(net::NetError::Protocol{"invalid value: integer `300`, expected u8"}))},
      {"busy prop", 0, std::pair{409u, std::string(R"({"error":"show playing"})")}, "",
       radio_error_of(core::AppError::other("show playing"))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.scripted) rig.watch->script("GET", "/api/radio", c.scripted->first, c.scripted->second);
    const Answered a = rig.get(c.prop);
    // Removes the script so that an unscripted row reaches the router again.
    rig.watch->scripted.clear();
    if (c.error.is_null()) {
      EXPECT_EQ(a.how, Answered::How::value);
      EXPECT_EQ(a.text, c.answer);
    } else {
      EXPECT_EQ(a.how, Answered::How::error);
      EXPECT_EQ(a.value, c.error);
    }
    // Exactly one request per read, also when the reply is an error or unreadable, so there is no
    // retry.
    EXPECT_EQ(rig.watch->take(rig.port(c.prop)), std::vector<std::string>{"GET /api/radio"});
  }
  const Answered unknown = rig.call("device_radio_get", {{"mac", "02:4C:46:FF:FF:FF"}});
  EXPECT_EQ(unknown.value, radio_error_of(core::AppError::unknown_device("02:4C:46:FF:FF:FF")));
}

TEST(RadioCommands, RefusedChangesSendNothing) {
  RadioRig rig;
  struct Case {
    json change;
    json error;
  };
  // Channels 0 and 14 can be read but lie outside 1..13, so they give an AppError object. 256 does
  // not fit the 8-bit field and already fails while the argument is read, which gives a plain
  // string. "showbox" is a mode a prop may report but not one that can be set, and mode names are
  // case-sensitive.
  const Case cases[] = {
      {{{"mode", "showbox"}}, radio_error_of(core::AppError::other("invalid radio mode showbox"))},
      {{{"mode", "WiFi"}}, radio_error_of(core::AppError::other("invalid radio mode WiFi"))},
      {{{"channel", 0}}, radio_error_of(core::AppError::other("channel must be an integer 1..13"))},
      {{{"channel", 14}}, radio_error_of(core::AppError::other("channel must be an integer 1..13"))},
      {{{"channel", 256}},
       "invalid argument `change` for command `device_radio_set`: invalid value: integer `256`, expected u8"},
      {json::array({nullptr, 6}),
       "invalid argument `change` for command `device_radio_set`: invalid length 2, expected struct "
       "RadioChange with 3 elements"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.change.dump());
    // A reboot is asked for in each row, so one sent despite the refusal would show up in the take
    // below.
    const Answered a = rig.set(0, c.change, true);
    EXPECT_EQ(a.how, Answered::How::error);
    EXPECT_EQ(a.value, c.error);
  }
  const Answered unknown =
      rig.call("device_radio_set", {{"mac", "nope"}, {"change", json::object()}, {"reboot", false}});
  EXPECT_EQ(unknown.value, radio_error_of(core::AppError::unknown_device("nope")));
  EXPECT_TRUE(rig.watch->take(rig.port(0)).empty());
  EXPECT_TRUE(rig.log_lines().empty());
}

TEST(RadioCommands, ChangesRebootsAndLogLines) {
  RadioRig rig;
  const std::string mac = RadioRig::mac(0);
  // A channel alone: every key of the body, the others null; no reboot asked.
  Answered a = rig.set(0, {{"channel", 6}}, false);
  // Being told that a reboot is required does not cause one; that takes the caller's flag as well.
  EXPECT_EQ(a.text, R"({"rebootRequired":true,"rebooted":false})");
  EXPECT_EQ(rig.watch->take(rig.port(0)),
            std::vector<std::string>{R"(PUT /api/radio {"channel":6,"group":null,"mode":null})"});

  // The same change given as an array, with a reboot asked: sent only because one is required.
  a = rig.set(0, json::array({"espnow", 6, nullptr}), true);
  EXPECT_EQ(a.text, R"({"rebootRequired":true,"rebooted":true})");
  EXPECT_EQ(rig.watch->take(rig.port(0)),
            (std::vector<std::string>{R"(PUT /api/radio {"channel":6,"group":null,"mode":"espnow"})",
                                      R"(POST /api/cmd {"cmd":"reboot"})"}));
  // The command answers before the prop has restarted, so the active mode is polled. Reading the
  // settings straight away could still give the old ones.
  ASSERT_TRUE(core::testing::eventually([&] {
    std::lock_guard lock(rig.prop(0).state_mutex);
    return rig.prop(0).state.radio_active.mode == "espnow";
  }));
  EXPECT_EQ(rig.get(0).text,
            R"({"supported":true,"mode":"espnow","channel":6,"group":0,"espnowUp":true,"hub":false})");
  // Drops the read just made, so the next take holds only the two writes that follow.
  rig.watch->take(rig.port(0));

  // A reboot required but not asked; then nothing left to apply: no reboot although one is asked.
  a = rig.set(0, {{"group", 65535}, {"channel", nullptr}}, false);
  EXPECT_EQ(a.text, R"({"rebootRequired":true,"rebooted":false})");
  a = rig.set(0, {{"group", 0}}, true);
  // The stored group was 65535 while the prop kept running with 0. Writing 0 makes stored and
  // active settings agree again, so no reboot is required and none is sent.
  EXPECT_EQ(a.text, R"({"rebootRequired":false,"rebooted":false})");
  EXPECT_EQ(rig.watch->take(rig.port(0)),
            (std::vector<std::string>{R"(PUT /api/radio {"channel":null,"group":65535,"mode":null})",
                                      R"(PUT /api/radio {"channel":null,"group":0,"mode":null})"}));

  // An absent mode is written as "-", an absent number as None and a given one as Some(n). The
  // suffix ", rebooting" appears only on the second line, where a reboot was really sent; the last
  // change asked for one but did not need it. Reads leave no line.
  EXPECT_EQ(
      rig.log_lines(),
      (std::vector<std::string>{
          mac + ": radio - ch Some(6) group None", mac + ": radio espnow ch Some(6) group None, rebooting",
          mac + ": radio - ch None group Some(65535)", mac + ": radio - ch None group Some(0)"}));
}

TEST(RadioCommands, ScriptedWriteReplies) {
  RadioRig rig;
  struct Case {
    const char* name;
    unsigned status;
    const char* body;
    json error;
  };
  // A 409 yields the JSON error text if there is one, otherwise the body as it stands. An empty
  // body on a 200 is read as null and fails as a protocol error, so success needs a readable
  // result.
  const Case cases[] = {
      {"busy", 409, R"({"error":"show playing"})", radio_error_of(core::AppError::other("show playing"))},
      {"busy as text", 409, "prop is busy", radio_error_of(core::AppError::other("prop is busy"))},
      {"empty success", 200, "",
       radio_error_of(core::AppError::network(
           net::NetError::Protocol{"invalid type: null, expected struct RadioPutResult"}))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rig.watch->script("PUT", "/api/radio", c.status, c.body);
    const Answered a = rig.set(0, {{"mode", "espnow"}}, true);
    EXPECT_EQ(a.value, c.error);
    EXPECT_EQ(rig.watch->take(rig.port(0)).size(), 1u);  // no reboot after a failed write
  }
  // A failed reboot fails the command; the settings stay stored and no line is logged.
  rig.watch->scripted.clear();
  // Only the reboot is scripted, so the write before it reaches the router and is really stored.
  rig.watch->script("POST", "/api/cmd", 500, R"({"error":"flash busy"})");
  const Answered a = rig.set(0, {{"mode", "espnow"}}, true);
  EXPECT_EQ(a.value, radio_error_of(core::AppError::network(net::NetError::Device{500, "flash busy"})));
  // The write and the failed reboot, with no second attempt at either.
  EXPECT_EQ(rig.watch->take(rig.port(0)).size(), 2u);
  {
    std::lock_guard lock(rig.prop(0).state_mutex);
    // Checks the stored settings, not the active ones: the prop has not restarted.
    EXPECT_EQ(rig.prop(0).state.radio_stored.mode, "espnow");
  }
  EXPECT_TRUE(rig.log_lines().empty());
}

TEST(RadioCommands, KeyedPropGetsAFreshTokenPerRequest) {
  RadioRig rig(true);
  const Answered a = rig.set(0, {{"mode", "espnow"}, {"channel", 3}, {"group", 2}}, true);
  EXPECT_EQ(a.text, R"({"rebootRequired":true,"rebooted":true})");
  // A nonce is fetched before the write and again before the reboot, so no token is used for two
  // requests.
  EXPECT_EQ(rig.watch->take(rig.port(0)),
            (std::vector<std::string>{"GET /api/nonce",
                                      R"(PUT /api/radio +token {"channel":3,"group":2,"mode":"espnow"})",
                                      "GET /api/nonce", R"(POST /api/cmd +token {"cmd":"reboot"})"}));
  // Reading needs no token.
  EXPECT_EQ(rig.get(0).how, Answered::How::value);
  EXPECT_EQ(rig.watch->take(rig.port(0)), std::vector<std::string>{"GET /api/radio"});

  // A key the prop does not hold: the prop refuses the token.
  controller::controller_set_device_key(rig.sim.ctl(), *proto::parse_mac(RadioRig::mac(0)),
                                        propapi::testing::test_key(10));
  // Only the controller's key was changed; the prop still holds the old one. Its 401 becomes a
  // message that tells the user where to set the key and quotes the prop's text.
  const Answered wrong = rig.set(0, {{"channel", 4}}, false);
  EXPECT_EQ(wrong.value, radio_error_of(core::AppError::other(
                             "network key rejected — set the show network's key in Settings "
                             "(device returned 401: network key required (key-derived token: "
                             "Authorization: Bearer lf1.<nonce>.<tag>, nonce from GET /api/nonce))")));
}

// The prop holds both writes until both have arrived and a synchronous command has answered: no
// lock of the Core is held while a request is in flight, and the two calls are not serialised.
TEST(RadioCommands, TwoWritesAtOnceWhileASyncCommandAnswers) {
  propapi::testing::PropServer prop;
  std::mutex mutex;
  std::condition_variable cv;
  // This counter and `release` are guarded by `mutex`; the handlers and the test both use them.
  int arrived = 0;
  bool release = false;
  prop.route = [&](const net::HttpServerRequest& r) -> std::optional<net::HttpServerReply> {
    if (r.target != "/api/radio") return std::nullopt;
    std::unique_lock lock(mutex);
    ++arrived;
    // The handlers and the test wait on the same condition variable for different things, so each
    // change wakes all waiters.
    cv.notify_all();
    // Waiting gives up the mutex, which lets the second write enter and be counted. The limit
    // keeps a handler from blocking forever if the test stops before releasing it.
    cv.wait_for(lock, std::chrono::seconds(30), [&] { return release; });
    // Reports that no reboot is needed, so although both calls ask for one, the write is the only
    // command request the prop gets.
    return propapi::testing::PropServer::json(200, {{"ok", true}, {"reboot_required", false}});
  };
  RadioRig rig;
  // Registers the server under its own MAC next to the simulated props, so commands for that MAC
  // go to the blocking handler.
  controller::controller_add_device_by_ip(rig.sim.ctl(), propapi::testing::kPropMac, prop.address().ip, 45455,
                                          prop.address().port);
  const std::string mac = proto::format_mac(propapi::testing::kPropMac);
  std::vector<std::shared_ptr<testing::RecordingAnswer>> answers;
  for (int i = 0; i < 2; ++i) {
    answers.push_back(std::make_shared<testing::RecordingAnswer>());
    // Dispatched directly with a recording answer, because rig.call waits for the answer and the
    // second write would not start until the first was done.
    Call c{"device_radio_set",
           json{{"mac", mac}, {"change", {{"channel", 5 + i}}}, {"reboot", true}},
           {},
           answers.back()};
    ASSERT_TRUE(dispatch_invoke(rig.context, c));
  }
  {
    std::unique_lock lock(mutex);
    // The first write is held until `release` is set, so if the second had to wait for it the
    // count would stay at 1 and this would time out.
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return arrived == 2; }));
  }
  const Answered listed = rig.call("devices_list", json::object());
  EXPECT_EQ(listed.how, Answered::How::value);
  // The first write is still unanswered, which shows that devices_list was served while it was in
  // flight.
  EXPECT_FALSE(answers[0]->now().has_value());
  {
    std::lock_guard lock(mutex);
    // Set under the mutex, so a handler cannot check the flag, miss the notification and then
    // sleep.
    release = true;
  }
  cv.notify_all();
  for (const auto& answer : answers) {
    const auto a = answer->wait();
    ASSERT_TRUE(a.has_value());
    EXPECT_EQ(a->text, R"({"rebootRequired":false,"rebooted":false})");
  }
  EXPECT_EQ(prop.count("PUT", "/api/radio"), 2u);
}

}  // namespace
}  // namespace commands
