// The frame pipeline, the render loop's timing, the self-test and the firmware image check.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "base/testing/build_paths.hpp"
#include "sim/command.hpp"
#include "sim/firmware.hpp"
#include "sim/render.hpp"
#include "sim/selftest.hpp"
#include "sim/tests/sim_fixture.hpp"

namespace sim {
namespace {

using testing::SimFixture;

// Checks rendering from the arithmetic helpers up to whole frames and the timed loop, then the
// self-test and firmware validation as functions from bytes to a result or an error text. The
// fixture tests write the show, beacon, brightness and test fields straight into the device state,
// pin the local clock and render one frame. A show must be loaded before the beacon is made,
// because the beacon copies its id. The loop tests pass a callback in place of sleeping: it moves
// the fake clock and is also what stops the loop.
TEST(SimRender, SixteenToEightBits) {
  struct Case {
    std::uint16_t in;
    std::uint8_t out;
  };
  // The cases fit rounding to nearest after dividing by 257, since 255 * 257 = 65535. 128 / 257 is
  // 0.498 and gives 0, while 129 gives 1; 385 and 386 lie on either side of 1.5.
  for (const Case c : {Case{65535, 255}, Case{32767, 127}, Case{129, 1}, Case{128, 0}, Case{0, 0},
                       Case{51400, 200}, Case{385, 1}, Case{386, 2}})
    EXPECT_EQ(sim_to8(c.in), c.out) << c.in;
}

TEST(SimRender, CapTimesMaster) {
  struct Case {
    std::uint16_t default_master, limit, master;
    std::uint8_t in, out;
  };
  // Default master and limit multiply into the cap: 32768 of 65535 taken twice leaves about a
  // quarter, so 200 becomes 50. Scaling rounds: 255 * 65534 / 65535 is 254.996 and must give 255,
  // where truncation would give 254.
  const Case cases[] = {
      {65535, 65535, 65535, 200, 200}, {65535, 32768, 65535, 200, 100}, {65535, 32768, 16384, 200, 50},
      {32768, 32768, 65535, 200, 50},  {65535, 0, 65535, 255, 0},       {65535, 65535, 1, 255, 0},
      {65535, 65535, 0, 255, 0},       {65535, 65535, 65534, 255, 255},
  };
  for (const Case& c : cases) {
    // The smaller of cap and master applies, not their product. With cap 32768 and master 16384,
    // 200 becomes 50; multiplying the two would give 25.
    const std::uint32_t factor =
        std::min(sim_brightness_cap(c.default_master, c.limit), std::uint32_t{c.master});
    EXPECT_EQ(sim_scale8(c.in, factor), c.out) << c.default_master << " " << c.limit << " " << c.master;
  }
}

TEST(SimRender, PeriodTable) {
  struct Case {
    std::uint32_t fps;
    std::int64_t us;
  };
  // The rate is held to 1..1000 fps, so 0 cannot divide by zero and 5000 gets the 1 ms period of
  // 1000. Fractions are dropped: 1'000'000 / 144 = 6944.4 gives 6944.
  for (const Case c : {Case{0, 1'000'000}, Case{1, 1'000'000}, Case{2, 500'000}, Case{3, 333'333},
                       Case{100, 10'000}, Case{144, 6'944}, Case{1000, 1'000}, Case{5000, 1'000}})
    EXPECT_EQ(sim_render_period_us(c.fps), c.us) << c.fps;
}

TEST(SimRender, DeadlinesAreNeverMadeUp) {
  const base::MonoInstant base = base::add_us({}, 1'000'000);
  RenderDeadline d = next_render_deadline(base, base::add_us(base, 3'000), 10'000, false);
  EXPECT_EQ(d.at, base::add_us(base, 10'000));
  EXPECT_TRUE(d.sleep);
  d = next_render_deadline(base, base::add_us(base, 500), 10'000, true);
  EXPECT_EQ(d.at, base::add_us(base, 1'000)) << "1 ms steps while live parts wait";
  d = next_render_deadline(base, base::add_us(base, 10'000), 10'000, false);
  EXPECT_EQ(d.at, base::add_us(base, 10'000));
  EXPECT_TRUE(d.sleep) << "exactly at the deadline";
  // Two and a half periods were missed here. The deadline becomes the present, so the frames due
  // at 20 and 30 ms are skipped instead of being rendered in a burst.
  d = next_render_deadline(base, base::add_us(base, 35'000), 10'000, false);
  EXPECT_EQ(d.at, base::add_us(base, 35'000));
  EXPECT_FALSE(d.sleep) << "late: at once, and the present is the new base";
}

// A prop playing a 24-pixel solid show of `rgb` (a beacon heard now, synced, anchor at local 0).
struct RenderFixture : ::testing::Test {
  // Declared before the device, whose environment points at this clock and io_context: members are
  // destroyed in reverse order, so the fixture's hold on the device goes first.
  SimFixture fx;
  std::shared_ptr<SimDevice> dev = fx.device();
  SimState& s = dev->state;
  // Controller time minus local time. Being far from zero, it makes a mix-up of the two clocks
  // show up as a 7 s error.
  static constexpr std::int64_t kOffset = 7'000'000;

  void load(std::uint32_t rgb, std::uint16_t pixels = 24, std::uint32_t end_ms = 10'000) {
    dev->show = testing::show_record(testing::solid_blob(pixels, rgb, end_ms));
  }
  // Local clock reads `local` now.
  void set_local(std::int64_t local) { s.clock = SimClock{local, 0.0, fx.clock.now()}; }
  // Needs a loaded show, whose id it copies. The returned reference points into the state, so a
  // test can alter the beacon in place until another one is assigned.
  proto::Beacon& play(std::int64_t anchor_local = 0) {
    const std::int64_t t = sim_local_now_us(s, fx.clock.now());
    if (!sim_state_synced(s)) testing::sync_with_offset(s.sync, t, kOffset);
    proto::Beacon b;
    b.state = proto::TransportState::play;
    b.show_id = dev->show->show_id;
    b.master_brightness = 65535;
    // The anchor is sent in controller time, hence the offset. With anchor 0 and local time 2 s,
    // the show position comes out as 2 s.
    b.anchor_us = anchor_local + kOffset;
    s.beacon = b;
    s.last_beacon_at = t;
    return *s.beacon;
  }
  SimFrame frame(bool peek = false) { return render_sim_frame(*dev, fx.clock.now(), peek); }
  // Pixels are stored as three consecutive bytes, red first: channel 2 of pixel 23 is byte 71.
  static std::uint8_t px(const SimFrame& f, std::size_t i, int c = 0) {
    return f.rgb[3 * i + static_cast<std::size_t>(c)];
  }
};

// The prop has 60 pixels, so a frame is 180 bytes.
TEST_F(RenderFixture, NoShowIsBlackWithTheState) {
  SimFrame f = frame();
  EXPECT_EQ(f.rgb, std::vector<std::uint8_t>(180, 0));
  EXPECT_FALSE(f.crc_valid || f.synced || f.show_running);
  EXPECT_EQ(f.state, 0);
  EXPECT_EQ(f.frame_no, 1u);
  EXPECT_EQ(s.last_frame.frame_no, 1u);
  EXPECT_EQ(frame(true).frame_no, 1u) << "a peek is not counted";
  EXPECT_EQ(s.last_frame.frame_no, 1u);
}

TEST_F(RenderFixture, PlayingFrameCapAndMaster) {
  load(0xC8C8C8);
  set_local(2'000'000);
  play();
  SimFrame f = frame();
  EXPECT_TRUE(f.crc_valid && f.synced && f.show_running);
  EXPECT_EQ(f.show_pos_us, 2'000'000);
  EXPECT_EQ(f.ctrl_time_us, 2'000'000 + kOffset);
  EXPECT_EQ(f.state, 2);
  EXPECT_EQ(f.crc32, engine::frame_crc32(dev->show->engine.frame16(2'000'000)));
  EXPECT_EQ(px(f, 0), 200);
  EXPECT_EQ(px(f, 23, 2), 200);
  EXPECT_EQ(px(f, 24), 0) << "pixels beyond the show's stay black";
  s.brightness_limit = 32768;
  EXPECT_EQ(px(frame(), 5), 100);
  // The limit of 32768 still applies. The master is now the smaller factor, so 200 falls to 50,
  // while the CRC below stays that of the unscaled 16-bit frame.
  s.beacon->master_brightness = 16384;
  f = frame();
  EXPECT_EQ(px(f, 5), 50);
  EXPECT_EQ(f.crc32, engine::frame_crc32(dev->show->engine.frame16(2'000'000)))
      << "the CRC is of the engine's frame";
}

// The show has 100 pixels for the prop's 60; the surplus is dropped and does not lengthen the
// frame.
TEST_F(RenderFixture, LargerShowIsCut) {
  load(0xFFFFFF, 100);
  play();
  const SimFrame f = frame();
  EXPECT_EQ(f.rgb.size(), 180u);
  EXPECT_EQ(px(f, 59), 255);
}

TEST_F(RenderFixture, BlackoutKeepsTheCrcValid) {
  load(0xFF0000);
  play();
  s.beacon->flags = proto::kBeaconBlackout;
  const SimFrame f = frame();
  EXPECT_EQ(f.rgb, std::vector<std::uint8_t>(180, 0));
  EXPECT_TRUE(f.crc_valid);
  EXPECT_EQ(f.state, 2) << "still playing";
  EXPECT_EQ(f.crc32, engine::frame_crc32(dev->show->engine.frame16(f.show_pos_us)));
}

TEST_F(RenderFixture, PausedShowRendersThePausePosition) {
  engine::testing::BlobDesc spec;
  spec.pixel_count = 24;
  // Red fills the first second and blue the next, so a lit blue channel at 1.5 s ties the picture
  // to the pause position.
  spec.clips = {engine::testing::solid_clip(0, 1000, 0xFF0000),
                engine::testing::solid_clip(1000, 2000, 0x0000FF)};
  dev->show = testing::show_record(engine::testing::write_blob(spec));
  play();
  s.beacon->state = proto::TransportState::pause;
  s.beacon->pause_pos_us = 1'500'000;
  const SimFrame f = frame();
  EXPECT_EQ(f.state, 3);
  EXPECT_EQ(f.show_pos_us, 1'500'000);
  EXPECT_EQ(px(f, 0, 2), 255);
  EXPECT_EQ(f.crc32, engine::frame_crc32(dev->show->engine.frame16(1'500'000)));
}

TEST_F(RenderFixture, WrongShowIsBlack) {
  load(0xFFFFFF);
  play();
  // An id other than the loaded show's must give black and no valid CRC, so that the wrong show is
  // never displayed.
  s.beacon->show_id += 1;
  const SimFrame f = frame();
  EXPECT_EQ(f.state, 6);
  EXPECT_EQ(f.rgb, std::vector<std::uint8_t>(180, 0));
  EXPECT_FALSE(f.crc_valid);
}

TEST_F(RenderFixture, LiveFramesAreShownAndOnlyTheLoopConsumesThem) {
  proto::Beacon b;
  b.state = proto::TransportState::live;
  b.master_brightness = 65535;
  s.beacon = b;
  s.last_beacon_at = sim_local_now_us(s, fx.clock.now());
  // One part covers all 180 bytes, so the frame is complete at once. It stays pending through the
  // peek and is taken up by the next counted render.
  accept_live_frame_part(s.live, 1, 0, 0, std::vector<std::uint8_t>(180, 77), 0);
  EXPECT_EQ(frame(true).rgb, std::vector<std::uint8_t>(180, 0)) << "a peek shows the picture unchanged";
  EXPECT_EQ(s.live.pending.size(), 1u);
  const SimFrame f = frame();
  EXPECT_EQ(f.state, 4);
  EXPECT_EQ(f.rgb, std::vector<std::uint8_t>(180, 77));
  EXPECT_TRUE(s.live.pending.empty());
  // The consumed frame stays as the current picture, so a later render with nothing pending still
  // shows it.
  EXPECT_EQ(frame(true).rgb, std::vector<std::uint8_t>(180, 77));
}

TEST_F(RenderFixture, TestPatternsAtLocalTimes) {
  s.test_mode = 3;
  struct Walk {
    std::int64_t t;
    std::size_t lit;
  };
  // The lit pixel is local time / 50 ms, modulo 60: 2'950'000 gives 59, and 3'000'000 gives 60,
  // which wraps to 0.
  for (const Walk w :
       {Walk{0, 0}, Walk{49'999, 0}, Walk{50'000, 1}, Walk{2'950'000, 59}, Walk{3'000'000, 0}}) {
    set_local(w.t);
    const SimFrame f = frame();
    for (std::size_t i = 0; i < 60; ++i) ASSERT_EQ(px(f, i), i == w.lit ? 255 : 0) << w.t << " px " << i;
  }
  s.test_mode = 1;
  struct Cycle {
    std::int64_t t;
    int channel;
  };
  // Each channel lasts one second. Time before zero must round down: -1 us belongs to second -1,
  // which is channel 2, whereas truncating division would give channel 0.
  for (const Cycle c : {Cycle{0, 0}, Cycle{999'999, 0}, Cycle{1'000'000, 1}, Cycle{2'500'000, 2},
                        Cycle{3'000'000, 0}, Cycle{-1, 2}}) {
    set_local(c.t);
    const SimFrame f = frame();
    for (int ch = 0; ch < 3; ++ch) EXPECT_EQ(px(f, 17, ch), ch == c.channel ? 255 : 0) << c.t;
  }
  s.test_mode = 2;
  EXPECT_EQ(frame().rgb, std::vector<std::uint8_t>(180, 26));
  // A test pattern is scaled by the cap, not by the master.
  s.brightness_limit = 32768;
  proto::Beacon b;
  b.master_brightness = 0;
  s.beacon = b;
  s.last_beacon_at = sim_local_now_us(s, fx.clock.now());
  // Half of 26 is 13. A master of 0 would have made the frame black had it been applied.
  EXPECT_EQ(frame().rgb, std::vector<std::uint8_t>(180, 13));
  // The beacon's test flag selects the RGB cycle when no mode is set.
  s.test_mode = 0;
  s.brightness_limit = 65535;
  // The beacon's master is still 0, so the lit channel also shows that this route to the pattern
  // ignores it. At 1.2 s the cycle is in its second channel, green.
  s.beacon->flags = proto::kBeaconTestMode;
  set_local(1'200'000);
  EXPECT_EQ(px(frame(), 3, 1), 255);
}

TEST_F(RenderFixture, IdentifyBlinksScaledByTheCapButNotTheMaster) {
  // Starting at local time 0 makes the times in the table equal to the time since the command.
  set_local(0);
  execute_sim_command(*dev, proto::CmdArgs::Identify{1000, 0xFF8000});
  s.test_mode = 3;  // the blink overrides a test pattern
  struct Case {
    std::int64_t t;
    bool lit;
  };
  // The blink alternates 150 ms lit and 150 ms dark, beginning lit; both edges are tested to the
  // microsecond.
  for (const Case c : {Case{0, true}, Case{149'999, true}, Case{150'000, false}, Case{299'999, false},
                       Case{300'000, true}}) {
    set_local(c.t);
    const SimFrame f = frame();
    EXPECT_EQ(px(f, 0, 0), c.lit ? 255 : 0) << c.t;
    EXPECT_EQ(px(f, 59, 1), c.lit ? 128 : 0) << c.t;
    EXPECT_EQ(px(f, 30, 2), 0);
  }
  s.brightness_limit = 32768;
  proto::Beacon b;
  b.master_brightness = 100;
  s.beacon = b;
  set_local(10'000);
  const SimFrame f = frame();
  // 255 * 32768 / 65535 is 127.502, which rounds to 128. Applying the master of 100 would have
  // left 0.
  EXPECT_EQ(px(f, 0, 0), 128);
  EXPECT_EQ(px(f, 0, 1), 64);
  // A blink still running would be lit here, as 1'000'000 / 150'000 falls in phase 6, an even one.
  // The walking pattern lights pixel 20 at this time, so pixel 0 is dark.
  set_local(1'000'000);
  EXPECT_EQ(px(frame(), 0, 0), 0) << "ended: the test pattern is back";
}

TEST_F(RenderFixture, RenderLoopEndsScanModeAfterSixtySeconds) {
  s.scan_mode = true;
  s.scan_since = fx.clock.now();
  const base::MonoInstant started = fx.clock.now();
  std::int64_t frames = 0;
  std::int64_t off_after = 0;
  // Called once per rendered frame with the next deadline. Setting the clock to it stands in for
  // the sleep; without that, time would not move and scan mode could not run out.
  run_sim_render_loop(*dev, [&](base::MonoInstant at) {
    ++frames;
    if (!s.scan_mode) {
      // Measured before the clock moves on, so it is the time of the frame that switched scan mode
      // off.
      off_after = base::elapsed_us(started, fx.clock.now());
      dev->stop = true;
    }
    fx.clock.set(at);
  });
  EXPECT_GT(off_after, 60'000'000);
  EXPECT_LE(off_after, 60'010'000) << "just over 60 s at 100 fps";
  EXPECT_EQ(dev->frames_rendered.load(), static_cast<std::uint64_t>(frames));
}

TEST_F(RenderFixture, RenderLoopStepsOneMillisecondWhileLivePartsWait) {
  accept_live_frame_part(s.live, 1, 0, 0, std::vector<std::uint8_t>(3, 1), 0);
  std::vector<std::int64_t> sleeps;
  base::MonoInstant last = fx.clock.now();
  run_sim_render_loop(*dev, [&](base::MonoInstant at) {
    sleeps.push_back(base::elapsed_us(last, at));
    last = at;
    fx.clock.set(at);
    // The third deadline was already computed when this runs, so the change takes effect from the
    // fourth: three steps of 1 ms, then the full 10 ms period.
    if (sleeps.size() == 3) s.live.pending.clear();
    if (sleeps.size() == 5) dev->stop = true;
  });
  EXPECT_EQ(sleeps, (std::vector<std::int64_t>{1'000, 1'000, 1'000, 10'000, 10'000}));
}

// ---- Self-test ----------------------------------------------------------------------------------

TEST(SimSelftest, BuiltInMaterialPasses) {
  const auto r = run_render_selftest();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->rows.size(), 81u);
  EXPECT_EQ(r->rows.front().t_us, -1'000'000);
  EXPECT_EQ(r->rows.back().t_us, 3'000'000);
  EXPECT_EQ(r->combined_crc, selftest_expected_crc());
  EXPECT_EQ(selftest_answer(*r), selftest_pass_answer());
  EXPECT_EQ(selftest_pass_answer(), fmt::format("ok {:08x}", selftest_expected_crc()));
  // The table's rows are the frames rendered.
  auto show = engine::engine_load_blob_from_slice(selftest_blob());
  ASSERT_TRUE(show);
  // Row 30 is rendered again straight from the engine, so the table is checked against something
  // other than the self-test's own loop.
  EXPECT_EQ(r->rows[30].crc32, engine::frame_crc32(show->frame16(r->rows[30].t_us)));
  // The show's frames differ over time: a table of one repeated frame would prove nothing.
  std::set<std::uint32_t> distinct;
  for (const SelftestRow& row : r->rows) distinct.insert(row.crc32);
  EXPECT_GT(distinct.size(), 30u);
}

TEST(SimSelftest, FailuresAndTableForms) {
  const std::vector<std::uint8_t> garbage(64, 0);
  const auto bad = run_render_selftest_on(garbage, selftest_golden_json());
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().starts_with("open ")) << bad.error();

  const auto good = run_render_selftest();
  ASSERT_TRUE(good);
  // The CRC really rendered for row 3; flipping its lowest bit below gives a table entry that is
  // sure to mismatch.
  const std::uint32_t real = good->rows[3].crc32;
  // The first three entries carry no CRC and so are not compared. The fourth must fail, and the
  // error names it by its index from zero, 3.
  const std::string table =
      fmt::format(R"({{"frames": [{{"t_us": -1000000}}, {{"t_us": 0}}, {{"t_us": 50000}},
      {{"t_us": {}, "crc32": {}}}]}})",
                  good->rows[3].t_us, real ^ 1);
  const auto mismatch = run_render_selftest_on(selftest_blob(), table);
  ASSERT_FALSE(mismatch);
  EXPECT_EQ(mismatch.error(),
            fmt::format("frame 3 t_us={} got {:08x} want {:08x}", good->rows[3].t_us, real, real ^ 1));

  // A table under "samples" is accepted as well as one under "frames".
  const auto samples =
      run_render_selftest_on(selftest_blob(), R"({"samples": [{"t_us": 0}, {"t_us": 100000}]})");
  ASSERT_TRUE(samples);
  EXPECT_EQ(samples->rows.size(), 2u);

  // Text that does not parse, a missing key, a non-object and a list of the wrong type are no
  // errors: the self-test falls back to ten default times.
  for (const char* doc : {"not json", "{}", "42", R"({"frames": 3})"}) {
    const auto defaults = run_render_selftest_on(selftest_blob(), doc);
    ASSERT_TRUE(defaults);
    ASSERT_EQ(defaults->rows.size(), 10u) << doc;
    EXPECT_EQ(defaults->rows[5].t_us, 999'000);
  }
}

// ---- Firmware images ----------------------------------------------------------------------------

std::vector<std::uint8_t> file_bytes(const std::filesystem::path& p) {
  // A file that cannot be opened yields an empty vector, which the validator reports as too short.
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(SimFirmware, GeneratedImagesOnePerOutcome) {
  const std::filesystem::path dir = std::filesystem::path(STAGEHAND_SOURCE_DIR) / "sim/tests/data/fw";
  std::ifstream expected(dir / "expected.txt");
  std::string line;
  std::set<std::string> errors_seen;
  int images = 0;
  // Each line holds a file name, a tab and the outcome: "error" with its text, "version" with the
  // string, or "no version".
  while (std::getline(expected, line)) {
    const auto tab = line.find('\t');
    ASSERT_NE(tab, std::string::npos);
    const std::string name = line.substr(0, tab), outcome = line.substr(tab + 1);
    const auto r = validate_firmware_image(file_bytes(dir / name));
    std::string got;
    if (!r) {
      got = "error " + r.error();
      errors_seen.insert(r.error());
    } else {
      got = *r ? "version " + **r : "no version";
    }
    EXPECT_EQ(got, outcome) << name;
    ++images;
  }
  // Also catches an expected.txt that is missing or cut short, which would otherwise let the loop
  // pass without checking the images.
  EXPECT_EQ(images, 16);
  EXPECT_EQ(errors_seen.size(), 10u) << "every error text has its image";
}

TEST(SimFirmware, Boundaries) {
  // One byte less than the 24-byte header. Length is tested first, so a correct first byte does
  // not help.
  EXPECT_EQ(validate_firmware_image(std::vector<std::uint8_t>(23, 0xE9)),
            std::unexpected(std::string("image too short")));
  EXPECT_EQ(validate_firmware_image({}), std::unexpected(std::string("image too short")));
  // A header alone with one segment announced: its header does not fit.
  std::vector<std::uint8_t> h(24, 0);
  h[0] = 0xE9;
  // The second byte is the segment count. The 8-byte segment header would need bytes 24 to 31,
  // which are not there.
  h[1] = 1;
  EXPECT_EQ(validate_firmware_image(h), std::unexpected(std::string("truncated segment header")));
  // An empty segment ending exactly on a 16-byte boundary needs a whole checksum block after it.
  std::vector<std::uint8_t> img(32, 0);
  img[0] = 0xE9;
  img[1] = 1;
  img[12] = 9;
  EXPECT_EQ(validate_firmware_image(img), std::unexpected(std::string("missing checksum")));
  img.resize(48, 0);
  // The checksum is the last byte of the 16-byte block after the segments, here 32 to 47. An empty
  // segment contributes nothing, so the expected value is the starting value 0xEF.
  img[47] = 0xEF;
  const auto ok = validate_firmware_image(img);
  ASSERT_TRUE(ok);
  EXPECT_FALSE(ok->has_value()) << "no application description";
}

}  // namespace
}  // namespace sim
