// Two programs, a primary and its remote: each lf-stagehand --loopback with a data folder of its
// own, the primary on the host side of a VethLan with simulated props, the remote in a third
// network namespace joined to the primary's by a veth link of its own (rl0 on the primary's side,
// rl1 on the remote's). Both are driven through their loopback doors by curl. The remote pairs with
// the primary's code, runs the primary's set list on the props, rides out the link going down and
// the primary's rename, authenticates by its stored secret after a restart and is stopped when the
// primary forgets it; tshark watches the link.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <array>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <expected>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/hex.hpp"
#include "net/testing/temp_dir.hpp"
#include "net/testing/tshark_capture.hpp"
#include "tests/e2e/lan_show.hpp"
#include "tests/program_e2e/loopback_rig.hpp"

namespace program_e2e {
namespace {

constexpr const char* kPrimaryLink = "rl0";
constexpr const char* kRemoteLink = "rl1";
constexpr const char* kPrimaryAddress = "10.78.0.1";
constexpr const char* kRemoteAddress = "10.78.0.2";
constexpr std::uint16_t kRemotePort = 45470;

bool shell_ok(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// The remote's namespace beside the calling thread's (the primary's), joined by one veth link; the
// remote reaches the primary's other addresses through it. Made and used by one thread.
class RemoteNamespace {
 public:
  static std::expected<RemoteNamespace, std::string> create() {
    RemoteNamespace ns;
    // Not close-on-exec: `ip` reaches the primary's namespace through /proc/self/fd/<n>.
    ns.primary_fd_ = ::open("/proc/thread-self/ns/net", O_RDONLY);
    if (ns.primary_fd_ < 0 || ::unshare(CLONE_NEWNET) != 0)
      return std::unexpected(std::string("cannot make the remote's namespace"));
    ns.remote_fd_ = ::open("/proc/thread-self/ns/net", O_RDONLY);
    const bool remote_side =
        ns.remote_fd_ >= 0 && shell_ok("ip link set lo up") &&
        shell_ok(std::string("ip link add ") + kRemoteLink + " type veth peer name " + kPrimaryLink +
                 " netns /proc/self/fd/" + std::to_string(ns.primary_fd_)) &&
        shell_ok(std::string("ip addr add ") + kRemoteAddress + "/24 dev " + kRemoteLink) &&
        shell_ok(std::string("ip link set ") + kRemoteLink + " up");
    if (::setns(ns.primary_fd_, CLONE_NEWNET) != 0) std::abort();  // the test's thread must come back
    if (!remote_side) return std::unexpected(std::string("setting up the remote's side failed"));
    if (!shell_ok(std::string("ip addr add ") + kPrimaryAddress + "/24 dev " + kPrimaryLink) ||
        !ns.set_primary_link(true))
      return std::unexpected(std::string("setting up the primary's side failed"));
    if (!ns.in([] { return shell_ok(std::string("ip route add default via ") + kPrimaryAddress); }))
      return std::unexpected(std::string("the remote's route failed"));
    return ns;
  }

  RemoteNamespace(RemoteNamespace&& o) noexcept
      : primary_fd_(std::exchange(o.primary_fd_, -1)), remote_fd_(std::exchange(o.remote_fd_, -1)) {}
  RemoteNamespace& operator=(RemoteNamespace&&) = delete;
  ~RemoteNamespace() {
    if (primary_fd_ >= 0) ::close(primary_fd_);
    if (remote_fd_ >= 0) ::close(remote_fd_);
  }

  // Runs `f` with the calling thread in the remote's namespace, then moves it back.
  template <class F>
  std::invoke_result_t<F> in(F&& f) const {
    struct Back {
      int fd;
      ~Back() {
        if (::setns(fd, CLONE_NEWNET) != 0) std::abort();
      }
    } back{primary_fd_};
    if (::setns(remote_fd_, CLONE_NEWNET) != 0) std::abort();
    return std::forward<F>(f)();
  }

  // The primary's end of the link up or down (the remote's end then loses its carrier); up waits,
  // bounded, for the carrier.
  bool set_primary_link(bool up) const {
    if (!shell_ok(std::string("ip link set ") + kPrimaryLink + (up ? " up" : " down"))) return false;
    if (!up) return true;
    return e2e::eventually([] {
      std::string out;
      if (FILE* p = ::popen((std::string("ip -o link show ") + kPrimaryLink).c_str(), "r")) {
        char buffer[512];
        while (std::fgets(buffer, sizeof buffer, p) != nullptr) out += buffer;
        ::pclose(p);
      }
      return out.find("LOWER_UP") != std::string::npos;
    });
  }

 private:
  RemoteNamespace() = default;
  int primary_fd_ = -1;
  int remote_fd_ = -1;
};

// Every prop owned by one controller and playing.
bool all_props_play(sim::testing::SimFleet& fleet) {
  std::optional<std::uint32_t> sender;
  for (std::size_t i = 0; i < fleet.size(); ++i) {
    const auto owner = e2e::owner_of(fleet.device(i));
    if (!owner || owner->sender_id == 0 || (sender && *sender != owner->sender_id)) return false;
    sender = owner->sender_id;
    if ((owner->ctrl_flags & proto::kCtrlActive) == 0 || owner->state != proto::TransportState::play)
      return false;
  }
  for (const auto& r : fleet.snapshot())
    if (r.transport.mode != sim::SimMode::playing) return false;
  return true;
}

// A member of a JSON object, or null.
json member_of(const json& j, const char* key) {
  return j.is_object() && j.contains(key) ? j[key] : json();
}

std::string text_of(const json& j) {
  return j.is_string() ? j.get<std::string>() : std::string();
}

std::vector<std::string> split_fields(const std::string& text, char by) {
  std::vector<std::string> parts;
  std::string part;
  std::istringstream in(text);
  while (std::getline(in, part, by)) parts.push_back(part);
  return parts;
}

TEST(ProgramRemoteLink, ARemoteRunsThePrimarysSetListAndStaysLinkedUntilItIsForgotten) {
  const bool tshark = net::testing::TsharkCapture::present();
  if (!tshark && net::testing::TsharkCapture::required()) FAIL() << "tshark is not installed";
  if (!tshark) GTEST_SKIP() << "tshark is not installed";

  auto started = e2e::LanShow::start(program_lan_options(2));
  ASSERT_TRUE(started.has_value()) << started.error();
  e2e::LanShow& lan = **started;
  auto made = RemoteNamespace::create();
  ASSERT_TRUE(made.has_value()) << made.error();
  const RemoteNamespace& remote_ns = *made;

  net::testing::TempDir primary_home;
  net::testing::TempDir remote_home;
  net::testing::TempDir scratch;
  const fs::path show_file = scratch / "opener.lfshow";
  write_lan_show_file(lan, "Opener", show_file);
  const fs::path capture_file = scratch / "link.pcapng";
  auto capture = std::make_unique<net::testing::TsharkCapture>(
      kPrimaryLink, std::vector<std::string>{"-w", capture_file.string()});
  ASSERT_TRUE(capture->capturing()) << capture->messages();

  LoopbackProgram primary(primary_home.path());
  auto primary_started = primary.start();
  ASSERT_TRUE(primary_started.has_value()) << primary_started.error();
  auto remote = std::make_unique<LoopbackProgram>(remote_home.path());
  remote->settings = {{"interfaceIp", kRemoteAddress}, {"mdns", false}};
  auto remote_started = remote_ns.in([&] { return remote->start(); });
  ASSERT_TRUE(remote_started.has_value()) << remote_started.error();
  EventStream remote_events(scratch / "remote-events.jsonl");
  auto listening = remote_ns.in([&] { return remote_events.start(*remote); });
  ASSERT_TRUE(listening.has_value()) << listening.error();

  auto on_primary = [&](const std::string& name, const json& args) {
    return primary.curl_invoke(name, args);
  };
  auto on_remote = [&](const std::string& name, const json& args) {
    return remote_ns.in([&] { return remote->curl_invoke(name, args); });
  };
  auto remote_status = [&] { return on_remote("remote_get", json::object()).second; };
  auto remote_link_is = [&](const std::string& want) {
    return e2e::eventually([&] { return text_of(member_of(remote_status(), "status")) == want; });
  };
  // The primary's set-list run as the remote's last state push shows it.
  auto remote_sees_run = [&] { return member_of(member_of(remote_status(), "state"), "setlist"); };
  auto primary_run = [&] { return member_of(on_primary("setlists_get", json::object()).second, "run"); };

  // The primary: a set list of the props' show twice, started (ready), remote control on.
  auto [imported_status, entry] = on_primary("library_import_path", {{"path", show_file.string()}});
  ASSERT_EQ(imported_status, 200U) << entry.dump();
  const json show_id = entry["id"];
  auto [saved_status, saved] = on_primary(
      "setlist_save", {{"set",
                        {{"name", "Friday"},
                         {"items", json::array({json{{"showId", show_id}}, json{{"showId", show_id}}})}}}});
  ASSERT_EQ(saved_status, 200U) << saved.dump();
  auto [run_status, run] = on_primary("setlist_start", {{"id", saved["id"]}});
  ASSERT_EQ(run_status, 200U) << run.dump();
  ASSERT_TRUE(e2e::eventually([&] { return text_of(member_of(primary_run(), "phase")) == "ready"; }))
      << primary_run().dump();
  const json host_settings = {{"enabled", true}, {"name", "Stage left"}, {"port", kRemotePort}};
  auto [enabled_status, enabled] = on_primary("remote_host_set", {{"settings", host_settings}});
  ASSERT_EQ(enabled_status, 200U) << enabled.dump();
  ASSERT_EQ(member_of(enabled["status"], "running"), true) << enabled.dump();
  const std::string primary_id = text_of(enabled["status"]["serverId"]);
  auto [pairing_status, pairing] = on_primary("remote_pairing_open", json::object());
  ASSERT_EQ(pairing_status, 200U) << pairing.dump();
  const std::string code = text_of(member_of(pairing["status"]["pairing"], "code"));
  ASSERT_EQ(code.size(), 6U) << pairing.dump();

  // The remote pairs with the code.
  const std::string primary_host = net::testing::VethLan::host_ip().to_string();
  auto [connected_status, connected] = on_remote(
      "remote_connect", {{"host", primary_host}, {"port", kRemotePort}, {"code", code}, {"id", nullptr}});
  ASSERT_EQ(connected_status, 200U) << connected.dump();
  EXPECT_EQ(connected["status"], "connected");
  EXPECT_EQ(text_of(member_of(connected["primary"], "id")), primary_id);
  EXPECT_EQ(text_of(member_of(connected["primary"], "name")), "Stage left");
  ASSERT_TRUE(e2e::eventually([&] { return text_of(member_of(remote_sees_run(), "phase")) == "ready"; }))
      << remote_status().dump();

  // GO from the remote plays the first item on the props; next moves the set list on.
  auto [go_status, go] = on_remote("remote_command", {{"command", {{"cmd", "go"}}}});
  ASSERT_EQ(go_status, 200U) << go.dump();
  EXPECT_TRUE(go.is_null()) << go.dump();
  ASSERT_TRUE(e2e::eventually([&] { return all_props_play(lan.fleet()); }));
  ASSERT_TRUE(e2e::eventually([&] { return text_of(member_of(remote_sees_run(), "phase")) == "playing"; }))
      << remote_status().dump();
  auto [next_status, next] = on_remote("remote_command", {{"command", {{"cmd", "next"}}}});
  ASSERT_EQ(next_status, 200U) << next.dump();
  ASSERT_TRUE(e2e::eventually([&] {
    const json seen = remote_sees_run();
    return member_of(seen, "index") == 1 && text_of(member_of(seen, "phase")) == "ready";
  })) << remote_status().dump();
  const json after_next = primary_run();
  EXPECT_EQ(member_of(after_next, "index"), 1) << after_next.dump();

  // The link down: the remote is reconnecting; back up, it is connected again without a code.
  ASSERT_TRUE(remote_ns.set_primary_link(false));
  ASSERT_TRUE(remote_link_is("reconnecting")) << remote_status().dump();
  ASSERT_TRUE(remote_ns.set_primary_link(true));
  ASSERT_TRUE(remote_link_is("connected")) << remote_status().dump();
  auto [after_down_status, after_down] = on_remote("remote_command", {{"command", {{"cmd", "go"}}}});
  EXPECT_EQ(after_down_status, 200U) << after_down.dump();
  ASSERT_TRUE(e2e::eventually([&] { return text_of(member_of(remote_sees_run(), "phase")) == "playing"; }))
      << remote_status().dump();

  // Renamed, the primary restarts its server: the remote goes through reconnecting to connected,
  // and its record of the primary carries the new name.
  auto reconnectings = [&] {
    std::size_t n = 0;
    for (const json& e : remote_events.events())
      if (member_of(e, "event") == "lf://remote" &&
          member_of(member_of(e, "payload"), "status") == "reconnecting")
        ++n;
    return n;
  };
  const std::size_t before_rename = reconnectings();
  json renamed_settings = host_settings;
  renamed_settings["name"] = "Stage right";
  auto [renamed_status, renamed] = on_primary("remote_host_set", {{"settings", renamed_settings}});
  ASSERT_EQ(renamed_status, 200U) << renamed.dump();
  ASSERT_TRUE(e2e::eventually([&] { return reconnectings() > before_rename; })) << remote_status().dump();
  ASSERT_TRUE(remote_link_is("connected")) << remote_status().dump();
  ASSERT_TRUE(e2e::eventually([&] {
    const json rows = on_remote("remote_primaries", json::object()).second;
    return rows.is_array() && rows.size() == 1 && text_of(member_of(rows[0], "name")) == "Stage right";
  })) << on_remote("remote_primaries", json::object()).second.dump();

  // The remote restarted: connecting by the primary's id authenticates with the stored secret.
  const fs::path remote_data = remote_home / "data" / "org.lumaforge.stagehand";
  const json stored = json::parse(read_text(remote_data / "remote-primaries.json"), nullptr, false);
  ASSERT_TRUE(stored.is_array() && stored.size() == 1) << stored.dump();
  const std::string secret = text_of(member_of(stored[0], "secret"));
  ASSERT_EQ(secret.size(), 64U) << "the secret is kept in the clear without a Secret Service";
  ::kill(remote->pid(), SIGTERM);
  ASSERT_TRUE(e2e::eventually([&] { return remote->ended(); }));
  ASSERT_TRUE(WIFEXITED(*remote->status()) && WEXITSTATUS(*remote->status()) == 0) << remote->stderr_text();
  remote = std::make_unique<LoopbackProgram>(remote_home.path());
  remote->settings = {{"interfaceIp", kRemoteAddress}, {"mdns", false}};
  auto restarted = remote_ns.in([&] { return remote->start(); });
  ASSERT_TRUE(restarted.has_value()) << restarted.error();
  EXPECT_EQ(member_of(remote_status(), "status"), "idle");
  auto [by_id_status, by_id] = on_remote(
      "remote_connect", {{"host", nullptr}, {"port", nullptr}, {"code", nullptr}, {"id", primary_id}});
  ASSERT_EQ(by_id_status, 200U) << by_id.dump();
  EXPECT_EQ(by_id["status"], "connected");
  EXPECT_EQ(text_of(member_of(by_id["primary"], "name")), "Stage right");

  // Forgotten by the primary, the remote stops, saying why.
  const json clients = member_of(on_primary("remote_host_get", json::object()).second["status"], "clients");
  ASSERT_TRUE(clients.is_array() && clients.size() == 1) << clients.dump();
  auto [forgot_status, forgot] = on_primary("remote_client_forget", {{"id", clients[0]["id"]}});
  ASSERT_EQ(forgot_status, 200U) << forgot.dump();
  ASSERT_TRUE(remote_link_is("error")) << remote_status().dump();
  const json revoked = remote_status();
  EXPECT_EQ(revoked["error"], "the primary removed this remote");
  EXPECT_EQ(revoked["errorCode"], "revoked");

  // On the wire: WebSocket text frames and control frames only, each text one message; neither
  // the secret nor the code anywhere.
  capture.reset();
  const std::string port = std::to_string(kRemotePort);
  const Captured fields = run_captured(
      {"tshark", "-n", "-r", capture_file.string(), "-d", "tcp.port==" + port + ",http", "-Y", "websocket",
       "-T", "fields", "-E", "aggregator=~", "-e", "websocket.opcode", "-e", "websocket.payload.text"});
  std::size_t texts = 0;
  std::istringstream rows(fields.out);
  for (std::string row; std::getline(rows, row);) {
    const auto columns = split_fields(row, '\t');
    ASSERT_FALSE(columns.empty()) << row;
    for (const std::string& opcode : split_fields(columns[0], '~')) {
      EXPECT_TRUE(opcode == "1" || opcode == "8" || opcode == "9" || opcode == "10") << row;
      if (opcode == "1") ++texts;
    }
    if (columns.size() < 2) continue;
    for (const std::string& text : split_fields(columns[1], '~')) {
      const json message = json::parse(text, nullptr, false);
      EXPECT_TRUE(message.is_object() && message.contains("t")) << text;
    }
  }
  EXPECT_GT(texts, 20U) << fields.out;
  const std::string wire = read_text(capture_file);
  ASSERT_FALSE(wire.empty());
  std::string upper = secret;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::array<std::uint8_t, 32> raw{};
  ASSERT_TRUE(base::parse_hex_bytes(secret, raw));
  const std::string raw_text(raw.begin(), raw.end());
  EXPECT_EQ(wire.find(secret), std::string::npos);
  EXPECT_EQ(wire.find(upper), std::string::npos);
  EXPECT_EQ(wire.find(raw_text), std::string::npos);
  // The code as a text in a message, or in a message's body.
  EXPECT_EQ(fields.out.find("\"" + code + "\""), std::string::npos);
  EXPECT_EQ(fields.out.find("\\\"" + code + "\\\""), std::string::npos);
}

}  // namespace
}  // namespace program_e2e
