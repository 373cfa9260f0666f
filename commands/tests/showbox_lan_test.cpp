// The show-box commands through the dispatcher across a veth link: the host side (the program)
// on 10.77.0.1 and on 192.168.4.2, the props side with a simulated show box that answers at its
// LAN address and at 192.168.4.1:80 (as on its own access point) and sends HELLOs, an ordinary
// simulated prop, and one whose HTTP service accepts connections and never answers. The search
// runs on a manual clock, so the silent peer's 2.5 s bound is passed by moving the clock. Then
// the box's status, commands, refusals, key and set-list upload, and curl against its routes.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <future>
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
#include "net/testing/veth_lan.hpp"
#include "propapi/tests/prop_server.hpp"
#include "sim/http_api.hpp"
#include "sim/http_server.hpp"

namespace commands {
namespace {

using net::testing::VethLan;
using nlohmann::json;
using testing::Answered;

// Positions in the fleet, equal to each device's config.index. The fleet's options pick the
// behaviour of each prop by them, so the two must stay in step.
constexpr std::size_t kBox = 0;
constexpr std::size_t kProp = 1;
constexpr std::size_t kSilent = 2;

// A listening socket whose connections the kernel completes while nothing ever reads them.
class SilentHttp final : public sim::SimHttpService {
 public:
  // Runs on the props side when the fleet starts. It takes IPv4 only: std::get throws for another
  // kind of address.
  explicit SilentHttp(const net::SocketAddress& bind) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(std::get<net::Ipv4Address>(bind.ip).to_u32());
    at.sin_port = htons(bind.port);
    socklen_t len = sizeof at;
    EXPECT_EQ(::bind(fd_, reinterpret_cast<const sockaddr*>(&at), len), 0);
    // The kernel completes up to about this many connections by itself without an accept, so a
    // client connects, sends its request and then waits.
    EXPECT_EQ(::listen(fd_, 64), 0);
    // Asks for the port really bound, which is the only way to learn it when the requested port
    // was 0.
    EXPECT_EQ(::getsockname(fd_, reinterpret_cast<sockaddr*>(&at), &len), 0);
    port_ = ntohs(at.sin_port);
  }
  // Closing the listener also drops the connections that were never accepted.
  ~SilentHttp() override { ::close(fd_); }
  std::uint16_t port() const override { return port_; }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

// What the props were asked, as "METHOD target" lines per HTTP port (the Host header's), and
// replies the test puts in place of the router's.
struct Asked {
  // Guards both containers: the HTTP servers call see on their own threads while the test scripts
  // and reads.
  std::mutex mutex;
  std::vector<std::pair<std::string, std::string>> seen;  // host, "METHOD target"
  std::map<std::string, net::HttpServerReply> scripted;   // by "METHOD target"
  // Runs for each request before the box's router. The request is noted first, so scripted ones
  // count too. An empty result lets the router answer; otherwise the scripted reply is sent and
  // the router, with its effects on the box, is passed over.
  std::optional<net::HttpServerReply> see(const net::HttpServerRequest& r) {
    std::lock_guard lock(mutex);
    // The Host header includes the port, which is what tells props apart here, since they share
    // one IP address.
    seen.emplace_back(std::string(r.header("Host").value_or("")), r.method + " " + r.target);
    const auto it = scripted.find(r.method + " " + r.target);
    if (it == scripted.end()) return std::nullopt;
    return it->second;
  }
  // Replaces an earlier reply for the same line and stays in force for each such request until
  // unscript.
  void script(const std::string& line, unsigned status, std::string body) {
    std::lock_guard lock(mutex);
    scripted[line] = net::HttpServerReply{status, "application/json", {}, std::move(body), false};
  }
  void unscript() {
    std::lock_guard lock(mutex);
    scripted.clear();
  }
  // Hands over one host's lines in order of arrival and forgets them, so the next call shows only
  // what came since. Lines of other hosts stay.
  std::vector<std::string> take(const std::string& host) {
    std::lock_guard lock(mutex);
    std::vector<std::string> lines;
    std::erase_if(seen, [&](const auto& s) {
      if (s.first != host) return false;
      lines.push_back(s.second);
      return true;
    });
    return lines;
  }
  // Counts over all hosts, which lets a search wait until several props have been asked.
  std::size_t count(std::string_view line) {
    std::lock_guard lock(mutex);
    return static_cast<std::size_t>(
        std::ranges::count_if(seen, [&](const auto& s) { return s.second == line; }));
  }
};

VethLan make_lan() {
  auto lan = VethLan::create(1);
  if (!lan) ADD_FAILURE() << lan.error();
  return std::move(lan.value());
}

const proto::NetKey kBoxKey = propapi::testing::test_key(5);

// The program on the host side, the simulated props on the other, and the link between them. Later
// members use earlier ones: the clock and the runtimes must exist before the core and the fleet,
// and outlive them.
struct BoxLan {
  VethLan lan = make_lan();  // first: the threads below start on the host side
  bool addressed = std::system("ip addr add 192.168.4.2/24 dev lan0") == 0 &&
                   lan.sh_in_props("ip addr add 192.168.4.1/24 dev lan1");
  runtime::ManualTimerClock clock;
  net::testing::TempDir dir;
  runtime::Runtime rt{2};
  // The props get a runtime of their own, so their servers do not share worker threads with the
  // commands under test.
  runtime::Runtime props_rt{2};
  std::shared_ptr<core::testing::RecordingSink> sink = std::make_shared<core::testing::RecordingSink>();
  std::shared_ptr<core::Core> core;
  std::shared_ptr<Asked> asked = std::make_shared<Asked>();
  std::optional<sim::testing::SimFleet> fleet;
  std::unique_ptr<sim::SimHttpServer> softap;
  testing::FakeApp app;
  ManagedState state;
  DispatchContext context{app, state, rt};

  // Three props give the box, the ordinary prop and the silent one. With 0 there is no fleet, so
  // prop, lan_address and mac must not be called.
  explicit BoxLan(std::size_t props = 3) {
    EXPECT_TRUE(addressed);
    core::CoreOptions options = core::default_core_options(dir.path() / "data");
    options.audio_output_override = audio::PlayerConfig::NoDevice{};
    // The search takes its time from the manual clock, so its bound passes only when a test moves
    // it.
    options.showbox_clock = &clock;
    core = std::make_shared<core::Core>(std::move(options), sink, std::make_shared<core::NoShowModeHook>());
    controller::ControllerConfig config = controller::testing::loopback_config();
    // The ready-made configuration is for loopback; the controller must listen on the link
    // instead, where the props can reach it.
    config.bind_ip = VethLan::host_ip();
    auto started = controller::start_controller(rt, config);
    EXPECT_TRUE(started.has_value());
    // The controller, its identity and the way to shut it down are all in place before the
    // commands get the core.
    core->controller = *started;
    core->identity = (*started)->identity();
    core->shutdown_controller = [](controller::Controller& c) { controller::shutdown_controller(c); };
    state.store_core(core_api(core));
    if (props == 0) return;

    sim::testing::SimFleetOptions fo;
    fo.count = props;
    fo.ip = VethLan::prop_ip(0);
    fo.controller = net::SocketAddress::v4(VethLan::host_ip(), core->controller->local_port());
    fo.runtime = &props_rt;
    // Captures the shared pointer by value, so the record stays alive as long as a server may
    // still call it.
    auto layer = [asked = asked](const net::HttpServerRequest& r) { return asked->see(r); };
    fo.http = [layer](std::shared_ptr<sim::SimDevice> device, const net::SocketAddress& bind,
                      runtime::Runtime& on, runtime::WatchReceiver<bool> shutdown)
        -> std::expected<std::unique_ptr<sim::SimHttpService>, std::string> {
      // The silent prop still announces itself like the others, so the search takes it for a
      // candidate; only its HTTP side is replaced.
      if (device->config.index == kSilent) return std::make_unique<SilentHttp>(bind);
      return sim::sim_http_starter(layer)(std::move(device), bind, on, std::move(shutdown));
    };
    fo.adjust = [](sim::SimDeviceConfig& c) {
      // The silent prop gets neither of the two roles.
      c.showbox = c.index == kBox;
      c.radio_api = c.index == kProp;
      if (c.index == kBox) c.name = "Box";
    };
    lan.in_props([&] {
      auto made = sim::testing::SimFleet::start(fo);
      EXPECT_TRUE(made.has_value()) << (made ? "" : made.error());
      if (!made) return;
      fleet = std::move(*made);
      // The second listener records its port in the prop; the prop keeps announcing its own.
      const std::uint32_t own_port = fleet->device(kBox).http_port.load();
      auto server =
          sim::start_sim_http_server(props_rt, fleet->device(kBox).shared_from_this(),
                                     net::SocketAddress::v4(net::Ipv4Address{{192, 168, 4, 1}}, 80), layer);
      EXPECT_TRUE(server.has_value()) << (server ? "" : server.error());
      if (server) softap = std::move(*server);
      // Puts back the port of the LAN listener. Otherwise the prop would claim port 80, and both
      // lan_address and the wait below would use the wrong port.
      fleet->device(kBox).http_port.store(own_port);
    });
    // Waits until the controller's table shows each prop online with its present MAC and port. A
    // search started earlier could miss candidates and fail by chance.
    EXPECT_TRUE(core::testing::eventually([&] {
      std::size_t n = 0;
      for (const auto& d : controller::controller_devices_snapshot(*core->controller)) {
        for (std::size_t i = 0; i < props; ++i)
          n += d.online && d.mac == prop(i).mac && d.http_port == prop(i).http_port.load() ? 1U : 0U;
      }
      return n == props;
    }));
  }
  // The second listener serves the fleet's box, so it stops first; then the fleet ends, and the
  // core is let go last.
  ~BoxLan() {
    if (softap) softap->stop();
    if (fleet) fleet->shutdown();
    core.reset();
  }

  sim::SimDevice& prop(std::size_t i) const { return fleet->device(i); }
  // All props sit on the first prop address and differ only in the port. The same text is the Host
  // header by which Asked files its lines.
  std::string lan_address(std::size_t i) const {
    return VethLan::prop_ip(0).to_string() + ":" + std::to_string(prop(i).http_port.load());
  }
  std::string mac(std::size_t i) const { return proto::format_mac(prop(i).mac); }

  Answered call(std::string name, json body) {
    return testing::invoke_and_wait(context, std::move(name), std::move(body));
  }
  // The automatic search, answered once the clock passes the probes' bound, which only the silent
  // peer's probe still waits for once the `answering` candidates have been asked.
  Answered search(std::size_t answering) {
    // The call blocks until the answer is there, so it runs on another thread while this one moves
    // the clock.
    auto answer = std::async(std::launch::async, [&] { return call("showbox_find", json::object()); });
    // Both conditions are needed. The count shows that the answering candidates were asked, and a
    // single sleeper shows that only the silent probe still waits. Moving the clock sooner could
    // time out a probe that was about to answer.
    EXPECT_TRUE(core::testing::eventually(
        [&] { return asked->count("GET /api/info") >= answering && clock.sleepers() == 1; }));
    // The bound is tested from both sides: at 2499 ms the search must still be open, and one more
    // millisecond makes 2500 and ends it.
    clock.advance(std::chrono::milliseconds(2499));
    EXPECT_EQ(answer.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    clock.advance(std::chrono::milliseconds(1));
    Answered a = answer.get();
    // Forgets the search's requests, so that a later count or take starts from nothing.
    std::lock_guard lock(asked->mutex);
    asked->seen.clear();
    return a;
  }
  // A command to the box at its LAN address (the address the device table knows it by: the same
  // box claiming its MAC from 192.168.4.1 meanwhile is refused a token).
  Answered cmd(json c, std::optional<std::string> address = std::nullopt) {
    // Only a left-out address means the box's LAN address; an empty string is passed on as it is.
    return call("showbox_cmd", {{"address", address.value_or(lan_address(kBox))}, {"cmd", std::move(c)}});
  }
  // Keeps only the lines about show boxes, so that other log messages cannot upset an exact
  // comparison.
  std::vector<std::string> log_lines() const {
    std::vector<std::string> lines;
    for (const json& p : sink->payloads("lf://log"))
      if (p["message"].get<std::string>().starts_with("show box ")) lines.push_back(p["message"]);
    return lines;
  }
};

json error_of(const core::AppError& e) {
  return core::serialize_app_error(e);
}

// The row expected for a box that has no key and for which none is held; the other columns are
// given by the test.
json row(const std::string& address, const std::string& mac, const std::string& name,
         const std::string& source) {
  return {{"address", address}, {"mac", mac},     {"name", name},    {"fw", sim::kSimFwVersionText},
          {"source", source},   {"keyed", false}, {"haveKey", false}};
}

TEST(ShowBoxLan, TheSearchFindsTheBoxTwiceAndLeavesTheOthersOut) {
  BoxLan rig;
  // Three requests are answered: the box at its access point, the box at its LAN address, and the
  // ordinary prop.
  const Answered found = rig.search(3);
  ASSERT_EQ(found.how, Answered::How::value) << found.value;
  // One box with two addresses gives two rows with the same MAC, the access point first. They are
  // not merged, since either address can be used. The ordinary prop and the silent one give no
  // row.
  EXPECT_EQ(found.value, json::array({row("192.168.4.1:80", rig.mac(kBox), "Box", "softap"),
                                      row(rig.lan_address(kBox), rig.mac(kBox), "Box", "lan")}));

  // A typed address is checked alone, with no bound of the search.
  Answered a = rig.call("showbox_find", {{"address", " http://192.168.4.1/ "}});
  EXPECT_EQ(a.value, json::array({row("192.168.4.1:80", rig.mac(kBox), "Box", "manual")}));
  a = rig.call("showbox_find", {{"address", rig.lan_address(kProp)}});
  // The prop answers, but a typed address that is no show box is an error that names it, where the
  // search would just leave it out.
  EXPECT_EQ(a.value, error_of(core::AppError::other(rig.lan_address(kProp) + " is not a show box")));
  a = rig.call("showbox_find", {{"address", "http://"}});
  // Nothing is left once the scheme is stripped, so the user is asked for an address; no search
  // starts in its place.
  EXPECT_EQ(a.value, error_of(core::AppError::other("enter the show box address")));
}

TEST(ShowBoxLan, WithNothingThereTheSearchAnswersAnEmptyList) {
  BoxLan rig(0);
  const Answered found = rig.call("showbox_find", {{"address", "  "}});
  ASSERT_EQ(found.how, Answered::How::value) << found.value;
  EXPECT_EQ(found.text, "[]");
}

TEST(ShowBoxLan, CommandsMoveThePlayer) {
  BoxLan rig;
  const std::string at = rig.lan_address(kBox);
  Answered a = rig.call("showbox_status", {{"address", "192.168.4.1"}});
  ASSERT_EQ(a.how, Answered::How::value) << a.value;
  // The answer gives the address in full, with the port that was left out.
  EXPECT_EQ(a.value["address"], "192.168.4.1:80");
  EXPECT_EQ(a.value["phase"], "stopped");
  EXPECT_EQ(rig.cmd({{"cmd", "go"}}).value, error_of(core::AppError::other("set list empty")));
  // Command names are case-sensitive, and the name is checked before the address: the address is
  // empty here, yet the error is about GO.
  EXPECT_EQ(rig.cmd({{"cmd", "GO"}}, "").value,
            error_of(core::AppError::other("unknown show box command GO")));

  // Entries may be given as arrays, by position. Show ids are hexadecimal text with or without 0x,
  // and spaces around them are ignored; they come back as eight lower-case digits, so " ff "
  // becomes 000000ff.
  const json setlist = {{"autoAdvance", false},
                        {"leadMs", 0},
                        {"entries", json::array({json::array({"0x1A2B", 0, 0, false, 0, "One"}),
                                                 json::array({" ff ", 100, 500, true, 50, "Two"})})}};
  a = rig.call("showbox_setlist_put", {{"address", rig.lan_address(kBox)}, {"setlist", setlist}});
  ASSERT_EQ(a.how, Answered::How::value) << a.value;
  EXPECT_EQ(a.value["count"], 2);
  EXPECT_EQ(a.value["setlist"]["entries"][0]["showId"], "00001a2b");
  EXPECT_EQ(a.value["setlist"]["entries"][1]["showId"], "000000ff");
  // An exact list: the status and the refused commands before the upload have written no show box
  // line.
  EXPECT_EQ(rig.log_lines(),
            std::vector<std::string>{"show box " + rig.lan_address(kBox) + ": set list with 2 cues"});

  struct Step {
    json cmd;
    const char* phase;
    int index;
  };
  // Each step starts from where the one before left the player. Stop keeps the index at 1, and
  // blackout changes neither phase nor index. The last command is an array by position, with null
  // for the fields it does not use.
  const Step steps[] = {
      {{{"cmd", "go"}}, "playing", 0},
      {{{"cmd", "pause"}}, "paused", 0},
      {{{"cmd", "resume"}}, "playing", 0},
      {{{"cmd", "next"}}, "playing", 1},
      {{{"cmd", "prev"}}, "playing", 0},
      {{{"cmd", "start"}, {"index", 1}}, "playing", 1},
      {{{"cmd", "stop"}}, "stopped", 1},
      {{{"cmd", "blackout"}}, "stopped", 1},
      {json::array({"master", nullptr, nullptr, 70000}), "stopped", 1},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.cmd.dump());
    a = rig.cmd(s.cmd);
    ASSERT_EQ(a.how, Answered::How::value) << a.value;
    EXPECT_EQ(a.value["phase"], s.phase);
    EXPECT_EQ(a.value["index"], s.index);
  }
  // These read the answer to the last step: the blackout from the step before still holds, and
  // 70000 was held to 65535.
  EXPECT_EQ(a.value["blackout"], true);
  EXPECT_EQ(a.value["master"], 65535);
  // The list has two cues, so the valid indexes are 0 and 1.
  EXPECT_EQ(rig.cmd({{"cmd", "start"}, {"index", 5}}).value, error_of(core::AppError::other("bad index")));

  // While the box is recovering its clock it refuses to start; the flag is cleared again so that
  // it does not linger.
  sim::set_sim_showbox_recovering(rig.prop(kBox), true);
  EXPECT_EQ(rig.cmd({{"cmd", "go"}}).value, error_of(core::AppError::other("recovering the show clock")));
  sim::set_sim_showbox_recovering(rig.prop(kBox), false);
  // Places one heard prop straight into the box. Its numeric show id is answered as hexadecimal
  // text, and two of its readings come back as null instead of a number.
  sim::set_sim_showbox_heard(
      rig.prop(kBox), {{"02:00:00:00:00:09", "Poi", "show", true, 0x1A2B, 10, 65535, 101, 0, 400, true}});
  a = rig.call("showbox_status", {{"address", at}});
  EXPECT_EQ(a.value["props"][0]["showId"], "00001a2b");
  EXPECT_EQ(a.value["props"][0]["syncErrUs"], nullptr);
  EXPECT_EQ(a.value["props"][0]["batteryPct"], nullptr);
  EXPECT_EQ(a.value["propsFollowing"], 1);
}

TEST(ShowBoxLan, AKeyedBoxGetsOneNonceBeforeEachChange) {
  BoxLan rig;
  {
    // The box's server reads this state on other threads, so the key is set under its lock. The
    // program is not told of it.
    std::lock_guard lock(rig.prop(kBox).state_mutex);
    rig.prop(kBox).state.net_key = kBoxKey;
  }
  const std::string host = rig.lan_address(kBox);
  // Throws away the requests so far, so that the list checked below starts clean.
  rig.asked->take(host);
  const json setlist = {{"autoAdvance", true}, {"leadMs", 0}, {"entries", json::array()}};
  // No key held for the box: refused with the key text.
  Answered a = rig.call("showbox_setlist_put", {{"address", host}, {"setlist", setlist}});
  ASSERT_EQ(a.how, Answered::How::error);
  EXPECT_TRUE(a.value["message"].get<std::string>().starts_with("network key rejected")) << a.value;
  // The refused attempt may have sent requests too; they are dropped here.
  rig.asked->take(host);

  // The key is filed under the box's MAC, and the reload follows before the next command, so that
  // this command can use it.
  controller::controller_set_device_key(*rig.core->controller, rig.prop(kBox).mac, kBoxKey);
  controller::controller_reload_keys(*rig.core->controller);
  a = rig.call("showbox_setlist_put", {{"address", host}, {"setlist", setlist}});
  ASSERT_EQ(a.how, Answered::How::value) << a.value;
  a = rig.cmd({{"cmd", "stop"}});
  ASSERT_EQ(a.how, Answered::How::value) << a.value;
  // Each change takes four requests: info, a nonce, the change itself, and the status that becomes
  // the answer. The second change fetches a fresh nonce instead of using the first again.
  EXPECT_EQ(rig.asked->take(host),
            (std::vector<std::string>{"GET /api/info", "GET /api/nonce", "PUT /api/showbox/setlist",
                                      "GET /api/showbox", "GET /api/info", "GET /api/nonce",
                                      "POST /api/showbox/cmd", "GET /api/showbox"}));
  // One line only: the refused upload was not logged as done.
  EXPECT_EQ(rig.log_lines(), std::vector<std::string>{"show box " + host + ": set list with 0 cues"});

  // A wrong key: the box's 401 becomes the key text.
  controller::controller_set_device_key(*rig.core->controller, rig.prop(kBox).mac,
                                        propapi::testing::test_key(6));
  controller::controller_reload_keys(*rig.core->controller);
  a = rig.cmd({{"cmd", "go"}});
  ASSERT_EQ(a.how, Answered::How::error);
  EXPECT_TRUE(a.value["message"].get<std::string>().starts_with("network key rejected")) << a.value;
}

TEST(ShowBoxLan, RepliesOfTheWrongShapeAndFailedReadsAfterACommand) {
  BoxLan rig;
  // Builds the error expected when a reply arrives but cannot be read as the right type. The
  // number 300, for instance, does not fit an u8, which ends at 255.
  auto protocol = [](const char* text) {
    return error_of(core::AppError::network(net::NetError::Protocol{text}));
  };
  // One route is replaced per case while the box's router still answers the rest. In the last case
  // the POST therefore really reaches the box, and only the status read after it is spoiled.
  struct Case {
    const char* name;
    const char* line;  // the scripted request
    unsigned status;
    const char* body;
    json cmd;  // sent with showbox_cmd; null: showbox_status
    json error;
  };
  const Case cases[] = {
      {"espnow channel 300", "GET /api/showbox", 200, R"({"espnow":{"channel":300}})", nullptr,
       protocol("invalid value: integer `300`, expected u8")},
      {"props null", "GET /api/showbox", 200, R"({"props":null})", nullptr,
       protocol("invalid type: null, expected a sequence")},
      {"empty status body", "GET /api/showbox", 200, "", nullptr,
       protocol("invalid type: null, expected struct ShowBoxStatus")},
      {"empty command reply", "POST /api/showbox/cmd", 200, "", json{{"cmd", "go"}},
       protocol("invalid type: null, expected struct ShowBoxCmdResult")},
      {"the box's refusal", "POST /api/showbox/cmd", 409, R"({"error":"busy here"})", json{{"cmd", "go"}},
       error_of(core::AppError::other("busy here"))},
      {"carried out, then the status fails", "GET /api/showbox", 200, R"({"espnow":null})",
       json{{"cmd", "blackout"}}, protocol("invalid type: null, expected struct EspNowStats")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rig.asked->script(c.line, c.status, c.body);
    // The scripted reply is removed right after the call, before the checks, so that neither the
    // next case nor the last status read meets it.
    const Answered a =
        c.cmd.is_null() ? rig.call("showbox_status", {{"address", rig.lan_address(kBox)}}) : rig.cmd(c.cmd);
    rig.asked->unscript();
    EXPECT_EQ(a.how, Answered::How::error);
    EXPECT_EQ(a.value, c.error);
  }
  // The blackout was carried out although the command failed.
  EXPECT_EQ(rig.call("showbox_status", {{"address", rig.lan_address(kBox)}}).value["blackout"], true);
}

// curl's reply body and status, as "<status> <body>".
std::string curl(const std::string& args) {
  std::string out;
  const std::string command = "curl -s -w ' %{http_code}' " + args + " 2>/dev/null";
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
    ::pclose(p);
  }
  // The status was written after the body, so the last space divides them even when the body has
  // spaces: '{"ok":true} 200' becomes '200 {"ok":true}'.
  const auto space = out.rfind(' ');
  return space == std::string::npos ? out : out.substr(space + 1) + " " + out.substr(0, space);
}

// Speaks to the box without the program, so the keys are the box's own, such as lead_ms, where the
// commands use leadMs.
TEST(ShowBoxLan, CurlAgainstTheBoxRoutes) {
  BoxLan rig;
  const std::string base = "http://192.168.4.1";
  const std::string json_header = "-H 'Content-Type: application/json' ";
  EXPECT_EQ(curl("-X PUT " + json_header +
                 "--data-raw '{\"lead_ms\": 100, \"entries\": [{\"show_id\": \"0x10\", "
                 "\"duration_ms\": 1000, \"name\": \"A\"}]}' " +
                 base + "/api/showbox/setlist"),
            R"(200 {"count":1,"ok":true})");
  EXPECT_EQ(curl("-X POST " + json_header + "--data-raw '{\"cmd\":\"start\",\"index\":0}' " + base +
                 "/api/showbox/cmd"),
            R"(200 {"message":"ok","ok":true})");
  EXPECT_EQ(curl("-X POST " + json_header + "--data-raw '{\"cmd\":\"stop\"}' " + base + "/api/showbox/cmd"),
            R"(200 {"message":"ok","ok":true})");
  // The whole text is compared, order of keys included, so a new or renamed field shows up here.
  // The show id "0x10" is now the number 16, fields left out of the upload have their defaults,
  // and after the stop the cue and index remain.
  EXPECT_EQ(
      curl(base + "/api/showbox"),
      R"(200 {"beacons":0,"blackout":false,"controller_id":"","count":1,"cue":"A","cue_remaining_ms":-1,)"
      R"("epoch":0,"espnow":{"channel":1,"dropped":0,"group":0,"rx":0,"tx":0,"tx_fail":0,"up":true},)"
      R"("index":0,"master":65535,"phase":"stopped","props":[],"props_following":0,"props_online":0,)"
      R"("recovering":false,"recovery_samples":0,"role":"showbox","session_id":"",)"
      R"("setlist":{"auto_advance":false,"entries":[{"duration_ms":1000,"gap_ms":0,"loop":false,)"
      R"("name":"A","show_id":16,"start_ms":0}],"lead_ms":100},"show_time_us":0,"worst_sync_err_us":0})");
  // Builds 33 empty entries, one above the limit of 32, joined by commas; the refusal is about
  // their number, not about their missing fields.
  std::string thirty_three = "{\"entries\":[";
  for (int i = 0; i < 33; ++i) thirty_three += std::string(i ? "," : "") + "{}";
  thirty_three += "]}";
  EXPECT_EQ(
      curl("-X PUT " + json_header + "--data-raw '" + thirty_three + "' " + base + "/api/showbox/setlist"),
      R"(409 {"error":"at most 32 entries"})");
  {
    // From here on the box has a key, and curl sends no token with its requests.
    std::lock_guard lock(rig.prop(kBox).state_mutex);
    rig.prop(kBox).state.net_key = kBoxKey;
  }
  const std::string refused =
      curl("-X POST " + json_header + "--data-raw '{\"cmd\":\"go\"}' " + base + "/api/showbox/cmd");
  EXPECT_TRUE(refused.starts_with("401 ")) << refused;
  // Reading the status needs no token even on a keyed box; only changes are refused. The first
  // four characters are the status and the space after it.
  EXPECT_EQ(curl(base + "/api/showbox").substr(0, 4), "200 ");
}

}  // namespace
}  // namespace commands
