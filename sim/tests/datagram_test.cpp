// The prop's receive filter, its handler rules, its HELLO and its send path, on fake clocks and a
// recording sink.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "proto/auth.hpp"
#include "sim/datagram.hpp"
#include "sim/tests/sim_fixture.hpp"

namespace sim {
namespace {

using testing::SimFixture;

constexpr std::uint32_t kCtrl = 0xC0FFEE01;
const Key32 kKey = [] {
  Key32 k{};
  for (std::size_t i = 0; i < k.size(); ++i) k[i] = static_cast<std::uint8_t>(i + 1);
  return k;
}();
const net::SocketAddress kFrom = net::SocketAddress::v4(net::Ipv4Address{{10, 1, 0, 2}}, 45455);

std::vector<std::uint8_t> encode(const proto::Message& m, std::uint32_t seq, std::uint32_t sender,
                                 const std::optional<Key32>& key) {
  return *proto::encode_and_tag_datagram(proto::Packet{m, seq, sender, 0}, key);
}

proto::Cmd set_name_cmd(std::uint32_t token, std::string name) {
  return proto::Cmd{token, proto::CmdArgs::SetName{std::move(name)}};
}

struct Counters {
  std::uint64_t datagrams, errors, unauthenticated, replays;
  friend bool operator==(const Counters&, const Counters&) = default;
};
Counters counters(const SimDevice& d) {
  std::lock_guard lock(d.state_mutex);
  return {d.state.rx_datagrams, d.state.rx_errors, d.state.rx_unauthenticated, d.state.rx_replays};
}

SimDeviceConfig keyed_config() {
  SimDeviceConfig c = build_sim_device_config(0);
  c.net_key = kKey;
  return c;
}

TEST(SimReceiveFilter, DecodesTagsAndGatesKinds) {
  SimFixture f;
  const std::uint32_t own = sim_sender_id(build_sim_device_config(0).mac);
  Key32 other_key = kKey;
  other_key[0] ^= 0xFF;
  std::vector<std::uint8_t> bad_length = encode(proto::Beacon{}, 1, kCtrl, kKey);
  bad_length.pop_back();
  // Laid out by hand: magic "LF", version 3, kind LIVE_END, seq 7, sender 0x01020304, no payload.
  const std::vector<std::uint8_t> live_end_untagged{0x4C, 0x46, 3, 0x21, 7, 0, 0, 0, 4, 3, 2, 1, 0, 0, 0, 0};
  const std::vector<std::uint8_t> bad_magic{0x4C, 0x47, 3, 0x21, 7, 0, 0, 0, 4, 3, 2, 1, 0, 0, 0, 0};
  struct Case {
    const char* name;
    bool keyed;
    std::vector<std::uint8_t> bytes;
    bool accepted;
    Counters after;  // counters after one datagram
  };
  const Case cases[] = {
      {"untagged beacon on a keyed prop",
       true,
       encode(proto::Beacon{}, 1, kCtrl, std::nullopt),
       false,
       {1, 0, 1, 0}},
      {"tagged beacon on a keyed prop", true, encode(proto::Beacon{}, 1, kCtrl, kKey), true, {1, 0, 0, 0}},
      {"tag with another key", true, encode(proto::Beacon{}, 1, kCtrl, other_key), false, {1, 0, 1, 0}},
      {"tagged datagram of a bad length", true, bad_length, false, {1, 0, 1, 0}},
      {"bad length without a key", false, bad_length, false, {1, 1, 0, 0}},
      {"bad magic on a keyed prop", true, bad_magic, false, {1, 1, 0, 0}},
      {"hand-laid untagged LIVE_END, keyed", true, live_end_untagged, false, {1, 0, 1, 0}},
      {"hand-laid untagged LIVE_END, open", false, live_end_untagged, true, {1, 0, 0, 0}},
      {"untagged HELLO of another prop, keyed",
       true,
       encode(proto::Hello{}, 1, 0x1234, std::nullopt),
       true,
       {1, 0, 0, 0}},
      {"untagged SYNC_REQ, keyed",
       true,
       encode(proto::SyncReq{5}, 1, 0x1234, std::nullopt),
       true,
       {1, 0, 0, 0}},
      {"own echo dropped uncounted", true, encode(proto::Hello{}, 1, own, std::nullopt), false, {1, 0, 0, 0}},
      {"own tagged echo dropped uncounted", true, encode(proto::Cmd{}, 1, own, kKey), false, {1, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto d = f.device(c.keyed ? keyed_config() : build_sim_device_config(0));
    EXPECT_EQ(receive_sim_datagram(*d, c.bytes).has_value(), c.accepted);
    EXPECT_EQ(counters(*d), c.after);
  }
}

TEST(SimReceiveFilter, UntaggedBeaconLeavesTheStoredBeaconAlone) {
  SimFixture f;
  auto d = f.device(keyed_config());
  proto::Beacon b;
  b.state = proto::TransportState::play;
  if (auto got = receive_sim_datagram(*d, encode(b, 1, kCtrl, std::nullopt)))
    handle_sim_datagram(*d, *got, kFrom, 0);
  std::lock_guard lock(d->state_mutex);
  EXPECT_FALSE(d->state.beacon.has_value());
  EXPECT_EQ(d->state.rx_unauthenticated, 1u);
}

// Keyed commands from several senders, in order: whether each passes and the replay count after.
TEST(SimReceiveFilter, ReplayGuardPerSender) {
  struct Step {
    std::uint32_t sender;
    std::uint32_t seq;
    bool accepted;
    std::uint64_t replays;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"newer, repeated and older seq",
       {{1, 10, true, 0}, {1, 11, true, 0}, {1, 11, false, 1}, {1, 5, false, 2}}},
      {"the 32-bit wrap counts as newer",
       {{1, 0xFFFFFFFE, true, 0}, {1, 0xFFFFFFFF, true, 0}, {1, 0, true, 0}, {1, 1, true, 0}}},
      {"half the range ahead is older", {{1, 10, true, 0}, {1, 10 + 0x80000000u, false, 1}}},
      {"senders keep their own slots",
       {{1, 10, true, 0}, {2, 3, true, 0}, {1, 4, false, 1}, {2, 4, true, 1}}},
      // Slots 1..4 taken, sender 1 refreshed, so sender 2 holds the oldest stamp: sender 5 takes its
      // slot and sender 2 starts afresh (an old seq passes again), while sender 1 still remembers.
      {"a fifth sender takes the oldest slot",
       {{1, 100, true, 0},
        {2, 100, true, 0},
        {3, 100, true, 0},
        {4, 100, true, 0},
        {1, 101, true, 0},
        {5, 1, true, 0},
        {2, 50, true, 0},
        {1, 50, false, 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SimFixture f;
    auto d = f.device(keyed_config());
    std::uint32_t token = 1;
    for (const Step& s : c.steps) {
      SCOPED_TRACE(s.seq);
      EXPECT_EQ(receive_sim_datagram(*d, encode(proto::LiveEnd{}, s.seq, s.sender, kKey)).has_value(),
                s.accepted);
      EXPECT_EQ(counters(*d).replays, s.replays);
      ++token;
    }
  }
}

TEST(SimReceiveFilter, FifthSenderReplacesTheSlotWithTheSmallestStamp) {
  SimFixture f;
  auto d = f.device(keyed_config());
  std::uint32_t seq = 100;
  for (std::uint32_t sender : {1u, 2u, 3u, 4u, 1u, 5u})
    EXPECT_TRUE(receive_sim_datagram(*d, encode(proto::LiveEnd{}, ++seq, sender, kKey)).has_value());
  std::lock_guard lock(d->state_mutex);
  std::vector<std::uint32_t> senders;
  for (const SimReplaySlot& s : d->state.replay.slots) senders.push_back(s.sender_id);
  EXPECT_EQ(senders, (std::vector<std::uint32_t>{1, 5, 3, 4}));
  EXPECT_EQ(d->state.replay.stamp_counter, 6u);
}

std::vector<proto::Ack> acks(const testing::FakeSink& sink, const std::optional<Key32>& key) {
  std::vector<proto::Ack> out;
  for (const auto& s : sink.sent) {
    auto p = proto::decode_tagged_datagram(s.bytes, key);
    if (p && std::holds_alternative<proto::Ack>(p->packet.message))
      out.push_back(std::get<proto::Ack>(p->packet.message));
  }
  return out;
}

TEST(SimCommandAck, CachedRetryIsAnsweredWithoutRunningAgain) {
  SimFixture f;
  auto d = f.device(keyed_config());
  auto deliver = [&](const proto::Message& m, std::uint32_t seq) {
    if (auto got = receive_sim_datagram(*d, encode(m, seq, kCtrl, kKey)))
      handle_sim_datagram(*d, *got, kFrom, 0);
  };
  deliver(set_name_cmd(77, "First"), 10);
  set_sim_device_name(*d, "Changed since");
  deliver(set_name_cmd(77, "First"), 10);  // the same datagram again: a retry, seq not newer
  deliver(set_name_cmd(78, ""), 10);       // not cached and not newer: a replay
  EXPECT_EQ(sim_device_name(*d), "Changed since");
  EXPECT_EQ(counters(*d).replays, 1u);
  const auto answered = acks(*f.sink, kKey);
  ASSERT_EQ(answered.size(), 2u);
  EXPECT_EQ(answered[0], (proto::Ack{77, 0, "ok"}));
  EXPECT_EQ(answered[1], answered[0]);
  // ACKs of a keyed prop carry a tag.
  EXPECT_TRUE(proto::decode_tagged_datagram(f.sink->sent[0].bytes, kKey)->verified);
}

TEST(SimCommandAck, SeventeenthCommandPushesTheOldestAnswerOut) {
  SimFixture f;
  auto d = f.device();
  for (std::uint32_t token = 1; token <= 17; ++token) {
    if (auto got = receive_sim_datagram(*d, encode(set_name_cmd(token, "N"), token, kCtrl, std::nullopt)))
      handle_sim_datagram(*d, *got, kFrom, 0);
  }
  std::lock_guard lock(d->state_mutex);
  ASSERT_EQ(d->state.ack_cache.size(), kSimAckCacheSize);
  EXPECT_EQ(d->state.ack_cache.front().token, 2u);
  EXPECT_EQ(d->state.ack_cache.back().token, 17u);
}

// ---- Handler rules --------------------------------------------------------------------------------

struct Handler : SimFixture {
  std::shared_ptr<SimDevice> d = device();
  void deliver(const proto::Message& m, std::uint32_t seq, std::uint32_t sender,
               const net::SocketAddress& from = kFrom, std::int64_t t = 2'000'000) {
    if (auto got = receive_sim_datagram(*d, encode(m, seq, sender, std::nullopt)))
      handle_sim_datagram(*d, *got, from, t);
  }
  SimState state() {
    std::lock_guard lock(d->state_mutex);
    return d->state;
  }
};

TEST(SimHandler, SyncAnswersOnlyFromTheOwnerForAnOutstandingRequest) {
  Handler h;
  h.deliver(proto::Beacon{}, 1, kCtrl);
  {
    std::lock_guard lock(h.d->state_mutex);
    h.d->state.sync_pending = {1'000'000, 1'100'000};
  }
  h.deliver(proto::SyncResp{1'000'000, 5'000'000, 5'000'010}, 2, 0xBAD);  // not the owner
  h.deliver(proto::SyncResp{999, 5'000'000, 5'000'010}, 3, kCtrl);        // unknown t1
  EXPECT_EQ(h.state().sync.sample_count, 0u);
  EXPECT_EQ(h.state().sync_pending.size(), 2u);
  h.deliver(proto::SyncResp{1'000'000, 5'000'000, 5'000'010}, 4, kCtrl, kFrom, 1'000'200);
  EXPECT_EQ(h.state().sync.sample_count, 1u);
  EXPECT_EQ(h.state().sync_pending, (std::vector<std::uint64_t>{1'100'000}));
}

TEST(SimHandler, AdoptionCountsATakeOverAndResetsSync) {
  Handler h;
  proto::Beacon first;
  first.epoch = 1;
  h.deliver(first, 1, kCtrl);
  EXPECT_EQ(h.state().takeovers, 0u);
  EXPECT_EQ(h.state().controller, kFrom);
  {
    std::lock_guard lock(h.d->state_mutex);
    testing::sync_with_offset(h.d->state.sync, 2'000'000, 500);
    h.d->state.sync_pending = {7};
  }
  // An idle prop is handed to another controller that claims it.
  const net::SocketAddress other = net::SocketAddress::v4(net::Ipv4Address{{10, 1, 0, 9}}, 45455);
  proto::Beacon claim;
  claim.epoch = 1;
  claim.ownership = proto::BeaconOwnership{proto::kCtrlActive | proto::kCtrlTakeover, 200, 9, 3000};
  h.deliver(claim, 1, 0xD00D, other);
  const SimState s = h.state();
  EXPECT_EQ(s.takeovers, 1u);
  EXPECT_EQ(s.controller, other);
  EXPECT_EQ(s.controller_id, 0xD00Du);
  EXPECT_EQ(s.sync.sample_count, 0u);
  EXPECT_FALSE(s.sync.model.has_value());
  EXPECT_TRUE(s.sync_pending.empty());
}

TEST(SimHandler, SubscribeGivesAnImmediateHelloToTheRequestedPort) {
  Handler h;
  h.deliver(proto::Subscribe{45999}, 1, kCtrl);
  const net::SocketAddress want = net::SocketAddress::v4(net::Ipv4Address{{10, 1, 0, 2}}, 45999);
  EXPECT_EQ(h.state().subscriber, want);
  ASSERT_EQ(h.sink->sent.size(), 1u);
  EXPECT_EQ(h.sink->sent[0].dest, want);
  auto p = proto::decode_datagram(h.sink->sent[0].bytes);
  ASSERT_TRUE(p.has_value());
  EXPECT_TRUE(std::holds_alternative<proto::Hello>(p->message));
  EXPECT_EQ(p->sender_id, h.d->sender_id);
}

TEST(SimHandler, PoweredOffPropIgnoresEverythingAndBuildsNoHello) {
  Handler h;
  {
    std::lock_guard lock(h.d->state_mutex);
    h.d->state.powered = false;
  }
  h.deliver(proto::Beacon{}, 1, kCtrl);
  h.deliver(set_name_cmd(1, "X"), 2, kCtrl);
  EXPECT_FALSE(h.state().beacon.has_value());
  EXPECT_TRUE(h.sink->sent.empty());
  EXPECT_FALSE(build_sim_hello(*h.d).has_value());
}

// ---- HELLO --------------------------------------------------------------------------------------

TEST(SimHello, FieldsOfAPropWithoutOwner) {
  for (bool keyed : {false, true}) {
    SCOPED_TRACE(keyed);
    SimFixture f;
    SimDeviceConfig c = build_sim_device_config(33);
    if (keyed) c.net_key = kKey;
    c.hw_rev = 4;
    auto d = f.device(c);
    d->http_port.store(8080);
    set_sim_device_name(*d, "ignored");
    {
      std::lock_guard lock(d->state_mutex);
      d->state.name = std::string(300, 'n');  // as a SET_NAME command may leave it
      d->state.fw_build = "3.2.0+" + std::string(248, 'b') + "\xC3\xA9\xC3\xA9\xC3\xA9";  // 254 + 6 bytes
    }
    const proto::Hello h = *build_sim_hello(*d);
    EXPECT_EQ(h.fw_version, 0x030200u);
    EXPECT_EQ(h.hw_rev, 4);
    EXPECT_EQ(h.http_port, 8080);
    EXPECT_EQ(h.rssi, -48);     // -45 - 33 mod 30
    EXPECT_EQ(h.temp_dC, 383);  // 350 + 33 mod 50
    EXPECT_EQ(h.free_show_bytes, 8'388'608u);
    EXPECT_EQ(h.show_time_ms, 0u);
    EXPECT_EQ(h.sync_err_us, 65535);
    EXPECT_EQ(h.name, std::string(255, 'n'));
    EXPECT_EQ(h.fw_build.size(), 254u);  // the cut falls inside a character: back to its start
    ASSERT_TRUE(h.ext.has_value());
    EXPECT_EQ(h.ext->flags, keyed ? 0x44 : 0x40);
    EXPECT_EQ(h.ext->owner_age_ds, 65535);
    EXPECT_EQ(h.ext->owner_priority, 0);
    EXPECT_EQ(h.ext->owner_id, 0u);
    EXPECT_TRUE(proto::encode_datagram(proto::Packet{h, 1, 2, 0}).has_value());
  }
}

TEST(SimHello, OwnerFieldsAndWrongShow) {
  Handler h;
  {
    std::lock_guard lock(h.d->show_mutex);
    h.d->show = testing::show_record(testing::solid_blob(60, 0xFF0000, 10'000));
  }
  proto::Beacon b;
  b.state = proto::TransportState::play;
  b.show_id = 0x1234;  // not the loaded show
  b.epoch = 3;
  const std::int64_t t = h.state().clock.base_us;  // the local time now
  h.deliver(b, 1, kCtrl, kFrom, t - 250'000);
  const proto::Hello hello = *build_sim_hello(*h.d);
  EXPECT_EQ(hello.state, proto::DeviceState::error);
  EXPECT_EQ(hello.ext->render_mode, static_cast<std::uint8_t>(proto::RenderMode::wrong_show));
  EXPECT_EQ(hello.ext->flags, 0x40 | proto::kExtWrongShow | proto::kExtOwnerActive);
  EXPECT_EQ(hello.ext->owner_id, kCtrl);
  EXPECT_EQ(hello.ext->owner_epoch, 3u);
  EXPECT_EQ(hello.ext->owner_age_ds, 2);
  EXPECT_EQ(hello.ext->owner_priority, 100);
  EXPECT_LT(hello.free_show_bytes, 8'388'608u);
}

// ---- Send path ------------------------------------------------------------------------------------

TEST(SimSendPath, LossOneSendsNothingAndSyncRequestsAreNeverDelayed) {
  SimFixture f;
  SimDeviceConfig c = build_sim_device_config(0);
  c.loss = 1.0;
  auto lossy = f.device(c);
  for (int i = 0; i < 50; ++i) send_sim_message(*lossy, proto::SyncReq{1}, kFrom);
  for (int i = 0; i < 50; ++i) send_sim_message(*lossy, proto::Hello{}, kFrom);
  f.settle();
  EXPECT_TRUE(f.sink->sent.empty());

  c.loss = 0.0;
  c.jitter_ms = 50.0;
  auto jittery = f.device(c);
  for (int i = 0; i < 20; ++i) send_sim_message(*jittery, proto::SyncReq{1}, kFrom);
  ASSERT_EQ(f.sink->sent.size(), 20u);
  for (const auto& s : f.sink->sent) EXPECT_FALSE(s.delayed);
  // Sequence numbers count up from 1, one per message.
  for (std::size_t i = 0; i < f.sink->sent.size(); ++i)
    EXPECT_EQ(proto::decode_datagram(f.sink->sent[i].bytes)->seq, i + 1);
}

}  // namespace
}  // namespace sim
