// The program (lf-stagehand --loopback) running its own virtual prop: started through the loopback
// door on the host side of a VethLan, found by the program's own controller as one prop although
// its HELLOs reach it both on loopback and on the link (and reach the props side too), reached at
// the address the controller lists, given a slot, sent the show and played, then stopped by
// vdev_stop and, started again, by the program's exit. The program gets no system bus, so the
// prop's mDNS advert never reaches the machine's Avahi daemon; the prop runs on without one. A
// second test gives it the private system bus and Avahi daemon of a network of its own and
// watches the advert come and go.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "bundle/testing/bundle_builder.hpp"
#include "engine/engine_show.hpp"
#include "net/testing/netns.hpp"
#include "net/testing/private_mdns.hpp"
#include "net/testing/temp_dir.hpp"
#include "proto/mac.hpp"
#include "proto/msg.hpp"
#include "runtime/clock.hpp"
#include "sim/device.hpp"
#include "sim/render.hpp"
#include "sim/testing/play_at.hpp"
#include "sim/vdev.hpp"
#include "tests/e2e/lan_show.hpp"
#include "tests/program_e2e/loopback_rig.hpp"

namespace program_e2e {
namespace {

constexpr const char* kVdevProfile = "lf.stick.phone";
constexpr const char* kVdevName = "Stage Phone";
constexpr std::uint16_t kVdevPixels = 60;  // the LAN show's pixel count

// The devices_list rows whose MAC is `mac`.
std::vector<json> rows_of(const json& rows, const std::string& mac) {
  std::vector<json> out;
  if (rows.is_array())
    for (const json& r : rows)
      if (r.value("mac", "") == mac) out.push_back(r);
  return out;
}

// A UDP socket on the controller port of every address in the props namespace, as a controller
// there would listen, with a short receive timeout; closed when it goes.
class PropsSideListener {
 public:
  explicit PropsSideListener(const net::testing::VethLan& lan) {
    fd_ = lan.in_props([] {
      const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
      if (fd < 0) return -1;
      const int on = 1;
      (void)::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
      (void)::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
      const timeval wait{0, 200'000};
      (void)::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
      sockaddr_in at{};
      at.sin_family = AF_INET;
      at.sin_port = htons(kProgramControllerPort);
      at.sin_addr.s_addr = htonl(INADDR_ANY);
      if (::bind(fd, reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0) {
        ::close(fd);
        return -1;
      }
      return fd;
    });
  }
  PropsSideListener(const PropsSideListener&) = delete;
  PropsSideListener& operator=(const PropsSideListener&) = delete;
  ~PropsSideListener() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool open() const { return fd_ >= 0; }

  // Whether the next datagram (waited for at most the receive timeout) is a HELLO from `mac`.
  bool hello_from(const std::string& mac) const {
    std::uint8_t buffer[2048];
    const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    if (n <= 0) return false;
    auto packet = proto::decode_datagram(std::span<const std::uint8_t>(buffer, static_cast<std::size_t>(n)));
    if (!packet) return false;
    const auto* hello = std::get_if<proto::Hello>(&packet->message);
    return hello != nullptr && proto::format_mac(hello->mac) == mac;
  }

 private:
  int fd_ = -1;
};

// vdev_frame through the door: the raw bytes of a 200 answer, or none.
std::optional<std::string> vdev_frame(const LoopbackProgram& program) {
  const Captured c = run_captured({"curl", "--silent", "--max-time", "20", "--write-out", "\n%{http_code}",
                                   "-H", "Origin: " + program.origin(), "-H", "Host: " + program.host(), "-H",
                                   "content-type: application/json", "--data-binary", R"({"aheadMs":0})",
                                   program.origin() + "/__lf/invoke/vdev_frame?token=" + program.token()});
  const auto cut = c.out.rfind('\n');
  if (cut == std::string::npos || std::strtoul(c.out.c_str() + cut + 1, nullptr, 10) != 200)
    return std::nullopt;
  return c.out.substr(0, cut);
}

// The frame's show time (bytes 4 to 7, little-endian; -1 while no show runs).
std::int32_t frame_show_ms(const std::string& frame) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i)
    v = (v << 8) | static_cast<std::uint8_t>(frame[4 + static_cast<std::size_t>(i)]);
  return static_cast<std::int32_t>(v);
}

// The colours a simulated prop of the virtual prop's configuration (MAC `mac`) renders playing
// `blob` at `show_ms`, its clock synced, at full master brightness.
std::string reference_rgb(const std::string& mac, const std::vector<std::uint8_t>& blob,
                          std::int32_t show_ms) {
  runtime::ManualTimerClock clock;
  sim::SimEnv env;
  env.clock = &clock;
  auto dev = sim::make_sim_device(sim::build_vdev_config({mac, kVdevName, kVdevPixels}), env);
  if (!sim::testing::play_synced_at(*dev, blob, clock.now(), std::int64_t{show_ms} * 1000)) return {};
  const sim::SimFrame frame = sim::render_sim_frame(*dev, clock.now(), true);
  return std::string(frame.rgb.begin(), frame.rgb.end());
}

// The pixel at byte `at` of `rgb` as "r,g,b" ("none" past the end).
std::string pixel_text(const std::string& rgb, std::size_t at) {
  if (rgb.size() < at + 3) return "none";
  std::string out;
  for (std::size_t i = at; i < at + 3; ++i)
    out += (i > at ? "," : "") + std::to_string(static_cast<unsigned>(static_cast<std::uint8_t>(rgb[i])));
  return out;
}

std::size_t vdev_lines(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

// Whether an lf://vdev event with a null payload arrived.
bool vdev_null_seen(const EventStream& events) {
  for (const json& e : events.events())
    if (e.contains("event") && e["event"] == "lf://vdev" && e["payload"].is_null()) return true;
  return false;
}

TEST(ProgramVdev, ListedOnceReachedPlayedThenStoppedByVdevStopAndByExit) {
  e2e::LanShowOptions o = program_lan_options(1);
  o.http = true;
  auto started = e2e::LanShow::start(o);
  ASSERT_TRUE(started.has_value()) << started.error();
  e2e::LanShow& lan = **started;

  PropsSideListener props_side(lan.lan());
  ASSERT_TRUE(props_side.open()) << "no listener on the props side";

  net::testing::TempDir home;
  LoopbackProgram program(home.path());
  // Its controller on every interface, so that the prop's HELLOs to loopback and its broadcasts on
  // the link both reach it.
  program.settings.erase("interfaceIp");
  auto running = program.start();
  ASSERT_TRUE(running.has_value()) << running.error();
  EventStream events(home / "events.jsonl");
  auto listening = events.start(program);
  ASSERT_TRUE(listening.has_value()) << listening.error();

  auto [start_code, status] =
      program.curl_invoke("vdev_start", {{"options", {{"name", kVdevName}, {"pixels", kVdevPixels}}}});
  ASSERT_EQ(start_code, 200U) << status.dump() << "\n" << program.stderr_text();
  ASSERT_TRUE(status.is_object()) << status.dump();
  EXPECT_EQ(status.value("running", false), true) << status.dump();
  EXPECT_EQ(status.value("profileId", ""), kVdevProfile) << status.dump();
  EXPECT_EQ(status.value("name", ""), kVdevName) << status.dump();
  const std::string mac = status.value("mac", "");
  ASSERT_FALSE(mac.empty()) << status.dump();

  // Its HELLOs go to loopback and to the link's broadcast: one row all the same. The row's last
  // sighting moves on twice, so that HELLOs of more than one round have arrived.
  json rows;
  std::optional<double> first_seen;
  int advanced = 0;
  ASSERT_TRUE(e2e::eventually([&] {
    rows = program.curl_invoke("devices_list", json::object()).second;
    const auto mine = rows_of(rows, mac);
    if (mine.size() != 1 || !mine[0].value("online", false) || !mine[0]["lastSeenMs"].is_number())
      return false;
    const double seen = mine[0]["lastSeenMs"].get<double>();
    if (first_seen && seen != *first_seen) {
      ++advanced;
      first_seen = seen;
    } else if (!first_seen) {
      first_seen = seen;
    }
    return advanced >= 2;
  })) << "the program's controller never listed the virtual prop: "
      << rows.dump() << "\n"
      << program.stderr_text();
  const auto mine = rows_of(rows, mac);
  ASSERT_EQ(mine.size(), 1U) << rows.dump();
  const json row = mine[0];
  EXPECT_EQ(row.value("profileId", ""), kVdevProfile) << row.dump();
  EXPECT_EQ(row.value("name", ""), kVdevName) << row.dump();
  // Every other row is the LAN's own prop: no second row of the virtual prop under another MAC.
  const std::string lan_mac = proto::format_mac(lan.fleet().device(0).config.mac);
  for (const json& r : rows) {
    const std::string other = r.value("mac", "");
    EXPECT_TRUE(other == mac || other == lan_mac) << rows.dump();
  }

  // Its HELLOs reach the props side of the link too, where a controller there would listen.
  EXPECT_TRUE(e2e::eventually([&] { return props_side.hello_from(mac); })) << "no HELLO on the props side";

  // Reached at the listed address.
  ASSERT_TRUE(row["ip"].is_string() && row["httpPort"].is_number()) << row.dump();
  const std::string info_url = "http://" + row["ip"].get<std::string>() + ":" +
                               std::to_string(row["httpPort"].get<unsigned>()) + "/api/info";
  auto [info_code, info] = curl_get(info_url);
  ASSERT_EQ(info_code, 200U) << info_url << " " << info.dump();
  EXPECT_EQ(info.value("profile_id", ""), kVdevProfile) << info.dump();
  EXPECT_EQ(info.value("mac", ""), mac) << info.dump();

  // A show with one slot for the virtual prop: mapped by hand, uploaded by preflight, played.
  bundle::testing::ShowFixture show;
  show.device({0, "phone", lan.blob(), {}, {{"profileId", bundle::testing::json_string(kVdevProfile)}}});
  const fs::path bundle_file = home / "vdev.lfshow";
  write_show_file(show, "Phone", lan.duration_ms(), bundle_file);
  auto [imported_code, entry] = program.curl_invoke("library_import_bytes", {}, bundle_file, "vdev.lfshow");
  ASSERT_EQ(imported_code, 200U) << entry.dump();
  ASSERT_TRUE(entry.contains("id")) << entry.dump();
  auto [opened_code, summary] = program.curl_invoke("show_open", {{"id", entry["id"]}});
  ASSERT_EQ(opened_code, 200U) << summary.dump();
  auto [mapped_code, mapped] = program.curl_invoke("mapping_set", {{"slot", 0}, {"mac", mac}});
  ASSERT_EQ(mapped_code, 200U) << mapped.dump();
  auto [preflight_code, preflight] = program.curl_invoke("preflight_run", json::object());
  ASSERT_EQ(preflight_code, 200U) << preflight.dump();
  EXPECT_EQ(preflight.value("uploaded", -1), 1) << preflight.dump();
  EXPECT_EQ(preflight.value("failed", -1), 0) << preflight.dump();
  auto [played_code, played] = program.curl_invoke("transport_play", {{"fromMs", 0}, {"countdownS", 0}});
  ASSERT_EQ(played_code, 200U) << played.dump();

  // The virtual prop plays: its frame's show time runs on, its status says so.
  std::optional<std::int32_t> first_ms;
  std::string frame;
  EXPECT_TRUE(e2e::eventually([&] {
    auto f = vdev_frame(program);
    if (!f || f->size() != 8 + 3 * std::size_t{kVdevPixels}) return false;
    frame = *f;
    const std::int32_t ms = frame_show_ms(frame);
    if (ms < 0) return false;
    if (!first_ms) first_ms = ms;
    return ms > *first_ms;
  })) << "the virtual prop's show time never ran on; its last frame had "
      << frame.size() << " bytes\n"
      << program.stderr_text();
  // Its colours are those of a simulated prop of its configuration at that show time.
  ASSERT_EQ(frame.size(), 8 + 3 * std::size_t{kVdevPixels});
  const std::string want = reference_rgb(mac, lan.blob(), frame_show_ms(frame));
  EXPECT_NE(want.find_first_not_of('\0'), std::string::npos) << "the show renders black";
  EXPECT_TRUE(frame.substr(8) == want)
      << "pixel 0 is " << pixel_text(frame, 8) << ", wanted " << pixel_text(want, 0);
  auto [get_code, got] = program.curl_invoke("vdev_get", json::object());
  ASSERT_EQ(get_code, 200U) << got.dump();
  EXPECT_EQ(got.value("state", ""), "playing") << got.dump();

  // vdev_stop: lf://vdev null, and no frame any more.
  EXPECT_FALSE(vdev_null_seen(events));
  EXPECT_GE(events.count("lf://vdev"), 1U) << "no lf://vdev status while it ran";
  auto [stop_code, stopped] = program.curl_invoke("vdev_stop", json::object());
  ASSERT_EQ(stop_code, 200U) << stopped.dump();
  EXPECT_TRUE(e2e::eventually([&] { return vdev_null_seen(events); })) << "no lf://vdev null after vdev_stop";
  auto after_stop = vdev_frame(program);
  ASSERT_TRUE(after_stop.has_value());
  EXPECT_TRUE(after_stop->empty()) << after_stop->size() << " bytes";
  auto [gone_code, gone] = program.curl_invoke("vdev_get", json::object());
  ASSERT_EQ(gone_code, 200U);
  EXPECT_TRUE(gone.is_null()) << gone.dump();

  // Started again, then the program exits: the prop is stopped on the way out (its line, once
  // more in its log) and the program ends by itself.
  auto [again_code, again] = program.curl_invoke("vdev_start", json::object());
  ASSERT_EQ(again_code, 200U) << again.dump();
  EXPECT_EQ(again.value("mac", ""), mac) << again.dump();
  (void)program.invoke("app_exit", {{"mode", "stop"}});
  ASSERT_TRUE(e2e::eventually([&] { return program.ended(); })) << "the program did not end:\n"
                                                                << program.stderr_text();
  const int exit_status = *program.status();
  const std::string errors = program.stderr_text();
  EXPECT_TRUE(WIFEXITED(exit_status) && WEXITSTATUS(exit_status) == 0) << "status " << exit_status << "\n"
                                                                       << errors;
  // The program's log lines go to its standard output.
  const std::string log = read_text(program.home() / "stdout");
  EXPECT_EQ(vdev_lines(log, "is on the network"), 2U) << log;
  EXPECT_EQ(vdev_lines(log, "light stick left the network"), 2U) << log;
}

// Whether avahi-browse resolves a prop advert of the host label `label`.
bool vdev_advertised(const std::string& label) {
  return net::testing::avahi_resolved("_lumaforge._udp").find(label) != std::string::npos;
}

// In a network of its own with a private system bus and Avahi daemon: the program's virtual prop
// is advertised while it runs and withdrawn by vdev_stop.
TEST(ProgramVdev, AdvertisedThroughAvahiWhileItRunsAndWithdrawnByVdevStop) {
  auto r = net::testing::in_private_mdns_network(true, []() -> std::string {
    std::ostringstream o;
    net::testing::TempDir home;
    LoopbackProgram program(home.path());
    program.settings = {{"mdns", false}};
    program.system_bus = "unix:path=/run/dbus/system_bus_socket";
    if (auto ok = program.start(); !ok) return "error=the program did not start\n";
    auto [code, status] = program.curl_invoke("vdev_start", json::object());
    if (code != 200 || !status.is_object()) return "error=vdev_start " + std::to_string(code) + "\n";
    std::string label = "lf-";
    for (char c : status.value("mac", ""))
      if (c != ':') label += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    o << "seen=" << (e2e::eventually([&] { return vdev_advertised(label); }) ? "yes" : "no") << "\n";
    auto [stop_code, stopped] = program.curl_invoke("vdev_stop", json::object());
    if (stop_code != 200) return "error=vdev_stop\n";
    const bool withdrawn = e2e::eventually(
        [&] { return net::testing::avahi_listed("_lumaforge._udp").find(label) == std::string::npos; });
    o << "after_stop=" << (withdrawn ? "gone" : "still there") << "\n";
    (void)program.invoke("app_exit", {{"mode", "stop"}});
    o << "ended=" << (e2e::eventually([&] { return program.ended(); }) ? "yes" : "no") << "\n";
    const std::string log = read_text(home / "stdout");
    o << "register_failed=" << vdev_lines(log, "mDNS register failed") << "\n";
    return o.str();
  });
  EXPECT_EQ(r["error"], "");
  EXPECT_EQ(r["seen"], "yes");
  EXPECT_EQ(r["after_stop"], "gone");
  EXPECT_EQ(r["ended"], "yes");
  EXPECT_EQ(r["register_failed"], "0");
}

}  // namespace
}  // namespace program_e2e
