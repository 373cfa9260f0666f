// Identify and provisioning runs against a scripted prop on a manual clock: the prop answers each
// command it is written with the notifications its row gives, and the row's later steps move the
// clock and notify more.
#include "provision/improv_provision.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <map>
#include <set>
#include <variant>

#include "provision/improv_packets.hpp"
#include "provision/tests/ble_fixture.hpp"

namespace {

using namespace std::chrono_literals;
using ble::Bytes;
using ble::Notification;
using provision_test::address;
using provision_test::BleFixture;
using provision_test::failure_text;

const std::string kUrl = "http://192.168.1.40";
const std::vector<std::string> kInfo = {"Lumen", "1.4.2", "ESP32-C3", "prop-7"};

// The payload is exactly one byte; rows that need a notification with an empty payload build the
// Notification by hand.
Notification state(std::uint8_t s) {
  return {provision::kImprovCurrentState, {s}};
}
Notification error_state(std::uint8_t e) {
  return {provision::kImprovErrorState, {e}};
}
// A result packet for `command` carrying `strings`, as a prop sends it.
Notification result(std::uint8_t command, const std::vector<std::string>& strings) {
  // Each string goes in as one length byte followed by its bytes: kUrl is 19 bytes long, so it
  // becomes 0x13 and then the text. The length is cast to a byte, so strings passed here have to
  // stay within 255 bytes. An empty list gives empty data, which the rows use as a result without
  // strings.
  Bytes data;
  for (const auto& s : strings) {
    data.push_back(static_cast<std::uint8_t>(s.size()));
    data.insert(data.end(), s.begin(), s.end());
  }
  // The return value is dereferenced unchecked, so the command and strings must be ones
  // build_improv_rpc can encode.
  return {provision::kImprovRpcResult, *provision::build_improv_rpc(command, data)};
}

using Step = std::variant<std::chrono::milliseconds, Notification>;

// One scripted run and what it must give. The defaults stand for a prop in state 2, the SSID
// "home", no name and an end before the clock moves, so a row names just what differs. The rows
// use designated initializers, which must follow declaration order: moving a field here means
// reordering it in the rows.
struct Row {
  const char* title = "";
  std::string name = {};
  std::string ssid = "home";
  // The value the prop gives when its state is read. Empty makes the read itself fail, so a row
  // cannot script a successful read of zero bytes.
  Bytes initial_state = {2};
  std::map<std::uint8_t, std::vector<Notification>> answers = {};  // notified when that command is written
  // Played in order once the run has settled after its start: a duration advances the clock, a
  // notification is sent by the prop at the current time.
  std::vector<Step> later = {};
  // Commands whose write is refused. A refusal wins over an entry in answers, so a refused command
  // notifies nothing.
  std::set<std::uint8_t> failing_writes = {};
  // expected
  std::string failure = {};  // empty: success
  // Compared on success, as is device_info; a row with a failure text leaves both unchecked.
  std::optional<std::string> url = {};
  std::vector<std::string> device_info = {};
  // Refused writes count too: the row with the failing Wi-Fi write still expects {3, 1}.
  std::vector<std::uint8_t> commands = {};  // the command byte of every write, in order
  // Clock time from the start of the run to the step after which it was first seen done.
  std::optional<std::chrono::milliseconds> ends_at = 0ms;
  // False demands an empty central log, so the arguments have to be rejected before any Bluetooth
  // call; true demands exactly one disconnect.
  bool touches_prop = true;
};

// A prop that answers everything at once. For command 1 the URL comes before state 4, so the run
// has to keep the result until the provisioned state arrives.
std::map<std::uint8_t, std::vector<Notification>> answers_all() {
  return {{3, {result(3, kInfo)}}, {6, {result(6, {})}}, {1, {result(1, {kUrl}), state(4)}}};
}
// Replaces the whole answer to one command and keeps the others. An empty list leaves the prop
// silent on that command, which is how rows provoke a time-out.
std::map<std::uint8_t, std::vector<Notification>> answers_with(std::uint8_t command,
                                                               std::vector<Notification> n) {
  auto all = answers_all();
  all[command] = std::move(n);
  return all;
}

// The longest name accepted; one more byte gives the 65-byte row its failure. The 64-byte row adds
// blanks around it to show that the limit applies after trimming.
const std::string k64(64, 'n');

// Time-outs are split into two steps where the exact moment matters: with 44999ms and then 1ms, a
// run that gave up early would be recorded at 44999 ms instead of 45 s. The short waits may carry
// a run past its 45 s: state 2 arrives at 44 s, the unanswered device information takes 3 s and
// the unanswered name 5 s, so the last wait starts at 52 s. What is queued by then is still
// handled before the time-out is reported.
std::vector<Row> rows() {
  // In the row about a state notified during a short wait, state 4 arrives ahead of the result for
  // command 3 and is dropped by the wait for that result. The URL at 10 s therefore does not end
  // the run, and 35 s later it fails at 45 s.
  return {
      {.title = "a name of blanks sends no name and skips the name wait",
       .name = " \t\u00a0 ",
       .answers = answers_with(6, {}),
       .url = kUrl,
       .device_info = kInfo,
       .commands = {3, 1}},
      {.title = "a name of 64 bytes after trimming is sent",
       .name = "\u2003 " + k64 + "\n",
       .answers = answers_all(),
       .url = kUrl,
       .device_info = kInfo,
       .commands = {3, 6, 1}},
      {.title = "a name of 65 bytes touches no prop",
       .name = k64 + "n",
       .failure = "name is too long (max 64 bytes)",
       .ends_at = 0ms,
       .touches_prop = false},
      {.title = "an empty SSID touches no prop",
       .ssid = "",
       .failure = "SSID must not be empty",
       .touches_prop = false},
      {.title = "state 1 waits for a state other than 1; error states there are passed over",
       .initial_state = {1},
       .answers = answers_all(),
       .later = {10s, state(1), error_state(3), Notification{provision::kImprovCurrentState, {}}, 2s,
                 state(2)},
       .url = kUrl,
       .device_info = kInfo,
       .commands = {3, 1},
       .ends_at = 12s},
      {.title = "no authorization fails at exactly 45 s",
       .initial_state = {1},
       .later = {44999ms, 1ms},
       .failure = provision::kNotAuthorizedText,
       .ends_at = 45s},
      {.title = "a failed state read counts as state 0",
       .initial_state = {},
       .answers = answers_all(),
       .url = kUrl,
       .device_info = kInfo,
       .commands = {3, 1}},
      {.title = "no device information within 3 s leaves it empty",
       .answers = answers_with(3, {}),
       .later = {2999ms, 1ms},
       .url = kUrl,
       .commands = {3, 1},
       .ends_at = 3s},
      {.title = "a failed device-information write leaves it empty",
       .answers = answers_all(),
       .failing_writes = {3},
       .url = kUrl,
       .commands = {3, 1}},
      {.title = "the name answered with error 2 never sends the Wi-Fi settings",
       .name = "Prop",
       .answers = answers_with(6, {error_state(2)}),
       .failure = "unknown RPC command",
       .commands = {3, 6}},
      {.title = "a failed name write ends the run",
       .name = "Prop",
       .answers = answers_all(),
       .failing_writes = {6},
       .failure = "write refused",
       .commands = {3, 6}},
      {.title = "no name answer within 5 s still goes on",
       .name = "Prop",
       .answers = answers_with(6, {}),
       .later = {5s},
       .url = kUrl,
       .device_info = kInfo,
       .commands = {3, 6, 1},
       .ends_at = 5s},
      {.title = "a failed Wi-Fi write ends the run",
       .answers = answers_all(),
       .failing_writes = {1},
       .failure = "write refused",
       .commands = {3, 1}},
      {.title = "provisioned then the result within 2 s",
       .answers = answers_with(1, {state(4)}),
       .later = {1500ms, result(1, {kUrl, "extra"})},
       .url = kUrl,
       .device_info = kInfo,
       .commands = {3, 1},
       .ends_at = 1500ms},
      {.title = "provisioned and no result within 2 s succeeds with url null",
       .answers = answers_with(1, {state(4)}),
       .later = {2s},
       .device_info = kInfo,
       .commands = {3, 1},
       .ends_at = 2s},
      {.title = "already provisioned succeeds at the first result for command 1",
       .initial_state = {4},
       .answers = answers_with(1, {result(6, {"x"}), result(1, {kUrl})}),
       .url = kUrl,
       .device_info = kInfo,
       .commands = {3, 1}},
      {.title = "a result without strings while provisioned succeeds at once with url null",
       .initial_state = {4},
       .answers = answers_with(1, {result(1, {})}),
       .device_info = kInfo,
       .commands = {3, 1}},
      {.title = "a result without strings before the provisioned state starts the 2-s wait",
       .answers = answers_with(1, {result(1, {}), state(3), state(4)}),
       .later = {1s, result(1, {kUrl})},
       .url = kUrl,
       .device_info = kInfo,
       .commands = {3, 1},
       .ends_at = 1s},
      {.title = "error 3 in the final wait fails with its text",
       .answers =
           answers_with(1, {error_state(0), Notification{provision::kImprovErrorState, {}}, error_state(3)}),
       .failure = "unable to connect to the Wi-Fi network (check SSID / password)",
       .device_info = {},
       .commands = {3, 1}},
      {.title = "a state notified during a short wait does not count",
       .answers = {{3, {state(4), result(3, kInfo)}}, {1, {}}},
       .later = {10s, result(1, {kUrl}), 35s},
       .failure = provision::kNoWifiText,
       .commands = {3, 1},
       .ends_at = 45s},
      {.title = "short waits past 45 s: queued notifications are handled, then the time-out",
       .name = "Prop",
       .initial_state = {1},
       .answers = {{3, {}}, {6, {}}, {1, {state(3), result(9, {"?"}), error_state(0)}}},
       .later = {44s, state(2), 3s, 5s},
       .failure = provision::kNoWifiText,
       .commands = {3, 6, 1},
       .ends_at = 52s},
      {.title = "short waits past 45 s: a queued provisioned state still ends the run",
       .name = "Prop",
       .initial_state = {1},
       .answers = {{3, {}}, {6, {}}, {1, {result(1, {kUrl}), state(4)}}},
       .later = {44s, state(2), 3s, 5s},
       .url = kUrl,
       .commands = {3, 6, 1},
       .ends_at = 52s},
  };
}

// BleFixture is a base, so its central exists before the prop member is built from it. Each row
// gets its own fixture, and with it a fresh clock, log and prop.
struct ProvisionRun : BleFixture, ::testing::TestWithParam<Row> {
  std::shared_ptr<ble::testing::FakePeripheral> prop = central->add_adapter()->add_peripheral(address(0x01));

  std::vector<std::uint8_t> commands_written() const {
    std::vector<std::uint8_t> out;
    // The first byte of a packet is its command. An empty write is listed as 0 rather than
    // skipped, so it would still show up as a mismatch.
    for (const Bytes& w : prop->written()) out.push_back(w.empty() ? 0 : w[0]);
    return out;
  }
};

// Scripts the prop from the row, starts the run, plays the later steps while watching for the end,
// then compares outcome, time, writes and disconnects. The script has to be in place before the
// run starts, because the first settle may already carry it through to the end.
TEST_P(ProvisionRun, FollowsTheProp) {
  const Row& row = GetParam();
  prop->set_characteristics(provision_test::improv_characteristics());
  if (row.initial_state.empty()) {
    prop->fail_read("read refused");
  } else {
    prop->set_read_value(row.initial_state);
  }
  prop->fail_disconnect("already gone");  // ignored by the run
  // The returned text is the outcome of the write, so the answers are notified before the run
  // learns that its write went through. They are already queued when it begins to wait.
  prop->on_write([this, &row](const Bytes& value) -> std::optional<std::string> {
    const std::uint8_t command = value.empty() ? 0 : value[0];
    if (row.failing_writes.contains(command)) return "write refused";
    // The row is const, so the lookup uses find; a command without an entry is accepted in
    // silence.
    if (auto it = row.answers.find(command); it != row.answers.end()) {
      for (const auto& n : it->second) prop->notify(n);
    }
    return std::nullopt;
  });

  // Read before the run starts. The manual clock moves by the steps alone, so the difference is
  // exact and can be compared for equality.
  const auto start = clock.now();
  provision::ProvisionArgs args{"AA:BB:CC:DD:EE:01", row.ssid, "secret", row.name};
  auto run = loop.start(provision::provision_improv_device(*core, args, provision::kImprovProvisionTimeout));
  loop.settle();
  std::optional<std::chrono::milliseconds> ended;
  // Keeps the first moment at which the run is seen done, so steps played after the end cannot
  // shift it.
  auto note_end = [&] {
    if (run->done && !ended)
      ended = std::chrono::duration_cast<std::chrono::milliseconds>(clock.now() - start);
  };
  // Catches runs that finish without any time passing; they are recorded as 0 ms, the default of
  // ends_at.
  note_end();
  for (const Step& step : row.later) {
    if (const auto* by = std::get_if<std::chrono::milliseconds>(&step)) {
      clock.advance(*by);
    } else {
      prop->notify(std::get<Notification>(step));
    }
    // Settling after every step lets the run react before the next one; otherwise several steps
    // would reach it as one and the recorded end would be too late.
    loop.settle();
    note_end();
  }
  // Fatal, because the checks below dereference the value.
  ASSERT_TRUE(run->done && run->value);
  EXPECT_EQ(ended, row.ends_at);
  if (row.failure.empty()) {
    ASSERT_TRUE(run->value->has_value()) << failure_text(*run->value);
    // The whole result is compared, so a missing URL must be null and missing device information
    // an empty list.
    EXPECT_EQ(**run->value, (provision::ProvisionResult{true, row.url, std::nullopt, row.device_info}));
  } else {
    EXPECT_EQ(failure_text(*run->value), row.failure);
  }
  EXPECT_EQ(commands_written(), row.commands);
  if (row.touches_prop) {
    // The disconnect is scripted to fail, and still it must be tried once, after failed runs as
    // well as successful ones.
    EXPECT_EQ(calls("disconnect AA:BB:CC:DD:EE:01"), 1u);
  } else {
    EXPECT_TRUE(central->log()->entries().empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, ProvisionRun, ::testing::ValuesIn(rows()),
                         [](const ::testing::TestParamInfo<Row>& param_info) {
                           std::string name;
                           for (const char c : std::string_view(param_info.param.title)) {
                             // Test names may hold letters, digits and underscores and must be
                             // unique, so titles have to differ in more than blanks and
                             // punctuation. "a failed name write ends the run" becomes
                             // "afailednamewriteendstherun". The cast is needed because isalnum is
                             // undefined for negative char values.
                             if (std::isalnum(static_cast<unsigned char>(c))) name += c;
                           }
                           return name;
                         });

struct ImprovLink : BleFixture, ::testing::Test {
  std::shared_ptr<ble::testing::FakePeripheral> prop = central->add_adapter()->add_peripheral(address(0x01));
};

TEST_F(ImprovLink, TheWifiPacketCarriesAnEmptyPassword) {
  prop->set_characteristics(provision_test::improv_characteristics());
  // In state 4 the first result for command 1 ends the run, so no state has to be notified.
  prop->set_read_value({4});
  prop->on_write([this](const Bytes& value) -> std::optional<std::string> {
    // Command 3 is left unanswered, which is why the clock is moved by 3 s below before the Wi-Fi
    // packet can be expected.
    if (value[0] == 1) prop->notify(result(1, {kUrl}));
    return std::nullopt;
  });
  auto run = loop.start(provision::provision_improv_device(*core, {"AA:BB:CC:DD:EE:01", "home", "", ""},
                                                           provision::kImprovProvisionTimeout));
  loop.settle();
  clock.advance(3s);
  loop.settle();
  ASSERT_TRUE(run->done && run->value && run->value->has_value());
  // A packet is command, data length, data and checksum. The data is 6 bytes: length 4, "home",
  // and length 0 for the password, which is sent rather than left out. The checksum is the low
  // byte of the sum: 1 + 6 + 4 + 425 for the letters + 0 = 436 = 0x1B4, so 0xB4.
  const std::vector<Bytes> expected = {{0x03, 0x00, 0x03},
                                       {0x01, 0x06, 0x04, 'h', 'o', 'm', 'e', 0x00, 0xB4}};
  EXPECT_EQ(prop->written(), expected);
}

TEST_F(ImprovLink, EarlyFailuresReleaseThePropWithoutADisconnect) {
  struct Case {
    const char* title;
    std::function<void(ble::testing::FakePeripheral&)> script;
    std::string failure;
    bool identify_fails = true;  // identify opens no notification stream
  };
  const Case cases[] = {
      {"not an Improv prop", [](auto&) {}, "not an Improv device (characteristic missing)"},
      {"the connect fails", [](auto& p) { p.fail_connect("le-connection-abort-by-local"); },
       "le-connection-abort-by-local"},
      {"the stream does not open",
       [](auto& p) {
         p.set_characteristics(provision_test::improv_characteristics());
         p.fail_notifications("notify refused");
       },
       "notify refused", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    // A fixture for each case keeps the counts and the log of one case out of the next.
    BleFixture f;
    auto p = f.central->add_adapter()->add_peripheral(address(0x01));
    c.script(*p);
    auto run = f.loop.start(provision::provision_improv_device(
        *f.core, {"AA:BB:CC:DD:EE:01", "home", "pw", "x"}, provision::kImprovProvisionTimeout));
    f.loop.settle();
    ASSERT_TRUE(run->done && run->value);
    EXPECT_EQ(failure_text(*run->value), c.failure);
    // Identify runs against the same prop after provisioning, so the checks below cover both. It
    // is skipped where only the stream fails, since it would then get as far as writing.
    if (c.identify_fails) {
      auto identify = f.loop.start(provision::identify_improv_device(*f.core, "AA:BB:CC:DD:EE:01"));
      f.loop.settle();
      ASSERT_TRUE(identify->done && identify->value);
      EXPECT_EQ(failure_text(*identify->value), c.failure);
    }
    EXPECT_TRUE(p->written().empty());
    EXPECT_EQ(f.calls("disconnect AA:BB:CC:DD:EE:01"), 0u);
  }
}

TEST_F(ImprovLink, IdentifyWritesOnceAndDisconnectsWhateverTheWriteGave) {
  for (const bool write_fails : {false, true}) {
    SCOPED_TRACE(write_fails ? "write fails" : "write succeeds");
    BleFixture f;
    auto p = f.central->add_adapter()->add_peripheral(address(0x01));
    p->set_characteristics(provision_test::improv_characteristics());
    p->fail_disconnect("already gone");
    // The refusal is captured by value, and the disconnect fails in both passes, so the outcome
    // must follow the write alone.
    p->on_write([write_fails](const Bytes&) -> std::optional<std::string> {
      if (write_fails) return "write refused";
      return std::nullopt;
    });
    auto run = f.loop.start(provision::identify_improv_device(*f.core, "AA:BB:CC:DD:EE:01"));
    f.loop.settle();
    ASSERT_TRUE(run->done && run->value);
    EXPECT_EQ(run->value->has_value(), !write_fails);
    if (write_fails) {
      EXPECT_EQ(failure_text(*run->value), "write refused");
    }
    // Command 2 without data, written a single time: a refused write is not retried.
    EXPECT_EQ(p->written(), (std::vector<Bytes>{{0x02, 0x00, 0x02}}));
    const auto entries = f.central->log()->entries();
    // Guards back(), which is undefined on an empty list.
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(entries.back(), "disconnect AA:BB:CC:DD:EE:01");
  }
}

}  // namespace
