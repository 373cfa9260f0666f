// The Art-Net and sACN senders on a manual clock into a capture: the cycle schedule, sequences,
// timecode frames, discovery, the termination packets; and their sockets.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include "live/artnet_sender.hpp"
#include "live/artnet_wire.hpp"
#include "live/sacn_sender.hpp"
#include "live/tests/dmx_capture.hpp"
#include "runtime/runtime.hpp"

namespace live {
namespace {

using namespace std::chrono_literals;
using testing::CaptureSink;
using testing::SentDatagram;
using testing::settle;

struct SenderFixture {
  runtime::ManualTimerClock clock;
  runtime::Runtime tasks{2};
  std::shared_ptr<CaptureSink> sink = std::make_shared<CaptureSink>();
  net::SocketAddress target = net::SocketAddress::v4(net::Ipv4Address::loopback(), 6454);

  std::vector<SentDatagram> sent() { return sink->sent(); }
  // Moves the clock and waits until `sleepers` tasks sleep again and `packets` were sent.
  void step(runtime::TimerClock::duration by, std::size_t sleepers, std::size_t packets) {
    clock.advance(by);
    ASSERT_TRUE(settle(clock, sleepers, [&] { return sink->count() == packets; }))
        << "sleepers " << clock.sleepers() << " packets " << sink->count() << " want " << packets;
  }
};

class FixedPosition final : public TimecodeTimeSource {
 public:
  std::optional<std::int64_t> timecode_position_us() override {
    std::lock_guard lock(mutex);
    return position;
  }
  std::mutex mutex;
  std::optional<std::int64_t> position = 0;
};

TEST(ArtNetSender, FortyCyclesASecondAndLateTicksDelayed) {
  SenderFixture f;
  const auto s = artnet_start_sender(f.tasks, f.clock, {f.target}, nullptr, f.sink);
  artnet_set_universe_data(s, 0x8001, std::vector<std::uint8_t>(3, 7));
  artnet_set_universe_data(s, 0, std::vector<std::uint8_t>(1, 5));
  // The first tick may have come before the universes were stored; count from the next one.
  ASSERT_TRUE(settle(f.clock, 1, [] { return true; }));
  const std::size_t first = f.sink->count();
  for (std::size_t i = 1; i <= 40; ++i) f.step(25ms, 1, first + 2 * i);
  const auto sent = f.sent();
  // Every cycle: port address 0 first, then 1 (0x8001 stored as 1), the same sequence in both.
  for (std::size_t i = first; i < sent.size(); i += 2) {
    EXPECT_EQ(sent[i].bytes[14], 0);
    EXPECT_EQ(sent[i + 1].bytes[14], 1);
    EXPECT_EQ(sent[i].bytes.size(), 20u);
    EXPECT_EQ(sent[i + 1].bytes.size(), 22u);
    EXPECT_EQ(sent[i].bytes[12], sent[i + 1].bytes[12]);
    EXPECT_EQ(sent[i].to, f.target);
  }
  // 40 cycles in one second.
  const std::size_t second = f.sink->count();
  EXPECT_EQ(second - first, 80u);
  // A tick 100 ms late comes once, and the next one a whole period after it.
  f.step(100ms, 1, second + 2);
  f.clock.advance(24ms);
  ASSERT_TRUE(settle(f.clock, 1, [] { return true; }));
  EXPECT_EQ(f.sink->count(), second + 2);
  f.step(1ms, 1, second + 4);
  s.stop();
  ASSERT_TRUE(settle(f.clock, 0, [] { return true; }));
}

TEST(ArtNetSender, SequenceRunsOneTo255AndEveryCallSends) {
  SenderFixture f;
  const auto s = artnet_start_sender(f.tasks, f.clock, {f.target}, nullptr, f.sink);
  ASSERT_TRUE(settle(f.clock, 1, [] { return true; }));  // the first tick, with nothing stored
  artnet_set_universe_data(s, 3, std::vector<std::uint8_t>(600, 1));
  for (int i = 0; i < 300; ++i) artnet_send_dmx(s);
  const auto sent = f.sent();
  ASSERT_EQ(sent.size(), 300u);
  // The first tick took 1.
  for (std::size_t i = 0; i < sent.size(); ++i) {
    EXPECT_EQ(sent[i].bytes[12], static_cast<std::uint8_t>((i + 1) % 255 + 1)) << i;
    EXPECT_EQ(sent[i].bytes.size(), 530u);
  }
}

TEST(ArtNetSender, TwentyFiveTimecodeFramesAndMissedOnesSkipped) {
  SenderFixture f;
  auto source = std::make_shared<FixedPosition>();
  ArtNetSenderConfig c{f.target};
  c.timecode_type = 1;
  const auto s = artnet_start_sender(f.tasks, f.clock, c, source, f.sink);
  // Both tasks sleep; the DMX task sends nothing (no universe).
  ASSERT_TRUE(settle(f.clock, 2, [&] { return f.sink->count() == 1; }));
  // The DMX task ticks every 25 ms, timecode every 40 ms: step by 5 ms and count.
  for (int i = 0; i < 200 - 1; ++i) {
    f.clock.advance(5ms);
    ASSERT_TRUE(settle(f.clock, 2, [] { return true; }));
  }
  // t = 995 ms: frames at 0, 40, ..., 960.
  auto sent = f.sent();
  ASSERT_EQ(sent.size(), 25u);
  for (const auto& d : sent) {
    EXPECT_EQ(d.bytes.size(), 19u);
    EXPECT_EQ(d.bytes[18], 1);
  }
  // 130 ms at once (t = 1125 ms): one packet now, the next on the old grid (1160 ms), not a burst.
  {
    std::lock_guard lock(source->mutex);
    source->position = 3'599'960'000;
  }
  f.step(130ms, 2, 26);
  f.clock.advance(34ms);
  ASSERT_TRUE(settle(f.clock, 2, [] { return true; }));
  EXPECT_EQ(f.sink->count(), 26u);
  f.step(1ms, 2, 27);
  sent = f.sent();
  EXPECT_EQ(sent.back().bytes[14], 24);
  EXPECT_EQ(sent.back().bytes[15], 59);
  EXPECT_EQ(sent.back().bytes[16], 59);
  EXPECT_EQ(sent.back().bytes[17], 0);
  // No position: nothing sent, the task goes on.
  {
    std::lock_guard lock(source->mutex);
    source->position.reset();
  }
  f.clock.advance(40ms);
  ASSERT_TRUE(settle(f.clock, 2, [] { return true; }));
  EXPECT_EQ(f.sink->count(), 27u);
  s.stop();
  ASSERT_TRUE(settle(f.clock, 0, [] { return true; }));
}

TEST(ArtNetSender, DroppingEveryHandleEndsTheTasks) {
  SenderFixture f;
  {
    ArtNetSenderConfig c{f.target};
    c.timecode_type = 0;
    auto s = artnet_start_sender(f.tasks, f.clock, c, std::make_shared<FixedPosition>(), f.sink);
    ASSERT_TRUE(settle(f.clock, 2, [] { return true; }));
  }
  EXPECT_TRUE(settle(f.clock, 0, [] { return true; }));
}

std::vector<SentDatagram> data_of(const std::vector<SentDatagram>& all) {
  std::vector<SentDatagram> out;
  for (const auto& d : all)
    if (d.bytes[21] == 4) out.push_back(d);
  return out;
}
std::vector<SentDatagram> discovery_of(const std::vector<SentDatagram>& all) {
  std::vector<SentDatagram> out;
  for (const auto& d : all)
    if (d.bytes[21] == 8) out.push_back(d);
  return out;
}

TEST(SacnSender, DiscoveryAtTheFirstTickAndEveryTenSeconds) {
  SenderFixture f;
  SacnSenderConfig c;
  const auto s = sacn_start_sender(f.tasks, f.clock, c, f.sink);
  // Nothing stored: one empty discovery page and no data.
  ASSERT_TRUE(settle(f.clock, 1, [&] { return f.sink->count() == 1; }));
  auto sent = f.sent();
  ASSERT_EQ(sent[0].bytes.size(), 120u);
  EXPECT_EQ(sent[0].bytes[21], 8);
  EXPECT_EQ(sent[0].to, net::SocketAddress::v4(kSacnDiscoveryGroup, kSacnPort));
  sacn_set_universe_data(s, 256, std::vector<std::uint8_t>(4, 1));
  sacn_set_universe_data(s, 0, std::vector<std::uint8_t>(4, 1));      // ignored
  sacn_set_universe_data(s, 64000, std::vector<std::uint8_t>(4, 1));  // ignored
  // 9.975 s at once: one (late) tick, no discovery yet.
  f.step(9975ms, 1, 2);
  f.step(24ms, 1, 2);
  f.step(1ms, 1, 4);  // t = 10 s: data, then discovery
  sent = f.sent();
  EXPECT_EQ(data_of(sent).size(), 2u);
  ASSERT_EQ(discovery_of(sent).size(), 2u);
  const auto d = discovery_of(sent)[1].bytes;
  ASSERT_EQ(d.size(), 122u);
  EXPECT_EQ(d[120] << 8 | d[121], 256);
  EXPECT_EQ(data_of(sent)[0].to, net::SocketAddress::v4(sacn_multicast_group(256), kSacnPort));
  // The next 10 s: 400 ticks; one discovery at the end.
  for (std::size_t i = 0; i < 399; ++i) f.step(25ms, 1, 5 + i);
  EXPECT_EQ(discovery_of(f.sent()).size(), 2u);
  f.step(25ms, 1, f.sink->count() + 2);
  EXPECT_EQ(discovery_of(f.sent()).size(), 3u);
}

TEST(SacnSender, UnicastNeverSendsDiscovery) {
  SenderFixture f;
  SacnSenderConfig c;
  c.unicast_target = net::SocketAddress::v4(net::Ipv4Address::loopback(), 5568);
  c.multicast = true;  // a unicast target wins
  const auto s = sacn_start_sender(f.tasks, f.clock, c, f.sink);
  ASSERT_TRUE(settle(f.clock, 1, [] { return true; }));
  sacn_set_universe_data(s, 1, std::vector<std::uint8_t>(2));
  const std::size_t before = f.sink->count();
  f.step(10s, 1, before + 1);
  f.step(10s, 1, before + 2);
  for (const auto& d : f.sent()) {
    EXPECT_EQ(d.bytes[21], 4);
    EXPECT_EQ(d.to, *c.unicast_target);
  }
}

TEST(SacnSender, SequencesWrapAndTerminationsFollow) {
  SenderFixture f;
  SacnSenderConfig c;
  c.multicast = false;
  c.priority = 250;
  c.source_name = "Desk";
  const auto s = sacn_start_sender(f.tasks, f.clock, c, f.sink);
  ASSERT_TRUE(settle(f.clock, 1, [] { return true; }));
  sacn_set_universe_data(s, 7, std::vector<std::uint8_t>(2, 3));
  for (int i = 0; i < 257; ++i) sacn_send_data(s, 0);
  sacn_set_universe_data(s, 7, std::vector<std::uint8_t>(3, 9));
  s.stop();
  ASSERT_TRUE(settle(f.clock, 0, [&] { return f.sink->count() == 260; }));
  const auto sent = f.sent();
  EXPECT_EQ(sent[254].bytes[111], 254);
  EXPECT_EQ(sent[255].bytes[111], 255);
  EXPECT_EQ(sent[256].bytes[111], 0);
  for (std::size_t i = 257; i < 260; ++i) {
    EXPECT_EQ(sent[i].bytes[111], i - 256);
    EXPECT_EQ(sent[i].bytes[112], kSacnStreamTerminated);
    EXPECT_EQ(sent[i].bytes.size(), 129u);  // the last stored bytes
    EXPECT_EQ(sent[i].bytes[108], 200);
  }
  for (std::size_t i = 0; i < 257; ++i) EXPECT_EQ(sent[i].bytes[112], 0);
}

TEST(SacnSender, DroppingEveryHandleStillTerminates) {
  SenderFixture f;
  std::size_t before = 0;
  {
    SacnSenderConfig c;
    c.multicast = false;
    auto s = sacn_start_sender(f.tasks, f.clock, c, f.sink);
    ASSERT_TRUE(settle(f.clock, 1, [] { return true; }));
    sacn_set_universe_data(s, 1, std::vector<std::uint8_t>(2));
    before = f.sink->count();
  }
  ASSERT_TRUE(settle(f.clock, 0, [&] { return f.sink->count() == before + 3; }));
  const auto sent = f.sent();
  for (std::size_t i = before; i < sent.size(); ++i) EXPECT_EQ(sent[i].bytes[112], kSacnStreamTerminated);
}

TEST(SacnSender, ProcessCidIsOneVersionFourUuid) {
  const SacnCid& a = sacn_process_cid();
  EXPECT_EQ(&a, &sacn_process_cid());
  EXPECT_EQ(a[6] >> 4, 4);
  EXPECT_EQ(a[8] >> 6, 2);
  EXPECT_EQ(SacnSenderConfig{}.cid, a);
}

int socket_int(int fd, int level, int name) {
  int v = -1;
  socklen_t len = sizeof v;
  EXPECT_EQ(::getsockopt(fd, level, name, &v, &len), 0);
  return v;
}

TEST(SacnSender, SocketTakesTheTtlAndFailsOnAMissingInterface) {
  runtime::ManualTimerClock clock;
  runtime::Runtime tasks{1};
  for (auto [ttl, want] : {std::pair{0u, 1}, {8u, 8}, {300u, 255}}) {
    SacnSenderConfig c;
    c.multicast_ttl = ttl;
    auto s = sacn_open_sender(tasks, clock, c);
    ASSERT_TRUE(s.has_value()) << s.error().message();
    auto* udp = dynamic_cast<UdpDatagramSink*>(s->state().sink.get());
    ASSERT_NE(udp, nullptr);
    EXPECT_EQ(socket_int(udp->native_handle(), IPPROTO_IP, IP_MULTICAST_TTL), want);
    EXPECT_EQ(socket_int(udp->native_handle(), IPPROTO_IP, IP_MULTICAST_LOOP), 1);
    s->stop();
  }
  SacnSenderConfig c;
  c.multicast_interface = *net::Ipv4Address::parse("10.250.0.1");
  EXPECT_FALSE(sacn_open_sender(tasks, clock, c).has_value());
}

}  // namespace
}  // namespace live
