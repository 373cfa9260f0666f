// Preparing a show on simulated props over loopback (real controller, real UDP and HTTP): rows and
// totals, the profile confirmation and its lifting, failed profile pushes, a playing prop's refusal
// under force, props that swapped slots, and a show replaced or closed while the run goes on.
#include "core/preflight.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <map>

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <mutex>
#include <string>
#include <vector>

#include "core/mapping_ops.hpp"
#include "core/tests/sim_rig.hpp"

namespace core {
namespace {

using bundle::testing::FixtureDevice;
using bundle::testing::json_string;
using bundle::testing::ShowFixture;
using testing::SimRig;
using testing::SimRigOptions;

// Pushes nothing: records each call, answers as told and reports the result as a real push does.
class FakePusher final : public ProfilePusher {
 public:
  // Keeps `calls` in the order the pushes start, since a call is noted before the first
  // suspension. An entry in `fail` changes only the outcome and the event: the push still takes
  // its turns and still emits ProfileSynced, with pushed false and the error text.
  boost::asio::awaitable<ProfilePushOutcome> push_profile(controller::ControllerHandle c,
                                                          proto::MacAddress mac, std::string profile_id,
                                                          nlohmann::json) override {
    const std::string text = proto::format_mac(mac);
    std::function<void()> hook;
    ProfilePushOutcome outcome{true, std::nullopt};
    {
      // Held only for this block. The hook is copied out so that it runs unlocked and may take
      // other mutexes, and no lock is held across the co_await below, where the coroutine may
      // resume on another thread.
      std::lock_guard lock(mutex);
      calls.push_back(text + "|" + profile_id);
      if (const auto f = fail.find(text); f != fail.end()) outcome = {false, f->second};
      hook = during;
    }
    if (hook) hook();
    // Under way for a few turns of the executor, so pushes that may overlap do.
    const int now = ++in_flight;
    // A failed exchange reloads `seen`, so the loop ends either with `now` stored or with a higher
    // peak already recorded by another push.
    for (int seen = most_in_flight.load(); now > seen && !most_in_flight.compare_exchange_weak(seen, now);) {
    }
    for (int i = 0; i < 8; ++i)
      co_await boost::asio::post(co_await boost::asio::this_coro::executor, boost::asio::use_awaitable);
    --in_flight;
    c->emit(controller::event::ProfileSynced{text, profile_id, outcome.pushed, outcome.error});
    co_return outcome;
  }
  std::atomic<int> in_flight{0};
  std::atomic<int> most_in_flight{0};
  std::mutex mutex;
  std::vector<std::string> calls;
  std::map<std::string, std::string> fail;  // MAC text -> error
  // Run in each push before it counts as in flight, so a test can change the core's state in the
  // middle of a run. Set it before prepare().
  std::function<void()> during;
};

// Slot i is the prop of index macs[i] (an empty text: no prop), by the bundle's assignment.
ShowFixture show_for(const std::vector<std::string>& macs) {
  // Slot i gets the id i and the name "s<i>". For an empty text the assignedMac key is left out
  // altogether instead of being written empty.
  ShowFixture show;
  for (std::uint32_t i = 0; i < macs.size(); ++i) {
    FixtureDevice d{i, "s" + std::to_string(i), {}, {}, {}};
    if (!macs[i].empty()) d.json["assignedMac"] = json_string(macs[i]);
    show.device(d);
  }
  show.set("name", json_string("Prep"));
  return show;
}

// One simulated rig with a show of its own. Call open() before prepare(), which otherwise answers
// no_show; `fixture` is kept so that tests can take the expected blob of a slot from it.
struct PrepRig : SimRig {
  std::shared_ptr<FakePusher> pusher = std::make_shared<FakePusher>();
  ShowFixture fixture;
  std::string id;

  explicit PrepRig(SimRigOptions o = {}) : SimRig(std::move(o)) {}

  // The ASSERT macros return from this function only, so after a failure here the calling test
  // still runs on. The props are online before the session is opened.
  void open(ShowFixture show, bool profiles = false) {
    fixture = std::move(show);
    if (profiles) fixture.set("profiles", R"({"poi-36":"profiles/poi-36.json"})");
    auto builder = fixture.builder();
    // The path given here must be the one named under "profiles" above, as that entry is what ties
    // the id poi-36 to this file.
    if (profiles)
      builder.add_text("profiles/poi-36.json",
                       R"({"id":"poi-36","pixels":{"count":36},"strips":[{"count":36}],"name":"poi"})");
    auto entry = core->library->import_show_bytes(builder.build(), "prep.lfshow", "test");
    ASSERT_TRUE(entry) << entry.error().message();
    id = entry->id;
    ASSERT_TRUE(all_online());
    auto opened = open_show_session(*core, id);
    ASSERT_TRUE(opened) << fmt_app_error(opened.error());
  }
  // Blocks the test thread until the run ends. No `slots` value means every slot of the show,
  // while an empty list means none and gives a result without rows.
  std::expected<SlotUploadResult, AppError> prepare(bool force = false,
                                                    std::optional<std::vector<std::uint32_t>> slots = {}) {
    return testing::block_on_strand(rt, prepare_show_on_devices(core, std::move(slots), force, pusher));
  }
  // Returns a copy made under the lock. An empty map means either that no session is open or that
  // no check was stored in it, so a test has to know which one it expects.
  std::map<std::uint32_t, library::SlotVerify> verify() {
    std::lock_guard lock(core->session_mutex);
    return core->session ? core->session->verify : std::map<std::uint32_t, library::SlotVerify>{};
  }
};

std::string sha_of(const std::vector<std::uint8_t>& blob) {
  return bundle::sha256_hex(blob);
}

// Without an open show the run is an error, but an empty slot list is a success with zero totals
// that still marks the session as changed.
TEST(Preflight, NoShowAndNoSlots) {
  PrepRig r({.props = 1});
  EXPECT_EQ(r.prepare().error().kind, AppError::Kind::no_show);
  r.open(show_for({SimRig::mac(0)}));
  // Cleared after open(), so that the flag seen at the end can only have been set since, not left
  // over from opening the show.
  r.core->session_changed = false;
  const auto result = r.prepare(false, std::vector<std::uint32_t>{});
  ASSERT_TRUE(result);
  // The duration can't be foretold, so it is taken from the result itself and only the rows and
  // the three totals are really compared.
  EXPECT_EQ(*result, (SlotUploadResult{{}, 0, 0, 0, result->durationMs}));
  EXPECT_TRUE(r.core->session_changed.load());
}

// One slot for each way a row can end here: blob already held, blob missing, no prop assigned, and
// a MAC that no simulated prop has. Each slot counts in one total: 1 uploaded (slot 1), 2 failed
// (slots 2 and 3) and 1 skipped (slot 0).
TEST(Preflight, RowsAndTotals) {
  PrepRig r({.props = 2});
  r.open(show_for({SimRig::mac(0), SimRig::mac(1), "", "02:00:00:00:00:99"}));
  r.seed_show(0, r.fixture.blob(0));  // already holds its blob
  const auto result = r.prepare();
  ASSERT_TRUE(result) << fmt_app_error(result.error());
  // The profile is "none" where the prop was reached but the show names no profile, and empty
  // where there was no prop to ask. Slot 0 is ok without being uploaded, which is what makes it
  // skipped and not failed.
  const std::vector<SlotUploadRow> want = {
      {0, SimRig::mac(0), "none", false, true, std::nullopt},
      {1, SimRig::mac(1), "none", true, true, std::nullopt},
      {2, std::nullopt, std::nullopt, false, false, "no device assigned"},
      {3, "02:00:00:00:00:99", std::nullopt, false, false, "device offline"},
  };
  EXPECT_EQ(result->slots, want);
  EXPECT_EQ(result->uploaded, 1U);
  EXPECT_EQ(result->failed, 2U);
  EXPECT_EQ(result->skipped, 1U);
  EXPECT_EQ(r.stored_sha(1), sha_of(r.fixture.blob(1)));
  const auto v = r.verify();
  // Slots 2 and 3 had no prop to check, so they get no entry at all instead of one with an error
  // status.
  ASSERT_EQ(v.size(), 2U);
  EXPECT_EQ(v.at(0).status, library::VerifyStatus::ok);
  EXPECT_EQ(v.at(1).status, library::VerifyStatus::ok);
  EXPECT_EQ(v.at(1).deviceSha256, sha_of(r.fixture.blob(1)));
  EXPECT_TRUE(r.core->refresh_now.load());
  // Only the slots asked for.
  const auto only = r.prepare(false, std::vector<std::uint32_t>{2});
  ASSERT_TRUE(only);
  ASSERT_EQ(only->slots.size(), 1U);
  EXPECT_EQ(only->slots[0].slot, 2U);
}

TEST(Preflight, PropsThatSwappedSlotsAreBothReuploaded) {
  PrepRig r({.props = 2});
  r.open(show_for({SimRig::mac(0), SimRig::mac(1)}));
  // Guards the premise: if the two blobs were equal, each prop would already hold the right one
  // and there would be nothing to upload.
  ASSERT_NE(sha_of(r.fixture.blob(0)), sha_of(r.fixture.blob(1)));
  r.seed_show(0, r.fixture.blob(1));
  r.seed_show(1, r.fixture.blob(0));
  // Both report this show's id and build id: only their blobs' hashes tell them apart.
  const auto result = r.prepare();
  ASSERT_TRUE(result);
  EXPECT_EQ(result->uploaded, 2U);
  EXPECT_EQ(result->failed, 0U);
  EXPECT_EQ(r.stored_sha(0), sha_of(r.fixture.blob(0)));
  EXPECT_EQ(r.stored_sha(1), sha_of(r.fixture.blob(1)));
}

// The prop runs custom-36 and the slot needs poi-36. The first run must leave the prop untouched,
// and the second, after the confirmation in the same session, must push.
TEST(Preflight, ProfileChangeNeedsConfirmationUntilConfirmed) {
  PrepRig r({.props = 1, .adjust = [](sim::SimDeviceConfig& c) { c.profile_id = "custom-36"; }});
  r.open(show_for({SimRig::mac(0)}), true);
  {
    // The slot was assigned by the bundle through assignedMac, so the reason is overwritten to
    // make it look like an automatic match.
    std::lock_guard lock(r.core->session_mutex);
    r.core->session->assignments[0].reason = library::MappingMode::name;  // matched automatically
  }
  auto result = r.prepare();
  ASSERT_TRUE(result);
  ASSERT_EQ(result->slots.size(), 1U);
  EXPECT_EQ(result->slots[0].error,
            "profile change needs confirmation: device runs custom-36, slot needs poi-36");
  // Empty and not "failed", because no push was tried. The slot still counts as failed in the
  // totals, and its blob is held back along with the profile.
  EXPECT_EQ(result->slots[0].profile, std::nullopt);
  EXPECT_EQ(result->failed, 1U);
  EXPECT_EQ(result->skipped, 0U);
  EXPECT_TRUE(r.pusher->calls.empty());
  EXPECT_EQ(r.stored_sha(0), std::nullopt);

  ASSERT_TRUE(core_mapping_confirm_profile(*r.core, 0));
  result = r.prepare();
  ASSERT_TRUE(result);
  EXPECT_EQ(result->slots[0].profile, "pushed");
  EXPECT_EQ(result->slots[0].error, std::nullopt);
  // The list covers both runs, so a single entry also shows that the first one pushed nothing.
  EXPECT_EQ(r.pusher->calls, (std::vector<std::string>{SimRig::mac(0) + "|poi-36"}));
  std::lock_guard lock(r.core->profiles_mutex);
  EXPECT_EQ(r.core->profiles.at(SimRig::mac(0)).state, "checking");  // the loop writes the result
}

// The counterpart of the test above: the slot is again matched automatically, but the running
// profile is a stock one. Id and pixel count are set together because is_stock_profile needs the
// pair to agree: with 21 pixels this id would not pass.
TEST(Preflight, FactoryProfileIsReplacedUnasked) {
  PrepRig r({.props = 1, .adjust = [](sim::SimDeviceConfig& c) {
               c.profile_id = "lf.poi.apa102.20";
               c.pixel_count = 20;
             }});
  r.open(show_for({SimRig::mac(0)}), true);
  {
    std::lock_guard lock(r.core->session_mutex);
    r.core->session->assignments[0].reason = library::MappingMode::pixelCount;
  }
  const auto result = r.prepare();
  ASSERT_TRUE(result);
  EXPECT_EQ(result->slots[0].profile, "pushed");
}

// A failed push stops only its own slot: slot 0 gets its profile and its blob, while slot 1
// carries the pusher's error behind the "device profile: " prefix and stores nothing.
TEST(Preflight, FailedProfilePushMeansNoUpload) {
  PrepRig r({.props = 2});
  r.open(show_for({SimRig::mac(0), SimRig::mac(1)}), true);
  r.pusher->fail[SimRig::mac(1)] = "device returned 500: flash full";
  const auto result = r.prepare();
  ASSERT_TRUE(result);
  ASSERT_EQ(result->slots.size(), 2U);
  EXPECT_EQ(result->slots[0].profile, "pushed");
  EXPECT_TRUE(result->slots[0].uploaded);
  EXPECT_EQ(result->slots[1].profile, "failed");
  EXPECT_EQ(result->slots[1].error, "device profile: device returned 500: flash full");
  EXPECT_FALSE(result->slots[1].uploaded);
  EXPECT_EQ(r.stored_sha(1), std::nullopt);
  EXPECT_EQ(result->uploaded, 1U);
  EXPECT_EQ(result->failed, 1U);
  EXPECT_EQ(result->skipped, 0U);  // neither the upload nor the failed push counts as skipped
  EXPECT_EQ(r.verify().at(1).status, library::VerifyStatus::missing);  // verified all the same
}

// The prop already holds its blob, so an unforced run would skip it. Force makes the run try the
// upload anyway, and the prop's 409 has to reach the row as a failure.
TEST(Preflight, ForcedUploadToAPlayingPropCarriesItsRefusal) {
  PrepRig r({.props = 1, .upload_concurrency = 0});
  r.open(show_for({SimRig::mac(0)}));
  r.seed_show(0, r.fixture.blob(0));
  controller::Controller& c = r.ctl();
  controller::controller_load_show(c, bundle::testing::kFixtureShowId, 10'000);
  ASSERT_TRUE(controller::controller_claim(c, false));
  controller::controller_play(c, 0, std::chrono::milliseconds(100));
  // Play takes effect on the prop some time after the call returns. Without this wait the upload
  // could reach a prop that is still idle and be accepted.
  ASSERT_TRUE(testing::eventually([&] { return sim::sim_is_busy(r.fleet->device(0)); }));
  const auto result = r.prepare(true);
  ASSERT_TRUE(result);
  ASSERT_EQ(result->slots.size(), 1U);
  ASSERT_TRUE(result->slots[0].error);
  EXPECT_TRUE(result->slots[0].error->starts_with("device returned 409: show playing"))
      << *result->slots[0].error;
  EXPECT_FALSE(result->slots[0].uploaded);
  EXPECT_EQ(result->failed, 1U);
  EXPECT_EQ(result->skipped, 0U);
  controller::controller_stop(c);
}

// The session is swapped during the profile push, after the run began and before its checks are
// stored. The upload still completes and its row is ok; only the checks are dropped.
TEST(Preflight, ChecksAreStoredOnlyIntoTheSessionTheRunWasFor) {
  struct Case {
    const char* what;
    bool reopen;  // another show opened meanwhile, else the show closed
  };
  for (const Case& k : {Case{"closed", false}, Case{"another show opened", true}}) {
    PrepRig r({.props = 1});
    // The show needs profiles here: without a push the `during` hook would never run and the
    // session would stay in place.
    r.open(show_for({SimRig::mac(0)}), true);
    std::shared_ptr<ShowSession> other;
    if (k.reopen) {
      // Built from the same show id as the open session, so comparing ids would not tell the two
      // apart. It stays null in the closed case, and the hook then empties the core's session.
      auto built = build_session(*r.core, r.id, 0);
      ASSERT_TRUE(built);
      other = std::make_shared<ShowSession>(std::move(*built));
    }
    r.pusher->during = [&] {
      std::lock_guard lock(r.core->session_mutex);
      r.core->session = other;
    };
    const auto result = r.prepare();
    ASSERT_TRUE(result) << k.what;
    ASSERT_EQ(result->slots.size(), 1U) << k.what;
    EXPECT_TRUE(result->slots[0].ok) << k.what;
    EXPECT_TRUE(r.verify().empty()) << k.what;
  }
}

// Profile pushes as a bounded run: five props, at most the upload concurrency at once (0 counts
// as 1), taken in slot order.
TEST(Preflight, ProfilePushesRunAtMostTheUploadConcurrency) {
  struct Case {
    std::size_t concurrency;
    int most;
  };
  for (const Case c : {Case{0, 1}, Case{2, 2}}) {
    PrepRig r({.props = 5, .upload_concurrency = c.concurrency});
    std::vector<std::string> macs;
    for (std::size_t i = 0; i < 5; ++i) macs.push_back(SimRig::mac(i));
    r.open(show_for(macs), true);
    const auto result = r.prepare();
    ASSERT_TRUE(result) << fmt_app_error(result.error());
    // An exact match, not just an upper bound: with a concurrency of 2 two pushes must really
    // overlap, which relies on FakePusher staying in flight for several turns.
    EXPECT_EQ(r.pusher->most_in_flight.load(), c.most) << c.concurrency;
    std::vector<std::string> want;
    for (const std::string& m : macs) want.push_back(m + "|poi-36");
    EXPECT_EQ(r.pusher->calls, want) << c.concurrency;
    for (const auto& row : result->slots) EXPECT_EQ(row.profile, "pushed") << c.concurrency;
  }
}

TEST(Preflight, TheProgramsPusherSyncsTheProfileOverHttp) {
  PrepRig r({.props = 1});
  // The fake is dropped and prepare(), which would pass it on, is not used; `run` hands over the
  // real pusher instead.
  r.pusher = nullptr;
  r.open(show_for({SimRig::mac(0)}), true);
  const auto run = [&] {
    return testing::block_on_strand(
        r.rt, prepare_show_on_devices(r.core, std::nullopt, false, device_profile_pusher()));
  };
  auto result = run();
  ASSERT_TRUE(result);
  EXPECT_EQ(result->slots[0].profile, "pushed");
  EXPECT_EQ(result->slots[0].error, std::nullopt);
  {
    // The block releases the prop's state before the second run talks to the same prop.
    std::lock_guard lock(r.fleet->device(0).state_mutex);
    EXPECT_EQ(r.fleet->device(0).state.profile.value("id", ""), "poi-36");
  }
  // The prop now reports poi-36 itself, so the same run finds nothing to push.
  result = run();
  ASSERT_TRUE(result);
  EXPECT_EQ(result->slots[0].profile, "unchanged");
}

// The id alone doesn't decide: lf.poi.apa102.20 is stock with 20 pixels but not with 21, and an
// empty id with 0 pixels is not stock either.
TEST(Preflight, FactoryProfilePairs) {
  struct Pair {
    const char* id;
    std::uint16_t pixels;
    bool factory;
  };
  for (const Pair p :
       {Pair{"sim-poi-60", 60, true}, Pair{"lf.poi.apa102.20", 20, true},
        Pair{"lf.poi.apa102.128", 128, true}, Pair{"lf.generic.strip.60", 60, true},
        Pair{"lf.poi.apa102.20", 21, false}, Pair{"sim-poi-60", 20, false}, Pair{"", 0, false}})
    EXPECT_EQ(is_stock_profile(p.id, p.pixels), p.factory) << p.id << " " << p.pixels;
}

}  // namespace
}  // namespace core
