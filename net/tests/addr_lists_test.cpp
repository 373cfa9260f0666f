// The address list helpers of the beacon rounds: usable interfaces, neighbouring duplicates, the
// every-n-th pacing and the order socket addresses are sorted in.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "net/addr_lists.hpp"

namespace net {
namespace {

// Each test hands a small hand-made list to a helper and compares what comes back, order included,
// so no real interface or socket is involved. The dedup helpers and the pacing edit the caller's
// vector in place, and the pacing also advances a counter that the caller keeps between rounds.
// Merging looks at neighbours only, so a full dedup needs a sort first.
Ipv4Address v4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
  return {{a, b, c, d}};
}

TEST(AddrLists, KeepUsableIpv4) {
  const std::vector<OsInterfaceEntry> entries = {
      {"eth0", "Ethernet", v4(10, 1, 2, 3), v4(255, 255, 0, 0), std::nullopt},
      {"ll", "link-local", v4(169, 254, 3, 4), v4(255, 255, 0, 0), std::nullopt},
      {"lo", "loopback", v4(127, 0, 0, 1), v4(255, 0, 0, 0), std::nullopt},
      {"none", "", v4(0, 0, 0, 0), v4(255, 0, 0, 0), std::nullopt},
      {"v6", "", Ipv6Address::loopback(), {}, std::nullopt},
      {"wlan", "", v4(192, 168, 1, 9), v4(255, 255, 255, 0), v4(192, 168, 1, 255)},
  };
  const auto usable = keep_usable_ipv4(entries);
  ASSERT_EQ(usable.size(), 3u);
  EXPECT_EQ(usable[0],
            (InterfaceAddr{"eth0", v4(10, 1, 2, 3), v4(255, 255, 0, 0), v4(10, 1, 255, 255), false}));
  EXPECT_EQ(usable[1].name, "lo");
  EXPECT_TRUE(usable[1].loopback);
  EXPECT_EQ(usable[2].broadcast, v4(192, 168, 1, 255));
}

TEST(AddrLists, DedupByAddrMergesNeighboursOnly) {
  std::vector<LocalIpv4Interface> list = {{"a", v4(1, 1, 1, 1), {}, {}, false},
                                          {"b", v4(1, 1, 1, 1), {}, {}, false},
                                          {"c", v4(2, 2, 2, 2), {}, {}, false},
                                          {"d", v4(1, 1, 1, 1), {}, {}, false}};
  // b falls to its neighbour a, the first of the run. d has the same address but survives, because
  // c stands between them.
  dedup_by_addr(list);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].name, "a");
  EXPECT_EQ(list[1].name, "c");
  EXPECT_EQ(list[2].name, "d");
}

TEST(AddrLists, RetainEveryNth) {
  std::vector<int> list = {0, 1, 2, 3, 4};
  std::uint64_t counter = 0;
  retain_every_nth(list, counter, 0, 3);
  EXPECT_EQ(list, (std::vector<int>{0, 3}));
  EXPECT_EQ(counter, 5u);
  // The counter carries on from 5, so these elements count as 5 to 9; 6 and 9 divide by 3, which
  // keeps 1 and 4.
  list = {0, 1, 2, 3, 4};
  retain_every_nth(list, counter, 0, 3);
  EXPECT_EQ(list, (std::vector<int>{1, 4}));
  EXPECT_EQ(counter, 10u);

  list = {0, 1, 2};
  counter = 0;
  // An element stays when counter plus offset divides by n: 1 + 2 = 3 keeps the middle one.
  retain_every_nth(list, counter, 2, 3);  // the offset shifts the phase
  EXPECT_EQ(list, (std::vector<int>{1}));
  // With n of 0 or 1 nothing is dropped, yet the counter still advances by the list's length.
  for (std::uint64_t n : {0u, 1u}) {
    list = {0, 1, 2};
    counter = 0;
    retain_every_nth(list, counter, 5, n);
    EXPECT_EQ(list.size(), 3u);
    EXPECT_EQ(counter, 3u);
  }
  list.clear();
  counter = 7;
  retain_every_nth(list, counter, 0, 3);
  EXPECT_EQ(counter, 7u);
}

TEST(AddrLists, SortThenDedupSocketAddrs) {
  const SocketAddress a = SocketAddress::v4(v4(10, 0, 0, 2), 45454);
  const SocketAddress b = SocketAddress::v4(v4(10, 0, 0, 2), 45455);
  std::vector<SocketAddress> neighbours = {a, a, b, a};
  dedup_socket_addrs(neighbours);
  EXPECT_EQ(neighbours, (std::vector<SocketAddress>{a, b, a}));

  Ipv6Address scoped = Ipv6Address::loopback();
  scoped.scope_id = 2;
  const SocketAddress six = SocketAddress::v6(Ipv6Address::loopback(), 1);
  const SocketAddress six_scoped = SocketAddress::v6(scoped, 1);
  const SocketAddress low = SocketAddress::v4(v4(9, 255, 255, 255), 60000);
  // Expected order: IPv4 before IPv6, then address, then port, then scope. low comes first despite
  // its port 60000, since the address decides before the port.
  std::vector<SocketAddress> list = {six_scoped, b, six, a, low, b, six};
  std::sort(list.begin(), list.end(), socket_addr_less);
  dedup_socket_addrs(list);
  EXPECT_EQ(list, (std::vector<SocketAddress>{low, a, b, six, six_scoped}));

  // Starts non-empty to show that the targets are appended and a is left in place.
  std::vector<SocketAddress> out = {a};
  const Ipv4Address targets[] = {v4(10, 0, 0, 255), v4(255, 255, 255, 255)};
  ipv4s_to_socket_addrs(targets, 45454, out);
  EXPECT_EQ(out, (std::vector<SocketAddress>{a, SocketAddress::v4(targets[0], 45454),
                                             SocketAddress::v4(targets[1], 45454)}));
}

}  // namespace
}  // namespace net
