// The prop's network service: address choice and default targets from interface lists, the mDNS
// record, and the advertisement seen by avahi-browse in a private network with its own responder.
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "base/testing/eventually.hpp"
#include "net/testing/private_mdns.hpp"
#include "sim/net_service.hpp"
#include "sim/tests/sim_fixture.hpp"

namespace sim {
namespace {

using namespace std::chrono_literals;

// Broadcast is optional because some interfaces report none; the target list then has to work it
// out from address and mask.
net::OsInterfaceEntry entry(std::string name, net::Ipv4Address a, net::Ipv4Address mask,
                            std::optional<net::Ipv4Address> broadcast) {
  return {std::move(name), "", a, mask, broadcast};
}
net::Ipv4Address ip(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
  return {{a, b, c, d}};
}
const net::Ipv4Address kMask24 = ip(255, 255, 255, 0);
// Loopback and link-local entries stand for interfaces that must not be picked as the prop's LAN
// address.
const net::OsInterfaceEntry kLo = entry("lo", net::Ipv4Address::loopback(), ip(255, 0, 0, 0), std::nullopt);
const net::OsInterfaceEntry kLinkLocal =
    entry("eth1", ip(169, 254, 3, 4), ip(255, 255, 0, 0), ip(169, 254, 255, 255));

TEST(SimNetService, FirstLanAddressInListOrder) {
  struct Case {
    const char* name;
    std::vector<net::OsInterfaceEntry> list;
    std::optional<net::Ipv4Address> want;
  };
  const Case cases[] = {
      {"loopback and link-local only", {kLo, kLinkLocal}, std::nullopt},
      {"nothing listed", {}, std::nullopt},
      {"list order, not address order",
       {kLo, entry("wlan0", ip(192, 168, 1, 20), kMask24, std::nullopt),
        entry("eth0", ip(10, 0, 0, 5), kMask24, std::nullopt)},
       ip(192, 168, 1, 20)},
      {"127.x.y.z is loopback too",
       {entry("lo:1", ip(127, 9, 9, 9), kMask24, std::nullopt), kLinkLocal,
        entry("eth0", ip(10, 0, 0, 5), kMask24, std::nullopt)},
       ip(10, 0, 0, 5)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(first_lan_ipv4_of(c.list), c.want);
  }
}

TEST(SimNetService, DefaultControllerTargets) {
  using List = std::optional<std::vector<net::OsInterfaceEntry>>;
  // Each expected target uses the port that is passed to the function below.
  const auto at = [](net::Ipv4Address a) { return net::SocketAddress::v4(a, 45455); };
  struct Case {
    const char* name;
    List list;
    std::vector<net::SocketAddress> want;
  };
  const Case cases[] = {
      {"no interface list",
       std::nullopt,
       {at(net::Ipv4Address::loopback()), at(net::Ipv4Address::broadcast())}},
      {"one LAN interface",
       List{{kLo, entry("eth0", ip(192, 168, 1, 20), kMask24, ip(192, 168, 1, 255))}},
       {at(net::Ipv4Address::loopback()), at(ip(192, 168, 1, 255)), at(net::Ipv4Address::broadcast())}},
      {"two interfaces on one subnet give one entry",
       List{{entry("eth0", ip(192, 168, 1, 20), kMask24, ip(192, 168, 1, 255)),
             entry("eth1", ip(192, 168, 1, 21), kMask24, ip(192, 168, 1, 255))}},
       {at(net::Ipv4Address::loopback()), at(ip(192, 168, 1, 255)), at(net::Ipv4Address::broadcast())}},
      {"no reported broadcast: all host bits set",
       List{{entry("tun0", ip(10, 8, 3, 7), ip(255, 255, 252, 0), std::nullopt)}},
       {at(ip(10, 8, 3, 255)), at(net::Ipv4Address::loopback()), at(net::Ipv4Address::broadcast())}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(default_controller_targets_of(c.list, 45455), c.want);
  }
}

// Props on any free port each get a port of their own, however many run at once: with
// SO_REUSEADDR the kernel hands out ports such sockets already hold (about one in twenty of 3,000
// shared one), and one prop then takes the datagrams meant for another. On a port given, two
// props still share it.
TEST(SimUdpSocket, AnyFreePortIsNoOtherSocketsAndAGivenPortIsShared) {
  // The sockets stay open through the loop. If they were closed on the way, the kernel could
  // rightly hand out the same port again and the check would mean nothing.
  std::vector<net::UdpSocket> open;
  std::set<std::uint16_t> ports;
  // Each round holds one more descriptor. Linux commonly allows a process 1,024, so a much higher
  // count can fail for that reason alone.
  for (int i = 0; i < 900; ++i) {
    auto socket = open_sim_udp_socket(net::SocketAddress::v4(net::Ipv4Address::loopback(), 0));
    ASSERT_TRUE(socket) << socket.error().message();
    const auto local = socket->local_address();
    ASSERT_TRUE(local);
    // insert() reports false in its second value when the port is already in the set.
    EXPECT_TRUE(ports.insert(local->port).second) << "port " << local->port << " handed out twice";
    open.push_back(std::move(*socket));
  }
  // Frees the ports, so that the second half can bind them by number.
  open.clear();
  // The first of the ports just freed that nothing beside this test has taken since.
  for (const std::uint16_t port : ports) {
    const net::SocketAddress given = net::SocketAddress::v4(net::Ipv4Address::loopback(), port);
    auto first = open_sim_udp_socket(given);
    // Another process may have taken this port in the meantime, which says nothing about sharing,
    // so the next one is tried.
    if (!first) continue;
    // The first socket is still open here, so this bind succeeds only if both share the port.
    auto second = open_sim_udp_socket(given);
    EXPECT_TRUE(second) << second.error().message();
    // One shared port is enough. The failure below is reached only when no port could be bound
    // even once.
    return;
  }
  FAIL() << "no freed port could be bound again";
}

// A prop that believes it is bound to the given address. The HTTP port is filled in by hand, so
// the record has a known value without a web server.
std::shared_ptr<SimDevice> advertised_prop(testing::SimFixture& f, net::SocketAddress bound) {
  SimEnv env = f.env();
  env.bound = bound;
  auto d = make_sim_device(build_sim_device_config(0), env);
  d->http_port.store(8080);
  return d;
}

TEST(SimNetService, RecordOfTheProp) {
  testing::SimFixture f;
  auto d = advertised_prop(f, net::SocketAddress::v4(net::Ipv4Address::loopback(), 45454));
  set_sim_device_name(*d, "Staff 2");
  const net::ServicePublication p = sim_mdns_publication(*d);
  EXPECT_EQ(p.service_type, "_lumaforge._udp.local.");
  // The prop's MAC 02:4C:46:00:00:00 in lower case without colons; the host name is built from the
  // same text.
  EXPECT_EQ(p.instance_name, "lf-024c46000000");
  EXPECT_EQ(p.host_name, "lf-024c46000000.local.");
  EXPECT_EQ(p.addresses, std::vector{net::Ipv4Address::loopback()});  // loopback is advertised as it is
  EXPECT_EQ(p.port, 45454);
  // Compared as a list, so the order of the entries counts too. The firmware entry is the build
  // "3.2.0+sim" without the part from the plus sign on, and udp repeats the bound port.
  const std::vector<std::pair<std::string, std::string>> txt{{"fw", "3.2.0"},  {"profile", "sim-poi-60"},
                                                             {"px", "60"},     {"name", "Staff 2"},
                                                             {"http", "8080"}, {"udp", "45454"}};
  EXPECT_EQ(p.txt, txt);
}

TEST(SimNetService, AdvertEndsAtOnceForIPv6OrWithoutResponder) {
  testing::SimFixture f;
  // Counts how often a responder is asked for, which tells the two early ends apart.
  int asked = 0;
  SimMdnsResponderFactory unavailable =
      [&asked]() -> std::expected<std::unique_ptr<net::MdnsDaemon>, std::string> {
    ++asked;
    return std::unexpected(std::string("Daemon not running"));
  };
  std::vector<std::string> warnings;
  SimWarn warn = [&](std::string_view w) { warnings.emplace_back(w); };
  auto [tx, rx] = runtime::watch_channel(false);  // never sent: the thread must end by itself
  // Runs on the test's own thread, so an advert that waited for the stop signal would hang here.
  // The sender stays alive too, so a closed channel cannot end the wait. For IPv6 the end comes
  // before a responder is asked for.
  run_sim_mdns_advert(advertised_prop(f, net::SocketAddress::v6(net::Ipv6Address::loopback(), 45454)), rx,
                      unavailable, warn);
  EXPECT_EQ(asked, 0);
  run_sim_mdns_advert(advertised_prop(f, net::SocketAddress::v4(net::Ipv4Address::loopback(), 45454)), rx,
                      unavailable, warn);
  // With IPv4 the responder is asked for once; its failure ends the advert without a retry and
  // without a warning.
  EXPECT_EQ(asked, 1);
  EXPECT_TRUE(warnings.empty());
}

TEST(SimMdnsAdvert, SeenByAvahiBrowseNotRenamedAndWithdrawnOnStop) {
  // The body hands back its findings as text, one key=value per line, and the expectations outside
  // look them up by key.
  auto r = net::testing::in_private_mdns_network(true, [] {
    std::ostringstream o;
    testing::SimFixture f;
    auto d = advertised_prop(f, net::SocketAddress::v4(net::Ipv4Address{{10, 213, 0, 1}}, 45454));
    auto [tx, rx] = runtime::watch_channel(false);
    std::vector<std::string> warnings;
    // The thread shares ownership of the prop but holds the warnings by reference, so the list
    // must outlive it and may be read only after the join.
    std::thread advert([d, rx, &warnings]() mutable {
      run_sim_mdns_advert(d, rx, {}, [&](std::string_view w) { warnings.emplace_back(w); });
    });
    std::string seen;
    (void)base::testing::eventually(
        [&] {
          // The advert needs time to appear, so it is polled every 100 ms. The outcome of the wait
          // is ignored because an empty text fails the check on "seen" later.
          seen = net::testing::avahi_resolved("_lumaforge._udp");
          return !seen.empty();
        },
        base::testing::kEventuallyGuard, 100ms);
    o << "seen=" << seen << "\n";
    // Renamed while the advert is running: the record must go on showing the name it started with.
    set_sim_device_name(*d, "Renamed");
    o << "after_rename=" << net::testing::avahi_resolved("_lumaforge._udp") << "\n";
    tx.send(true);
    // After the stop signal the thread ends by itself. Joining it also makes the list of warnings
    // complete before it is printed.
    advert.join();
    std::string gone;
    (void)base::testing::eventually(
        [&] {
          // The entry can linger for a moment after the withdrawal, so this polls until the
          // listing is empty.
          gone = net::testing::avahi_listed("_lumaforge._udp");
          return gone.empty();
        },
        base::testing::kEventuallyGuard, 100ms);
    o << "after_stop=" << gone << "\n";
    for (const auto& w : warnings) o << "warning=" << w << "\n";
    return o.str();
  });
  EXPECT_EQ(r["error"], "");
  EXPECT_EQ(r["warning"], "");
  const std::string txt =
      "\"fw=3.2.0\" \"profile=sim-poi-60\" \"px=60\" \"name=Sim 1\" \"http=8080\" \"udp=45454\"";
  // Searched for as a part of the line, so whatever precedes the instance name does not matter.
  // The text entries come quoted and in the order of the record.
  EXPECT_NE(
      r["seen"].find(";lf-024c46000000;_lumaforge._udp;local;lf-024c46000000.local;10.213.0.1;45454;" + txt),
      std::string::npos)
      << r["seen"];
  // Both checks are needed: the absence of "Renamed" alone would also hold for an empty answer.
  EXPECT_NE(r["after_rename"].find("\"name=Sim 1\""), std::string::npos) << r["after_rename"];
  EXPECT_EQ(r["after_rename"].find("Renamed"), std::string::npos) << r["after_rename"];
  EXPECT_EQ(r["after_stop"], "");
}

}  // namespace
}  // namespace sim
