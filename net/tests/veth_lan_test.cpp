// The simulated LAN's links are settled when it is made: no address of either side is still
// tentative (turning valid a moment later, which a browser beside the test takes as a network
// change and fails its requests for).
#include <gtest/gtest.h>

#include <string>

#include "net/testing/netns.hpp"
#include "net/testing/veth_lan.hpp"

namespace net::testing {
namespace {

TEST(VethLan, BothSidesHaveTheirAddressesSettledWhenMade) {
  auto run = run_in_fresh_netns([] {
    auto lan = VethLan::create(2);
    if (!lan) return "error=" + lan.error() + "\n";
    std::string r;
    r += "host_tentative=" + sh_output("ip -o addr show tentative | wc -l");
    r += "host_link_local=" + sh_output("ip -o -6 addr show dev lan0 scope link | wc -l");
    lan->in_props([&] {
      r += "props_tentative=" + sh_output("ip -o addr show tentative | wc -l");
      r += "props_link_local=" + sh_output("ip -o -6 addr show dev lan1 scope link | wc -l");
    });
    return r;
  });
  EXPECT_EQ(run.report["error"], "");
  EXPECT_EQ(run.report["host_tentative"], "0");
  EXPECT_EQ(run.report["host_link_local"], "1");
  EXPECT_EQ(run.report["props_tentative"], "0");
  EXPECT_EQ(run.report["props_link_local"], "1");
}

}  // namespace
}  // namespace net::testing
