// Who holds a UDP port: the /proc tables and the process behind a socket inode.
#include "net/port_owner.hpp"

#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <thread>

#include "net/testing/temp_dir.hpp"
#include "net/udp_socket.hpp"

namespace {

using namespace net::testing;

// Lines as the kernel writes them (local port 45455 = 0xB18F).
const char kProcNetUdp[] =
    "   sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode ref "
    "pointer "
    "drops\n"
    "  112: 00000000:B18F 00000000:0000 07 00000000:00000000 00:00000000 00000000     0        0 91234 2 "
    "0000000000000000 0\n"
    "  113: 0100007F:0035 00000000:0000 07 00000000:00000000 00:00000000 00000000   101        0 555 2 "
    "0000000000000000 0\n"
    "  114: 0101A8C0:B18F 00000000:0000 07 00000000:00000000 00:00000000 00000000     0        0 0 2 "
    "0000000000000000 0\n"
    "garbage line\n";

const char kProcNetUdp6[] =
    "  sl  local_address                         remote_address                        st tx_queue rx_queue "
    "tr "
    "tm->when retrnsmt   uid  timeout inode ref pointer drops\n"
    "   40: 00000000000000000000000000000000:B18F 00000000000000000000000000000000:0000 07 00000000:00000000 "
    "00:00000000 00000000     0        0 777 2 0000000000000000 0\n";

TEST(ProcNetUdp, ReadsPortAndInodeOfEveryRow) {
  EXPECT_EQ(net::parse_proc_net_udp(kProcNetUdp),
            (std::vector<net::ProcUdpSocket>{{45455, 91234}, {53, 555}}));  // inode 0 and garbage skipped
  EXPECT_EQ(net::parse_proc_net_udp(kProcNetUdp6), (std::vector<net::ProcUdpSocket>{{45455, 777}}));
  EXPECT_TRUE(net::parse_proc_net_udp("").empty());
}

// A fake /proc: tables and processes with their open sockets and executables.
class FakeProc {
 public:
  FakeProc& tables(std::string_view udp, std::string_view udp6) {
    std::filesystem::create_directories(dir_.path() / "net");
    net::testing::write_file(dir_.path() / "net/udp", udp);
    net::testing::write_file(dir_.path() / "net/udp6", udp6);
    return *this;
  }
  // A process holding the socket `inode` on fd 5; `exe` empty: no readable executable link.
  FakeProc& process(std::uint32_t pid, std::uint64_t inode, const std::string& exe) {
    auto root = dir_.path() / std::to_string(pid);
    std::filesystem::create_directories(root / "fd");
    std::filesystem::create_symlink("/dev/null", root / "fd/0");
    std::filesystem::create_symlink("socket:[" + std::to_string(inode) + "]", root / "fd/5");
    if (!exe.empty()) std::filesystem::create_symlink(exe, root / "exe");
    return *this;
  }
  const std::filesystem::path& root() const { return dir_.path(); }

 private:
  net::testing::TempDir dir_;
};

TEST(UdpPortOwner, FindsTheProcessHoldingTheSocketInTheTables) {
  FakeProc proc;
  proc.tables(kProcNetUdp, kProcNetUdp6)
      .process(300, 555, "/usr/sbin/dnsmasq")
      .process(812, 91234, "/opt/Lumaforge/LF-Stagehand.exe (deleted)");
  EXPECT_EQ(net::udp_port_owner_in(proc.root(), 45455), (net::PortOwner{812, "LF-Stagehand.exe"}));
  EXPECT_EQ(net::udp_port_owner_in(proc.root(), 53), (net::PortOwner{300, "dnsmasq"}));
  EXPECT_EQ(net::udp_port_owner_in(proc.root(), 9), std::nullopt);
}

TEST(UdpPortOwner, ProcessWithoutReadableExecutableIsUnknown) {
  FakeProc proc;
  proc.tables(kProcNetUdp, "").process(812, 91234, "");
  auto owner = net::udp_port_owner_in(proc.root(), 45455);
  EXPECT_EQ(owner, (net::PortOwner{812, "unknown"}));
}

TEST(UdpPortOwner, SharedSocketNamesTheLowestPidAndUnheldSocketsHaveNoOwner) {
  FakeProc shared;
  shared.tables(kProcNetUdp, "").process(900, 91234, "/usr/bin/child").process(812, 91234, "/usr/bin/parent");
  EXPECT_EQ(net::udp_port_owner_in(shared.root(), 45455), (net::PortOwner{812, "parent"}));

  FakeProc nobody;
  nobody.tables(kProcNetUdp, "").process(812, 4444, "/usr/bin/other");
  EXPECT_EQ(net::udp_port_owner_in(nobody.root(), 45455), std::nullopt);

  // Only an IPv6 socket on the port: on Linux a dual-stack [::] socket holds the IPv4 port too.
  FakeProc v6;
  v6.tables("", kProcNetUdp6).process(77, 777, "/usr/bin/lf-sim");
  EXPECT_EQ(net::udp_port_owner_in(v6.root(), 45455), (net::PortOwner{77, "lf-sim"}));

  EXPECT_EQ(net::udp_port_owner_in("/nonexistent-proc-root", 45455), std::nullopt);
}

// A thread of a test that moved into a network namespace of its own (as the LAN rigs do) asks about
// a port of that namespace, which the process's first thread does not see under /proc/net.
TEST(UdpPortOwner, SeesTheSocketsOfTheCallingThreadsNamespace) {
  std::optional<net::PortOwner> owner;
  std::string failure;
  std::thread([&] {
    if (::unshare(CLONE_NEWNET) != 0) {
      failure = "cannot make a network namespace (needs root)";
      return;
    }
    auto socket = net::open_udp_socket(net::SocketAddress::v4(net::Ipv4Address::any(), 0), false);
    if (!socket) {
      failure = "cannot bind in the new namespace";
      return;
    }
    owner = net::udp_port_owner(socket->local_address()->port);
  }).join();
  if (!failure.empty()) GTEST_SKIP() << failure;
  ASSERT_TRUE(owner);
  EXPECT_EQ(owner->pid, static_cast<std::uint32_t>(::getpid()));
}

}  // namespace
