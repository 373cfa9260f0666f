/*
 * Checks what opening, reapplying, closing and exiting a show do to a Core: its session, the
 * controller's transport and clock, the upload and profile tables, and the events sent to the
 * sink. A test typically builds a SessionRig over its own temp folder, imports a built show into
 * the library and opens it by the id the import gave back. Saved slot mappings go in between the
 * import and the open, because the open settles which prop each slot gets. Results are read back
 * through the session summary, the controller snapshot, the installed clock and the payloads and
 * log lines the sink recorded.
 */
#include "core/session.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bundle/testing/bundle_builder.hpp"
#include "core/offset_clock.hpp"
#include "core/tests/core_fixture.hpp"
#include "core/transport_ops.hpp"
#include "net/testing/temp_dir.hpp"

namespace core {
namespace {

using bundle::testing::FixtureAudio;
using bundle::testing::FixtureDevice;
using bundle::testing::json_string;
using bundle::testing::ShowFixture;
using testing::wav_bytes;

// A Core with its data folder and its show library under one temp folder. dir is declared before
// rig, so it is built first and destroyed last: the Core and the library are gone before their
// folder is.
struct SessionRig {
  net::testing::TempDir dir;
  std::unique_ptr<testing::CoreRig> rig;

  // The override goes into the options before the Core is built from them. With it the player is
  // configured with NoDevice, so a test does not depend on the sound hardware of the machine it
  // runs on.
  explicit SessionRig(bool emulated_audio = true) {
    CoreOptions options = default_core_options(dir.path() / "data");
    if (emulated_audio) options.audio_output_override = audio::PlayerConfig::NoDevice{};
    rig = std::make_unique<testing::CoreRig>(std::move(options));
    // The library is put into the Core by hand here; import, open and close in these tests all
    // work on this instance.
    auto lib = library::ShowLibrary::open_library(dir.path() / "library");
    EXPECT_TRUE(lib);
    rig->core->library = std::move(*lib);
  }
  Core& core() { return *rig->core; }

  // Returns the id that open_show_session takes. A failed import marks the test as failed and
  // gives an empty id. Tests that import two shows give each its own file name.
  std::string import(const ShowFixture& show, const std::string& file = "show.lfshow") {
    auto entry = core().library->import_show_bytes(show.build(), file, "test");
    EXPECT_TRUE(entry) << (entry ? "" : entry.error().message());
    return entry ? entry->id : "";
  }
  // Hands out a shared_ptr copied under the lock, so the session a test looks at stays alive after
  // the lock is released, even if the Core replaces it meanwhile.
  std::shared_ptr<ShowSession> session() {
    std::lock_guard lock(core().session_mutex);
    return core().session;
  }
  // Null when the transport has no clock or one of another type, so tests assert on it before use.
  // The pointer is only borrowed from the transport: fetch it again after a call that may install
  // another clock.
  const OffsetClock* installed_clock() {
    std::lock_guard lock(core().controller->transport_mutex);
    return dynamic_cast<const OffsetClock*>(core().controller->transport.clock.get());
  }
};

// The smallest show used here: one device with default values, hence one slot. set takes raw JSON
// text, which is why a name goes through json_string while a number such as "0" is passed as it
// is.
ShowFixture named(const std::string& name) {
  return ShowFixture().device({}).set("name", json_string(name));
}

// Without a session the read gives nullopt and both resolve and reapply are no-ops. The
// session_changed flag staying false matters: a set flag would announce a change that did not
// happen.
TEST(ShowSession, NoShowOpen) {
  SessionRig s;
  EXPECT_EQ(core_session_get(s.core()), std::nullopt);
  EXPECT_FALSE(resolve_slot_assignments(s.core()));
  reapply_session(s.core());
  EXPECT_FALSE(s.core().session_changed.load());
  const auto missing = open_show_session(s.core(), "0000000000000000");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, AppError::Kind::show_not_found);
}

TEST(ShowSession, OpenLoadsTheShowAndPushesSessionAndTransport) {
  SessionRig s;
  // With a manifest length of 0 the open has to work out the duration from the slots. The 10000 ms
  // found that way must turn up both in the summary and in the controller's transport below.
  const std::string id = s.import(named("Alpha").set("durationMs", "0"));
  const auto summary = open_show_session(s.core(), id);
  ASSERT_TRUE(summary) << summary.error().text;
  EXPECT_EQ(summary->name, "Alpha");
  EXPECT_EQ(summary->durationMs, 10000U);  // manifest 0: the longest slot
  ASSERT_EQ(summary->slots.size(), 1U);
  EXPECT_TRUE(summary->audio.silent);
  EXPECT_FALSE(summary->audio.hasAudio);

  // The controller must hold the same show id and length as the summary, and opening only loads
  // the show: the transport is still stopped.
  const auto snap = controller::controller_transport_snapshot(*s.core().controller);
  EXPECT_EQ(snap.duration_ms, 10000U);
  EXPECT_EQ(snap.show_id, summary->showId);
  EXPECT_EQ(snap.state, proto::TransportState::stop);
  ASSERT_NE(s.installed_clock(), nullptr);
  // The offset clock wraps the player of this very session. That holds for a show without audio
  // too, so the transport has one kind of clock in both cases.
  EXPECT_EQ(s.installed_clock()->inner(), s.session()->audio->player);
  const auto sessions = s.rig->sink->payloads("lf://session");
  // Exactly one payload on each channel: the count catches a second push for the same open as well
  // as a missing one.
  ASSERT_EQ(sessions.size(), 1U);
  EXPECT_EQ(sessions[0].at("name"), "Alpha");
  EXPECT_EQ(s.rig->sink->payloads("lf://transport").size(), 1U);
}

TEST(ShowSession, OpenWhilePlayingIsRefusedAndKeepsTheOldSession) {
  SessionRig s;
  const std::string a = s.import(named("Alpha"), "a.lfshow");
  const std::string b = s.import(named("Beta"), "b.lfshow");
  ASSERT_TRUE(open_show_session(s.core(), a));
  // Playing is what makes the next open fail. Beta itself is a good show, as the following test
  // opens one like it.
  ASSERT_TRUE(core_transport_play(s.core(), std::nullopt, 0));
  const auto refused = open_show_session(s.core(), b);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text, "stop the running show first");
  // The refusal has to come before anything is replaced, so the session is still the one for
  // Alpha.
  EXPECT_EQ(s.session()->entry.name, "Alpha");
}

TEST(ShowSession, OpenWhileStoppedReplacesAndClearsTheTables) {
  SessionRig s;
  const std::string a = s.import(named("Alpha"), "a.lfshow");
  const std::string b = s.import(named("Beta"), "b.lfshow");
  ASSERT_TRUE(open_show_session(s.core(), a));
  {
    // Entries are planted for a prop as if left from work on Alpha. Each table has its own mutex,
    // so each is filled in its own scope.
    std::lock_guard lock(s.core().uploads_mutex);
    s.core().uploads["02:00:00:00:00:01"] = UploadProgress{.mac = "02:00:00:00:00:01", .error = std::nullopt};
  }
  {
    std::lock_guard lock(s.core().profiles_mutex);
    s.core().profiles["02:00:00:00:00:01"] = ProfileStatus{"02:00:00:00:00:01", "p", "pushed", std::nullopt};
  }
  // Cleared after the first open, so that a set flag further down can only come from the second
  // one.
  s.core().uploads_changed = false;
  s.core().profiles_changed = false;
  ASSERT_TRUE(open_show_session(s.core(), b));
  EXPECT_EQ(s.session()->entry.name, "Beta");
  EXPECT_TRUE(s.core().uploads.empty());
  EXPECT_TRUE(s.core().profiles.empty());
  EXPECT_TRUE(s.core().uploads_changed.load());
  EXPECT_TRUE(s.core().profiles_changed.load());
}

// The offset is the show's offsetMs less the latency setting less the value given to the open,
// times 1000 for microseconds. Here that is 200 - 0 - 5 = 195 ms, or 195000, and after the setting
// goes to 30 it is 165 ms, or 165000.
TEST(ShowSession, LatencyOffsetChangeShiftsTheOffsetByTheDifference) {
  SessionRig s;
  const std::string id =
      s.import(named("Alpha").audio(FixtureAudio{"audio/a.wav", wav_bytes(), {{"offsetMs", "200"}}}));
  ASSERT_TRUE(open_show_session(s.core(), id, 5));
  EXPECT_EQ(s.session()->offset_us, (200 - 0 - 5) * 1000);
  {
    // The setting is changed directly in the Core, so nothing reacts to it until reapply_session
    // is called.
    std::lock_guard lock(s.core().settings_mutex);
    s.core().settings.latency_offset_ms = 30;
  }
  s.core().session_changed = false;
  reapply_session(s.core());
  EXPECT_EQ(s.session()->offset_us, (200 - 30 - 5) * 1000);
  EXPECT_TRUE(s.core().session_changed.load());
  ASSERT_NE(s.installed_clock(), nullptr);
  // The session and the installed clock each hold the offset. Both must move, or the summary side
  // and the running transport would disagree.
  EXPECT_EQ(s.installed_clock()->offset_us(), (200 - 30 - 5) * 1000);
  EXPECT_EQ(s.installed_clock()->inner(), s.session()->audio->player);
}

// The gain of 20 dB is a factor of 10, which shows both caps at work. The error log has to stay
// empty, since this is the case where the audio really is usable.
TEST(ShowSession, AudioShowRunsOnTheAudioClockWithCappedGain) {
  SessionRig s;
  const std::string id =
      s.import(named("Alpha").audio(FixtureAudio{"audio/a.wav", wav_bytes(), {{"gainDb", "20"}}}));
  const auto summary = open_show_session(s.core(), id);
  ASSERT_TRUE(summary);
  EXPECT_TRUE(summary->audio.hasAudio);
  EXPECT_FALSE(summary->audio.silent);
  EXPECT_EQ(summary->audio.error, std::nullopt);
  EXPECT_EQ(summary->audio.sampleRate, 48000U);
  const auto player = s.session()->audio->player;
  // The player's shared state is checked for null first because the gain is read through it.
  ASSERT_NE(player->shared(), nullptr);
  EXPECT_FLOAT_EQ(player->shared()->gain.load(), 2.0F);  // 10x cut to 4, then to 2
  ASSERT_NE(s.installed_clock(), nullptr);
  EXPECT_TRUE(s.installed_clock()->drives_audio());
  EXPECT_TRUE(s.rig->sink->log_messages("error").empty());
}

// Audio that fails to decode does not fail the open. hasAudio still says that the show carries
// audio, silent says that it will not be heard, and error holds the reason.
TEST(ShowSession, AudioThatCannotBePlayedRunsSilentWithTheReason) {
  SessionRig s;
  const std::string id =
      s.import(named("Alpha").audio(FixtureAudio{"audio/a.xyz", {'n', 'o', 'p', 'e', 0, 1, 2, 3}, {}}));
  const auto summary = open_show_session(s.core(), id);
  ASSERT_TRUE(summary);
  EXPECT_TRUE(summary->audio.hasAudio);
  EXPECT_TRUE(summary->audio.silent);
  ASSERT_TRUE(summary->audio.error);
  EXPECT_TRUE(summary->audio.error->starts_with("decode: ")) << *summary->audio.error;
  const auto logs = s.rig->sink->log_messages("error");
  ASSERT_EQ(logs.size(), 1U);
  // The log line is built from the same reason as the summary, so the two cannot drift apart
  // unnoticed.
  EXPECT_EQ(logs[0], "audio cannot be played (" + *summary->audio.error + "); running silent");
}

// Silence that was asked for is no fault: silent is set as in the decode failure, but there is
// neither an error in the summary nor a line in the log.
TEST(ShowSession, PlayAudioOffRunsSilentWithoutALogLine) {
  SessionRig s;
  {
    // Switched off before the open, which is when the audio of the session is set up.
    std::lock_guard lock(s.core().settings_mutex);
    s.core().settings.play_audio = false;
  }
  const std::string id = s.import(named("Alpha").audio(FixtureAudio{"audio/a.wav", wav_bytes(), {}}));
  const auto summary = open_show_session(s.core(), id);
  ASSERT_TRUE(summary);
  EXPECT_TRUE(summary->audio.silent);
  EXPECT_EQ(summary->audio.error, std::nullopt);
  EXPECT_TRUE(s.rig->sink->log_messages("error").empty());
}

// The decibel factor is capped at 4 and its product with the volume at 2: 20 dB gives 10, cut to
// 4, times 1.0 is 4, cut to 2. -200 dB gives 1e-10, zero within the tolerance, and 6.0206 dB is a
// factor of 2. NaN decibels count as a factor of 1, and 1e9 dB, far beyond what a double can hold
// as a factor, still ends at 2.
TEST(ShowSession, GainTable) {
  struct Case {
    double db;
    float volume;
    float gain;
  };
  const std::vector<Case> cases = {{20, 1.0F, 2.0F},   {0, 0.0F, 0.0F},      {0, 0.5F, 0.5F},
                                   {-200, 1.0F, 0.0F}, {6.0206, 1.0F, 2.0F}, {std::nan(""), 1.0F, 1.0F},
                                   {1e9, 1.0F, 2.0F}};
  for (const auto& c : cases)
    EXPECT_NEAR(session_gain(c.db, c.volume), c.gain, 1e-3) << c.db << " " << c.volume;
}

TEST(ShowSession, ExitKeepOrStop) {
  SessionRig s;
  const std::string id = s.import(named("Alpha"));
  ASSERT_TRUE(open_show_session(s.core(), id));
  // keep while stopped behaves like stop
  exit_core(s.core(), true);
  // The wish to keep the show is ignored when nothing is playing, so keep_running must not be set.
  EXPECT_FALSE(s.core().keep_running.load());
  EXPECT_EQ(s.rig->sink->log_messages("info"), (std::vector<std::string>{"exit: show stopped"}));

  // The first exit left the show loaded, so it can be started without opening it again.
  ASSERT_TRUE(core_transport_play(s.core(), std::nullopt, 0));
  exit_core(s.core(), true);
  EXPECT_TRUE(s.core().keep_running.load());
  EXPECT_EQ(s.rig->sink->log_messages("warn"),
            (std::vector<std::string>{
                "exit: the show keeps running on the props (reopen the Stagehand to re-attach)"}));
  // Keeping means that the transport is left alone: the show still counts as running after the
  // exit.
  EXPECT_TRUE(is_show_running(s.core()));
}

TEST(ShowSession, MappingsDecideTheSlots) {
  SessionRig s;
  const std::string id =
      s.import(ShowFixture()
                   .device({})
                   .device(FixtureDevice{1, "b", {}, {}, {{"assignedMac", json_string("02:00:00:00:00:0b")}}})
                   .device(FixtureDevice{2, "c", {}, {}, {{"assignedMac", json_string("02:00:00:00:00:0c")}}})
                   .set("name", json_string("Trio")));
  // Saved before the open and covering two of three slots. Slot 0 gets a MAC, slot 2 an explicit
  // "no prop" that outranks the MAC in its bundle, and slot 1 has no entry and so falls back to
  // its bundle MAC.
  ASSERT_TRUE(s.core().library->save_show_mapping(id, {{0, "02:00:00:00:00:0a"}, {2, std::nullopt}}));
  ASSERT_TRUE(open_show_session(s.core(), id));
  const auto summary = core_session_get(s.core());
  ASSERT_TRUE(summary);
  ASSERT_EQ(summary->slots.size(), 3U);
  // Saved and bundle MACs are given in their canonical spelling.
  EXPECT_EQ(summary->slots[0].mac, "02:00:00:00:00:0A");
  EXPECT_EQ(summary->slots[0].reason, library::MappingMode::manual);
  EXPECT_EQ(summary->slots[1].mac, "02:00:00:00:00:0B");
  EXPECT_EQ(summary->slots[1].reason, library::MappingMode::assignedMac);
  EXPECT_EQ(summary->slots[2].mac, std::nullopt);  // set to no prop
  EXPECT_EQ(summary->slots[2].reason, library::MappingMode::unassigned);
  EXPECT_FALSE(resolve_slot_assignments(s.core()));  // nothing changed since the install
}

TEST(ShowSession, LibraryCloseThroughTheCoreHost) {
  SessionRig s;
  const std::string id = s.import(named("Alpha"));
  ASSERT_TRUE(open_show_session(s.core(), id));
  auto host = make_core_show_host(s.core());
  ASSERT_TRUE(library::close_current_show(*host));
  EXPECT_EQ(s.session(), nullptr);
  // Closing also unloads the controller, where show id 0 stands for no show. Clearing the session
  // alone would leave the transport on a closed show.
  EXPECT_EQ(controller::controller_transport_snapshot(*s.core().controller).show_id, 0U);
}

// Counts the show changes the Core reports to its gig part.
class CountingGigPart final : public GigPart {
 public:
  void gig_refresh_after_show_change() override { ++refreshes; }
  // Atomic, so the count is right whichever thread reports the change.
  std::atomic<int> refreshes{0};
};

TEST(ShowSession, OpeningAndClosingAShowTellTheGigPart) {
  SessionRig s;
  // The test keeps its own shared_ptr to the part, so the count can be read while the Core holds
  // the part as well.
  auto gig = std::make_shared<CountingGigPart>();
  s.core().gig = gig;
  const std::string id = s.import(named("Alpha"));
  ASSERT_TRUE(open_show_session(s.core(), id));
  // The part was in place before the import, so a count of 1 also shows that importing alone
  // reports nothing.
  EXPECT_EQ(gig->refreshes, 1);
  auto host = make_core_show_host(s.core());
  ASSERT_TRUE(library::close_current_show(*host));
  EXPECT_EQ(gig->refreshes, 2);
}

// A slot's row shows a stored check only while it was made for the slot's current prop, and calls
// the slot loaded only when the prop reports this show with the slot's own build.
TEST(ShowSession, SlotRowsShowOnlyTheCurrentPropsCheckAndBuild) {
  SessionRig s;
  const std::string mac = "02:00:00:00:00:0A";
  const std::string id =
      s.import(ShowFixture()
                   .device(FixtureDevice{0, "a", {}, {}, {{"assignedMac", json_string(mac)}}})
                   .set("name", json_string("One")));
  ASSERT_TRUE(open_show_session(s.core(), id));
  const auto summary = core_session_get(s.core());
  ASSERT_TRUE(summary);
  // The build id is read from the opened show, and each case reports either this value, the next
  // one or 0.
  const std::uint32_t build = summary->slots[0].buildId;
  struct Case {
    const char* label;
    std::string verified_for;
    // 0 stands for a prop that reports no build, which must not count as loaded.
    std::uint32_t reported_build;
    bool shown;
    bool loaded;
  };
  const Case cases[] = {
      {"check and build of this prop", mac, build, true, true},
      {"check made for another prop", "02:00:00:00:00:0B", build, false, true},
      {"another build", mac, build + 1, true, false},
      {"no build reported", mac, 0, true, false},
  };
  for (const Case& c : cases) {
    {
      std::lock_guard lock(s.core().session_mutex);
      // Overwrites the stored check of slot 0 in each round. Only the MAC it was made for varies;
      // its status is ok throughout, so a hidden check is hidden because of the prop.
      s.core().session->verify[0] =
          library::SlotVerify{c.verified_for, library::VerifyStatus::ok, std::nullopt, std::nullopt};
    }
    proto::Hello h = controller::testing::hello_of(*proto::parse_mac(mac));
    // The show id matches in each case, which leaves the build id alone to decide whether the slot
    // is loaded.
    h.show_id = summary->showId;
    h.show_build_id = c.reported_build;
    {
      std::lock_guard lock(s.core().controller->device_table_mutex);
      // Same MAC each round, so the prop keeps one table entry that takes on the newly reported
      // build.
      s.core().controller->device_table.upsert_device_from_discovery(
          h, net::SocketAddress::v4(net::Ipv4Address{{10, 0, 0, 1}}, 45454), 0x5000, base::MonoInstant{});
    }
    // Fetched again each round, because the summary from before the loop knows nothing of the
    // planted check or the prop's report.
    const auto row = core_session_get(s.core())->slots[0];
    EXPECT_EQ(row.mac, mac) << c.label;
    EXPECT_EQ(row.verify.has_value(), c.shown) << c.label;
    EXPECT_EQ(row.loaded, c.loaded) << c.label;
  }
}

}  // namespace
}  // namespace core
