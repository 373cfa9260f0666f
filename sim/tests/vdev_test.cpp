// The virtual prop's records and functions without a Core: its identity file, the options of its
// start, its fixed configuration, its status record and the frame feed.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "base/endian.hpp"
#include "base/file.hpp"
#include "net/testing/temp_dir.hpp"
#include "proto/mac.hpp"
#include "records/record.hpp"
#include "sim/tests/sim_fixture.hpp"
#include "sim/vdev.hpp"

namespace sim {
namespace {

using nlohmann::json;

// Follows a virtual prop from its stored identity to what it reports. An identity is loaded from
// or saved to a file in a temporary folder, cleaned on the way in, and turned into a device
// configuration; status records and encoded frames are checked on the output side. The file tests
// share this fixture, which plants raw text at the store's path and reads it back, with a marker
// text standing for a file that cannot be read. The remaining tests call the functions directly.
struct VdevIdentityFile : ::testing::Test {
  net::testing::TempDir dir;
  VdevStore store = new_vdev_store(dir.path());

  void write(const std::string& text) const { std::ofstream(store.path) << text; }
  std::string read() const { return base::read_file(store.path).value_or("<missing>"); }
};

// Checks the fixed first three bytes and that the whole text parses; the rest differs from one
// fresh MAC to the next.
bool fresh_mac(const std::string& mac) {
  return mac.starts_with("06:4C:46:") && proto::parse_mac(mac).has_value();
}

TEST_F(VdevIdentityFile, FirstStartMakesAMacANameAndAFileOfFiveLines) {
  const VdevIdentity id = load_or_create_vdev_identity(store);
  EXPECT_TRUE(fresh_mac(id.mac)) << id.mac;
  // The default name ends in the last two MAC bytes, at text positions 12 and 15:
  // 06:4C:46:9A:1B:2C gives Light stick 1B2C.
  EXPECT_EQ(id.name, "Light stick " + id.mac.substr(12, 2) + id.mac.substr(15, 2));
  EXPECT_EQ(id.pixels, 72);
  EXPECT_EQ(read(), "<missing>");  // loading writes nothing

  save_vdev_identity(store, id);
  const std::string text = read();
  // Pins the exact text: two-space indent, this key order and no newline at the end.
  EXPECT_EQ(text, "{\n  \"mac\": \"" + id.mac + "\",\n  \"name\": \"" + id.name + "\",\n  \"pixels\": 72\n}");
  EXPECT_EQ(load_or_create_vdev_identity(store), id);  // kept from then on
}

TEST_F(VdevIdentityFile, StoredValuesAreKeptOrRepaired) {
  struct Case {
    const char* name;
    std::string file;
    std::optional<std::string> mac;  // none: a fresh one
    std::string want_name;           // "": the default name of the MAC
    std::uint16_t pixels;
  };
  const std::string forty(40, 'a');
  // Two kinds of bad input differ here. A readable record is repaired field by field: a bad MAC is
  // replaced while the name stays, and pixels are clamped to 8 to 288. An unreadable record is
  // dropped whole, so pixels of 72.5 also cost the valid MAC beside them. The multi-byte name is
  // 31 letters plus a two-byte character, 33 bytes, and is cut to 31 rather than through the
  // character at 32.
  const Case cases[] = {
      {"kept", R"({"mac":"02:11:22:33:44:55","name":"Stage left","pixels":144})", "02:11:22:33:44:55",
       "Stage left", 144},
      {"lower-case MAC text", R"({"mac":"02:11:22:33:44:aa","name":"x"})", "02:11:22:33:44:AA", "x", 72},
      {"not locally administered", R"({"mac":"01:11:22:33:44:55","name":"x"})", std::nullopt, "x", 72},
      {"no MAC text", R"({"mac":"junk","name":"x"})", std::nullopt, "x", 72},
      {"long name", R"({"mac":"02:11:22:33:44:55","name":")" + forty + R"("})", "02:11:22:33:44:55",
       std::string(32, 'a'), 72},
      {"blank name", R"({"mac":"02:11:22:33:44:55","name":"   "})", "02:11:22:33:44:55", "Light stick 4455",
       72},
      {"name trimmed", R"({"mac":"02:11:22:33:44:55","name":"  Hoop  "})", "02:11:22:33:44:55", "Hoop", 72},
      {"multi-byte name cut on a boundary",
       R"({"mac":"02:11:22:33:44:55","name":")" + std::string(31, 'a') + "\u00e9\"}", "02:11:22:33:44:55",
       std::string(31, 'a'), 72},
      {"empty object", "{}", std::nullopt, "", 72},
      {"array with the MAC only", R"(["02:11:22:33:44:55"])", "02:11:22:33:44:55", "Light stick 4455", 72},
      {"too few pixels", R"({"mac":"02:11:22:33:44:55","pixels":3})", "02:11:22:33:44:55", "Light stick 4455",
       8},
      {"too many pixels", R"({"mac":"02:11:22:33:44:55","pixels":1000})", "02:11:22:33:44:55",
       "Light stick 4455", 288},
      {"fractional pixels: unreadable", R"({"mac":"02:11:22:33:44:55","pixels":72.5})", std::nullopt, "", 72},
      {"four values: unreadable", R"(["02:11:22:33:44:55","x",72,1])", std::nullopt, "", 72},
      {"wrong type: unreadable", R"({"mac":7})", std::nullopt, "", 72},
      {"not JSON", "{", std::nullopt, "", 72},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Replaces the previous case's file, so each case starts from its own text.
    write(c.file);
    const VdevIdentity id = load_or_create_vdev_identity(store);
    if (c.mac) {
      EXPECT_EQ(id.mac, *c.mac);
    } else {
      EXPECT_TRUE(fresh_mac(id.mac)) << id.mac;
    }
    // The expected default name is built from the loaded MAC, because a fresh one cannot be known
    // beforehand.
    EXPECT_EQ(id.name, c.want_name.empty() ? "Light stick " + id.mac.substr(12, 2) + id.mac.substr(15, 2)
                                           : c.want_name);
    EXPECT_EQ(id.pixels, c.pixels);
  }
}

TEST_F(VdevIdentityFile, AWriteThatFailsIsAWarning) {
  std::vector<std::string> warned;
  // The parent of this path is made a regular file below, so the write cannot succeed. The
  // callback copies each line into a string, as a view need not outlive the call.
  VdevStore blocked{dir.path() / "file" / "vdev.json", [&](std::string_view l) { warned.emplace_back(l); }};
  std::ofstream(dir.path() / "file") << "a file where the folder should be";
  // The failure must surface as exactly one warning line and not as an exception, which would fail
  // the test.
  save_vdev_identity(blocked, VdevIdentity{"02:11:22:33:44:55", "x", 72});
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_TRUE(warned[0].starts_with("vdev identity: ")) << warned[0];
}

TEST(VdevName, Cleaning) {
  EXPECT_EQ(clean_vdev_name("  Stage left \t"), "Stage left");
  EXPECT_EQ(clean_vdev_name(std::string(40, 'b')), std::string(32, 'b'));
  // A name with nothing left after trimming yields no value, which is distinct from an empty name;
  // the identity tests show the default name in that case.
  EXPECT_EQ(clean_vdev_name(" \n "), std::nullopt);
  EXPECT_EQ(clean_vdev_name(""), std::nullopt);
}

TEST(VdevStartOptionsRecord, ObjectArrayAndNull) {
  struct Case {
    const char* text;
    std::optional<VdevStartOptions> want;  // none: the read fails
  };
  // Pixels must be written as an integer that fits 16 bits, so 72.0 fails although it is whole,
  // and 65536 is one too many. Null counts as absent and unknown keys are ignored. An array is
  // read by position and may be short, but a third value makes it fail.
  const Case cases[] = {
      {R"({})", VdevStartOptions{}},
      {R"({"pixels":72})", VdevStartOptions{std::nullopt, 72}},
      {R"({"pixels":72.0})", std::nullopt},
      {R"({"pixels":-1})", std::nullopt},
      {R"({"pixels":65536})", std::nullopt},
      {R"({"pixels":null,"name":null})", VdevStartOptions{}},
      {R"({"name":"Hoop","colour":"red"})", VdevStartOptions{"Hoop", std::nullopt}},
      {R"({"name":5})", std::nullopt},
      {R"(["Hoop"])", VdevStartOptions{"Hoop", std::nullopt}},
      {R"(["Hoop",100])", VdevStartOptions{"Hoop", 100}},
      {R"(["Hoop",100,1])", std::nullopt},
      {R"(3)", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto read = records::read_value<VdevStartOptions>(json::parse(c.text));
    // Must be fatal: the comparison below dereferences the expected value whenever the read
    // succeeded.
    ASSERT_EQ(read.has_value(), c.want.has_value());
    if (read) {
      EXPECT_EQ(*read, *c.want);
    }
  }
  // Read from text because a parsed JSON object holds just one value per key, so the repeated name
  // would already be gone.
  EXPECT_FALSE(records::read_text<VdevStartOptions>(R"({"name":"a","name":"b"})").has_value());
}

TEST(VdevConfig, TheFixedIdentity) {
  const SimDeviceConfig c = build_vdev_config(VdevIdentity{"06:4C:46:9A:1B:2C", "Light stick 1B2C", 100});
  EXPECT_EQ(c.name, "Light stick 1B2C");
  EXPECT_EQ(proto::format_mac(c.mac), "06:4C:46:9A:1B:2C");
  EXPECT_EQ(c.pixel_count, 100);
  EXPECT_EQ(c.profile_id, "lf.stick.phone");
  EXPECT_EQ(c.board, "phone");
  EXPECT_EQ(c.fw_build, "3.5.0+phone");
  EXPECT_EQ(c.hw_rev, 0);
  EXPECT_EQ(c.ip, net::Ipv4Address::any());
  EXPECT_EQ(c.udp_port, 0);
  EXPECT_EQ(c.http_port, 0);
  EXPECT_TRUE(c.mdns);
  // The low six bytes are the MAC with its first byte lowest, 2C1B9A464C06; the constant 464C sits
  // above them.
  EXPECT_EQ(c.seed, 0x464C2C1B9A464C06ull);
  EXPECT_EQ(c.index, 0u);
  EXPECT_EQ(c.fps, 100u);
  EXPECT_EQ(c.clock_offset_us, 1'000'000);
  EXPECT_FALSE(c.net_key.has_value());
  EXPECT_FALSE(c.ota_pubkey.has_value());
  // Compares address and port together, and tests membership only, so further destinations in the
  // list do not fail the test.
  const auto has = [&](const char* ip) {
    return std::ranges::find(c.controller_addrs, net::SocketAddress{*net::IpAddress::parse(ip), 45455}) !=
           c.controller_addrs.end();
  };
  EXPECT_TRUE(has("255.255.255.255"));
  EXPECT_TRUE(has("127.0.0.1"));
}

TEST(VdevFrame, Encoding) {
  struct Case {
    const char* name;
    std::uint8_t device_state;
    bool running;
    std::int64_t pos_us;
    std::size_t rgb_bytes;
    std::uint8_t code;
    std::int32_t ms;
    std::size_t size;
  };
  // States 0 to 4 keep their number as the code, 5 and 6 swap, and 7 and 255 become 0. The time is
  // -1 unless a show is running; otherwise it is whole milliseconds held between 0 and the 32-bit
  // maximum, so -20'000 µs gives 0 and 3'000'000'000 ms gives 2'147'483'647. The size is an 8-byte
  // header plus 3 bytes per whole pixel: 5 colour bytes make one pixel, so 11.
  const Case cases[] = {
      {"idle, 72 pixels", 0, false, 0, 216, 0, -1, 224},
      {"playing at 1.5 s", 2, true, 1'500'000, 216, 2, 1500, 224},
      {"truncated to whole ms", 2, true, 1'234'567, 3, 2, 1234, 11},
      {"paused before the start", 3, true, -20'000, 3, 3, 0, 11},
      {"beyond 2^31 ms", 2, true, 3'000'000'000'000, 3, 2, 2'147'483'647, 11},
      {"live", 4, false, 0, 3, 4, -1, 11},
      {"ota", 5, false, 0, 3, 6, -1, 11},
      {"error", 6, false, 0, 3, 5, -1, 11},
      {"code 7", 7, false, 0, 3, 0, -1, 11},
      {"no frame yet", 255, false, 0, 0, 0, -1, 8},
      {"partial pixel dropped", 1, false, 0, 5, 1, -1, 11},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SimFrame f;
    f.state = c.device_state;
    f.show_running = c.running;
    f.show_pos_us = c.pos_us;
    // Rising values from 1 make a shifted or reordered byte visible; with at most 216 bytes they
    // do not wrap.
    for (std::size_t i = 0; i < c.rgb_bytes; ++i) f.rgb.push_back(static_cast<std::uint8_t>(i + 1));
    const auto bytes = encode_vdev_frame(f);
    ASSERT_EQ(bytes.size(), c.size);
    EXPECT_EQ(bytes[0], 1);
    EXPECT_EQ(bytes[1], c.code);
    // The pixel count is stored low byte first: 216 colour bytes give 72, from (224 - 8) / 3.
    EXPECT_EQ(bytes[2] | (bytes[3] << 8), static_cast<int>((c.size - 8) / 3));
    EXPECT_EQ(base::load_le<std::int32_t>(bytes, 4), c.ms);
    for (std::size_t i = 8; i < bytes.size(); ++i) EXPECT_EQ(bytes[i], static_cast<std::uint8_t>(i - 7));
  }
}

TEST(VdevStatusRecord, WrittenFormsKeepTheirKeyOrders) {
  VdevStatus s;
  s.mac = "06:4C:46:9A:1B:2C";
  s.name = "Light stick 1B2C";
  s.pixels = 72;
  s.profile_id = "lf.stick.phone";
  s.ip = "10.0.0.2";
  s.udp_port = 4000;
  s.http_port = 8080;
  s.state = "playing";
  s.controller = "10.0.0.1:45455";
  s.synced = true;
  s.sync_err_us = 120;
  // Both ids are written as eight lower-case hex digits, padded with zeros, so 0xAB becomes
  // 000000ab.
  s.show = VdevShowInfo{0xAB, 0x1234ABCD, 60000};
  s.show_time_ms = 1500.25;
  s.uptime_s = 3;
  // Direct writing keeps the record's own field order. Going through a JSON value, as in the next
  // check, sorts the keys, also inside show. Absent values such as the battery are written as
  // null, not left out.
  EXPECT_EQ(
      records::to_compact(s),
      R"({"running":true,"mac":"06:4C:46:9A:1B:2C","name":"Light stick 1B2C","pixels":72,)"
      R"("profileId":"lf.stick.phone","ip":"10.0.0.2","udpPort":4000,"httpPort":8080,"state":"playing",)"
      R"("controller":"10.0.0.1:45455","synced":true,"syncErrUs":120,)"
      R"("show":{"showId":"000000ab","buildId":"1234abcd","durationMs":60000},"showTimeMs":1500.25,)"
      R"("batteryPct":null,"uptimeS":3})");
  EXPECT_EQ(
      records::dump_compact(records::to_value(s)),
      R"({"batteryPct":null,"controller":"10.0.0.1:45455","httpPort":8080,"ip":"10.0.0.2",)"
      R"("mac":"06:4C:46:9A:1B:2C","name":"Light stick 1B2C","pixels":72,"profileId":"lf.stick.phone",)"
      R"("running":true,"show":{"buildId":"1234abcd","durationMs":60000,"showId":"000000ab"},)"
      R"("showTimeMs":1500.25,"state":"playing","syncErrUs":120,"synced":true,"udpPort":4000,"uptimeS":3})");
  // JSON has no infinity, so a time that is not finite must come out as null, just like the absent
  // show.
  s.show_time_ms = std::numeric_limits<double>::infinity();
  s.show.reset();
  EXPECT_NE(records::to_compact(s).find(R"("show":null,"showTimeMs":null,)"), std::string::npos);
}

TEST(VdevStatusOfAProp, IdleWithoutShowAndUptimeFromTheStart) {
  testing::SimFixture fx;
  auto dev = fx.device(build_vdev_config(VdevIdentity{"06:4C:46:9A:1B:2C", "Light stick 1B2C", 72}));
  const base::MonoInstant started = fx.clock.now();
  // 2.6 s of uptime is reported as 2, since the value is cut to whole seconds and not rounded.
  fx.advance_us(2'600'000);
  VdevStatus s = build_vdev_status(*dev, started);
  EXPECT_EQ(s.state, "idle");
  EXPECT_EQ(s.show, std::nullopt);
  EXPECT_EQ(s.show_time_ms, std::nullopt);
  EXPECT_EQ(s.controller, std::nullopt);
  EXPECT_FALSE(s.synced);
  // 65535 is the reported error of a prop that is not synced, not a measured one.
  EXPECT_EQ(s.sync_err_us, 65535u);
  EXPECT_EQ(s.uptime_s, 2u);
  EXPECT_EQ(s.profile_id, "lf.stick.phone");
  EXPECT_EQ(s.pixels, 72);
  EXPECT_EQ(s.battery_pct, std::nullopt);
  // A start 5 s ahead of the clock gives 0; the negative difference must not wrap into a huge
  // uptime.
  EXPECT_EQ(build_vdev_status(*dev, fx.clock.now() + std::chrono::seconds(5)).uptime_s, 0u);
}

}  // namespace
}  // namespace sim
