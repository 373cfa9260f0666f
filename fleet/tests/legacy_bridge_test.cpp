// The legacy-firmware bridge on loopback inside the test's network namespace: announcements sent
// by socat, the tick seen by a receiver socket, downloads by curl and by a client that hangs up,
// and the bounded tables on a manual clock.
#include "fleet/legacy_bridge.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "base/overloaded.hpp"
#include "base/testing/eventually.hpp"
#include "net/testing/netns.hpp"
#include "net/testing/temp_dir.hpp"
#include "net/udp_socket.hpp"
#include "runtime/runtime.hpp"

namespace fleet {
namespace {

using namespace std::chrono_literals;
using net::testing::sh;
using net::testing::sh_output;

// Bounds the condition-variable waits and the socket receives in these tests. Each returns as soon
// as its condition holds, so the full length is only spent when something fails to arrive.
constexpr auto kHangGuard = 20s;

// What the bridge reported: events and log lines, waited on by the test.
class Recorder {
 public:
  // The bridge calls this through the `emit` hook while the test thread may be waiting, so the
  // append and the notification happen under the mutex. Both wait methods share `changed_`, and
  // each rechecks its own predicate after a wake-up.
  void event(controller::ControllerEvent e) {
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(e));
    changed_.notify_all();
  }
  void log(std::string_view level, std::string_view line) {
    std::lock_guard lock(mutex_);
    // Level and text are joined with one space, so "info" and "legacy device X" are stored as
    // "info legacy device X". Tests compare against that joined form.
    logs_.push_back(std::string(level) + " " + std::string(line));
    changed_.notify_all();
  }
  // Waits until at least `n` LegacySeen events are in; false at the hang guard.
  bool wait_seen(std::size_t n) {
    std::unique_lock lock(mutex_);
    // `n` is a total since the recorder was made, not a number of further events, so tests pass 1,
    // 2, 3 and so on. The predicate runs with the mutex already held and therefore uses the
    // `_locked` helper; calling `seen()` here would lock the same mutex twice.
    return changed_.wait_for(lock, kHangGuard, [&] { return seen_locked().size() >= n; });
  }
  bool wait_served(std::size_t n) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kHangGuard, [&] { return served_locked().size() >= n; });
  }
  std::vector<controller::event::LegacySeen> seen() const {
    // Returns a snapshot by value, so the caller can index into it while further events arrive.
    // Two calls may give different snapshots.
    std::lock_guard lock(mutex_);
    return seen_locked();
  }
  std::vector<controller::event::LegacyServed> served() const {
    std::lock_guard lock(mutex_);
    return served_locked();
  }
  std::vector<std::string> logs() const {
    std::lock_guard lock(mutex_);
    return logs_;
  }

 private:
  // The caller must hold `mutex_`. Picks one alternative out of the stored variants and keeps the
  // order of arrival, which lets tests use `back()` for the newest event.
  std::vector<controller::event::LegacySeen> seen_locked() const {
    std::vector<controller::event::LegacySeen> out;
    for (const auto& e : events_) {
      if (const auto* s = std::get_if<controller::event::LegacySeen>(&e)) out.push_back(*s);
    }
    return out;
  }
  std::vector<controller::event::LegacyServed> served_locked() const {
    std::vector<controller::event::LegacyServed> out;
    for (const auto& e : events_) {
      if (const auto* s = std::get_if<controller::event::LegacyServed>(&e)) out.push_back(*s);
    }
    return out;
  }
  // Mutable so that the const getters can lock it.
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<controller::ControllerEvent> events_;
  std::vector<std::string> logs_;
};

// A blocking TCP client on loopback that has sent one download request for `fw_type`; -1 when
// it could not connect. `receive_buffer` (when not 0) is set before connecting.
int start_download(std::uint16_t port, const std::string& fw_type, int receive_buffer = 0) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  // The size has to be in place before connect() because TCP settles its window scaling in the
  // handshake. A small buffer makes the server's sending stall early instead of letting the kernel
  // swallow much of the image.
  if (receive_buffer > 0) ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // `fw_type` goes into the query as it is, without percent-encoding, so callers must pass text
  // that is valid in a URL.
  const std::string request = "GET /?type=ota&fw_type=" + fw_type + " HTTP/1.1\r\nHost: x\r\n\r\n";
  // The write is attempted only once the connection stands, and a partial write counts as failure.
  // The descriptor is closed on this path; on success it belongs to the caller, who must close it.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0 ||
      ::write(fd, request.data(), request.size()) != static_cast<ssize_t>(request.size())) {
    ::close(fd);
    return -1;
  }
  return fd;
}

class LegacyBridgeTest : public ::testing::Test {
 protected:
  // Wires a bridge to the fixture: the manual clock drives its timing, and its events and log
  // lines end up in `recorder`. The hooks capture `this`, so the bridge must not outlive the
  // fixture's members.
  void start(LegacyConfig config = loopback_config()) {
    LegacyEnv env;
    env.runtime = &rt;
    env.clock = &clock;
    // Wall time is a constant independent of the manual clock, so the tick's text stays
    // "1700000000123" however far a test advances `clock`.
    env.wall_ms = [] { return std::uint64_t{1700000000123}; };
    env.emit = [this](controller::ControllerEvent e) { recorder.event(std::move(e)); };
    env.log = [this](std::string_view level, std::string_view line) { recorder.log(level, line); };
    auto started = LegacyBridge::start(std::move(config), std::move(env));
    ASSERT_TRUE(started) << net::fmt_net_error(started.error());
    bridge = std::move(*started);
  }
  static LegacyConfig loopback_config() {
    LegacyConfig c;
    c.bind = net::Ipv4Address::loopback();
    // Port 0 lets the kernel pick a free port. The real numbers are read back from the running
    // bridge through `udp_port()` and `url()`.
    c.discovery_port = 0;
    c.http_port = 0;
    c.tick = false;
    return c;
  }
  std::uint16_t udp_port() const { return bridge->discovery_address().port; }
  std::string url(const std::string& query) const {
    return "http://127.0.0.1:" + std::to_string(bridge->http_address().port) + "/" + query;
  }
  // One announcement through socat, from `from` (a loopback address).
  void announce(const std::string& text, const std::string& from = "127.0.0.1") const {
    // The text passes through the shell and serves as printf's format, so a backslash sequence in
    // it is expanded, and a quote or percent sign would be interpreted too. The `bind=` option
    // sets the datagram's source address, which is what the bridge reports as the device's ip.
    ASSERT_TRUE(sh("printf '" + text + "' | socat -u - UDP4-SENDTO:127.0.0.1:" + std::to_string(udp_port()) +
                   ",bind=" + from));
  }

  // Declared before the runtime, so that it outlives the tasks that read it.
  runtime::ManualTimerClock clock;
  runtime::Runtime rt{2};
  Recorder recorder;
  // Declared last and so destroyed first, while the recorder, the runtime and the clock that it
  // uses still exist.
  std::unique_ptr<LegacyBridge> bridge;
};

// A type matches an entry that equals it or that is a prefix followed by an underscore, and the
// longest such entry wins. "poi_v2_rgb_rev3" fits both "poi_v2" and "poi_v2_rgb" and gets `b`,
// while "poi_v2x" has no underscore after the prefix and gets nothing. Matching is case-sensitive
// and starts at the first character.
TEST(LegacyImageByFwType, Table) {
  const auto a = std::make_shared<const std::vector<std::uint8_t>>(1, 'a');
  const auto b = std::make_shared<const std::vector<std::uint8_t>>(1, 'b');
  const LegacyImageTable table{{"poi_v2", a}, {"poi_v2_rgb", b}, {"hoop", b}};
  struct Case {
    const char* type;
    SharedImage image;
  };
  const Case cases[] = {
      {"poi_v2", a},        {"poi_v2_rgb", b}, {"poi_v2_rgb_rev3", b}, {"poi_v2_x", a},    {"poi_v", nullptr},
      {"poi_v2x", nullptr}, {"hoop_", b},      {"Hoop", nullptr},      {"_hoop", nullptr}, {"", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    const auto found = legacy_image_by_fw_type(table, c.type);
    // A missing result is turned into a null pointer so that hits and misses share one comparison.
    // Shared pointers compare by identity, so this checks which buffer was returned, not its
    // bytes.
    EXPECT_EQ(found.value_or(nullptr), c.image);
  }
}

TEST(BuildLegacyImageTable, LaterImageWinsAndUnreadableOnesAreLeftOut) {
  net::testing::TempDir dir;
  net::testing::write_file(dir / "one.bin", "one");
  net::testing::write_file(dir / "two.bin", "two");
  BundledFirmware firmware{{}, dir.path()};
  auto image = [](std::string file, std::vector<std::string> types) {
    FirmwareImage i;
    // The board is the file name up to its first dot, "one.bin" giving "one", and it is the name
    // the warnings show. It must be taken before `file` is moved away on the next line.
    i.board = file.substr(0, file.find('.'));
    i.file = std::move(file);
    i.legacy_fw_types = std::move(types);
    return i;
  };
  // Neither none.bin nor skipped.bin exists on disk. Only the former leads to a warning, because
  // an image without legacy types is not read at all. "poi" is claimed twice, by one.bin and then
  // by two.bin.
  firmware.manifest.images = {image("one.bin", {"poi", "staff"}), image("none.bin", {"club"}),
                              image("two.bin", {"poi"}), image("skipped.bin", {})};
  firmware.manifest.images[2].sha256 = std::string(64, 'f');  // corrupt
  // The same file again, this time without the wrong hash. It loads for "hoop", which shows that a
  // mismatch rules out the one manifest entry and not the file.
  firmware.manifest.images.push_back(image("two.bin", {"hoop"}));
  LegacyImageTable table;
  const auto warnings = build_legacy_image_table(firmware, table);
  ASSERT_EQ(warnings.size(), 2U);
  EXPECT_EQ(warnings[0], "legacy image none: No such file or directory");
  EXPECT_EQ(warnings[1], "legacy image two: bundled firmware two.bin is corrupt (sha256 mismatch)");
  // The three keys are "poi", "staff" and "hoop". "club" is absent because its image could not be
  // read, and "poi" keeps the bytes of one.bin because the later claimant was rejected.
  ASSERT_EQ(table.size(), 3U);
  EXPECT_EQ(std::string(table["poi"]->begin(), table["poi"]->end()), "one");
  EXPECT_EQ(table["poi"], table["staff"]);  // one buffer per image
  EXPECT_EQ(std::string(table["hoop"]->begin(), table["hoop"]->end()), "two");

  // With the hash cleared this entry loads, so only none.bin still warns, and two.bin now replaces
  // one.bin for "poi" because it comes later in the manifest.
  firmware.manifest.images[2].sha256.clear();
  LegacyImageTable later;
  EXPECT_EQ(build_legacy_image_table(firmware, later).size(), 1U);
  EXPECT_EQ(std::string(later["poi"]->begin(), later["poi"]->end()), "two");
}

TEST_F(LegacyBridgeTest, AnnouncementsGiveRowsEventsAndLogLines) {
  start();
  EXPECT_TRUE(bridge->list_legacy_devices().empty());
  // The doubled backslash reaches printf as an escape, so the datagram ends in a newline. The
  // bridge has to drop that and turn the address into upper case.
  announce("aa:bb:cc:dd:ee:0f\\n");
  ASSERT_TRUE(recorder.wait_seen(1));
  EXPECT_EQ(recorder.seen()[0].mac, "AA:BB:CC:DD:EE:0F");
  EXPECT_EQ(recorder.seen()[0].ip.to_string(), "127.0.0.1");
  // Read without any further wait, so this relies on the log line being out before the event that
  // `wait_seen` returned on.
  EXPECT_EQ(recorder.logs(), std::vector<std::string>{"info legacy device AA:BB:CC:DD:EE:0F at 127.0.0.1"});

  // The same prop at the same address within the event interval: nothing; then things that are
  // not MAC announcements; a marker prop shows that all of them were handled.
  announce("AA:BB:CC:DD:EE:0F");
  announce("1700000000999");
  announce("P/12");
  announce("not a message");
  announce("0b:00:00:00:00:01");
  ASSERT_TRUE(recorder.wait_seen(2));
  EXPECT_EQ(recorder.seen()[1].mac, "0B:00:00:00:00:01");
  EXPECT_EQ(recorder.logs().size(), 2U);

  // A second later the same announcement is reported again, without a log line.
  clock.advance(kLegacySeenEventInterval);
  announce("AA:BB:CC:DD:EE:0F");
  ASSERT_TRUE(recorder.wait_seen(3));
  EXPECT_EQ(recorder.logs().size(), 2U);

  // A new address: the row follows it and it is logged.
  announce("AA:BB:CC:DD:EE:0F", "127.0.0.2");
  ASSERT_TRUE(recorder.wait_seen(4));
  EXPECT_EQ(recorder.logs().back(), "info legacy device AA:BB:CC:DD:EE:0F at 127.0.0.2");
  const std::vector<LegacyDeviceRow> rows = bridge->list_legacy_devices();
  // The order is part of the check: 0B comes first although AA was the first to announce itself.
  EXPECT_EQ(rows, (std::vector<LegacyDeviceRow>{{"0B:00:00:00:00:01", "127.0.0.1"},
                                                {"AA:BB:CC:DD:EE:0F", "127.0.0.2"}}));
  EXPECT_EQ(records::to_compact(rows[0]), R"({"mac":"0B:00:00:00:00:01","ip":"127.0.0.1"})");

  // Unheard for ten minutes: gone (0B:... was last heard a second before AA:...).
  clock.advance(kLegacyEntryLifetime - 2s);
  EXPECT_EQ(bridge->list_legacy_devices().size(), 2U);
  clock.advance(1s);
  EXPECT_EQ(bridge->list_legacy_devices(),
            (std::vector<LegacyDeviceRow>{{"AA:BB:CC:DD:EE:0F", "127.0.0.2"}}));
  clock.advance(1s);
  EXPECT_TRUE(bridge->list_legacy_devices().empty());
}

TEST_F(LegacyBridgeTest, TheDeviceTableIsCapped) {
  start();
  auto sender = net::open_udp_socket(net::SocketAddress::v4(net::Ipv4Address::loopback(), 0), false);
  ASSERT_TRUE(sender);
  const auto to = net::SocketAddress::v4(net::Ipv4Address::loopback(), udp_port());
  auto send_mac = [&](std::uint32_t n) {
    // Spreads the low 24 bits of `n` over the last three bytes, giving a distinct address for each
    // number used here. 5000 is 0x1388 and becomes 02:00:00:00:13:88, the address looked for
    // below.
    const proto::MacAddress mac{0x02,
                                0,
                                0,
                                static_cast<std::uint8_t>(n >> 16),
                                static_cast<std::uint8_t>(n >> 8),
                                static_cast<std::uint8_t>(n)};
    const std::string text = proto::format_mac(mac);
    ASSERT_TRUE(sender->send_to({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}, to));
  };
  // In batches, so that the kernel's receive buffer never overflows.
  for (std::uint32_t n = 0; n < kLegacyDeviceCap; ++n) {
    send_mac(n);
    // Waits after each 64 datagrams: at n = 63 for 64 events, at n = 127 for 128. This works
    // because each new address yields exactly one event.
    if (n % 64 == 63) {
      ASSERT_TRUE(recorder.wait_seen(n + 1));
    }
  }
  ASSERT_TRUE(recorder.wait_seen(kLegacyDeviceCap));
  // The number must lie outside 0 to `kLegacyDeviceCap` - 1, or it would be a known device. A
  // refused device gives no event, so there is nothing to wait for, and the marker sent next from
  // the same socket shows that this datagram has been dealt with.
  send_mac(5000);                           // no room
  clock.advance(kLegacySeenEventInterval);  // the marker: a known prop reported again
  send_mac(0);
  ASSERT_TRUE(recorder.wait_seen(kLegacyDeviceCap + 1));
  EXPECT_EQ(recorder.seen().back().mac, "02:00:00:00:00:00");
  const auto rows = bridge->list_legacy_devices();
  EXPECT_EQ(rows.size(), kLegacyDeviceCap);
  EXPECT_EQ(
      std::count_if(rows.begin(), rows.end(), [](const auto& r) { return r.mac == "02:00:00:00:13:88"; }), 0);
  // Once the old ones aged out there is room again.
  clock.advance(kLegacyEntryLifetime);
  // Nothing lists or expires the entries between the clock step and this announcement, so the
  // bridge has to make the room itself.
  send_mac(5000);
  ASSERT_TRUE(recorder.wait_seen(kLegacyDeviceCap + 2));
  EXPECT_EQ(bridge->list_legacy_devices(),
            (std::vector<LegacyDeviceRow>{{"02:00:00:00:13:88", "127.0.0.1"}}));
}

TEST_F(LegacyBridgeTest, TickGoesToTargetsAndExtraTargets) {
  auto receiver = net::open_udp_socket(net::SocketAddress::v4(net::Ipv4Address::loopback(), 0), false);
  auto extra = net::open_udp_socket(net::SocketAddress::v4(net::Ipv4Address::loopback(), 0), false);
  ASSERT_TRUE(receiver && extra);
  // With a timeout set, a missing tick makes `next_text` return "(nothing)" and fail the
  // comparison instead of blocking the test for good.
  ASSERT_TRUE(receiver->set_receive_timeout(kHangGuard));
  ASSERT_TRUE(extra->set_receive_timeout(kHangGuard));
  LegacyConfig config = loopback_config();
  config.tick = true;
  config.targets = {net::Ipv4Address::loopback()};
  // Addresses in `targets` are combined with this one port, whereas `add_tick_target` takes a full
  // address with a port of its own. That is why the two receivers can sit on different ports.
  config.tick_port = receiver->local_address()->port;
  start(config);
  auto next_text = [](const net::UdpSocket& s) {
    std::uint8_t buffer[64];
    auto got = s.receive_from(buffer);
    return got ? std::string(reinterpret_cast<const char*>(buffer), got->size) : std::string("(nothing)");
  };
  EXPECT_EQ(next_text(*receiver), "1700000000123");  // the first tick at once
  bridge->add_tick_target(extra->local_address().value());
  // One period on the manual clock releases the next tick, which must now reach the configured
  // target and the added one.
  clock.advance(kLegacyTickPeriod);
  EXPECT_EQ(next_text(*receiver), "1700000000123");
  EXPECT_EQ(next_text(*extra), "1700000000123");
  EXPECT_EQ(recorder.seen().size(), 0U);  // the tick's own echo is not a prop
}

// curl against the firmware server: the image for a type, the refusals, HEAD, and the records.
TEST_F(LegacyBridgeTest, CurlDownloadsAndRefusals) {
  start();
  std::vector<std::uint8_t> image(600 * 1024);
  // Gives 7, 38, 69 and so on, modulo 256. As 31 is odd, each run of 256 bytes holds every byte
  // value once, including zeros and line breaks, so a transfer that treats the body as text would
  // show up.
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i * 31 + 7);
  auto shared = std::make_shared<const std::vector<std::uint8_t>>(image);
  bridge->set_images({{"poi_v2", shared}});
  // Subscribed before the first request so that the opening record, with nothing sent yet, is
  // among those received.
  auto records = bridge->subscribe_serve_records();
  net::testing::TempDir dir;
  const std::string out = (dir / "image.bin").string();

  EXPECT_EQ(
      sh_output("curl -s -o " + out + " -w '%{http_code}' '" + url("?type=ota&fw_type=poi_v2_rev3") + "'"),
      "200");
  EXPECT_TRUE(net::testing::read_file(dir / "image.bin") == std::string(image.begin(), image.end()));
  ASSERT_TRUE(recorder.wait_served(1));
  // The event carries the type that the client asked for, not the table key "poi_v2" that matched
  // it.
  EXPECT_EQ(recorder.served()[0].image, "poi_v2_rev3");
  EXPECT_EQ(recorder.served()[0].size_bytes, image.size());

  std::vector<LegacyServeRecord> got;
  for (int i = 0; i < 4; ++i) {
    auto r = records.try_recv();
    ASSERT_TRUE(r) << i;
    got.push_back(*r);
  }
  const auto ip = net::IpAddress(net::Ipv4Address::loopback());
  using S = LegacyServeState;
  // The image is 614400 bytes, which is two slices of 262144 and a rest of 92 112 - 2000 bytes.
  EXPECT_EQ(got, (std::vector<LegacyServeRecord>{{"poi_v2_rev3", 614400, 0, 1, ip, S::in_progress},
                                                 {"poi_v2_rev3", 614400, 262144, 1, ip, S::in_progress},
                                                 {"poi_v2_rev3", 614400, 524288, 1, ip, S::in_progress},
                                                 {"poi_v2_rev3", 614400, 614400, 1, ip, S::complete}}));
  EXPECT_FALSE(records.try_recv());

  struct Case {
    const char* what;
    std::string args;
    std::string expected;  // status, then the body
  };
  // The type is checked before the image is looked up, and its value is case-sensitive.
  // Percent-encoding is decoded first: "%6fta" becomes "ota" and "%70oi_v3" becomes "poi_v3", so
  // that request passes the type check and fails only for want of an image. The last two cases
  // have an empty body, which leaves just the status and the space after it.
  const Case cases[] = {
      {"no type", "'" + url("?fw_type=poi_v2") + "'", "400 unsupported type"},
      {"type in upper case", "'" + url("?type=OTA&fw_type=poi_v2") + "'", "400 unsupported type"},
      {"no fw_type", "'" + url("?type=ota") + "'", "400 missing fw_type"},
      {"unknown type", "'" + url("?type=ota&fw_type=hoop") + "'", "404 no firmware for hoop"},
      {"only a prefix", "'" + url("?type=ota&fw_type=poi_v") + "'", "404 no firmware for poi_v"},
      {"no underscore", "'" + url("?type=ota&fw_type=poi_v2x") + "'", "404 no firmware for poi_v2x"},
      {"encoded type", "'" + url("?type=%6fta&fw_type=%70oi_v3") + "'", "404 no firmware for poi_v3"},
      {"key twice", "'" + url("?type=ota&type=ota&fw_type=poi_v2") + "'",
       "400 Failed to deserialize query string: duplicate field `type`"},
      {"other path", "'http://127.0.0.1:" + std::to_string(bridge->http_address().port) + "/fw?type=ota'",
       "404 "},
      {"other method", "-X POST '" + url("?type=ota&fw_type=poi_v2") + "'", "405 "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // curl leaves no file for an empty body.
    std::filesystem::remove(dir / "image.bin");
    // curl prints the status and a space to its output while the body goes to the file, and
    // joining the two gives strings such as "400 missing fw_type".
    const std::string status = sh_output("curl -s -w '%{http_code} ' -o " + out + " " + c.args);
    EXPECT_EQ(status + net::testing::read_file(dir / "image.bin"), c.expected);
  }

  // HEAD answers the size and counts nothing.
  const std::string head = sh_output("curl -s -I '" + url("?type=ota&fw_type=poi_v2") + "'");
  EXPECT_NE(head.find("HTTP/1.1 200 OK"), std::string::npos) << head;
  EXPECT_NE(head.find("Content-Length: 614400"), std::string::npos) << head;
  EXPECT_NE(head.find("Content-Type: application/octet-stream"), std::string::npos) << head;
  EXPECT_FALSE(records.try_recv());
  EXPECT_EQ(bridge->serve_record(ip)->count, 1U);

  // A second download from the address counts 2.
  EXPECT_EQ(sh_output("curl -s -o /dev/null -w '%{http_code}' '" + url("?type=ota&fw_type=poi_v2") + "'"),
            "200");
  ASSERT_TRUE(recorder.wait_served(2));
  // The served event goes out just before the record is marked complete.
  EXPECT_TRUE(base::testing::eventually([&] { return bridge->serve_record(ip)->state == S::complete; }));
  EXPECT_EQ(bridge->serve_record(ip)->count, 2U);
  EXPECT_EQ(bridge->serve_record(ip)->state, S::complete);
  EXPECT_EQ(recorder.served().size(), 2U);
  // The finished record ages out.
  clock.advance(kLegacyEntryLifetime);
  // Calls the expiry directly, so the check that follows does not depend on when the bridge would
  // run it by itself.
  bridge->expire_entries();
  EXPECT_FALSE(bridge->serve_record(ip));
}

// A client that reads a little and then resets the connection leaves an interrupted record.
TEST_F(LegacyBridgeTest, ClientThatHangsUpGivesAnInterruptedRecord) {
  start();
  // Far more than the client's small receive buffer and the server's send buffer are meant to take
  // up, so the sending is still under way when the connection is reset.
  const std::size_t size = 16 * 1024 * 1024;
  bridge->set_images({{"big", std::make_shared<const std::vector<std::uint8_t>>(size, 0x42)}});
  auto records = bridge->subscribe_serve_records();

  const int fd = start_download(bridge->http_address().port, "big", 4096);
  ASSERT_GE(fd, 0);
  char buffer[4096];
  // Getting at least one byte proves that the response has begun, so the reset hits a running
  // download and not a request still waiting to be handled.
  ASSERT_GT(::read(fd, buffer, sizeof buffer), 0);
  // Lingering for zero seconds makes close() drop the connection with a reset instead of an
  // orderly end, so the server's next write fails.
  const linger reset{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
  ::close(fd);

  std::optional<LegacyServeRecord> last;
  // Skips the progress records and stops at the first one that is final, whether complete or
  // interrupted. The checks after the loop tell these apart.
  for (;;) {
    auto r = runtime::block_on(rt, records.recv());
    ASSERT_TRUE(r);
    last = *r;
    if (r->state != LegacyServeState::in_progress) break;
  }
  EXPECT_EQ(last->state, LegacyServeState::interrupted);
  EXPECT_LT(last->sent, size);
  // Progress is counted in whole slices, so one that was cut off partway is not included in
  // `sent`.
  EXPECT_EQ(last->sent % kLegacySliceBytes, 0U);
  EXPECT_TRUE(recorder.served().empty());
  const auto logs = recorder.logs();
  ASSERT_FALSE(logs.empty());
  EXPECT_NE(logs.back().find("interrupted"), std::string::npos) << logs.back();
}

// Stopping while a download stalls on a client that reads nothing ends it as interrupted; the
// ports are free again afterwards.
TEST_F(LegacyBridgeTest, StopEndsEverythingAndFreesThePorts) {
  start();
  bridge->set_images({{"big", std::make_shared<const std::vector<std::uint8_t>>(32 * 1024 * 1024, 1)}});
  auto records = bridge->subscribe_serve_records();
  const int fd = start_download(bridge->http_address().port, "big");
  ASSERT_GE(fd, 0);
  // Waiting for the first record makes sure that the download is running before the bridge is
  // stopped.
  auto first = runtime::block_on(rt, records.recv());
  ASSERT_TRUE(first);
  // Both addresses are copied while the bridge runs, because the kernel chose the ports and they
  // are needed after the stop.
  const auto udp = bridge->discovery_address();
  const auto tcp = bridge->http_address();
  bridge->stop();
  // The repeated call checks that stopping an already stopped bridge does no harm.
  bridge->stop();
  // Drains what is already queued without waiting. The last record must be the final one, so
  // `stop()` may return only after the download has recorded its end. The client's socket is still
  // open here, which leaves the stop as the cause.
  std::optional<LegacyServeRecord> last;
  while (auto r = records.try_recv()) last = *r;
  ASSERT_TRUE(last);
  EXPECT_EQ(last->state, LegacyServeState::interrupted);
  ::close(fd);
  // Nothing holds the ports any more: both bind without address reuse.
  EXPECT_TRUE(net::open_udp_socket(udp, false));
  // SO_REUSEADDR is left unset, so bind() would fail if a listener or a lingering connection still
  // held the port.
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(tcp.port);
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
  ::close(listener);
}

TEST_F(LegacyBridgeTest, ATakenPortFailsTheStart) {
  start();
  LegacyConfig taken = loopback_config();
  // Only the HTTP port collides. The discovery port is still 0 and gets a free number, so the
  // failure must come from the TCP side.
  taken.http_port = bridge->http_address().port;
  LegacyEnv env;
  env.runtime = &rt;
  auto second = LegacyBridge::start(taken, env);
  ASSERT_FALSE(second);
  ASSERT_EQ(second.error().kind(), net::NetError::Kind::Io);
  // The expected text is built from the standard error code, so it follows the platform's wording.
  EXPECT_EQ(net::fmt_net_error(second.error()),
            "io: " + std::make_error_code(std::errc::address_in_use).message());
}

}  // namespace
}  // namespace fleet

namespace fleet {
namespace {

// The bridge on its own ports in a namespace of the test's own, its tick broadcast over a veth
// link to a receiver in a second namespace.
TEST(LegacyBridgeTick, BroadcastAcrossAVethPairOnTheDefaultPorts) {
  // The default ports are fixed numbers, so the test needs a network namespace where nothing else
  // can hold them. The function's result is text in key=value lines, which the checks at the end
  // read by key.
  auto run = net::testing::run_in_fresh_netns([] {
    net::testing::Pipe to_props, from_props;
    // Forked before the runtime starts its threads, since a fork carries over only the calling
    // thread.
    const pid_t props = net::testing::fork_into_fresh_netns();
    if (props == 0) {
      // The interface vb1 exists only after the parent has created the link, so the child waits
      // for this word. It leaves through `_exit` on each path, which keeps it from returning into
      // the test code or running the parent's exit handlers.
      if (to_props.receive() != "configure") ::_exit(1);
      if (!sh("ip addr add 10.78.1.2/24 brd + dev vb1") || !sh("ip link set vb1 up")) ::_exit(1);
      // Bound to the wildcard address because on Linux a socket bound to the host's own address
      // does not receive broadcasts.
      auto receiver =
          net::open_udp_socket(net::SocketAddress::v4(net::Ipv4Address::any(), kLegacyDiscoveryPort), false);
      if (!receiver || !receiver->set_receive_timeout(kHangGuard)) ::_exit(1);
      // Sent only once the socket is bound, so a tick that goes out from then on waits in its
      // queue even before the child reads.
      from_props.send("ready");
      std::uint8_t buffer[64];
      auto got = receiver->receive_from(buffer);
      from_props.send(got ? "got=" + std::string(reinterpret_cast<const char*>(buffer), got->size) + "@" +
                                got->from.ip.to_string()
                          : std::string("got=nothing"));
      ::_exit(0);
    }
    // Names the child's process id as the namespace for vb1, so the two ends of the link lie in
    // different namespaces. "brd +" derives the broadcast address from the prefix, here
    // 10.78.1.255.
    const std::string setup[] = {"ip link add va1 type veth peer name vb1 netns " + std::to_string(props),
                                 "ip addr add 10.78.1.1/24 brd + dev va1", "ip link set va1 up"};
    for (const auto& command : setup) {
      if (!sh(command)) return "error=" + command + "\n";
    }
    to_props.send("configure");
    // The bridge must not start earlier: its first tick goes out at once and would be lost without
    // a bound receiver.
    if (from_props.receive() != "ready") return std::string("error=props side not ready\n");
    runtime::Runtime rt{2};
    LegacyEnv env;
    env.runtime = &rt;
    env.wall_ms = [] { return std::uint64_t{1700000000456}; };
    auto bridge = LegacyBridge::start(LegacyConfig{}, std::move(env));
    if (!bridge) return "error=" + net::fmt_net_error(bridge.error()) + "\n";
    // Reading the child's answer blocks until it has a datagram or has timed out, so the bridge
    // stays up until then and is stopped only afterwards.
    std::string report = "udp=" + std::to_string((*bridge)->discovery_address().port) + "\n" +
                         "http=" + std::to_string((*bridge)->http_address().port) + "\n" +
                         from_props.receive() + "\n";
    (*bridge)->stop();
    int status = 0;
    ::waitpid(props, &status, 0);
    return report;
  });
  EXPECT_EQ(run.report["udp"], "44444");
  EXPECT_EQ(run.report["http"], "8080");
  // The sender's address is that of va1, which shows that the tick crossed the link.
  EXPECT_EQ(run.report["got"], "1700000000456@10.78.1.1");
}

}  // namespace
}  // namespace fleet
