// The controller port: exclusive binds, the owner of a taken port, and broadcasts of one interface
// only, in namespaces of the test's own linked by veth pairs.
#include "net/bind_policy.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <sstream>
#include <string>
#include <vector>

#include "net/interfaces.hpp"
#include "net/port_owner.hpp"
#include "net/testing/netns.hpp"
#include "net/testing/socket_helpers.hpp"

namespace {

using net::Ipv4Address;
using net::SocketAddress;
using namespace net::testing;
using namespace std::chrono_literals;

constexpr std::uint16_t kControllerPort = 45455;

// The pid and program name that `ss -uapn` shows on the port, as "name,pid".
std::string ss_owner_of(std::uint16_t port) {
  std::istringstream lines(sh_output("ss -H -uapn"));
  const std::string local = ":" + std::to_string(port) + " ";
  for (std::string line; std::getline(lines, line);) {
    if (line.find(local) == std::string::npos) continue;
    auto users = line.find("users:((\"");
    if (users == std::string::npos) continue;
    auto name_start = users + 9;
    auto name_end = line.find('"', name_start);
    auto pid_start = line.find("pid=", name_end) + 4;
    auto pid_end = line.find(',', pid_start);
    return line.substr(name_start, name_end - name_start) + "," + line.substr(pid_start, pid_end - pid_start);
  }
  return "";
}

TEST(BindControllerPort, SecondBindIsAddressInUseAndTheOwnerIsThisProcess) {
  auto run = run_in_fresh_netns([] {
    std::ostringstream r;
    const auto address = SocketAddress::v4(Ipv4Address::any(), kControllerPort);
    auto first = net::bind_controller_port(address);
    if (!first) return "error=first bind: " + first.error().error.message() + "\n";
    r << "first_reuse=" << int_option(first->native_handle(), SOL_SOCKET, SO_REUSEADDR) << "\n";
    auto second = net::bind_controller_port(address);
    r << "second_kind="
      << (second                                                      ? "bound"
          : second.error().kind == net::BindError::Kind::AddressInUse ? "in_use"
                                                                      : "other")
      << "\n";
    r << "second_error=" << (second ? "" : second.error().error.message()) << "\n";
    // Not even a socket that asks for address reuse gets in.
    auto reuse = net::open_udp_socket(address, true);
    r << "reuse=" << (reuse ? "bound" : reuse.error().message()) << "\n";
    auto loopback = net::bind_controller_port(SocketAddress::v4(Ipv4Address::loopback(), kControllerPort));
    r << "loopback=" << (loopback ? "bound" : loopback.error().error.message()) << "\n";

    auto owner = net::udp_port_owner(kControllerPort);
    r << "owner=" << (owner ? owner->name + "," + std::to_string(owner->pid) : "none") << "\n";
    r << "ss=" << ss_owner_of(kControllerPort) << "\n";
    r << "pid=" << ::getpid() << "\n";
    r << "exe=" << std::filesystem::read_symlink("/proc/self/exe").filename().string() << "\n";
    r << "free_port_owner=" << (net::udp_port_owner(45999) ? "found" : "none") << "\n";
    return r.str();
  });
  const std::string in_use = std::make_error_code(std::errc::address_in_use).message();
  EXPECT_EQ(run.report["first_reuse"], "0");
  EXPECT_EQ(run.report["second_kind"], "in_use");
  EXPECT_EQ(run.report["second_error"], in_use);
  EXPECT_EQ(run.report["reuse"], in_use);
  EXPECT_EQ(run.report["loopback"], in_use);
  // The lookup names this test's process (the child, in its namespace) and its executable,
  // exactly as ss does.
  const std::string expected_owner = run.report["exe"] + "," + std::to_string(run.pid);
  EXPECT_EQ(run.report["pid"], std::to_string(run.pid));
  EXPECT_EQ(run.report["exe"], "net_tests");
  EXPECT_EQ(run.report["owner"], expected_owner);
  EXPECT_EQ(run.report["ss"], expected_owner);
  EXPECT_EQ(run.report["free_port_owner"], "none");
}

TEST(BindControllerPort, PortZeroTakesAFreePortWithoutReuse) {
  auto run = run_in_fresh_netns([] {
    std::ostringstream r;
    auto socket = net::bind_controller_port(SocketAddress::v4(Ipv4Address::any(), 0));
    if (!socket) return std::string("error=bind\n");
    r << "port_nonzero=" << (socket->local_address()->port != 0) << "\n";
    r << "reuse=" << int_option(socket->native_handle(), SOL_SOCKET, SO_REUSEADDR) << "\n";
    auto missing = net::bind_controller_port(SocketAddress::v4(ip("10.99.99.99"), kControllerPort));
    r << "missing="
      << (missing                                               ? "bound"
          : missing.error().kind == net::BindError::Kind::Other ? "other"
                                                                : "in_use")
      << "\n";
    return r.str();
  });
  EXPECT_EQ(run.report["port_nonzero"], "1");
  EXPECT_EQ(run.report["reuse"], "0");
  EXPECT_EQ(run.report["missing"], "other");  // not a local address: an ordinary failure
}

// Two namespaces: "controller" (this child) with va1 10.77.1.1/24 and va2 10.77.2.1/24, "props"
// (a grandchild) with their peers vb1 10.77.1.2/24 and vb2 10.77.2.2/24. The props side sends
// directed broadcasts to the controller port on both links.
TEST(BindControllerPort, ReceivesBroadcastsOfTheChosenInterfaceOnly) {
  auto run = run_in_fresh_netns([] {
    std::ostringstream r;
    Pipe to_props, from_props;
    const pid_t props = fork_into_fresh_netns();
    if (props == 0) {
      // Props side: wait to be configured, make sure both links carry datagrams, then send.
      if (to_props.receive() != "configure") ::_exit(1);
      bool ok = sh("ip addr add 10.77.1.2/24 brd + dev vb1") &&
                sh("ip addr add 10.77.2.2/24 brd + dev vb2") && sh("ip link set vb1 up") &&
                sh("ip link set vb2 up");
      auto sender = net::open_udp_socket(SocketAddress::v4(Ipv4Address::any(), 0), false);
      ok = ok && sender && sender->set_receive_timeout(20ms);
      // A fresh veth pair may drop its first datagrams while the link comes up: ping each link's
      // echo socket until it answers.
      for (const char* peer : {"10.77.1.1", "10.77.2.1"}) {
        const std::uint8_t ping[] = {'p'};
        std::uint8_t reply[4];
        bool answered = false;
        for (int attempt = 0; ok && !answered && attempt < 500; ++attempt) {
          (void)sender->send_to(ping, SocketAddress::v4(ip(peer), 45999));
          answered = sender->receive_from(reply).has_value();
        }
        ok = ok && answered;
      }
      from_props.send(ok ? "linked" : "link failed");
      if (!ok || to_props.receive() != "send") ::_exit(1);
      auto send = [&](const char* text, const char* to, std::uint16_t port) {
        std::string_view t(text);
        (void)sender->send_to({reinterpret_cast<const std::uint8_t*>(t.data()), t.size()},
                              SocketAddress::v4(ip(to), port));
      };
      send("bcast-link1", "10.77.1.255", kControllerPort);
      send("bcast-link1-plain", "10.77.1.255", 45460);
      send("bcast-link2", "10.77.2.255", kControllerPort);
      send("marker-link1", "10.77.1.1", kControllerPort);
      send("marker-plain", "10.77.1.1", 45460);
      send("marker-link2", "10.77.2.1", kControllerPort);
      from_props.send("sent");
      ::_exit(0);
    }

    const std::string peer = " netns " + std::to_string(props);
    const std::string setup[] = {
        "ip link add va1 type veth peer name vb1" + peer,
        "ip link add va2 type veth peer name vb2" + peer,
        "ip addr add 10.77.1.1/24 brd + dev va1",
        "ip addr add 10.77.2.1/24 brd + dev va2",
        "ip link set va1 up",
        "ip link set va2 up",
    };
    for (const auto& command : setup) {
      if (!sh(command)) return "error=" + command + "\n";
    }
    // The controller binds one address per link; each socket is the wildcard restricted to its
    // interface, so both may hold the port at once.
    auto link1 = net::bind_controller_port(SocketAddress::v4(ip("10.77.1.1"), kControllerPort));
    auto link2 = net::bind_controller_port(SocketAddress::v4(ip("10.77.2.1"), kControllerPort));
    // A plain socket bound to the unicast address, for comparison.
    auto plain = net::open_udp_socket(SocketAddress::v4(ip("10.77.1.1"), 45460), false);
    auto echo = net::open_udp_socket(SocketAddress::v4(Ipv4Address::any(), 45999), false);
    if (!link1 || !link2 || !plain || !echo) return std::string("error=sockets\n");
    r << "link1_local=" << link1->local_address()->to_string() << "\n";
    for (auto* s : {&*link1, &*link2, &*plain}) (void)s->set_receive_timeout(10s);

    // Answer the props side's pings until it says both links work.
    to_props.send("configure");
    for (bool linked = false; !linked;) {
      pollfd fds[] = {{echo->native_handle(), POLLIN, 0}, {from_props.read_fd(), POLLIN, 0}};
      if (::poll(fds, 2, 10000) <= 0) return std::string("error=props side silent\n");
      if (fds[0].revents & POLLIN) {
        std::uint8_t b[4];
        if (auto got = echo->receive_from(b)) (void)echo->send_to({b, got->size}, got->from);
      }
      if (fds[1].revents & POLLIN) {
        const std::string said = from_props.receive();
        if (said != "linked") return "error=" + said + "\n";
        linked = true;
      }
    }
    to_props.send("send");
    if (from_props.receive() != "sent") return std::string("error=props side did not send\n");

    // Everything a socket receives up to and including its marker.
    auto until_marker = [](const net::UdpSocket& s) {
      std::string seen;
      std::uint8_t b[64];
      for (;;) {
        auto got = s.receive_from(b);
        if (!got) return seen + "|timeout";
        std::string text(b, b + got->size);
        seen += (seen.empty() ? "" : ",") + text;
        if (text.starts_with("marker")) return seen;
      }
    };
    r << "link1=" << until_marker(*link1) << "\n";
    r << "link2=" << until_marker(*link2) << "\n";
    r << "plain=" << until_marker(*plain) << "\n";
    // A broadcast reaches every matching socket in one pass, so link2's copy is in link1's queue
    // by now if it was ever to arrive there.
    std::uint8_t b[64];
    r << "link1_after=" << (::recv(link1->native_handle(), b, sizeof b, MSG_DONTWAIT) < 0 ? "empty" : "more")
      << "\n";
    int status = 0;
    ::waitpid(props, &status, 0);
    return r.str();
  });
  EXPECT_EQ(run.report["link1_local"], "0.0.0.0:45455");
  EXPECT_EQ(run.report["link1"], "bcast-link1,marker-link1");
  EXPECT_EQ(run.report["link2"], "bcast-link2,marker-link2");
  EXPECT_EQ(run.report["link1_after"], "empty");
  // Bound to the unicast address: the broadcast sent before the marker never arrived.
  EXPECT_EQ(run.report["plain"], "marker-plain");
}

}  // namespace
