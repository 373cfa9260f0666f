// Local interfaces: selection of addresses and broadcast targets, on lists and in namespaces of the test's
// own.
#include "net/interfaces.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/testing/netns.hpp"
#include "net/testing/socket_helpers.hpp"

namespace {

using net::Ipv4Address;
using namespace net::testing;

// The separator goes in front of an entry once text is no longer empty, so an empty list gives ""
// and two entries are joined by one comma with nothing trailing.
std::string join(const std::vector<Ipv4Address>& addresses) {
  std::string text;
  for (const auto& a : addresses) text += (text.empty() ? "" : ",") + a.to_string();
  return text;
}

// Packs address, mask, broadcast and the loopback flag into one string, so a single comparison
// also checks the order. The interface name is not part of it and has to be compared apart, as the
// selection test does for "eth1".
std::string describe(const std::vector<net::InterfaceAddr>& list) {
  std::string text;
  for (const auto& a : list) {
    text += (text.empty() ? "" : ";") + a.address.to_string() + "/" + a.netmask.to_string() + " brd " +
            a.broadcast.to_string() + (a.loopback ? " lo" : "");
  }
  return text;
}

TEST(Interfaces, SelectionOrderAndBroadcastTargetsOfAnyList) {
  auto entry = [](const char* name, const char* a, const char* m, const char* b) {
    return net::InterfaceAddr{name, ip(a), ip(m), ip(b), ip(a).octets[0] == 127};
  };
  auto selected = net::select_ipv4_addresses({
      entry("lo", "127.0.0.1", "255.0.0.0", "127.255.255.255"),
      entry("eth1", "192.168.1.20", "255.255.255.0", "192.168.1.255"),
      entry("eth0", "10.0.0.5", "255.0.0.0", "10.255.255.255"),
      entry("eth2", "169.254.7.7", "255.255.0.0", "169.254.255.255"),
      entry("tun0", "0.0.0.0", "0.0.0.0", "255.255.255.255"),
      entry("eth3", "192.168.1.20", "255.255.0.0", "192.168.255.255"),
      entry("wg0", "10.9.9.9", "255.255.255.255", "10.9.9.9"),
  });
  // Ascending by address, except that loopback comes last although 127 is below 192.
  EXPECT_EQ(describe(selected),
            "10.0.0.5/255.0.0.0 brd 10.255.255.255;10.9.9.9/255.255.255.255 brd 10.9.9.9;"
            "192.168.1.20/255.255.255.0 brd 192.168.1.255;127.0.0.1/255.0.0.0 brd 127.255.255.255 lo");
  EXPECT_EQ(selected[2].name, "eth1");  // the first of the two with one address
  // The /32 entry and loopback add no directed broadcast. The limited broadcast closes the list,
  // even when nothing was selected.
  EXPECT_EQ(join(net::broadcast_addresses_of(selected)), "10.255.255.255,192.168.1.255,255.255.255.255");
  EXPECT_EQ(join(net::broadcast_addresses_of({})), "255.255.255.255");
}

// ---- local interfaces, in namespaces of the test's own

TEST(LocalInterfaces, LoopbackAloneGivesOnlyTheLimitedBroadcast) {
  auto run = run_in_fresh_netns([] {
    return "addresses=" + describe(net::local_ipv4_addresses()) +
           "\nbroadcast=" + join(net::local_broadcast_addresses()) + "\n";
  });
  EXPECT_EQ(run.report["addresses"], "127.0.0.1/255.0.0.0 brd 127.255.255.255 lo");
  EXPECT_EQ(run.report["broadcast"], "255.255.255.255");
}

TEST(LocalInterfaces, TwoVethInterfacesGiveBothDirectedBroadcasts) {
  auto run = run_in_fresh_netns([] {
    const char* setup[] = {
        "ip link add va1 type veth peer name vb1",
        "ip link add va2 type veth peer name vb2",
        "ip addr add 10.77.1.1/24 brd + dev va1",  // the system reports this broadcast
        "ip addr add 10.77.2.1/24 dev va2",        // none reported: address | ~netmask
        "ip addr add 10.77.2.1/24 dev vb2",        // the same address twice: one entry
        "ip addr add 169.254.3.3/16 dev vb1",      // link-local: left out
        "ip addr add 10.77.9.9/32 dev vb1",        // a single host: no broadcast
        "ip link set va1 up",
        "ip link set va2 up",
    };
    for (const char* command : setup) {
      // A failed command ends the body with its own text under the key "error", so no addresses
      // are reported from a half-built setup.
      if (!sh(command)) return std::string("error=") + command + "\n";
    }
    return "addresses=" + describe(net::local_ipv4_addresses()) +
           "\nbroadcast=" + join(net::local_broadcast_addresses()) + "\n";
  });
  EXPECT_EQ(run.report["addresses"],
            "10.77.1.1/255.255.255.0 brd 10.77.1.255;10.77.2.1/255.255.255.0 brd 10.77.2.255;"
            "10.77.9.9/255.255.255.255 brd 10.77.9.9;127.0.0.1/255.0.0.0 brd 127.255.255.255 lo");
  EXPECT_EQ(run.report["broadcast"], "10.77.1.255,10.77.2.255,255.255.255.255");
}

}  // namespace
