// The remote-control server from end to end: a primary (a Core with its controller, the gig part
// with the program's remote-control wiring, remote control turned on through its host commands)
// on the host side of a veth link, and on the other side both its simulated props and an outside
// remote (python3-websockets, remote_peer.py). The remote pairs with a code, presses GO, follows
// the primary's pushes while the set plays through on the props across the link by itself and
// presses next at its end; and, with no show open, the pushes' device rows for seventy props
// online across the link.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/testing/build_paths.hpp"
#include "base/testing/eventually.hpp"
#include "commands/remote_commands.hpp"
#include "controller/controller.hpp"
#include "controller/start.hpp"
#include "controller/testing/loopback_controller.hpp"
#include "gig/setlist_runner.hpp"
#include "gig/status_bundle.hpp"
#include "gig/tests/preflight_rig.hpp"
#include "net/testing/temp_dir.hpp"
#include "net/testing/veth_lan.hpp"
#include "remote/core_link.hpp"
#include "sim/http_server.hpp"
#include "sim/testing/sim_fleet.hpp"

namespace remote {
namespace {

using core::testing::block_on_strand;
using net::testing::VethLan;
using nlohmann::json;

gig::GigEnv remote_env() {
  gig::GigEnv env;
  env.remote = program_remote_hooks();
  return env;
}

// The primary on the host side of `lan`: its controller bound to the link's host address, the gig
// part with the program's remote-control wiring and the jobs running (the run monitor's
// auto-advance among them), and its props on the far side of the link, one address each, so that
// every HELLO, beacon and upload crosses the link. Made after the LAN, so its runtime's threads
// start on the host side.
struct Primary {
  net::testing::TempDir dir;
  runtime::Runtime rt{2};
  std::shared_ptr<core::testing::RecordingSink> sink = std::make_shared<core::testing::RecordingSink>();
  std::shared_ptr<core::Core> core;
  std::optional<sim::testing::SimFleet> fleet;
  std::shared_ptr<gig::GigState> gig;

  Primary(const VethLan& lan, std::size_t props) {
    const std::filesystem::path data = dir.path() / "data";
    core::CoreOptions options = core::default_core_options(data);
    options.audio_output_override = audio::PlayerConfig::NoDevice{};
    auto made =
        std::make_shared<core::Core>(std::move(options), sink, std::make_shared<core::NoShowModeHook>());
    auto lib = library::ShowLibrary::open_library(data / "library");
    if (!lib) {
      ADD_FAILURE() << "no library";
      return;
    }
    made->library = std::move(*lib);
    controller::ControllerConfig config = controller::testing::loopback_config();
    config.bind_ip = VethLan::host_ip();
    auto started = controller::start_controller(rt, config);
    if (!started) {
      ADD_FAILURE() << net::fmt_net_error(started.error());
      return;
    }
    made->controller = *started;
    made->identity = (*started)->identity();
    made->shutdown_controller = [](controller::Controller& c) { controller::shutdown_controller(c); };
    made->loop_runtime = &rt;

    sim::testing::SimFleetOptions f;
    f.count = props;
    f.controller = net::SocketAddress::v4(VethLan::host_ip(), (*started)->local_port());
    f.runtime = &rt;
    f.http = sim::sim_http_starter({});
    f.adjust = [](sim::SimDeviceConfig& c) {
      c.ip = VethLan::prop_ip(c.index);
      c.pixel_count = 36;
      c.profile_id = "poi-36";
    };
    auto props_started = lan.in_props([&] { return sim::testing::SimFleet::start(f); });
    if (!props_started) {
      ADD_FAILURE() << "fleet start: " << props_started.error();
      return;
    }
    fleet.emplace(std::move(*props_started));
    core = std::move(made);
    gig = gig::load_gig_settings(data, {}, remote_env());
    gig::gig_start(gig, core);
  }
  ~Primary() {
    if (fleet) fleet->shutdown();
    core.reset();
  }

  bool ready() const { return core && fleet; }
  controller::Controller& ctl() const { return *core->controller; }
  static std::string mac(std::size_t i) { return gig::testing::GigSimRig::mac(i); }

  // `n` props known and online with their HTTP port, every one at its address across the link.
  bool online(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(30)) const {
    return base::testing::eventually(
        [&] {
          std::size_t seen = 0;
          for (const auto& d : controller::controller_devices_snapshot(ctl())) {
            bool across = false;
            for (std::size_t i = 0; i < fleet->size() && !across; ++i)
              across = d.ip == net::IpAddress(VethLan::prop_ip(i));
            seen += d.online && d.http_port != 0 && across ? 1U : 0U;
          }
          return seen == n;
        },
        limit);
  }

  // Imports a show of one slot per prop (variant `variant`); its library id.
  std::string import_variant(const std::string& name, std::uint32_t variant) {
    std::vector<std::string> macs;
    for (std::size_t i = 0; i < fleet->size(); ++i) macs.push_back(mac(i));
    auto entry = core->library->import_show_bytes(gig::testing::variant_show(name, variant, macs).build(),
                                                  name + ".lfshow", "test");
    EXPECT_TRUE(entry) << (entry ? "" : entry.error().message());
    return entry ? entry->id : "";
  }
  // A set list `id` with one show item per entry of `show_ids` (item ids "i0", "i1", ...).
  gig::SetList set_of(const std::string& id, const std::vector<std::string>& show_ids) {
    gig::SetList set;
    set.id = id;
    set.name = id;
    for (std::size_t i = 0; i < show_ids.size(); ++i) {
      gig::SetItem item;
      item.id = "i" + std::to_string(i);
      item.show_id = show_ids[i];
      set.items.push_back(item);
    }
    return set;
  }
  // The prop holds a stored show (uploaded to it) and has taken the controller's beacons.
  bool prop_played(std::size_t i) {
    bool stored = false;
    {
      std::lock_guard lock(fleet->device(i).show_mutex);
      stored = fleet->device(i).show.has_value();
    }
    std::lock_guard lock(fleet->device(i).state_mutex);
    const auto& b = fleet->device(i).state.beacon;
    return stored && b.has_value();
  }

  // Turns remote control on as the settings screen does; the bound port.
  std::uint16_t turn_on() {
    gig::RemoteHostSettings s;
    s.enabled = true;
    s.port = 0;
    s.name = "Front of house";
    auto view = block_on_strand(rt, commands::glue::remote_host_set(core, commands::RemoteHostSetArgs{s}));
    EXPECT_TRUE(view) << (view ? "" : core::fmt_app_error(view.error()));
    return view && view->status.port ? *view->status.port : 0;
  }
  std::string open_pairing() {
    auto view = commands::glue::remote_pairing_open(*core, {});
    EXPECT_TRUE(view && view->status.pairing);
    return view && view->status.pairing ? view->status.pairing->code : std::string();
  }
};

// remote_peer.py run on the props side of the link against the primary's address; its lines.
std::vector<json> run_peer_across(const VethLan& lan, std::uint16_t port, json script) {
  script["host"] = VethLan::host_ip().to_string();
  const std::string command = "/usr/bin/python3 " + std::string(STAGEHAND_SOURCE_DIR) +
                              "/remote/tests/remote_peer.py " + std::to_string(port) + " '" + script.dump() +
                              "'";
  std::vector<json> lines;
  // The child keeps the namespace it was started in.
  FILE* pipe = lan.in_props([&] { return ::popen(command.c_str(), "r"); });
  if (pipe == nullptr) return lines;
  std::string line;
  char buffer[1 << 16];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
    line += buffer;
    if (line.ends_with('\n')) lines.push_back(json::parse(std::exchange(line, {})));
  }
  EXPECT_EQ(::pclose(pipe), 0) << command;
  return lines;
}

// The state bodies the remote received, in order.
std::vector<json> state_bodies(const std::vector<json>& lines) {
  std::vector<json> out;
  for (const json& line : lines)
    if (line.value("t", "") == "state") out.push_back(json::parse(line["body"].get<std::string>())["state"]);
  return out;
}

bool every_tag_checked_out(const std::vector<json>& lines) {
  std::size_t tagged = 0;
  for (const json& line : lines) {
    if (!line.contains("tagOk")) continue;
    ++tagged;
    if (!line["tagOk"].get<bool>()) return false;
  }
  return tagged > 0;
}

struct Step {
  std::size_t index;
  std::string phase;
  friend bool operator==(const Step&, const Step&) = default;
};

TEST(RemoteOnLan, AnOutsideRemotePairsStartsTheSetAndFollowsItsPhasesAndProps) {
  auto lan = VethLan::create(2);
  ASSERT_TRUE(lan) << lan.error();
  Primary primary(*lan, 2);
  ASSERT_TRUE(primary.ready());
  std::vector<std::string> ids;
  for (std::uint32_t k = 0; k < 3; ++k)
    ids.push_back(primary.import_variant("Show " + std::to_string(k), k + 1));
  ASSERT_TRUE(primary.online(2));
  gig::SetList set = primary.set_of("set", ids);
  set.items[0].after = gig::After::auto_;
  set.items[0].gap_ms = 2000;
  set.items[1].after = gig::After::auto_;
  set.items[1].gap_ms = 0;
  ASSERT_TRUE(primary.gig->setlists.upsert_setlist(set));

  const std::uint16_t port = primary.turn_on();
  ASSERT_NE(port, 0);
  const std::string code = primary.open_pairing();
  // The operator starts the set on the primary; the remote presses GO and follows to the end.
  auto started = block_on_strand(primary.rt, gig::setlist_start(primary.core, "set", 0));
  ASSERT_TRUE(started) << core::fmt_app_error(started.error());
  const std::vector<json> lines = run_peer_across(*lan, port,
                                                  {{"clientId", "stage-left"},
                                                   {"name", "Stage left"},
                                                   {"code", code},
                                                   {"cmds", json::array({{{"cmd", "go"}}})},
                                                   {"until", {{"index", 2}, {"phase", "finished"}}},
                                                   {"limitS", 120},
                                                   {"then", json::array({{{"cmd", "next"}}})}});
  for (const json& line : lines) ASSERT_FALSE(line.contains("timeout")) << "the set never finished";
  EXPECT_TRUE(every_tag_checked_out(lines));
  // GO was carried out; a next on the finished last show is refused with the runner's text.
  std::vector<json> acks;
  for (const json& line : lines)
    if (line.value("t", "") == "ack") acks.push_back(json::parse(line["body"].get<std::string>()));
  ASSERT_EQ(acks.size(), 2u);
  EXPECT_EQ(acks[0]["ok"], true) << acks[0].dump();
  EXPECT_EQ(acks[1]["ok"], false);
  EXPECT_EQ(acks[1]["error"], gig::kLastShowText);

  // The phases in the order the pushes showed them, each once.
  std::vector<Step> steps;
  const std::vector<json> states = state_bodies(lines);
  for (const json& state : states) {
    const json& run = state["setlist"];
    if (!run.is_object()) continue;
    const Step step{run["index"].get<std::size_t>(), run["phase"].get<std::string>()};
    if (steps.empty() || steps.back() != step) steps.push_back(step);
  }
  const std::vector<Step> wanted = {
      {0, "playing"}, {1, "countdown"}, {1, "playing"}, {2, "playing"}, {2, "finished"}};
  std::size_t matched = 0;
  for (const Step& s : steps)
    if (matched < wanted.size() && s == wanted[matched]) ++matched;
  std::string seen;
  for (const Step& s : steps) seen += std::to_string(s.index) + " " + s.phase + "; ";
  EXPECT_EQ(matched, wanted.size()) << seen;

  // While a show plays, its rows are the show's slots with the props assigned to them, online.
  std::size_t playing_pushes = 0;
  for (const json& state : states) {
    const json& run = state["setlist"];
    if (!run.is_object() || run["phase"] != "playing" || !state["show"].is_object()) continue;
    ++playing_pushes;
    const json& rows = state["devices"];
    ASSERT_EQ(rows.size(), 2u) << state.dump();
    for (std::size_t i = 0; i < rows.size(); ++i) {
      EXPECT_EQ(rows[i]["slot"], i);
      EXPECT_EQ(rows[i]["mac"], Primary::mac(i));
      EXPECT_EQ(rows[i]["online"], true);
    }
    EXPECT_EQ(state["devicesOnline"], 2);
    EXPECT_EQ(state["show"]["name"], "Show " + std::to_string(run["index"].get<std::size_t>()));
  }
  EXPECT_GT(playing_pushes, 0u);
  // The shows reached the props, and their beacons too, across the link.
  for (std::size_t i = 0; i < 2; ++i) EXPECT_TRUE(primary.prop_played(i)) << i;
  // The remote is remembered with its name.
  const auto remotes = primary.gig->remote_host.get()->paired_remotes();
  ASSERT_EQ(remotes.size(), 1u);
  EXPECT_EQ(remotes[0].name, "Stage left");
}

TEST(RemoteOnLan, SeventyPropsOnlineWithoutAShowGiveSixtyFourRowsAndTheirCount) {
  constexpr std::size_t kProps = 70;
  auto lan = VethLan::create(kProps);
  ASSERT_TRUE(lan) << lan.error();
  Primary primary(*lan, kProps);
  ASSERT_TRUE(primary.ready());
  // Seventy props take a while to be found and probed, longer on a small loaded machine.
  ASSERT_TRUE(primary.online(kProps, std::chrono::minutes(3)));
  const std::uint16_t port = primary.turn_on();
  ASSERT_NE(port, 0);
  const std::string code = primary.open_pairing();
  const std::vector<json> lines =
      run_peer_across(*lan, port, {{"clientId", "count-remote"}, {"code", code}, {"states", 1}});
  EXPECT_TRUE(every_tag_checked_out(lines));
  const std::vector<json> states = state_bodies(lines);
  ASSERT_FALSE(states.empty());
  const json& state = states.back();
  EXPECT_EQ(state["show"], nullptr);
  EXPECT_EQ(state["devicesOnline"], kProps);
  ASSERT_EQ(state["devices"].size(), gig::kMaxBundleDeviceRows);
  EXPECT_EQ(gig::kMaxBundleDeviceRows, 64u);
  for (const json& row : state["devices"]) {
    EXPECT_EQ(row["online"], true);
    EXPECT_EQ(row["slot"], nullptr);
  }
}

}  // namespace
}  // namespace remote
