// The session of a connected prop and the waits on its notification stream, against the
// scripted central on a manual clock.
#include "provision/improv_session.hpp"

#include <gtest/gtest.h>

#include "provision/improv_packets.hpp"
#include "provision/tests/ble_fixture.hpp"

namespace {

using namespace std::chrono_literals;
using ble::Characteristic;
using ble::Notification;
using provision_test::address;
using provision_test::BleFixture;
using provision_test::failure_text;

// Keeps one prop on the fixture's central. Tests that need several independent sessions build
// further BleFixture objects, which works because BleFixture is not itself a gtest class.
struct ImprovSession : BleFixture, ::testing::Test {
  std::shared_ptr<ble::testing::FakePeripheral> prop = central->add_adapter()->add_peripheral(address(0x01));

  static std::vector<Characteristic> improv_set() { return provision_test::improv_characteristics(); }

  // The part of the central's log that names this prop, in call order; entries about anything else
  // are left out so that exact comparisons hold.
  std::vector<std::string> prop_calls() const {
    std::vector<std::string> out;
    for (const auto& e : central->log()->entries()) {
      if (e.find("AA:BB:CC:DD:EE:01") != std::string::npos) out.push_back(e);
    }
    return out;
  }
};

// The log entry a subscription to this characteristic leaves.
std::string sub(const ble::Uuid& u) {
  return "subscribe AA:BB:CC:DD:EE:01 " + u.text();
}

TEST_F(ImprovSession, LooksUpAllFourThenSubscribesThreeInOrder) {
  prop->set_characteristics(improv_set());
  auto session = loop.start(provision::open_improv_session(*prop, clock));
  loop.settle();
  ASSERT_TRUE(session->done && session->value && session->value->has_value());
  const provision::ImprovSession& s = **session->value;
  // The indexes are positions in the fixture's list, which is not in lookup order: a session that
  // went by position instead of UUID would fail here.
  EXPECT_EQ(s.current_state, improv_set()[2]);
  EXPECT_EQ(s.error_state, improv_set()[4]);
  EXPECT_EQ(s.rpc_command, improv_set()[3]);
  EXPECT_EQ(s.rpc_result, improv_set()[1]);
  // The connection is checked before connecting, and discovery comes before the characteristics
  // are read. The command characteristic is looked up but not subscribed to, as it is just
  // written.
  EXPECT_EQ(prop_calls(),
            (std::vector<std::string>{"is_connected AA:BB:CC:DD:EE:01", "connect AA:BB:CC:DD:EE:01",
                                      "discover AA:BB:CC:DD:EE:01", "characteristics AA:BB:CC:DD:EE:01",
                                      sub(provision::kImprovCurrentState), sub(provision::kImprovErrorState),
                                      sub(provision::kImprovRpcResult)}));
}

TEST_F(ImprovSession, AMissingCharacteristicFailsBeforeAnySubscription) {
  for (const ble::Uuid& missing : {provision::kImprovCurrentState, provision::kImprovErrorState,
                                   provision::kImprovRpcCommand, provision::kImprovRpcResult}) {
    SCOPED_TRACE(missing.text());
    BleFixture f;
    auto p = f.central->add_adapter()->add_peripheral(address(0x01));
    auto set = improv_set();
    // Removes one of the four at a time, so each is shown to be required on its own.
    std::erase_if(set, [&](const Characteristic& c) { return c.uuid == missing; });
    p->set_characteristics(set);
    auto session = f.loop.start(provision::open_improv_session(*p, f.clock));
    f.loop.settle();
    ASSERT_TRUE(session->done && session->value);
    EXPECT_EQ(failure_text(*session->value), "not an Improv device (characteristic missing)");
    // Looks for the word anywhere in an entry, which rules out a subscription to any
    // characteristic.
    for (const auto& e : f.central->log()->entries()) EXPECT_EQ(e.find("subscribe"), std::string::npos) << e;
  }
}

TEST_F(ImprovSession, TheFirstFailingSubscriptionEndsIt) {
  prop->set_characteristics(improv_set());
  // The second of the three subscriptions fails, so the test sees both that the first was made and
  // that the third is not tried.
  prop->fail_subscribe(provision::kImprovErrorState, "org.bluez.Error.NotPermitted: Notify not permitted");
  auto session = loop.start(provision::open_improv_session(*prop, clock));
  loop.settle();
  ASSERT_TRUE(session->done);
  EXPECT_EQ(failure_text(*session->value), "org.bluez.Error.NotPermitted: Notify not permitted");
  const auto calls = prop_calls();
  // Without two entries, calls.end() - 2 below would be out of range.
  ASSERT_GE(calls.size(), 2u);
  // These are the last entries for the prop, so nothing follows the failure, neither the third
  // subscription nor a disconnect.
  EXPECT_EQ(
      std::vector<std::string>(calls.end() - 2, calls.end()),
      (std::vector<std::string>{sub(provision::kImprovCurrentState), sub(provision::kImprovErrorState)}));
}

TEST_F(ImprovSession, ConnectIsBoundedByFifteenSecondsUnlessAlreadyConnected) {
  prop->set_characteristics(improv_set());
  prop->hang_connect();
  auto session = loop.start(provision::open_improv_session(*prop, clock));
  loop.settle();
  // The one sleeper is the connect's time limit; it must be registered before the clock moves, or
  // the advance would not count towards it.
  ASSERT_EQ(clock.sleepers(), 1u);
  // One nanosecond short of the limit the session must still be waiting; the next nanosecond ends
  // it.
  clock.advance(15s - 1ns);
  loop.settle();
  EXPECT_FALSE(session->done);
  clock.advance(1ns);
  loop.settle();
  ASSERT_TRUE(session->done);
  EXPECT_EQ(failure_text(*session->value), "connect timeout");
  EXPECT_EQ(central->log()->count("disconnect AA:BB:CC:DD:EE:01"), 0u);

  // Connected already: no connect, so its hang and its bound do not come into it.
  prop->set_connected(true);
  auto again = loop.start(provision::open_improv_session(*prop, clock));
  loop.settle();
  ASSERT_TRUE(again->done && again->value->has_value());
  // No sleeper is left from the timed-out attempt, and none was added for this one.
  EXPECT_EQ(clock.sleepers(), 0u);
  // The one connect is from the first attempt.
  EXPECT_EQ(central->log()->count("connect AA:BB:CC:DD:EE:01"), 1u);

  // A connect failure and a discovery failure give the central's text.
  BleFixture f;
  auto p = f.central->add_adapter()->add_peripheral(address(0x02));
  p->fail_connect("org.bluez.Error.Failed: le-connection-abort-by-local");
  auto failed = f.loop.start(provision::open_improv_session(*p, f.clock));
  f.loop.settle();
  EXPECT_EQ(failure_text(*failed->value), "org.bluez.Error.Failed: le-connection-abort-by-local");
  // The scripted connect failure is still set; being connected skips it, so the run gets as far as
  // discovery.
  p->set_connected(true);
  p->fail_discover("org.bluez.Error.Failed: Not connected");
  auto undiscovered = f.loop.start(provision::open_improv_session(*p, f.clock));
  f.loop.settle();
  EXPECT_EQ(failure_text(*undiscovered->value), "org.bluez.Error.Failed: Not connected");
}

// Data with a single string: "fw" becomes 2, 'f', 'w'. The length is one byte, so the text must
// stay within 255 bytes.
ble::Bytes result_packet(std::uint8_t command, std::string_view text) {
  ble::Bytes data{static_cast<std::uint8_t>(text.size())};
  data.insert(data.end(), text.begin(), text.end());
  return *provision::build_improv_rpc(command, data);
}

// A fixture plus a notification queue the test feeds directly, with no prop involved. It is kept
// apart from the gtest class so that a test can create one per case as a local variable.
struct WaitRig : BleFixture {
  std::pair<runtime::QueueSender<Notification>, ble::NotificationStream> stream =
      runtime::unbounded_queue<Notification>();
  // Names for the two halves of the pair. They refer into stream, so stream has to be declared
  // first, and a copied rig would still point at the original's queue.
  runtime::QueueSender<Notification>& tx = stream.first;
  ble::NotificationStream& rx = stream.second;
};
struct ImprovWait : WaitRig, ::testing::Test {};

TEST_F(ImprovWait, ResultWaitPassesOverWhatIsNotItsAnswer) {
  // The expected value has three outcomes: an error text, no answer in time, or the strings. In
  // the first case {3, 5, 1} announces five data bytes but ends early, and {3, 0, 4} has a wrong
  // checksum, as 3 + 0 gives 3. The bytes {3, 0, 3} would be a valid empty result, but come from
  // another characteristic. In the last case only the first byte, 200, is the error.
  const struct {
    const char* what;
    std::vector<Notification> sent;
    std::expected<std::optional<std::vector<std::string>>, std::string> expected;
  } cases[] = {
      {"foreign result, state, error 0 and empty error, bad results, then the answer",
       {{provision::kImprovRpcResult, result_packet(1, "http://10.0.0.9")},
        {provision::kImprovCurrentState, {2}},
        {provision::kImprovErrorState, {0}},
        {provision::kImprovErrorState, {}},
        {provision::kImprovRpcResult, {0x03, 0x05, 0x01}},
        {provision::kImprovRpcResult, {0x03, 0x00, 0x04}},
        {ble::Uuid::from_u16(0x2A19), {3, 0, 3}},
        {provision::kImprovRpcResult, result_packet(3, "fw")}},
       std::optional<std::vector<std::string>>(std::vector<std::string>{"fw"})},
      {"error 3",
       {{provision::kImprovErrorState, {3}}},
       std::unexpected(std::string("unable to connect to the Wi-Fi network (check SSID / password)"))},
      {"error 200",
       {{provision::kImprovErrorState, {200, 1}}},
       std::unexpected(std::string("unknown error"))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WaitRig w;
    // Everything is queued before the wait starts and the clock stands still, so the wait must
    // work through the whole queue in one go, without reaching its deadline.
    for (const auto& n : c.sent) w.tx.push(n);
    auto wait = w.loop.start(provision::await_improv_result(w.rx, w.clock.now() + 1s, 3, w.clock));
    w.loop.settle();
    ASSERT_TRUE(wait->done && wait->value);
    if (c.expected) {
      ASSERT_TRUE(wait->value->has_value()) << wait->value->error().text;
      EXPECT_EQ(**wait->value, *c.expected);
    } else {
      EXPECT_EQ(failure_text(*wait->value), c.expected.error());
    }
  }
}

TEST_F(ImprovWait, DeadlineAndEndOfStreamGiveNone) {
  // A state is no answer: it is taken from the queue without ending the wait or moving its
  // deadline.
  tx.push({provision::kImprovCurrentState, {1}});
  auto wait = loop.start(provision::await_improv_result(rx, clock.now() + 2s, 1, clock));
  loop.settle();
  EXPECT_FALSE(wait->done);
  clock.advance(2s - 1ns);
  loop.settle();
  EXPECT_FALSE(wait->done);
  clock.advance(1ns);
  loop.settle();
  ASSERT_TRUE(wait->done && wait->value->has_value());
  // Running out of time is a success holding no strings, which callers can tell apart from an
  // error the prop reported.
  EXPECT_FALSE(wait->value->value().has_value());

  // The clock is not moved again, so the deadline 10 s away cannot be what ends this wait.
  auto ended = loop.start(provision::await_improv_result(rx, clock.now() + 10s, 1, clock));
  loop.settle();
  EXPECT_FALSE(ended->done);
  { auto gone = std::move(tx); }
  // The sender was moved into a local and destroyed with it. That closes the queue, and the wait
  // ends with none instead of sitting out its deadline.
  loop.settle();
  ASSERT_TRUE(ended->done && ended->value->has_value());
  EXPECT_FALSE(ended->value->value().has_value());
}

TEST_F(ImprovWait, AQueuedNotificationIsTakenWithNoTimeLeft) {
  tx.push({provision::kImprovRpcResult, result_packet(2, "x")});
  // The deadline is already a second past, yet the queued notification must be handed out: the
  // queue is looked at before the time. This lets a run that overshot its limit still handle what
  // has arrived.
  auto next = loop.start(provision::next_improv_notification(rx, clock.now() - 1s, clock));
  loop.settle();
  ASSERT_TRUE(next->done && next->value && next->value->has_value());
  EXPECT_EQ((*next->value)->characteristic, provision::kImprovRpcResult);
  // Now the queue is empty and the deadline is the present moment, so the call must give none at
  // once, without the clock moving.
  auto none = loop.start(provision::next_improv_notification(rx, clock.now(), clock));
  loop.settle();
  ASSERT_TRUE(none->done && none->value);
  EXPECT_FALSE(none->value->has_value());
}

}  // namespace
