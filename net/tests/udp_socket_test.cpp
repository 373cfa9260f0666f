// The program's UDP sockets and their options, in a namespace of the test's own.
#include "net/udp_socket.hpp"
#include "net/testing/socket_helpers.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "net/testing/netns.hpp"

namespace {

using net::Ipv4Address;
using net::SocketAddress;
using namespace net::testing;
using namespace std::chrono_literals;

// ---- sockets, in a namespace of the test's own

TEST(OpenUdpSocket, SetsTheSharedOptionsAndReuseOnlyWhenAsked) {
  auto run = run_in_fresh_netns([] {
    std::ostringstream r;
    auto plain = net::open_udp_socket(SocketAddress::v4(Ipv4Address::loopback(), 0), false);
    auto shared = net::open_udp_socket(SocketAddress::v4(Ipv4Address::any(), 44444), true);
    auto again = net::open_udp_socket(SocketAddress::v4(Ipv4Address::any(), 44444), true);
    auto v6 = net::open_udp_socket(SocketAddress::v6(net::Ipv6Address::loopback(), 0), false);
    if (!plain || !shared || !again || !v6) return std::string("error=open failed\n");
    const int fd = plain->native_handle();
    r << "broadcast=" << int_option(fd, SOL_SOCKET, SO_BROADCAST) << "\n";
    r << "reuse_plain=" << int_option(fd, SOL_SOCKET, SO_REUSEADDR) << "\n";
    r << "reuse_shared=" << int_option(shared->native_handle(), SOL_SOCKET, SO_REUSEADDR) << "\n";
    // Linux reports twice the size asked for (its bookkeeping); capped by net.core.*mem_max.
    r << "rcvbuf_set=" << (int_option(fd, SOL_SOCKET, SO_RCVBUF) > 212992 ? 1 : 0) << "\n";
    r << "cloexec=" << ((::fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0) << "\n";
    r << "v6_local=" << v6->local_address()->to_string().substr(0, 5) << "\n";
    // Through loopback: a datagram to itself.
    auto self = plain->local_address();
    const std::uint8_t hello[] = {'h', 'i'};
    std::uint8_t buffer[16];
    (void)plain->set_receive_timeout(10s);
    r << "sent=" << plain->send_to(hello, *self).value_or(0) << "\n";
    auto got = plain->receive_from(buffer);
    r << "got=" << (got ? std::string(buffer, buffer + got->size) + "@" + got->from.to_string() : "none")
      << "\n";
    r << "self=" << self->to_string() << "\n";
    auto taken = net::open_udp_socket(*self, true);
    r << "taken=" << (taken ? "opened" : taken.error().message()) << "\n";
    return r.str();
  });
  // A sysctl may cap buffers below 1 MiB; the request itself must not have failed the open.
  EXPECT_EQ(run.report["broadcast"], "1");
  EXPECT_EQ(run.report["reuse_plain"], "0");
  EXPECT_EQ(run.report["reuse_shared"], "1");
  EXPECT_EQ(run.report["rcvbuf_set"], "1");
  EXPECT_EQ(run.report["cloexec"], "1");
  EXPECT_EQ(run.report["v6_local"], "[::1]");
  EXPECT_EQ(run.report["sent"], "2");
  EXPECT_EQ(run.report["got"], "hi@" + run.report["self"]);
  EXPECT_EQ(run.report["taken"], std::make_error_code(std::errc::address_in_use).message());
}

// Asked for reuse on any free port, every socket still gets a port of its own: datagrams for one
// never reach another.
TEST(OpenUdpSocket, ReuseOnAnyFreePortGivesEverySocketItsOwnPort) {
  auto run = run_in_fresh_netns([] {
    std::vector<net::UdpSocket> open;
    std::set<std::uint16_t> ports;
    std::ostringstream shared;
    for (int i = 0; i < 900; ++i) {
      auto socket = net::open_udp_socket(SocketAddress::v4(Ipv4Address::loopback(), 0), true);
      if (!socket) return "error=" + socket.error().message() + "\n";
      const std::uint16_t port = socket->local_address()->port;
      if (!ports.insert(port).second) shared << ' ' << port;
      open.push_back(std::move(*socket));
    }
    return "shared=" + shared.str() + "\n";
  });
  EXPECT_EQ(run.report["shared"], "") << "ports handed out twice";
}

}  // namespace
