// Show ownership in the core: the re-attach offer across status passes, the running-show check
// that refuses opening a show, take-over, re-attach and its rollback; and, end to end over
// loopback, a restarted program re-attaching to the show its predecessor left running.
#include "core/ownership_ops.hpp"

#include <gtest/gtest.h>

#include <string>

#include <fmt/format.h>

#include "controller/identity.hpp"
#include "core/background_loop.hpp"
#include "core/offset_clock.hpp"
#include "core/tests/show_rig.hpp"
#include "core/tests/sim_rig.hpp"
#include "core/transport_ops.hpp"

namespace core {
namespace {

using testing::show_with_slots;
using testing::ShowRig;

// Offers print this as eight hex digits without a prefix: "5e551011".
constexpr std::uint32_t kSession = 0x5e55'1011;

// A prop that follows `owner`'s session, as its HELLO says.
void follow(controller::Controller& c, std::uint8_t n, std::uint32_t owner, std::uint32_t session = kSession,
            std::uint32_t epoch = 7, std::uint32_t show_time_ms = 1000, bool freewheel = false) {
  proto::Hello h;
  h.mac = proto::MacAddress{0x02, 0, 0, 0, 0, n};
  h.state = proto::DeviceState::playing;
  h.show_time_ms = show_time_ms;
  h.http_port = 80;
  // The extension carries who the prop obeys: controller id, session and epoch. The ownership
  // checks in these tests turn on these fields, not on the base HELLO.
  proto::HelloExt e;
  e.owner_id = owner;
  e.owner_session = session;
  e.owner_epoch = epoch;
  e.flags = freewheel ? proto::kExtFreewheel : 0;
  h.ext = e;
  // The row is written straight into the table under its mutex, so no packet has to travel.
  // Calling follow again with the same n reuses the same MAC, which updates that prop instead of
  // adding another.
  std::lock_guard lock(c.device_table_mutex);
  c.device_table.upsert_device_from_discovery(h, net::SocketAddress::v4(net::Ipv4Address::loopback(), 45454),
                                              0x1000u + n, c.monotonic().now());
}

// Stores a session in the controller's identity as if an earlier run had left it there. The label
// holds the library entry id, which is how an offer finds the show's name; an id without an entry
// yields no name.
void record_session(controller::Controller& c, std::string label, std::uint32_t epoch = 5,
                    std::uint32_t session = kSession) {
  controller::SessionRecord r;
  r.session_id = session;
  r.show_id = bundle::testing::kFixtureShowId;
  r.duration_ms = 10'000;
  r.state = proto::TransportState::play;
  r.epoch = epoch;
  r.master_brightness = 65535;
  r.label = std::move(label);
  r.timebase_os_us = c.identity()->snapshot().timebase_os_us;
  controller::persist_session_record(*c.identity(), r);
}

// A rig one step short of an offer: the show is imported and a session naming it is recorded, so a
// test only has to add props that follow it. The offers() list holds every re-attach payload so
// far in order, where null means withdrawn.
struct OfferRig : ShowRig {
  std::string id;
  OfferRig() {
    id = import(show_with_slots(2, "Finale"));
    record_session(ctl(), id);
  }
  controller::Controller& ctl() { return *core().controller; }
  std::vector<nlohmann::json> offers() { return rig->sink->payloads(kReattachEvent); }
  std::vector<std::string> warnings() { return rig->sink->log_messages("warn"); }
};

TEST(ReattachOffer, SentOnceAgainWhenThePropsChangeAndWithdrawnOnOpen) {
  OfferRig r;
  const std::uint32_t ours = r.ctl().controller_id();
  follow(r.ctl(), 1, ours, kSession, 7, 4000);
  follow(r.ctl(), 2, ours, kSession, 9, 5200, true);
  follow(r.ctl(), 3, 0x0bad0bad);  // another controller's prop: not part of the offer

  // The second pass sees the same props and must stay silent, which is why one payload is expected
  // after two calls.
  update_reattach_offer(r.core());
  update_reattach_offer(r.core());
  ASSERT_EQ(r.offers().size(), 1U);
  // Props 1 and 2 make up the count of 2, and prop 2 alone is freewheeling. The position 5200 is
  // also prop 2's, which reports both the higher epoch (9 against 7) and the later time.
  const nlohmann::json want = {
      {"sessionId", "5e551011"}, {"showEntryId", r.id}, {"showName", "Finale"}, {"showId", "781a8188"},
      {"positionMs", 5200},      {"state", "play"},     {"devices", 2},         {"freewheeling", 1}};
  EXPECT_EQ(r.offers()[0], want);
  EXPECT_EQ(r.warnings(), (std::vector<std::string>{
                              "the show Finale is still running on 2 props \u2014 re-attach to control it"}));
  EXPECT_EQ(core_safety_reattach_offer(r.core())->devices, 2U);

  // A third prop of ours changes the count from 2 to 3, which is enough for a new payload and a
  // second warning.
  follow(r.ctl(), 4, ours);
  update_reattach_offer(r.core());
  update_reattach_offer(r.core());
  ASSERT_EQ(r.offers().size(), 2U);
  EXPECT_EQ(r.offers()[1]["devices"], 3);
  EXPECT_EQ(r.warnings().size(), 2U);

  // An open session makes the offer pointless, so the next pass sends null once and empties the
  // slot; the pass after it adds nothing.
  r.rig->open_fake_session("Other", 0);
  update_reattach_offer(r.core());
  update_reattach_offer(r.core());
  ASSERT_EQ(r.offers().size(), 3U);
  EXPECT_EQ(r.offers()[2], nullptr);
  EXPECT_EQ(core_safety_reattach_offer(r.core()), std::nullopt);
}

TEST(ReattachOffer, ClaimingTheSessionWithdrawsIt) {
  OfferRig r;
  follow(r.ctl(), 1, r.ctl().controller_id());
  update_reattach_offer(r.core());
  ASSERT_TRUE(controller::controller_claim(r.ctl(), false));
  update_reattach_offer(r.core());
  // The claim must add exactly one payload, the closing null, after the original offer.
  EXPECT_EQ(r.offers(), (std::vector<nlohmann::json>{r.offers()[0], nullptr}));
}

TEST(ReattachOffer, DeletedLibraryEntryGivesNoNameAndAQuestionMark) {
  OfferRig r;
  // Replaces the rig's own record with one whose entry id was never imported. The offer is still
  // made, because the props are still running, but name and entry id become null and the warning
  // prints "?".
  record_session(r.ctl(), "0123456789abcdef");
  follow(r.ctl(), 1, r.ctl().controller_id());
  update_reattach_offer(r.core());
  ASSERT_EQ(r.offers().size(), 1U);
  EXPECT_EQ(r.offers()[0]["showName"], nullptr);
  EXPECT_EQ(r.offers()[0]["showEntryId"], nullptr);
  EXPECT_EQ(
      r.warnings(),
      (std::vector<std::string>{"the show ? is still running on 1 props \u2014 re-attach to control it"}));
}

// With no recorded session a pass has nothing to compare the props against, so it must neither
// clear the slot nor send an event. The slot is filled by hand with an offer no pass produced, so
// any write to it would show.
TEST(ReattachOffer, WithoutARecordedSessionTheSlotIsLeftAlone) {
  ShowRig s;  // its identity records nothing
  SessionView held;
  held.sessionId = "00000001";
  auto kept = std::make_shared<const SessionView>(held);
  {
    // The slot is shared state and is only touched here under its mutex; the lock is released
    // before the pass runs.
    std::lock_guard lock(s.core().reattach_offer_mutex);
    s.core().reattach_offer = kept;
  }
  update_reattach_offer(s.core());
  EXPECT_TRUE(s.rig->sink->payloads(kReattachEvent).empty());
  EXPECT_EQ(core_safety_reattach_offer(s.core())->sessionId, "00000001");
}

TEST(ReattachOffer, DismissedSessionStaysDismissedAndANewerOneIsOffered) {
  OfferRig r;
  const std::uint32_t ours = r.ctl().controller_id();
  core_safety_reattach_dismiss(r.core());  // null even with nothing offered
  follow(r.ctl(), 1, ours);
  update_reattach_offer(r.core());  // dismissing nothing did not hide what came after
  // The first payload is the null from dismissing nothing, the second the real offer.
  ASSERT_EQ(r.offers().size(), 2U);
  EXPECT_EQ(r.offers()[0], nullptr);
  EXPECT_EQ(r.offers()[1]["devices"], 1);

  // Dismissed: later passes keep it withdrawn while the props still follow that session, even
  // when more of them join it.
  core_safety_reattach_dismiss(r.core());
  update_reattach_offer(r.core());
  follow(r.ctl(), 2, ours);
  update_reattach_offer(r.core());
  update_reattach_offer(r.core());
  // The third payload is the null sent by the dismissal itself. Three more passes, one of them
  // after a second prop joined, add neither a payload nor a warning.
  ASSERT_EQ(r.offers().size(), 3U);
  EXPECT_EQ(r.offers()[2], nullptr);
  EXPECT_EQ(core_safety_reattach_offer(r.core()), std::nullopt);
  EXPECT_EQ(r.warnings().size(), 1U);

  // A newer recorded session that the props follow is offered again.
  constexpr std::uint32_t kNewer = 0x5e55'2022;
  record_session(r.ctl(), r.id, 5, kNewer);
  // Only prop 1 moves to the newer session. Prop 2 still reports the old one, so the new offer
  // counts 1 device, not 2.
  follow(r.ctl(), 1, ours, kNewer);
  update_reattach_offer(r.core());
  ASSERT_EQ(r.offers().size(), 4U);
  EXPECT_EQ(r.offers()[3]["sessionId"], "5e552022");
  EXPECT_EQ(r.offers()[3]["devices"], 1);
  ASSERT_TRUE(core_safety_reattach_offer(r.core()));
  EXPECT_EQ(core_safety_reattach_offer(r.core())->sessionId, "5e552022");
}

TEST(RunningShow, OpeningOverARunningShowIsRefusedWithItsCode) {
  struct Case {
    const char* what;
    bool ours;
    std::uint8_t props;
    const char* code;
    nlohmann::json params;
    const char* message;
  };
  const Case cases[] = {
      {"ours",
       true,
       2,
       "show_running_ours",
       {{"n", 2}},
       "this Stagehand's show is still running on 2 props \u2014 re-attach, or stop it first"},
      {"foreign",
       false,
       3,
       "show_running_foreign",
       {{"controller", "0bad0bad"}, {"n", 3}},
       "another controller (0bad0bad) is running a show on 3 props \u2014 take over first"},
  };
  for (const Case& k : cases) {
    // A fresh rig for each case, so props and claims from one cannot leak into the next.
    ShowRig s;
    const std::string id = s.import(show_with_slots(1));
    EXPECT_EQ(detect_running_show(s.core()).has_value(), false) << k.what;
    controller::Controller& c = *s.core().controller;
    // This rig records no session, so the owner id alone decides between "ours" and "foreign".
    for (std::uint8_t i = 1; i <= k.props; ++i) follow(c, i, k.ours ? c.controller_id() : 0x0bad0bad);
    const auto running = detect_running_show(s.core());
    ASSERT_TRUE(running) << k.what;
    EXPECT_EQ(running->code, k.code);
    EXPECT_EQ(running->params, k.params);
    EXPECT_EQ(running->message, k.message);
    // Opening must fail with the same code and parameters the check returned, and must leave no
    // session behind.
    const auto refused = open_show_session(s.core(), id);
    ASSERT_FALSE(refused) << k.what;
    EXPECT_EQ(app_error_code(refused.error()), k.code);
    EXPECT_EQ(app_error_params(refused.error()), k.params);
    EXPECT_EQ(s.session(), nullptr);
    // Holding the session itself, nothing counts as running elsewhere.
    ASSERT_TRUE(controller::controller_claim(c, true));
    EXPECT_FALSE(detect_running_show(s.core()).has_value()) << k.what;
  }
}

TEST(TakeOver, NeedsConfirmation) {
  ShowRig s;
  // Without confirmation the call must have no effect at all: no event is sent and ownership stays
  // unclaimed. The confirmed call below then runs on the same rig.
  const auto refused = core_safety_take_over(s.core(), false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text, "taking over the show from another controller needs confirmation");
  EXPECT_TRUE(s.rig->sink->events().empty());
  EXPECT_FALSE(core_safety_ownership(s.core()).owning);

  const auto taken = core_safety_take_over(s.core(), true);
  ASSERT_TRUE(taken);
  EXPECT_TRUE(taken->owning);
  EXPECT_TRUE(taken->takeover);
  EXPECT_EQ(s.rig->sink->log_messages("warn"),
            (std::vector<std::string>{"took over the show from another controller"}));
  EXPECT_EQ(s.rig->sink->payloads(kOwnershipEvent).size(), 1U);
}

TEST(Reattach, RefusalsLeaveEverythingAsItWas) {
  ShowRig s;
  EXPECT_EQ(core_safety_reattach(s.core()).error().text, "no show session to re-attach to");
  record_session(*s.core().controller, "0123456789abcdef");  // no such show in the library
  const auto missing = core_safety_reattach(s.core());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, AppError::Kind::show_not_found);
  EXPECT_EQ(s.session(), nullptr);
  // The record still names the missing show, yet the error is now "already controlling a show":
  // ownership is checked before the library is searched.
  ASSERT_TRUE(controller::controller_claim(*s.core().controller, false));
  EXPECT_EQ(core_safety_reattach(s.core()).error().text, "already controlling a show");
}

// Opens one show, records a session for another, and makes the controller refuse the re-attach.
// Session, clock, upload rows, ownership and event count must then all be as they were before the
// call.
TEST(Reattach, AControllerRefusalIsRolledBack) {
  ShowRig s;
  // A passive controller refuses every re-attach.
  controller::ControllerConfig config;
  config.passive = true;
  controller::ControllerEnv env;
  // The controller gets a sink of its own, so its events don't enter the rig's event count
  // compared at the end.
  env.sink = std::make_shared<controller::testing::CaptureSink>();
  env.monotonic = s.rig->mono.get();
  env.broadcast_addresses = [] { return std::vector<net::Ipv4Address>{}; };
  s.core().controller = controller::make_controller(config, std::move(env));
  // Taken after the swap, since the core no longer holds the earlier controller.
  controller::Controller& c = *s.core().controller;

  // Two different shows, so a re-attach that failed to roll back would leave the wrong one open.
  const std::string before = s.import(show_with_slots(1, "Before"), "before.lfshow");
  const std::string recorded = s.import(show_with_slots(2, "Recorded"), "recorded.lfshow");
  ASSERT_TRUE(open_show_session(s.core(), before));
  {
    std::lock_guard lock(s.core().uploads_mutex);
    UploadProgress row;
    row.mac = "02:00:00:00:00:01";
    row.state = "done";
    s.core().uploads[row.mac] = row;
  }
  // The handles are kept to compare identity: rollback must restore the very same session and
  // clock objects, not equal copies.
  const auto old_session = s.session();
  proto::ShowClockHandle old_clock;
  {
    std::lock_guard lock(c.transport_mutex);
    old_clock = c.transport.clock;
  }
  record_session(c, recorded);
  s.rig->sink->payloads(kSessionEvent);
  // Counted after the open above, so that its events are not mistaken for announcements of the
  // failed re-attach.
  const std::size_t events_before = s.rig->sink->events().size();

  const auto failed = core_safety_reattach(s.core());
  ASSERT_FALSE(failed);
  // A net error, not show_not_found: the library lookup succeeded and the refusal came from the
  // controller.
  EXPECT_EQ(failed.error().kind, AppError::Kind::net);
  EXPECT_EQ(s.session(), old_session);
  {
    std::lock_guard lock(c.transport_mutex);
    EXPECT_EQ(c.transport.clock, old_clock);
  }
  {
    std::lock_guard lock(s.core().uploads_mutex);
    EXPECT_EQ(s.core().uploads.size(), 1U);
  }
  EXPECT_FALSE(core_safety_ownership(s.core()).owning);
  EXPECT_EQ(s.rig->sink->events().size(), events_before);  // nothing announced
}

// Controller A plays a show on two props and the program exits keeping it running; a new
// controller on the same identity file and port finds the props still following, offers the
// show, and re-attaches without stopping it.
TEST(Reattach, EndToEndAfterARestart) {
  // Declared before the runtime, fleet and cores, so it is destroyed after them and their files
  // stay valid until the end.
  net::testing::TempDir dir;
  const auto data = dir.path() / "data";
  std::filesystem::create_directories(data);
  const auto id_file = data / controller::kIdentityFileName;
  runtime::Runtime rt{2};
  auto sink_a = std::make_shared<testing::RecordingSink>();
  auto identity_a = controller::load_controller_identity(id_file);
  ASSERT_TRUE(identity_a);
  testing::SimRigOptions oa{.props = 2, .identity = *identity_a};
  auto a = testing::make_sim_core(rt, data, sink_a, oa);
  ASSERT_TRUE(a);
  // The props are started against this port, so the second controller has to bind the same one to
  // hear them again.
  const std::uint16_t port = a->controller->local_port();
  auto fleet = testing::start_sim_props(rt, port, oa);
  ASSERT_TRUE(fleet);
  auto show = show_with_slots(2, "Encore");
  auto entry = a->library->import_show_bytes(show.build(), "encore.lfshow", "test");
  ASSERT_TRUE(entry);
  // Each simulated prop is given its slot's show directly, so the test needs no upload before
  // playing.
  for (std::size_t i = 0; i < 2; ++i) {
    auto engine_show = engine::engine_load_blob_from_slice(show.blob(i));
    ASSERT_TRUE(engine_show);
    std::lock_guard lock(fleet->device(i).show_mutex);
    fleet->device(i).show = sim::make_sim_show_record(std::move(*engine_show), 0);
  }
  ASSERT_TRUE(testing::eventually(
      [&] { return controller::controller_devices_snapshot(*a->controller).size() == 2; }));
  ASSERT_TRUE(open_show_session(*a, entry->id));
  ASSERT_TRUE(core_transport_play(*a, 0.0, 0U));
  // True once the first ownership row lists both props under the given owner, written as eight hex
  // digits.
  const auto following = [&](const controller::Controller& c, std::uint32_t owner) {
    const auto rows = controller::controller_device_ownership_rows(c);
    return !rows.empty() && rows[0].devices.size() == 2 &&
           rows[0].controller_id == fmt::format("{:08x}", owner);
  };
  const std::uint32_t owner = a->controller->controller_id();
  ASSERT_TRUE(testing::eventually([&] { return following(*a->controller, owner); }));
  // Waits until both props really play; exiting earlier could leave one that never started.
  ASSERT_TRUE(testing::eventually([&] {
    for (const auto& p : fleet->snapshot())
      if (p.transport.mode != sim::SimMode::playing) return false;
    return true;
  }));
  // Read now because the controller is gone after the reset; the re-attach is later checked to
  // have raised it.
  const std::uint32_t epoch_a = controller::controller_transport_snapshot(*a->controller).epoch;
  exit_core(*a, true);
  a.reset();  // its controller shuts down without release beacons

  auto sink_b = std::make_shared<testing::RecordingSink>();
  auto identity_b = controller::load_controller_identity(id_file);
  ASSERT_TRUE(identity_b);
  // The same identity file gives the same controller id, so the owner the props report still means
  // us.
  EXPECT_EQ((*identity_b)->controller_id(), owner);
  // The same data folder lets the new core find the imported show, and the old port is free again
  // because the first core was destroyed.
  auto b = testing::make_sim_core(rt, data, sink_b, {.identity = *identity_b, .controller_port = port});
  ASSERT_TRUE(b);
  ASSERT_TRUE(testing::eventually([&] { return following(*b->controller, owner); }));
  // Two status passes must still produce a single offer.
  poll_core_status(*b);
  poll_core_status(*b);
  const auto offers = sink_b->payloads(kReattachEvent);
  ASSERT_EQ(offers.size(), 1U);
  EXPECT_EQ(offers[0]["showName"], "Encore");
  EXPECT_EQ(offers[0]["devices"], 2);
  EXPECT_EQ(offers[0]["state"], "play");

  const auto view = core_safety_reattach(*b);
  ASSERT_TRUE(view) << fmt_app_error(view.error());
  EXPECT_EQ(view->name, "Encore");
  const auto snap = controller::controller_transport_snapshot(*b->controller);
  EXPECT_EQ(snap.state, proto::TransportState::play);
  EXPECT_GT(snap.epoch, epoch_a);
  EXPECT_TRUE(core_safety_ownership(*b).owning);
  EXPECT_EQ(sink_b->payloads(kReattachEvent).back(), nullptr);
  // The props never stopped: they follow the new epoch while playing on.
  ASSERT_TRUE(testing::eventually([&] {
    // A prop without a HELLO or without its extension counts as not there yet, so the wait goes on
    // until each one reports the new epoch.
    for (const auto& d : controller::controller_devices_snapshot(*b->controller))
      if (!d.hello || !d.hello->ext || d.hello->ext->owner_epoch != snap.epoch) return false;
    return true;
  }));
  for (const auto& p : fleet->snapshot()) EXPECT_EQ(p.transport.mode, sim::SimMode::playing);
  controller::controller_stop(*b->controller);
  fleet->shutdown();
}

}  // namespace
}  // namespace core
