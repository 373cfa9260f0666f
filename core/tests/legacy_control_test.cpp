// The legacy-bridge slot on the bridge's own ports, each run in a network namespace of its own:
// switching it on and off, a taken firmware port, the images it serves (curl), and the OTA trigger
// against fake old-firmware props on port 80 (python3's http.server, a socket that never answers).
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <memory>
#include <string>

#include "base/testing/eventually.hpp"
#include "base/testing/threads.hpp"
#include "core/app_error.hpp"
#include "core/legacy_control.hpp"
#include "core/shutdown.hpp"
#include "core/tests/core_fixture.hpp"
#include "net/testing/netns.hpp"
#include "net/testing/temp_dir.hpp"
#include "runtime/runtime.hpp"

namespace core {
namespace {

using net::testing::sh_output;

// Threads of this process named "lf-legacy-udp", once their count is `expected` (a thread starts
// and ends a moment apart from the call that starts or stops it), or what it still is.
std::string listener_threads(std::size_t expected) {
  return std::to_string(base::testing::threads_named_once_settled("lf-legacy-udp", expected));
}

// The number of listening sockets on a local port, as text. proto is "t" or "u" and completes the
// option to -ltn or -lun. -H leaves out the header line, so a free port counts as "0".
std::string listening(const char* proto, int port) {
  std::string n =
      sh_output(std::string("ss -H -l") + proto + "n 'sport = :" + std::to_string(port) + "' | wc -l");
  if (!n.empty() && n.back() == '\n') n.pop_back();
  return n;
}

// Starts `command` in the background; its pid.
std::string background(const std::string& command) {
  // The command's own output goes to /dev/null, so that the pid printed by echo is all there is to
  // read and the background process does not hold the pipe open.
  std::string pid = sh_output(command + " >/dev/null 2>&1 & echo $!");
  if (!pid.empty() && pid.back() == '\n') pid.pop_back();
  return pid;
}

void stop_background(const std::string& pid) {
  // An empty pid is skipped, as std::stoi would throw on it. The signal is only sent here: a
  // caller that needs the port again has to wait until it is free.
  if (!pid.empty()) ::kill(std::stoi(pid), SIGKILL);
}

// A Core with a runtime for the bridge, driven from plain test code: set and upgrade block until
// their coroutine has finished. Members are destroyed in reverse order, so the Core goes before
// the runtime it points to, and the folder goes last.
struct BridgeRig {
  net::testing::TempDir dir;
  runtime::Runtime rt{2};
  testing::CoreRig rig;

  explicit BridgeRig(std::chrono::milliseconds ota_timeout = kLegacyOtaTimeout)
      : rig(options(dir, ota_timeout)) {
    // The Core holds only a pointer to the runtime, so rt has to outlive the rig.
    rig.core->loop_runtime = &rt;
  }
  // Static because it runs while rig is still being initialised. It may use dir, which is declared
  // first and already exists by then.
  static CoreOptions options(const net::testing::TempDir& dir, std::chrono::milliseconds ota_timeout) {
    CoreOptions o = default_core_options(dir / "data");
    o.legacy_ota_timeout = ota_timeout;
    return o;
  }
  std::expected<void, AppError> set(bool on) {
    return runtime::block_on(rt, set_legacy_bridge(rig.core, on));
  }
  std::expected<void, AppError> upgrade(std::string ip) {
    return runtime::block_on(rt, legacy_upgrade(rig.core, ip));
  }
  // Gives "ok" or "code|message", so that one report line carries both parts of an error and one
  // comparison checks them.
  static std::string outcome(const std::expected<void, AppError>& r) {
    if (r) return "ok";
    return app_error_code(r.error()) + "|" + fmt_app_error(r.error());
  }
};

// The lambda runs inside the new namespace and returns lines of the form key=value. The
// expectations below read them back by key from run.report.
TEST(LegacyBridgeSlot, OnOffAndATakenFirmwarePort) {
  auto run = net::testing::run_in_fresh_netns([] {
    BridgeRig b;
    std::string r;
    r += "off_when_off=" + BridgeRig::outcome(b.set(false)) + "\n";
    // Takes the firmware port first, so that the bridge cannot bind it.
    const std::string socat = background("socat TCP-LISTEN:8080,reuseaddr,fork SYSTEM:true");
    // Waits until socat really listens. Otherwise the bridge could get the port first, and the
    // failure would not be tested.
    const bool held = base::testing::eventually([] { return listening("t", 8080) == "1"; });
    r += std::string("socat_holds=") + (held ? "yes" : "no") + "\n";
    r += "taken=" + BridgeRig::outcome(b.set(true)) + "\n";
    // A failed start has to leave nothing behind: an empty slot, no listener thread and no UDP
    // socket on 44444.
    r += std::string("slot_after_taken=") + (b.rig.core->legacy ? "bridge" : "empty") + "\n";
    r += "threads_after_taken=" + listener_threads(0) + "\n";
    r += "udp_after_taken=" + listening("u", 44444) + "\n";
    stop_background(socat);
    (void)base::testing::eventually([] { return listening("t", 8080) == "0"; });
    // The same call as before, now with the port free. It succeeds because the failed attempt kept
    // nothing that would block a second one.
    r += "retry=" + BridgeRig::outcome(b.set(true)) + "\n";
    r += "threads_on=" + listener_threads(1) + "\n";
    r += "tcp_on=" + listening("t", 8080) + "\n";
    // Once more on: the running bridge is replaced, never doubled.
    r += "again=" + BridgeRig::outcome(b.set(true)) + "\n";
    r += "threads_again=" + listener_threads(1) + "\n";
    // A datagram in flight, then off: the listener has ended when the call returns.
    (void)sh_output("echo 'MAC 02:4C:46:00:00:01' | socat - UDP-SENDTO:127.0.0.1:44444");
    r += "off=" + BridgeRig::outcome(b.set(false)) + "\n";
    r += "threads_off=" + listener_threads(0) + "\n";
    r += "tcp_off=" + listening("t", 8080) + "\n";
    r += std::string("slot_off=") + (b.rig.core->legacy ? "bridge" : "empty") + "\n";
    // With the bridge off, asking for its rows is no error and gives an empty list.
    r += "rows_off=" + std::to_string(runtime::block_on(b.rt, legacy_bridge_rows(b.rig.core)).size()) + "\n";
    return r;
  });
  EXPECT_EQ(run.report["off_when_off"], "ok");
  EXPECT_EQ(run.report["socat_holds"], "yes");
  EXPECT_EQ(run.report["taken"], "io|network: io: Address already in use");
  EXPECT_EQ(run.report["slot_after_taken"], "empty");
  EXPECT_EQ(run.report["threads_after_taken"], "0");
  EXPECT_EQ(run.report["udp_after_taken"], "0");
  EXPECT_EQ(run.report["retry"], "ok");
  EXPECT_EQ(run.report["threads_on"], "1");
  EXPECT_EQ(run.report["tcp_on"], "1");
  EXPECT_EQ(run.report["again"], "ok");
  EXPECT_EQ(run.report["threads_again"], "1");
  EXPECT_EQ(run.report["off"], "ok");
  EXPECT_EQ(run.report["threads_off"], "0");
  EXPECT_EQ(run.report["tcp_off"], "0");
  EXPECT_EQ(run.report["slot_off"], "empty");
  EXPECT_EQ(run.report["rows_off"], "0");
}

// The program stops its runtime after the Core's exit and drops the Core later: the exit stops a
// running bridge while its server and tick can still end, so dropping the Core touches no runtime.
TEST(LegacyBridgeSlot, TheExitStopsTheBridgeBeforeTheRuntimeStops) {
  auto run = net::testing::run_in_fresh_netns([] {
    BridgeRig b;
    std::string r;
    r += "on=" + BridgeRig::outcome(b.set(true)) + "\n";
    // Has to come before the runtime stops, because ending the server and the tick still needs the
    // runtime to run their work.
    shutdown_core(*b.rig.core);
    r += std::string("slot_after_exit=") + (b.rig.core->legacy ? "bridge" : "empty") + "\n";
    r += "threads_after_exit=" + listener_threads(0) + "\n";
    r += "tcp_after_exit=" + listening("t", 8080) + "\n";
    // From here on the runtime runs nothing more. If dropping the Core still needed it, the lambda
    // would not get as far as its "dropped" line.
    b.rt.stop();
    b.rig.core.reset();
    r += "dropped=yes\n";
    return r;
  });
  EXPECT_EQ(run.report["on"], "ok");
  EXPECT_EQ(run.report["slot_after_exit"], "empty");
  EXPECT_EQ(run.report["threads_after_exit"], "0");
  EXPECT_EQ(run.report["tcp_after_exit"], "0");
  EXPECT_EQ(run.report["dropped"], "yes");
}

// When two images name the same type, the later one in the manifest wins. poi_v1 moves from
// old.bin to new.bin, while club_v1, which only the first image names, stays with old.bin.
TEST(LegacyBridgeSlot, TheLaterImageOfATypeIsServedAndImagesWithoutTypesAreNotRead) {
  auto run = net::testing::run_in_fresh_netns([] {
    BridgeRig b;
    const auto fw = b.dir / "fw";
    std::filesystem::create_directories(fw);
    net::testing::write_file(fw / "old.bin", "older image");
    net::testing::write_file(fw / "new.bin", "newer image");
    auto image = [](std::string board, std::string file, std::vector<std::string> types) {
      fleet::FirmwareImage i;
      i.board = std::move(board);
      i.file = std::move(file);
      i.legacy_fw_types = std::move(types);
      return i;
    };
    LoadedFirmware firmware;
    firmware.folder = fw;
    // Two of the files are missing on purpose. The one without types goes unnoticed, and the one
    // for the hoop costs a warning but does not keep the bridge from starting.
    firmware.manifest.images = {
        image("poi", "old.bin", {"poi_v1", "club_v1"}), image("current", "missing-current.bin", {}),
        image("poi2", "new.bin", {"poi_v1"}), image("hoop", "missing-hoop.bin", {"hoop_v1"})};
    b.rig.core->firmware = std::move(firmware);
    std::string r = "on=" + BridgeRig::outcome(b.set(true)) + "\n";
    auto get = [](const char* type) {
      // The -w option appends a blank and the HTTP status to the body, so "newer image 200" checks
      // both at once.
      return sh_output(
          std::string("curl -s -m 10 -w ' %{http_code}' 'http://127.0.0.1:8080/?type=ota&fw_type=") + type +
          "'");
    };
    r += "poi=" + get("poi_v1") + "\n";
    r += "club=" + get("club_v1") + "\n";
    const auto warnings = b.rig.sink->log_messages("warn");
    r += "warnings=" + std::to_string(warnings.size()) + "\n";
    r += "warning=" + (warnings.empty() ? std::string() : warnings[0]) + "\n";
    return r;
  });
  EXPECT_EQ(run.report["on"], "ok");
  EXPECT_EQ(run.report["poi"], "newer image 200");
  EXPECT_EQ(run.report["club"], "older image 200");
  EXPECT_EQ(run.report["warnings"], "1");  // the hoop image only; the current one is never read
  EXPECT_EQ(run.report["warning"], "legacy image hoop: No such file or directory");
}

// An old prop as a Python script. Its arguments are the address, the status, the body, the log
// file and optionally a gate file, whose appearance it awaits before it answers. Each GET is
// logged before the reply is sent, so the line is written by the time the client has its answer.
constexpr const char* kFakeProp = R"(
import http.server, os, socket, sys, time
addr, status, body, seen = sys.argv[1], int(sys.argv[2]), sys.argv[3].encode(), sys.argv[4]
gate = sys.argv[5] if len(sys.argv) > 5 else None
class Prop(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        while gate and not os.path.exists(gate):
            time.sleep(0.01)
        with open(seen, 'a') as f:
            f.write(self.command + ' ' + self.path + ' ' + self.headers.get('Host', '') + '\n')
        self.send_response(status)
        self.send_header('Content-Length', str(len(body)))
        self.end_headers()
        self.wfile.write(body)
    def log_message(self, *args):
        pass
class Server(http.server.HTTPServer):
    address_family = socket.AF_INET6 if ':' in addr else socket.AF_INET
Server((addr, 80), Prop).serve_forever()
)";

// Stores the result before it raises the flag, so whoever sees the flag may read the result. Both
// pointers refer to locals of the test, which joins the task before they go away.
boost::asio::awaitable<void> upgrade_then_flag(std::shared_ptr<Core> core,
                                               std::expected<void, AppError>* result,
                                               std::atomic<int>* done) {
  *result = co_await legacy_upgrade(std::move(core), "127.0.0.5");
  *done = 1;
}

// The rows themselves do not matter here, only the moment at which the call returns.
boost::asio::awaitable<void> poll_then_flag(std::shared_ptr<Core> core, std::atomic<int>* done) {
  (void)co_await legacy_bridge_rows(std::move(core));
  *done = 1;
}

// Each fake prop has a loopback address of its own, so that all of them can listen on port 80, the
// port the trigger uses.
TEST(LegacyUpgrade, TheOtaTriggerAgainstFakeOldProps) {
  auto run = net::testing::run_in_fresh_netns([] {
    // A short limit keeps the case of the silent prop brief. The gated case later restores the
    // normal limit, so that its upgrade does not time out while it waits.
    BridgeRig b(std::chrono::milliseconds(400));
    const auto script = b.dir / "prop.py";
    const auto seen = b.dir / "seen.txt";
    net::testing::write_file(script, kFakeProp);
    std::vector<std::string> pids;
    const auto gate = b.dir / "gate";
    // extra is appended to the command as it is, so a gate path has to bring its own leading
    // blank.
    auto prop = [&](const std::string& addr, int status, const std::string& body, std::string extra = "") {
      pids.push_back(background("python3 " + script.string() + " " + addr + " " + std::to_string(status) +
                                " '" + body + "' " + seen.string() + extra));
    };
    prop("127.0.0.2", 204, "");
    prop("127.0.0.3", 404, "no such page");
    prop("::1", 200, "rebooting");
    prop("127.0.0.5", 200, "", " " + gate.string());  // answers once the test opens the gate
    // Accepts the connection and never answers.
    pids.push_back(
        background("python3 -c \"import socket,time; s=socket.socket(); s.bind(('127.0.0.4',80)); "
                   "s.listen(); time.sleep(120)\""));
    std::string r;
    // Four scripts and the silent socket make five listeners. Without this wait an upgrade could
    // meet a refused connection in place of the prop's answer.
    const bool up = base::testing::eventually([] { return listening("t", 80) == "5"; });
    r += std::string("props_up=") + (up ? "yes" : "no") + "\n";
    r += "off=" + BridgeRig::outcome(b.upgrade("127.0.0.2")) + "\n";
    // The address is checked before the slot: even with the bridge off, a bad address is reported
    // as invalid, while the good one above gets "legacy bridge is off".
    r += "off_port=" + BridgeRig::outcome(b.upgrade("192.168.4.1:80")) + "\n";
    r += "on=" + BridgeRig::outcome(b.set(true)) + "\n";
    r += "port=" + BridgeRig::outcome(b.upgrade("192.168.4.1:80")) + "\n";
    r += "blank=" + BridgeRig::outcome(b.upgrade(" 10.0.0.1")) + "\n";
    // A 204 without a body counts as success, just as a 200 does.
    r += "no_content=" + BridgeRig::outcome(b.upgrade("127.0.0.2")) + "\n";
    const auto not_found = b.upgrade("127.0.0.3");
    r += "not_found=" + BridgeRig::outcome(not_found) + "\n";
    if (!not_found) r += "not_found_params=" + app_error_params(not_found.error()).dump() + "\n";
    r += "v6=" + BridgeRig::outcome(b.upgrade("::1")) + "\n";
    // An IPv6 address needs brackets in a URL, or its colons could not be told from the one before
    // the port.
    r += "url_v6=" + legacy_ota_url(*net::IpAddress::parse("fe80::1")) + "\n";
    r += "url_v4=" + legacy_ota_url(*net::IpAddress::parse("10.0.0.7")) + "\n";

    // A silent prop: the client's failure at the limit.
    r += "silent=" + BridgeRig::outcome(b.upgrade("127.0.0.4")).substr(0, 15) + "\n";

    // A poll issued while an upgrade waits for its prop's answer answers after it.
    b.rig.core->legacy->ota_timeout = kLegacyOtaTimeout;
    std::atomic<int> upgrade_done{0};
    std::atomic<int> rows_done{0};
    std::expected<void, AppError> gated;
    auto upgrading = b.rt.spawn(upgrade_then_flag(b.rig.core, &gated, &upgrade_done));
    (void)base::testing::eventually(
        [&] { return !b.rig.core->legacy_slot.try_lock().has_value() || upgrade_done; });
    // The upgrade is the only task started so far, so a failed try_lock means that it holds the
    // slot while its prop keeps it waiting.
    const bool held_by_upgrade = !b.rig.core->legacy_slot.try_lock().has_value();
    auto polling = b.rt.spawn(poll_then_flag(b.rig.core, &rows_done));
    // One waiter shows that the poll has reached the slot's queue. A poll that was merely spawned
    // would prove nothing about the order.
    const bool poll_waits = base::testing::eventually([&] { return b.rig.core->legacy_slot.waiters() == 1; });
    // Both still under way: the poll waits in the slot's queue behind the upgrade's request.
    const bool queued_behind = held_by_upgrade && poll_waits && upgrade_done == 0 && rows_done == 0;
    // Opening the gate lets the prop answer, the upgrade finish and the poll take the slot. It has
    // to follow the check above, since either flag may change from here on.
    net::testing::write_file(gate, "open");
    runtime::block_on(b.rt, upgrading.join());
    runtime::block_on(b.rt, polling.join());
    r += "gated=" + BridgeRig::outcome(gated) + "\n";
    r += "poll_after_upgrade=" + std::string(queued_behind && rows_done != 0 ? "yes" : "no") + "\n";
    r += "seen=" + sh_output("sort " + seen.string() + " | tr '\\n' ';'") + "\n";
    for (const auto& pid : pids) stop_background(pid);
    return r;
  });
  EXPECT_EQ(run.report["props_up"], "yes");
  EXPECT_EQ(run.report["off"], "other|legacy bridge is off (Settings)");
  EXPECT_EQ(run.report["off_port"], "other|invalid IP 192.168.4.1:80");
  EXPECT_EQ(run.report["on"], "ok");
  EXPECT_EQ(run.report["port"], "other|invalid IP 192.168.4.1:80");
  EXPECT_EQ(run.report["blank"], "other|invalid IP  10.0.0.1");
  EXPECT_EQ(run.report["no_content"], "ok");
  EXPECT_EQ(run.report["not_found"], "net_device|network: device returned 404: no such page");
  EXPECT_EQ(run.report["not_found_params"], R"({"detail":"no such page","status":404})");
  EXPECT_EQ(run.report["v6"], "ok");
  EXPECT_EQ(run.report["url_v6"], "http://[fe80::1]:80/ota");
  EXPECT_EQ(run.report["url_v4"], "http://10.0.0.7:80/ota");
  // Only the first 15 characters are kept, exactly the length of "net_unreachable", so the wording
  // of the message is left open.
  EXPECT_EQ(run.report["silent"], "net_unreachable");
  EXPECT_EQ(run.report["gated"], "ok");
  EXPECT_EQ(run.report["poll_after_upgrade"], "yes");
  EXPECT_EQ(run.report["seen"],
            "GET /ota 127.0.0.2:80;GET /ota 127.0.0.3:80;GET /ota 127.0.0.5:80;GET /ota [::1]:80;");
}

}  // namespace
}  // namespace core
