// The OSC server against liblo's own command-line sender (oscsend) and a plain UDP peer: the
// address table into a recording host, the replies, feedback on a manual clock, the subscriber
// cap and the listener's restarts.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizer runtime's count of the bytes its allocator has handed out and not taken back.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/testing/build_paths.hpp"
#include "base/testing/eventually.hpp"
#include "live/osc_codec.hpp"
#include "live/osc_server.hpp"
#include "live/tests/dmx_capture.hpp"
#include "live/tests/showctl_test_host.hpp"
#include "net/testing/oscdump.hpp"
#include "net/testing/temp_dir.hpp"
#include "net/udp_socket.hpp"
#include "runtime/runtime.hpp"

namespace live {
namespace {

using base::testing::eventually;
using testing::FakeCore;
using testing::RecordingHost;

struct ServerFixture : testing::ShowCtlFixture<2> {
  std::expected<void, LiveError> start(OscConfig config) {
    return runtime::block_on(tasks, start_osc_listener(rt, config));
  }
  // Starts the listener and waits until its feedback task has had the interval's first tick, which
  // is due at once, and sleeps on the manual clock: from then on a round goes out only when the
  // test moves the clock. On a busy machine that first tick may otherwise come after the test's
  // first subscription and send it a round of its own.
  void start_then_rest(OscConfig config) {
    ASSERT_TRUE(start(std::move(config)));
    ASSERT_TRUE(testing::settle(clock, 1, [] { return true; })) << clock.sleepers() << " sleepers";
  }
  std::uint16_t port() {
    std::lock_guard lock(rt->osc_running_mutex);
    return rt->osc_running ? rt->osc_running->port : 0;
  }
  std::vector<nlohmann::json> osc_entries() {
    std::lock_guard lock(core->mutex);
    std::vector<nlohmann::json> out;
    for (const auto& e : core->events)
      if (e.first == "lf://osc") out.push_back(e.second);
    return out;
  }
  std::vector<OscCommand> executed() {
    std::lock_guard lock(core->mutex);
    return core->executed;
  }
};

// A UDP peer on 127.0.0.1 with a bounded receive.
struct Peer {
  net::UdpSocket socket = *net::open_udp_socket({*net::IpAddress::parse("127.0.0.1"), 0}, false);
  Peer() { (void)socket.set_receive_timeout(std::chrono::seconds(5)); }
  std::uint16_t port() const { return socket.local_address()->port; }
  void send(const std::vector<std::uint8_t>& bytes, std::uint16_t to) {
    (void)socket.send_to(bytes, {*net::IpAddress::parse("127.0.0.1"), to});
  }
  std::optional<std::vector<OscMessage>> receive() {
    std::vector<std::uint8_t> buf(kOscDatagramMax);
    auto r = socket.receive_from(buf);
    if (!r) return std::nullopt;
    return walk_osc_packet(std::span(buf.data(), r->size));
  }
};

int oscsend(std::uint16_t port, const std::string& rest) {
  return std::system(fmt::format("oscsend 127.0.0.1 {} {} >/dev/null 2>&1", port, rest).c_str());
}

TEST(OscServer, OscsendThroughTheAddressTable) {
  ServerFixture f;
  ASSERT_TRUE(f.start({true, 0, {}}));
  ASSERT_NE(f.port(), 0);
  using S = std::string;
  const struct {
    const char* args;  // path, types, values as oscsend takes them
    std::optional<OscCommand> command;
  } cases[] = {
      {"/LF/V1/PLAY/", osc::Play{}},
      {"/lf/go i 0", osc::Play{0.0}},
      {"/lf/go s next", osc::Go{}},
      {"'/lf/go' s ' 1500 '", osc::Play{1500.0}},
      {"/lf/seek", std::nullopt},
      {"/lf/seek i 5000", osc::Seek{5000}},
      {"/lf/master s loud", std::nullopt},
      {"/lf/master f 1.7", osc::Master{1}},
      {"/lf/blackout", osc::Blackout{true}},
      {"/lf/blackout f 0.4", osc::Blackout{false}},
      {"/lf/blackout T", osc::Blackout{true}},
      {"/lf/loop ii 60000 75000", osc::Loop{60000, 75000}},
      {"/lf/loop ii 75000 60000", osc::Loop{}},
      {"/lf/cue s '  Big Drop '", osc::Cue{S("Big Drop"), std::nullopt, std::nullopt}},
      {"/lf/cue i 3", osc::Cue{std::nullopt, 3, std::nullopt}},
      {"/lf/cue f 0.5", std::nullopt},
      {"/lf/v1/marker/Big%20Drop", osc::Cue{S("Big Drop"), std::nullopt, std::nullopt}},
      {"/lf/setlist/next T", osc::Next{true}},
      {"/lf/nothing", std::nullopt},
  };
  std::vector<OscCommand> want_executed;
  std::size_t n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    ASSERT_EQ(oscsend(f.port(), c.args), 0);
    ++n;
    ASSERT_TRUE(eventually([&] { return f.osc_entries().size() == n; }));
    const auto entry = f.osc_entries().back();
    if (c.command) {
      want_executed.push_back(*c.command);
      EXPECT_EQ(entry["command"], records::to_value(*c.command));
      EXPECT_EQ(entry["applied"], true);
    } else {
      EXPECT_TRUE(entry["command"].is_null());
      EXPECT_EQ(entry["applied"], false);
    }
  }
  EXPECT_EQ(f.executed(), want_executed);
  const auto first = f.osc_entries().front();
  EXPECT_EQ(first["address"], "/LF/V1/PLAY/");
  EXPECT_TRUE(first["from"].get<std::string>().starts_with("127.0.0.1:"));
  EXPECT_EQ(first["args"], nlohmann::json::array());

  {
    std::lock_guard lock(f.core->mutex);
    f.core->apply = false;  // a command the core cannot carry out
  }
  ASSERT_EQ(oscsend(f.port(), "/lf/stop"), 0);
  ASSERT_TRUE(eventually([&] { return f.osc_entries().size() == n + 1; }));
  EXPECT_EQ(f.osc_entries().back()["applied"], false);
}

TEST(OscServer, PingStateAndNestedBundles) {
  ServerFixture f;
  ASSERT_NO_FATAL_FAILURE(f.start_then_rest({true, 0, {}}));
  Peer peer, other;
  peer.send(encode_osc_message({"/lf/subscribe", {std::int32_t{other.port()}}}), f.port());
  peer.send(encode_osc_message({"/lf/ping", {}}), f.port());
  auto pong = peer.receive();  // to the sender's port, not the subscribed one
  ASSERT_TRUE(pong);
  EXPECT_EQ(*pong, (std::vector<OscMessage>{{"/lf/pong", {}}}));

  peer.send(encode_osc_message({"/lf/state", {}}), f.port());
  for (Peer* p : {&other, &peer}) {
    auto state = p->receive();
    ASSERT_TRUE(state);
    ASSERT_EQ(state->size(), 12u);
    EXPECT_EQ((*state)[0], (OscMessage{"/lf/state/api", {std::int32_t{1}}}));
    EXPECT_EQ((*state)[9], (OscMessage{"/lf/state/owner", {std::string("backend")}}));
  }

  std::vector<std::uint8_t> inner =
      encode_osc_bundle(std::vector<OscMessage>{{"/lf/play", {}}, {"/lf/stop", {}}});
  std::vector<std::uint8_t> outer;
  for (char c : std::string_view("#bundle\0\0\0\0\0\0\0\0\1", 16))
    outer.push_back(static_cast<std::uint8_t>(c));
  for (int shift = 24; shift >= 0; shift -= 8)
    outer.push_back(static_cast<std::uint8_t>(inner.size() >> shift));
  outer.insert(outer.end(), inner.begin(), inner.end());
  peer.send(outer, f.port());
  ASSERT_TRUE(eventually([&] { return f.executed().size() == 2; }));
  EXPECT_EQ(f.executed(), (std::vector<OscCommand>{osc::Play{}, osc::Stop{}}));
}

TEST(OscServer, FeedbackEachTickToSubscribersOnly) {
  ServerFixture f;
  f.core->transport = {2'000'000, TransportState::playing, true};
  f.core->state.show_name = "Opener";
  ASSERT_NO_FATAL_FAILURE(f.start_then_rest({true, 0, {}}));
  Peer peer;
  // No subscribers: the immediate first tick sent nothing.
  peer.send(encode_osc_message({"/lf/subscribe", {}}), f.port());
  ASSERT_TRUE(eventually([&] { return f.osc_entries().size() == 1; }));
  f.clock.advance(std::chrono::milliseconds(100));
  std::vector<std::string> addresses;
  for (int i = 0; i < 6; ++i) {
    auto m = peer.receive();
    ASSERT_TRUE(m);
    ASSERT_EQ(m->size(), 1u);
    addresses.push_back((*m)[0].address);
    if (i == 0) {
      EXPECT_EQ((*m)[0].args, (std::vector<OscArg>{std::string("play")}));
    }
    if (i == 4) {
      EXPECT_EQ((*m)[0].args, (std::vector<OscArg>{std::int32_t{1}}));
    }
  }
  EXPECT_EQ(addresses,
            (std::vector<std::string>{"/lf/status/state", "/lf/status/time", "/lf/status/timecode",
                                      "/lf/status/cue", "/lf/status/blackout", "/lf/status/show"}));
}

TEST(OscServer, SubscriberListStopsAtItsLimit) {
  ServerFixture f;
  ASSERT_TRUE(f.start({true, 0, {"127.0.0.2:9000"}}));
  Peer peer;
  for (int p = 1; p <= 64; ++p) peer.send(encode_osc_message({"/lf/subscribe", {std::int32_t{p}}}), f.port());
  ASSERT_TRUE(eventually([&] { return f.osc_entries().size() == 64; }));
  const auto entries = f.osc_entries();
  for (int i = 0; i < 63; ++i) EXPECT_EQ(entries[static_cast<std::size_t>(i)]["applied"], true) << i;
  EXPECT_EQ(entries[63]["applied"], false);  // the configured target counts
  EXPECT_EQ(showctl_status_snapshot(*f.rt).osc_subscribers.size(), 64u);
  peer.send(encode_osc_message({"/lf/subscribe", {std::int32_t{5}}}), f.port());  // already in: applied
  ASSERT_TRUE(eventually([&] { return f.osc_entries().size() == 65; }));
  EXPECT_EQ(f.osc_entries().back()["applied"], true);
  peer.send(encode_osc_message({"/lf/unsubscribe", {}}), f.port());
  ASSERT_TRUE(eventually([&] { return f.osc_entries().size() == 66; }));
  EXPECT_EQ(showctl_status_snapshot(*f.rt).osc_subscribers, (std::vector<std::string>{"127.0.0.2:9000"}));
}

TEST(OscServer, StartCases) {
  ServerFixture f;
  EXPECT_EQ(f.start({true, 0, {"10.0.0.2"}}).error(), live_other("bad feedback target 10.0.0.2 (ip:port)"));
  EXPECT_EQ(f.events_named("lf://showctl"), 0u);

  const OscConfig cfg{true, 0, {" 10.0.0.2:9001 "}};
  ASSERT_TRUE(f.start(cfg));
  const auto first = showctl_status_snapshot(*f.rt);
  EXPECT_TRUE(first.osc_running);
  EXPECT_EQ(first.osc_port, f.port());
  EXPECT_EQ(first.osc_subscribers, (std::vector<std::string>{"10.0.0.2:9001"}));
  EXPECT_EQ(first.osc.feedback, cfg.feedback);  // stored as given
  EXPECT_EQ(f.events_named("lf://showctl"), 1u);
  ASSERT_TRUE(f.start(cfg));  // the same again: nothing changes, no second status
  EXPECT_EQ(f.events_named("lf://showctl"), 1u);
  EXPECT_EQ(showctl_status_snapshot(*f.rt).osc_port, first.osc_port);

  ASSERT_TRUE(f.start({true, 0, {"10.0.0.3:9001"}}));  // only the feedback changed: restarted
  EXPECT_EQ(showctl_status_snapshot(*f.rt).osc_subscribers, (std::vector<std::string>{"10.0.0.3:9001"}));

  ASSERT_TRUE(f.start({false, 0, {}}));
  const auto off = showctl_status_snapshot(*f.rt);
  EXPECT_FALSE(off.osc_running);
  EXPECT_FALSE(off.osc_port);
  EXPECT_TRUE(off.osc_subscribers.empty());
  EXPECT_FALSE(off.osc_error);

  // A busy port, then the same call once it is free.
  auto busy = std::make_unique<net::UdpSocket>(
      *net::open_udp_socket({*net::IpAddress::parse("127.0.0.1"), 0}, false));
  const std::uint16_t port = busy->local_address()->port;
  auto failed = f.start({true, port, {}});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text, fmt::format("cannot open OSC port {}: Address already in use", port));
  EXPECT_EQ(showctl_status_snapshot(*f.rt).osc_error, failed.error().text);
  EXPECT_FALSE(showctl_status_snapshot(*f.rt).osc_running);
  busy.reset();
  ASSERT_TRUE(f.start({true, port, {}}));
  EXPECT_EQ(f.port(), port);
  EXPECT_FALSE(showctl_status_snapshot(*f.rt).osc_error);
}

TEST(OscServer, BadInputIsDroppedWithoutAReply) {
  ServerFixture f;
  ASSERT_TRUE(f.start({true, 0, {}}));
  Peer peer;
  const auto full = encode_osc_message({"/lf/ping", {std::string(8175, 'x')}});
  ASSERT_EQ(full.size(), kOscDatagramMax);
  auto over = full;
  over.push_back(0);  // 8193 bytes: longer than the buffer
  auto trailing = encode_osc_message({"/lf/ping", {}});
  trailing.resize(64, 0);  // junk after the message
  peer.send({'x', 'y', 'z', 0}, f.port());
  peer.send({}, f.port());
  peer.send(over, f.port());
  peer.send(trailing, f.port());
  peer.send(full, f.port());
  peer.send(encode_osc_message({"/lf/ping", {}}), f.port());
  // Datagrams are handled in order: after the second pong every earlier one has been seen (the
  // log entry of a message follows its reply).
  for (int i = 0; i < 2; ++i) {
    auto pong = peer.receive();
    ASSERT_TRUE(pong) << i;
    EXPECT_EQ((*pong)[0].address, "/lf/pong");
  }
  ASSERT_TRUE(eventually([&] { return f.osc_entries().size() >= 2; }));
  const auto entries = f.osc_entries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0]["args"][0].get<std::string>().size(), 8175u);
  EXPECT_EQ(entries[1]["args"], nlohmann::json::array());
}

TEST(OscServer, StopShowControlEndsBothTasksAndFreesThePort) {
  ServerFixture f;
  ASSERT_TRUE(f.start({true, 0, {"127.0.0.1:9"}}));  // a configured target: feedback runs
  const std::uint16_t port = f.port();
  // Datagrams keep arriving, whole, junk and over-long, while show control stops.
  std::atomic<bool> flooding = true;
  std::atomic<int> sent = 0;
  std::thread flood([&] {
    Peer peer;
    const auto play = encode_osc_message({"/lf/play", {}});
    const std::vector<std::uint8_t> junk = {'#', 'b', 'u', 'n', 'd', 'l', 'e', 0, 1};
    const std::vector<std::uint8_t> over(kOscDatagramMax + 1, 0);
    while (flooding) {
      peer.send(play, port);
      peer.send(junk, port);
      peer.send(over, port);
      ++sent;
    }
  });
  ASSERT_TRUE(eventually([&] { return !f.executed().empty(); }));
  f.clock.advance(std::chrono::milliseconds(100));
  stop_show_control(*f.rt);
  EXPECT_FALSE(showctl_status_snapshot(*f.rt).osc_running);
  // Both tasks have let the socket go once the port can be bound again.
  EXPECT_TRUE(eventually([&] {
    return net::open_udp_socket({*net::IpAddress::parse("127.0.0.1"), port}, false).has_value();
  }));
  flooding = false;
  flood.join();
  EXPECT_GT(sent.load(), 0);
}

// The heap this process holds, as the sanitizers' allocator counts it (freed blocks sitting in its
// quarantine not included); none in a build without one.
std::optional<std::size_t> heap_in_use() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  return __sanitizer_get_current_allocated_bytes();
#else
  return std::nullopt;
#endif
}

// Full datagrams one after another: every message is acted on and reported, in order, with the
// entry of the message it came from.
TEST(OscServer, FullDatagramsAreReportedWholeAndInOrder) {
  ServerFixture f;
  ASSERT_TRUE(f.start({true, 0, {}}));
  Peer peer;
  constexpr int kDatagrams = 2;  // together within the log's bounds however late the log task runs
  int next = 0;
  std::size_t per_datagram = 0;
  for (int d = 0; d < kDatagrams; ++d) {
    std::vector<OscMessage> messages;
    std::size_t size = 16;
    for (;;) {
      OscMessage m{"/lf/seek", {std::int32_t{next}}};
      const std::size_t element = 4 + encode_osc_message(m).size();
      if (size + element > kOscDatagramMax) break;
      size += element;
      messages.push_back(std::move(m));
      ++next;
    }
    per_datagram = messages.size();
    peer.send(encode_osc_bundle(messages), f.port());
  }
  ASSERT_GT(per_datagram, 300u);
  ASSERT_TRUE(eventually([&] { return f.osc_entries().size() == static_cast<std::size_t>(next); }));
  const auto entries = f.osc_entries();
  for (int i = 0; i < next; ++i) {
    ASSERT_EQ(entries[static_cast<std::size_t>(i)]["args"], nlohmann::json::array({i})) << i;
    ASSERT_EQ(entries[static_cast<std::size_t>(i)]["command"],
              records::to_value(OscCommand{osc::Seek{double(i)}}));
  }
  EXPECT_EQ(f.executed().size(), static_cast<std::size_t>(next));
}

TEST(OscServer, BadInputLeavesMemoryWhereItWas) {
  ServerFixture f;
  {
    std::lock_guard lock(f.core->mutex);
    f.core->keep_events = false;  // the recording host would hold every log entry
  }
  ASSERT_TRUE(f.start({true, 0, {}}));
  Peer peer;
  // Undecodable messages filling a bundle, nested bundles that end short, unknown addresses with
  // long strings, and over-long datagrams; a ping after each round shows it was read.
  std::vector<OscMessage> unknown;
  for (int i = 0; i < 40; ++i)
    unknown.push_back({"/lf/nothing/" + std::to_string(i), {std::string(150, 'q')}});
  auto bundle = encode_osc_bundle(unknown);
  std::vector<std::uint8_t> bad_tags = encode_osc_message({"/lf/seek", {1.0f}});
  bad_tags[12] = 'Z';  // a type tag nobody knows
  std::vector<std::uint8_t> short_nest = encode_osc_bundle(std::vector<OscMessage>{{"/lf/go", {}}});
  short_nest.resize(short_nest.size() - 3);
  const std::vector<std::uint8_t> over(kOscDatagramMax + 1, '/');
  const auto ping = encode_osc_message({"/lf/ping", {}});
  auto round = [&] {
    for (int i = 0; i < 20; ++i) {
      peer.send(bundle, f.port());
      peer.send(bad_tags, f.port());
      peer.send(short_nest, f.port());
      peer.send(over, f.port());
    }
    peer.send(ping, f.port());
    auto pong = peer.receive();
    return pong && !pong->empty() && (*pong)[0].address == "/lf/pong";
  };
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(round());  // the allocator settles
  const auto before = heap_in_use();
  if (!before) GTEST_SKIP() << "the heap is counted by the sanitizers' allocator only";
  for (int i = 0; i < 60; ++i) ASSERT_TRUE(round()) << i;
  const auto after = heap_in_use();
  // 60 rounds of about 200 KiB each: keeping any part of every datagram would show in MiB.
  EXPECT_LT(*after, *before + (2u << 20)) << *before << " -> " << *after;
  // Only the unknown addresses were logged (as no command), nothing acted on.
  EXPECT_TRUE(f.executed().empty());
}

}  // namespace
}  // namespace live

namespace live {
namespace {

// Runs the liblo peer and answers what it printed, or none when it failed.
std::optional<std::vector<std::string>> run_osc_peer(const std::string& args) {
  const std::string cmd =
      fmt::format("/usr/bin/python3 {}/live/tests/tools/osc_peer.py {}", STAGEHAND_SOURCE_DIR, args);
  FILE* pipe = ::popen(cmd.c_str(), "r");
  if (pipe == nullptr) return std::nullopt;
  std::vector<std::string> lines;
  char buf[256];
  while (std::fgets(buf, sizeof buf, pipe) != nullptr) {
    std::string line(buf);
    while (!line.empty() && line.back() == '\n') line.pop_back();
    lines.push_back(line);
  }
  if (::pclose(pipe) != 0) return std::nullopt;
  return lines;
}

TEST(OscServerWithLiblo, StateBundleReadByPythonLiblo) {
  ServerFixture f;
  ASSERT_TRUE(f.start({true, 0, {}}));
  const auto got = run_osc_peer(fmt::format("state {}", f.port()));
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, (std::vector<std::string>{"/lf/state/api", "/lf/state/state", "/lf/state/time",
                                            "/lf/state/timecode", "/lf/state/loop", "/lf/state/blackout",
                                            "/lf/state/master", "/lf/state/cue", "/lf/state/project",
                                            "/lf/state/owner", "/lf/state/show", "/lf/state/setlist"}));
}

TEST(OscServerWithLiblo, OscdumpAsConfiguredFeedbackTargetGetsEachTick) {
  // liblo's own receiver, which prints each message it gets, line by line.
  net::testing::TempDir dir;
  net::testing::OscDump dump(dir.path() / "oscdump.txt");
  ASSERT_NE(dump.port(), 0) << "oscdump never listened";

  ServerFixture f;
  f.core->transport = {83'400'000, TransportState::playing, false};
  f.core->state.show_name = "Opener";
  ASSERT_TRUE(f.start({true, 0, {fmt::format(" 127.0.0.1:{} ", dump.port())}}));
  f.clock.advance(std::chrono::milliseconds(100));
  f.clock.advance(std::chrono::milliseconds(100));
  std::vector<std::string> lines;
  ASSERT_TRUE(eventually([&] { return (lines = dump.messages()).size() >= 12; })) << dump.text();
  lines.resize(12);
  const std::vector<std::string> round = {R"(/lf/status/state s "play")",
                                          "/lf/status/time f 83400.000000",
                                          R"(/lf/status/timecode s "00:01:23:10")",
                                          R"(/lf/status/cue s "")",
                                          "/lf/status/blackout i 0",
                                          R"(/lf/status/show s "Opener")"};
  for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i], round[i % round.size()]) << i;
}

TEST(OscServerWithLiblo, FeedbackPerTickAfterSubscribe) {
  ServerFixture f;
  ASSERT_TRUE(f.start({true, 0, {}}));
  std::optional<std::vector<std::string>> got;
  std::thread peer([&] { got = run_osc_peer(fmt::format("feedback {} 12", f.port())); });
  // Each tick of the manual clock is one round, once the peer has subscribed.
  const bool subscribed =
      eventually([&] { return showctl_status_snapshot(*f.rt).osc_subscribers.size() == 1; });
  if (subscribed) {
    f.clock.advance(std::chrono::milliseconds(100));
    f.clock.advance(std::chrono::milliseconds(100));
  }
  peer.join();  // the peer gives up by itself within its bound
  ASSERT_TRUE(subscribed);
  ASSERT_TRUE(got);
  const std::vector<std::string> round = {"/lf/status/state", "/lf/status/time",     "/lf/status/timecode",
                                          "/lf/status/cue",   "/lf/status/blackout", "/lf/status/show"};
  std::vector<std::string> two = round;
  two.insert(two.end(), round.begin(), round.end());
  EXPECT_EQ(*got, two);
}

}  // namespace
}  // namespace live
