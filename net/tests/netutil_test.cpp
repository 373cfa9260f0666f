// Sockets, the controller port, port owners and their texts, local interfaces, small helpers.
//
// Tests that open sockets or change interfaces run in a forked child that has moved into a network
// namespace of its own (gone when the child ends); a test that sends broadcasts links two such
// namespaces with veth pairs and sends only there.
#include "net/netutil.hpp"

#include "net/tests/temp_dir.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using net::Ipv4Address;
using net::SocketAddress;
using namespace std::chrono_literals;

// The expected texts and the socket tables further down spell this port out as 45455 and B18F, so
// a new value has to be carried into them by hand.
constexpr std::uint16_t kControllerPort = 45455;

// For literals known to be valid: the optional is dereferenced unchecked, which is undefined for a
// text that does not parse.
Ipv4Address ip(const char* text) { return *Ipv4Address::parse(text); }

// ---- child processes in their own network namespace

// One line written and read whole over a pipe between parent and child.
class Pipe {
 public:
  // Close-on-exec lets both ends survive fork() but keeps them out of the programs started through
  // sh(). If no pipe can be made, both descriptors are -1: the destructor skips them, send()
  // returns at once and receive() gives "".
  Pipe() {
    if (::pipe2(fds_, O_CLOEXEC) != 0) fds_[0] = fds_[1] = -1;
  }
  ~Pipe() {
    for (int fd : fds_) {
      if (fd >= 0) ::close(fd);
    }
  }
  void send(const std::string& line) const {
    std::string data = line + "\n";
    // write() may take only part of the data, so the loop goes on from the first byte not yet
    // written. An error ends it silently, and the reader then sees a cut line or none.
    for (std::size_t at = 0; at < data.size();) {
      ssize_t n = ::write(fds_[1], data.data() + at, data.size() - at);
      if (n <= 0) return;
      at += static_cast<std::size_t>(n);
    }
  }
  // The next line, or "" when the other side is gone.
  std::string receive() const {
    // Reads byte by byte so that nothing after the newline is consumed: the next line stays in the
    // pipe, where a later receive() or poll() finds it. A blank line also gives "", the same
    // result as no data, so messages must not be empty.
    std::string line;
    char c;
    while (::read(fds_[0], &c, 1) == 1 && c != '\n') line.push_back(c);
    return line;
  }
  int read_fd() const { return fds_[0]; }

 private:
  int fds_[2];
};

// True only if the shell ran and the command ended with status 0. The redirection is appended to
// the text, so in a compound command it would cover just the last part; pass one command at a
// time.
bool sh(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

// Gives what the command wrote to standard output, or "" if it could not be started. The exit
// status is dropped, so a caller has to judge by the text.
std::string sh_output(const std::string& command) {
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, p) != nullptr) out += buffer;
    ::pclose(p);
  }
  return out;
}

// Forks a child that enters a fresh network namespace (loopback up) and runs `body` there. The
// parent gets the child's pid and the lines it reported ("key=value", read with report()).
struct ChildRun {
  pid_t pid = -1;
  // Reading a missing key with [] gives "", so a value the child never reported shows up as a
  // failed comparison in the parent.
  std::map<std::string, std::string> report;
};

// Returns in both processes, as fork() does: 0 in the child, the child's pid in the parent, -1 if
// the fork failed. Creating the namespace needs the matching privilege; a child that cannot enter
// it, or cannot bring loopback up, ends with status 3, which run_in_fresh_netns() shows as a
// failed expectation.
pid_t fork_into_fresh_netns() {
  const pid_t pid = ::fork();
  // The pid test comes first so that the parent never leaves its own namespace. _exit() skips exit
  // handlers and stream buffers copied from the parent, which would otherwise run or be flushed
  // twice.
  if (pid == 0 && (::unshare(CLONE_NEWNET) != 0 || !sh("ip link set lo up"))) ::_exit(3);
  return pid;
}

// The body's work stays in the child, and so would the result of any gtest check made there.
// Therefore the body returns text, the child sends it line by line, and the parent collects the
// pairs into the report and does the checking. A body signals trouble with an "error=" line.
ChildRun run_in_fresh_netns(const std::function<std::string()>& body) {
  // Must exist before the fork, so that parent and child hold the same pipe.
  Pipe out;
  ChildRun run;
  run.pid = fork_into_fresh_netns();
  if (run.pid == 0) {
    std::string text;
    // An exception leaving the body would unwind into the copied test runner inside the child. It
    // becomes an "error" line instead, which fails the test in the parent with its message.
    try {
      text = body();
    } catch (const std::exception& e) {
      text = std::string("error=") + e.what() + "\n";
    }
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) out.send(line);
    ::_exit(0);
  }
  int status = 0;
  // The child's end is still open here, so read until it is gone by waiting for the child first.
  // Reports are small (well below a pipe's capacity).
  ::waitpid(run.pid, &status, 0);
  // Catches a child that could not enter its namespace (status 3) or was killed by a signal; a
  // normal run ends with 0.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
  ::fcntl(out.read_fd(), F_SETFL, O_NONBLOCK);
  // The parent still holds a write end itself, so a drained pipe never reports end of file and a
  // blocking read would hang. With O_NONBLOCK the read fails instead, receive() returns "" and the
  // loop ends. A blank line inside a report would end it early as well.
  for (std::string line = out.receive(); !line.empty(); line = out.receive()) {
    // Splits at the first '=' only: "a=b=c" becomes key "a" with value "b=c". A line without '='
    // becomes a key with an empty value, and a repeated key keeps its last value.
    auto eq = line.find('=');
    run.report[line.substr(0, eq)] = eq == std::string::npos ? "" : line.substr(eq + 1);
  }
  // count() does not insert the key, and the message after << is evaluated only on failure, so a
  // good report gains no "error" entry.
  EXPECT_EQ(run.report.count("error"), 0u) << run.report["error"];
  return run;
}

std::string join(const std::vector<Ipv4Address>& addresses) {
  std::string text;
  for (const auto& a : addresses) text += (text.empty() ? "" : ",") + a.to_string();
  return text;
}

// Entries are separated by ";" and written as address/mask, broadcast and an optional " lo". The
// interface name is left out, so two interfaces with equal values look the same here.
std::string describe(const std::vector<net::InterfaceAddr>& list) {
  std::string text;
  for (const auto& a : list) {
    text += (text.empty() ? "" : ";") + a.address.to_string() + "/" + a.netmask.to_string() + " brd " +
            a.broadcast.to_string() + (a.loopback ? " lo" : "");
  }
  return text;
}

// The value starts at -1 and stays there if the option cannot be read, so a failed lookup is not
// mistaken for "off" (0) or "on" (1).
int int_option(int fd, int level, int name) {
  int value = -1;
  socklen_t length = sizeof value;
  ::getsockopt(fd, level, name, &value, &length);
  return value;
}

// ---- pure helpers

TEST(Ipv4Address, ParsesOnlyPlainDottedDecimal) {
  struct Case {
    const char* text;
    std::optional<std::array<std::uint8_t, 4>> octets;
  };
  // The refused forms are an octet above 255, too few or too many parts, an empty part, a leading
  // zero, blanks at either end, letters and IPv6 text.
  const Case cases[] = {
      {"10.77.1.1", {{10, 77, 1, 1}}},   {"0.0.0.0", {{0, 0, 0, 0}}},     {"255.255.255.255", {{255, 255, 255, 255}}},
      {"256.1.1.1", std::nullopt},       {"1.2.3", std::nullopt},         {"1.2.3.4.5", std::nullopt},
      {" 1.2.3.4", std::nullopt},        {"1.2.3.4 ", std::nullopt},      {"01.2.3.4", std::nullopt},
      {"1..3.4", std::nullopt},          {"::1", std::nullopt},           {"a.b.c.d", std::nullopt},
      {"", std::nullopt},                {"1.2.3.4444", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto parsed = Ipv4Address::parse(c.text);
    // Has to be an ASSERT: the lines below dereference c.octets, which is valid only if both sides
    // agree that there is a value.
    ASSERT_EQ(parsed.has_value(), c.octets.has_value());
    if (parsed) {
      EXPECT_EQ(parsed->octets, *c.octets);
      // Getting the same text back works because a leading zero is refused, which leaves one
      // accepted spelling per address.
      EXPECT_EQ(parsed->to_string(), c.text);
    }
  }
  EXPECT_LT(ip("9.255.255.255"), ip("10.0.0.0"));
  EXPECT_EQ(Ipv4Address::from_u32(ip("10.77.2.1").to_u32()), ip("10.77.2.1"));
  // IPv6 addresses are put in brackets, so that the colon before the port stands apart from those
  // in the address.
  EXPECT_EQ(SocketAddress::v6(net::Ipv6Address::loopback(), 5).to_string(), "[::1]:5");
}

struct ExplainCase {
  std::optional<net::PortOwner> owner;
  std::string text;
};

// Keep this above kExplainCases. Both are built at run time, and within one source file that
// happens in order of definition, so the table would otherwise append a string not yet
// constructed.
const std::string kTail = ". Close it and start the live connection again \u2014 until then devices cannot be discovered.";

// Names are matched without regard to case and as part of a longer name, yet the text repeats them
// as they were given: "LF-SIM" is recognised as lf-sim but printed as "LF-SIM". Names that match
// nothing, such as "python3", fall back to "another program", and without an owner there is
// neither name nor PID to print.
const ExplainCase kExplainCases[] = {
    {std::nullopt,
     "UDP port 45455 is already in use by another program (most likely another Lumaforge Atelier/Stagehand "
     "instance or the old Propconductor)" + kTail},
    {net::PortOwner{4242, "LF-Stagehand.exe"},
     "UDP port 45455 is already in use by another Lumaforge Atelier/Stagehand instance (LF-Stagehand.exe, PID 4242)" +
         kTail},
    {net::PortOwner{1, "lf-atelier"},
     "UDP port 45455 is already in use by another Lumaforge Atelier/Stagehand instance (lf-atelier, PID 1)" + kTail},
    {net::PortOwner{2, "LumaForge Studio"},
     "UDP port 45455 is already in use by another Lumaforge Atelier/Stagehand instance (LumaForge Studio, PID 2)" +
         kTail},
    {net::PortOwner{3, "PropConductor.exe"},
     "UDP port 45455 is already in use by the old Propconductor / Cuewright (PropConductor.exe, PID 3)" + kTail},
    {net::PortOwner{4, "cueWright"},
     "UDP port 45455 is already in use by the old Propconductor / Cuewright (cueWright, PID 4)" + kTail},
    {net::PortOwner{5, "LF-SIM"}, "UDP port 45455 is already in use by lf-sim (LF-SIM, PID 5)" + kTail},
    {net::PortOwner{6, "unknown"}, "UDP port 45455 is already in use by another program (unknown, PID 6)" + kTail},
    {net::PortOwner{7, "python3"}, "UDP port 45455 is already in use by another program (python3, PID 7)" + kTail},
    // The Lumaforge words are tested before lf-sim.
    {net::PortOwner{8, "lf-sim-lumaforge"},
     "UDP port 45455 is already in use by another Lumaforge Atelier/Stagehand instance (lf-sim-lumaforge, PID 8)" +
         kTail},
};

TEST(ExplainPortOwner, TextsForEveryKindOfOwner) {
  for (const auto& c : kExplainCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(net::explain_port_owner(kControllerPort, c.owner), c.text);
  }
}

// The port appears in the opening words and again as startport= in the suggested command, and both
// have to follow the argument.
TEST(ExplainPortOwner, ReservedPortTextNamesThePortTwice) {
  EXPECT_EQ(net::explain_reserved_port(45455),
            "UDP port 45455 is reserved by Windows (no program holds it; Hyper-V/WSL/Docker port exclusions). Check "
            "with `netsh int ipv4 show excludedportrange protocol=udp`, then free it (e.g. `net stop winnat`, `netsh "
            "int ipv4 add excludedportrange protocol=udp startport=45455 numberofports=1`, `net start winnat` as "
            "administrator) \u2014 until then devices cannot be discovered by broadcast.");
}

// Lines as the kernel writes them (local port 45455 = 0xB18F).
const char kProcNetUdp[] =
    "   sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode ref pointer "
    "drops\n"
    "  112: 00000000:B18F 00000000:0000 07 00000000:00000000 00:00000000 00000000     0        0 91234 2 "
    "0000000000000000 0\n"
    "  113: 0100007F:0035 00000000:0000 07 00000000:00000000 00:00000000 00000000   101        0 555 2 "
    "0000000000000000 0\n"
    "  114: 0101A8C0:B18F 00000000:0000 07 00000000:00000000 00:00000000 00000000     0        0 0 2 "
    "0000000000000000 0\n"
    "garbage line\n";

// An IPv6 row has 32 hex digits of address in place of 8, so the port cannot be found at a fixed
// column; it is what follows the colon.
const char kProcNetUdp6[] =
    "  sl  local_address                         remote_address                        st tx_queue rx_queue tr "
    "tm->when retrnsmt   uid  timeout inode ref pointer drops\n"
    "   40: 00000000000000000000000000000000:B18F 00000000000000000000000000000000:0000 07 00000000:00000000 "
    "00:00000000 00000000     0        0 777 2 0000000000000000 0\n";

// Ports are hexadecimal and inodes decimal: B18F is 11*4096 + 1*256 + 8*16 + 15 = 45455, and 0035
// is 53. The third row has the controller port too, but its inode 0 names no socket that a process
// could be matched with, so it must not add an entry.
TEST(ProcNetUdp, ReadsPortAndInodeOfEveryRow) {
  EXPECT_EQ(net::parse_proc_net_udp(kProcNetUdp),
            (std::vector<net::ProcUdpSocket>{{45455, 91234}, {53, 555}}));  // inode 0 and garbage skipped
  EXPECT_EQ(net::parse_proc_net_udp(kProcNetUdp6), (std::vector<net::ProcUdpSocket>{{45455, 777}}));
  EXPECT_TRUE(net::parse_proc_net_udp("").empty());
}

// A fake /proc: tables and processes with their open sockets and executables.
class FakeProc {
 public:
  // Writes both tables, even when one is empty, and returns the object so that process() calls can
  // be chained to it.
  FakeProc& tables(std::string_view udp, std::string_view udp6) {
    std::filesystem::create_directories(dir_.path() / "net");
    net::testing::write_file(dir_.path() / "net/udp", udp);
    net::testing::write_file(dir_.path() / "net/udp6", udp6);
    return *this;
  }
  // A process holding the socket `inode` on fd 5; `exe` empty: no readable executable link.
  FakeProc& process(std::uint32_t pid, std::uint64_t inode, const std::string& exe) {
    // Each pid may be added once per FakeProc: creating a symlink that already exists throws.
    auto root = dir_.path() / std::to_string(pid);
    std::filesystem::create_directories(root / "fd");
    // A descriptor that is no socket, so the lookup has to pass over links of another form before
    // it comes to the right one.
    std::filesystem::create_symlink("/dev/null", root / "fd/0");
    // As in the real /proc, the link's text carries the information, for example "socket:[91234]".
    // It points to no file, so it can be read as a link but not followed.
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
  // The lookup takes two steps: the port gives an inode from the tables, and the inode gives the
  // process whose fd directory links to it. Port 45455 leads to 91234 and so to 812, port 53 to
  // 555 and so to 300.
  proc.tables(kProcNetUdp, kProcNetUdp6).process(300, 555, "/usr/sbin/dnsmasq").process(
      812, 91234, "/opt/Lumaforge/LF-Stagehand.exe (deleted)");
  // The name is the last part of the executable's path, without the " (deleted)" that Linux adds
  // once the running file has been removed or replaced.
  EXPECT_EQ(net::udp_port_owner_in(proc.root(), 45455), (net::PortOwner{812, "LF-Stagehand.exe"}));
  EXPECT_EQ(net::udp_port_owner_in(proc.root(), 53), (net::PortOwner{300, "dnsmasq"}));
  // No row of either table has port 9.
  EXPECT_EQ(net::udp_port_owner_in(proc.root(), 9), std::nullopt);
}

TEST(UdpPortOwner, ProcessWithoutReadableExecutableIsUnknown) {
  FakeProc proc;
  // The owner is still found through its fd link; only the name is missing. "unknown" then runs
  // through explain_port_owner() like any other name and ends up as "another program".
  proc.tables(kProcNetUdp, "").process(812, 91234, "");
  auto owner = net::udp_port_owner_in(proc.root(), 45455);
  EXPECT_EQ(owner, (net::PortOwner{812, "unknown"}));
  EXPECT_EQ(net::explain_port_owner(45455, owner),
            "UDP port 45455 is already in use by another program (unknown, PID 812)" + kTail);
}

TEST(UdpPortOwner, SharedSocketNamesTheLowestPidAndUnheldSocketsHaveNoOwner) {
  FakeProc shared;
  // Both processes hold inode 91234, as after a fork. The higher pid is created first, so a lookup
  // that simply took the first one made would be likely to show 900.
  shared.tables(kProcNetUdp, "").process(900, 91234, "/usr/bin/child").process(812, 91234, "/usr/bin/parent");
  EXPECT_EQ(net::udp_port_owner_in(shared.root(), 45455), (net::PortOwner{812, "parent"}));

  FakeProc nobody;
  // The port is in the table with inode 91234, but the one process holds 4444, so the second step
  // finds nobody.
  nobody.tables(kProcNetUdp, "").process(812, 4444, "/usr/bin/other");
  EXPECT_EQ(net::udp_port_owner_in(nobody.root(), 45455), std::nullopt);

  // Only an IPv6 socket on the port: on Linux a dual-stack [::] socket holds the IPv4 port too.
  FakeProc v6;
  v6.tables("", kProcNetUdp6).process(77, 777, "/usr/bin/lf-sim");
  EXPECT_EQ(net::udp_port_owner_in(v6.root(), 45455), (net::PortOwner{77, "lf-sim"}));

  // An unreadable /proc counts as "no owner known" and must not throw.
  EXPECT_EQ(net::udp_port_owner_in("/nonexistent-proc-root", 45455), std::nullopt);
}

TEST(Interfaces, SelectionOrderAndBroadcastTargetsOfAnyList) {
  // The loopback flag is derived from the first octet, so each entry is written with its name and
  // three addresses alone.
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
  // Sorted by number with loopback moved to the end. wg0 is kept as an address although, being a
  // /32, it gives no broadcast target further down.
  EXPECT_EQ(describe(selected),
            "10.0.0.5/255.0.0.0 brd 10.255.255.255;10.9.9.9/255.255.255.255 brd 10.9.9.9;"
            "192.168.1.20/255.255.255.0 brd 192.168.1.255;127.0.0.1/255.0.0.0 brd 127.255.255.255 lo");
  EXPECT_EQ(selected[2].name, "eth1");  // the first of the two with one address
  EXPECT_EQ(join(net::broadcast_addresses_of(selected)), "10.255.255.255,192.168.1.255,255.255.255.255");
  // With no interface at all there is still one target to send to.
  EXPECT_EQ(join(net::broadcast_addresses_of({})), "255.255.255.255");
}

TEST(SmallHelpers, RadioModeOfInfo) {
  struct Case {
    const char* json;
    std::optional<net::RadioMode> mode;
  };
  // The mode has to be a string, spelled exactly in lower case, inside an object under "radio".
  // The remaining rows have a wrong type at some level, up to an array or null at the top, and
  // must give no mode instead of an exception from the JSON library.
  const Case cases[] = {
      {R"({"radio":{"mode":"wifi"}})", net::RadioMode::Wifi},
      {R"({"radio":{"mode":"espnow","ch":1},"fw":"x"})", net::RadioMode::Espnow},
      {R"({"radio":{"mode":"showbox"}})", net::RadioMode::Showbox},
      {R"({"radio":{"mode":"WiFi"}})", std::nullopt},
      {R"({"radio":{"mode":"lora"}})", std::nullopt},
      {R"({"radio":{"mode":1}})", std::nullopt},
      {R"({"radio":"wifi"})", std::nullopt},
      {R"({"mode":"wifi"})", std::nullopt},
      {R"(["radio"])", std::nullopt},
      {R"(null)", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(net::radio_mode_of_info(nlohmann::json::parse(c.json)), c.mode);
  }
  EXPECT_EQ(net::radio_mode_text(net::RadioMode::Espnow), "espnow");
}

TEST(SmallHelpers, LegacyImageByFirmwareType) {
  struct Case {
    std::map<std::string, int> images;
    const char* fw_type;
    std::optional<int> image;
  };
  // A key matches if it is the whole firmware type or the part before one of its underscores, and
  // the longest match wins. For "poi_v2_rgb" that means "poi_v2" (2) before "poi" (1), while
  // "poi_v" does not match because the cut would fall inside "v2". For the same reason "poix" does
  // not find "poi".
  const Case cases[] = {
      {{{"poi", 1}, {"poi_v2", 2}}, "poi_v2_rgb", 2},
      {{{"poi_v", 1}}, "poi_v2_rgb", std::nullopt},
      {{{"poi", 1}, {"poi_v2", 2}}, "poi_v2", 2},
      {{{"poi", 1}}, "poi_x_y_z", 1},
      {{{"poi", 1}}, "poi", 1},
      {{{"poi", 1}}, "poix", std::nullopt},
      {{{"staff", 1}}, "poi_v2", std::nullopt},
      {{}, "poi", std::nullopt},
      {{{"", 9}}, "_x", 9},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fw_type);
    EXPECT_EQ(net::legacy_image_by_fw_type(c.images, c.fw_type), c.image);
  }
}

// ---- sockets, in a namespace of the test's own

TEST(OpenUdpSocket, SetsTheSharedOptionsAndReuseOnlyWhenAsked) {
  auto run = run_in_fresh_netns([] {
    std::ostringstream r;
    auto plain = net::open_udp_socket(SocketAddress::v4(Ipv4Address::loopback(), 0), false);
    auto shared = net::open_udp_socket(SocketAddress::v4(Ipv4Address::any(), 44444), true);
    // Binds the same address and port a second time. This can succeed because both sockets ask for
    // reuse; shared has to stay open meanwhile, or the check would show nothing.
    auto again = net::open_udp_socket(SocketAddress::v4(Ipv4Address::any(), 44444), true);
    auto v6 = net::open_udp_socket(SocketAddress::v6(net::Ipv6Address::loopback(), 0), false);
    // Every result is checked before the first one is dereferenced. The explicit std::string keeps
    // the lambda's return type the same as that of r.str().
    if (!plain || !shared || !again || !v6) return std::string("error=open failed\n");
    const int fd = plain->native_handle();
    r << "broadcast=" << int_option(fd, SOL_SOCKET, SO_BROADCAST) << "\n";
    r << "reuse_plain=" << int_option(fd, SOL_SOCKET, SO_REUSEADDR) << "\n";
    r << "reuse_shared=" << int_option(shared->native_handle(), SOL_SOCKET, SO_REUSEADDR) << "\n";
    // Linux reports twice the size asked for (its bookkeeping); capped by net.core.*mem_max.
    r << "rcvbuf_set=" << (int_option(fd, SOL_SOCKET, SO_RCVBUF) > 212992 ? 1 : 0) << "\n";
    r << "cloexec=" << ((::fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0) << "\n";
    // The text continues with ":" and a port chosen by the system, so only the five characters of
    // "[::1]" are compared.
    r << "v6_local=" << v6->local_address()->to_string().substr(0, 5) << "\n";
    // Through loopback: a datagram to itself.
    auto self = plain->local_address();
    const std::uint8_t hello[] = {'h', 'i'};
    std::uint8_t buffer[16];
    (void)plain->set_receive_timeout(10s);
    // A failed send is reported as 0, which the parent tells apart from the two bytes of "hi".
    r << "sent=" << plain->send_to(hello, *self).value_or(0) << "\n";
    auto got = plain->receive_from(buffer);
    // The buffer has no terminator, so the string is built from the received size. The sender is
    // added because it must be the socket's own address.
    r << "got=" << (got ? std::string(buffer, buffer + got->size) + "@" + got->from.to_string() : "none") << "\n";
    r << "self=" << self->to_string() << "\n";
    // Asking for reuse on the new socket is not enough: Linux shares a UDP port only if the socket
    // already bound to it has the option too, and plain was opened without it.
    auto taken = net::open_udp_socket(*self, true);
    r << "taken=" << (taken ? "opened" : taken.error().message()) << "\n";
    return r.str();
  });
  // A sysctl may cap buffers below 1 MiB; the request itself must not have failed the open.
  EXPECT_EQ(run.report["broadcast"], "1");
  EXPECT_EQ(run.report["reuse_plain"], "0");
  EXPECT_EQ(run.report["reuse_shared"], "1");
  // Even a request capped at 212992 reads back doubled, as 425984, so the check holds under such a
  // cap and fails if the size was never raised.
  EXPECT_EQ(run.report["rcvbuf_set"], "1");
  EXPECT_EQ(run.report["cloexec"], "1");
  EXPECT_EQ(run.report["v6_local"], "[::1]");
  EXPECT_EQ(run.report["sent"], "2");
  EXPECT_EQ(run.report["got"], "hi@" + run.report["self"]);
  EXPECT_EQ(run.report["taken"], std::make_error_code(std::errc::address_in_use).message());
}

// The pid and program name that `ss -uapn` shows on the port, as "name,pid".
std::string ss_owner_of(std::uint16_t port) {
  // Lists UDP sockets of any state without a header, with numeric ports and the processes that
  // hold them.
  std::istringstream lines(sh_output("ss -H -uapn"));
  // The colon and the blank enclose the number, so looking for port 4545 does not hit a row with
  // 45455.
  const std::string local = ":" + std::to_string(port) + " ";
  for (std::string line; std::getline(lines, line);) {
    if (line.find(local) == std::string::npos) continue;
    auto users = line.find("users:((\"");
    // ss leaves this part out when it cannot see the process, and such a row names no owner.
    if (users == std::string::npos) continue;
    // users:((" is 9 characters long and pid= is 4, which are the offsets used here and below.
    // From users:(("net_tests",pid=812,fd=5)) the result is "net_tests,812", the same form in
    // which the test writes its own lookup.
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
    // Stays open until the body returns, since every later bind and lookup in it depends on the
    // port being held.
    auto first = net::bind_controller_port(address);
    if (!first) return "error=first bind: " + first.error().error.message() + "\n";
    r << "first_reuse=" << int_option(first->native_handle(), SOL_SOCKET, SO_REUSEADDR) << "\n";
    auto second = net::bind_controller_port(address);
    r << "second_kind=" << (second ? "bound" : second.error().kind == net::BindError::Kind::AddressInUse ? "in_use" : "other")
      << "\n";
    r << "second_error=" << (second ? "" : second.error().error.message()) << "\n";
    // Not even a socket that asks for address reuse gets in.
    auto reuse = net::open_udp_socket(address, true);
    r << "reuse=" << (reuse ? "bound" : reuse.error().message()) << "\n";
    // A wildcard bind covers the loopback address too, so the more specific address does not get
    // round it.
    auto loopback = net::bind_controller_port(SocketAddress::v4(Ipv4Address::loopback(), kControllerPort));
    r << "loopback=" << (loopback ? "bound" : loopback.error().error.message()) << "\n";

    // Asks the real /proc for the holder, here the child itself. ss then answers the same question
    // independently, and the child's own pid and executable name give the expected result.
    auto owner = net::udp_port_owner(kControllerPort);
    r << "owner=" << (owner ? owner->name + "," + std::to_string(owner->pid) : "none") << "\n";
    r << "explained=" << net::explain_port_owner(kControllerPort, owner) << "\n";
    r << "ss=" << ss_owner_of(kControllerPort) << "\n";
    r << "pid=" << ::getpid() << "\n";
    r << "exe=" << std::filesystem::read_symlink("/proc/self/exe").filename().string() << "\n";
    // Nothing in this fresh namespace is bound to 45999, so an owner found here would have come
    // from outside it.
    r << "free_port_owner=" << (net::udp_port_owner(45999) ? "found" : "none") << "\n";
    return r.str();
  });
  // Built from the library's own message, because the wording depends on the platform.
  const std::string in_use = std::make_error_code(std::errc::address_in_use).message();
  EXPECT_EQ(run.report["first_reuse"], "0");
  EXPECT_EQ(run.report["second_kind"], "in_use");
  EXPECT_EQ(run.report["second_error"], in_use);
  EXPECT_EQ(run.report["reuse"], in_use);
  EXPECT_EQ(run.report["loopback"], in_use);
  // The lookup names this test's process (the child, in its namespace) and its executable,
  // exactly as ss does.
  const std::string expected_owner = run.report["exe"] + "," + std::to_string(run.pid);
  // The child moved into a new network namespace but kept the process numbering, so the pid from
  // fork() equals the one it reads itself.
  EXPECT_EQ(run.report["pid"], std::to_string(run.pid));
  // Ties the test to the name of its executable. After renaming the test program, change it here
  // and in the explained text below.
  EXPECT_EQ(run.report["exe"], "net_tests");
  EXPECT_EQ(run.report["owner"], expected_owner);
  EXPECT_EQ(run.report["ss"], expected_owner);
  EXPECT_EQ(run.report["explained"], "UDP port 45455 is already in use by another program (net_tests, PID " +
                                         std::to_string(run.pid) + ")" + kTail);
  EXPECT_EQ(run.report["free_port_owner"], "none");
}

TEST(BindControllerPort, PortZeroTakesAFreePortWithoutReuse) {
  auto run = run_in_fresh_netns([] {
    std::ostringstream r;
    auto socket = net::bind_controller_port(SocketAddress::v4(Ipv4Address::any(), 0));
    if (!socket) return std::string("error=bind\n");
    // Port 0 asks the system to choose, and the local address shows the number it picked.
    r << "port_nonzero=" << (socket->local_address()->port != 0) << "\n";
    r << "reuse=" << int_option(socket->native_handle(), SOL_SOCKET, SO_REUSEADDR) << "\n";
    // No interface in the namespace has 10.99.99.99. The bind fails for that reason, and the error
    // must not be reported as a port conflict, which would send the user looking for another
    // program.
    auto missing = net::bind_controller_port(SocketAddress::v4(ip("10.99.99.99"), kControllerPort));
    r << "missing=" << (missing ? "bound" : missing.error().kind == net::BindError::Kind::Other ? "other" : "in_use")
      << "\n";
    return r.str();
  });
  EXPECT_EQ(run.report["port_nonzero"], "1");
  EXPECT_EQ(run.report["reuse"], "0");
  EXPECT_EQ(run.report["missing"], "other");  // not a local address: an ordinary failure
}

// ---- local interfaces, in namespaces of the test's own

TEST(LocalInterfaces, LoopbackAloneGivesOnlyTheLimitedBroadcast) {
  auto run = run_in_fresh_netns([] {
    return "addresses=" + describe(net::local_ipv4_addresses()) + "\nbroadcast=" +
           join(net::local_broadcast_addresses()) + "\n";
  });
  EXPECT_EQ(run.report["addresses"], "127.0.0.1/255.0.0.0 brd 127.255.255.255 lo");
  EXPECT_EQ(run.report["broadcast"], "255.255.255.255");
}

TEST(LocalInterfaces, TwoVethInterfacesGiveBothDirectedBroadcasts) {
  auto run = run_in_fresh_netns([] {
    // The pairs are not split between namespaces here, so all four ends can be given addresses.
    // Each link must be added before an address can be put on it.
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
      // Stops at the first failed command and reports it, so a missing tool or privilege is not
      // mistaken for a wrong address list.
      if (!sh(command)) return std::string("error=") + command + "\n";
    }
    return "addresses=" + describe(net::local_ipv4_addresses()) + "\nbroadcast=" +
           join(net::local_broadcast_addresses()) + "\n";
  });
  EXPECT_EQ(run.report["addresses"],
            "10.77.1.1/255.255.255.0 brd 10.77.1.255;10.77.2.1/255.255.255.0 brd 10.77.2.255;"
            "10.77.9.9/255.255.255.255 brd 10.77.9.9;127.0.0.1/255.0.0.0 brd 127.255.255.255 lo");
  EXPECT_EQ(run.report["broadcast"], "10.77.1.255,10.77.2.255,255.255.255.255");
}

// Two namespaces: "controller" (this child) with va1 10.77.1.1/24 and va2 10.77.2.1/24, "props"
// (a grandchild) with their peers vb1 10.77.1.2/24 and vb2 10.77.2.2/24. The props side sends
// directed broadcasts to the controller port on both links.
TEST(BindControllerPort, ReceivesBroadcastsOfTheChosenInterfaceOnly) {
  auto run = run_in_fresh_netns([] {
    std::ostringstream r;
    // One pipe for each direction, both made before the fork so that the two sides share them. The
    // messages keep the sides in step: configure, linked, send, sent.
    Pipe to_props, from_props;
    // Forked inside the controller child, so the grandchild leaves that namespace for a third one,
    // and the veth pairs are the only links between the two sides.
    const pid_t props = fork_into_fresh_netns();
    if (props == 0) {
      // Props side: wait to be configured, make sure both links carry datagrams, then send.
      if (to_props.receive() != "configure") ::_exit(1);
      // vb1 and vb2 appear in this namespace only when the controller creates the pairs, which is
      // why this waits for "configure".
      bool ok = sh("ip addr add 10.77.1.2/24 brd + dev vb1") && sh("ip addr add 10.77.2.2/24 brd + dev vb2") &&
                sh("ip link set vb1 up") && sh("ip link set vb2 up");
      auto sender = net::open_udp_socket(SocketAddress::v4(Ipv4Address::any(), 0), false);
      // The short timeout sets the pace of the ping loop: up to 500 attempts of 20 ms, about ten
      // seconds for a link that stays silent.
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
      // The outcome is sent before leaving on failure, so the controller gets a reason at once and
      // need not wait for its poll to run out.
      from_props.send(ok ? "linked" : "link failed");
      if (!ok || to_props.receive() != "send") ::_exit(1);
      auto send = [&](const char* text, const char* to, std::uint16_t port) {
        std::string_view t(text);
        (void)sender->send_to({reinterpret_cast<const std::uint8_t*>(t.data()), t.size()},
                              SocketAddress::v4(ip(to), port));
      };
      // On each link the broadcasts go out before the unicast marker to the same port. When a
      // marker arrives, a broadcast that was going to reach that socket is already ahead of it in
      // the queue, so its absence can be checked without waiting.
      send("bcast-link1", "10.77.1.255", kControllerPort);
      send("bcast-link1-plain", "10.77.1.255", 45460);
      send("bcast-link2", "10.77.2.255", kControllerPort);
      send("marker-link1", "10.77.1.1", kControllerPort);
      send("marker-plain", "10.77.1.1", 45460);
      send("marker-link2", "10.77.2.1", kControllerPort);
      // Sent after the last datagram, so the controller starts reading its sockets when nothing
      // more is to come.
      from_props.send("sent");
      ::_exit(0);
    }

    // ip also takes a process id after "netns" and puts the interface into the network namespace
    // of that process.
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
    // Shares the port with link1 without address reuse, which works because each socket is tied to
    // a different interface.
    auto link2 = net::bind_controller_port(SocketAddress::v4(ip("10.77.2.1"), kControllerPort));
    // A plain socket bound to the unicast address, for comparison.
    auto plain = net::open_udp_socket(SocketAddress::v4(ip("10.77.1.1"), 45460), false);
    // Bound to the wildcard so that one socket can answer the pings from both links.
    auto echo = net::open_udp_socket(SocketAddress::v4(Ipv4Address::any(), 45999), false);
    if (!link1 || !link2 || !plain || !echo) return std::string("error=sockets\n");
    r << "link1_local=" << link1->local_address()->to_string() << "\n";
    // A marker that never comes then ends in a "|timeout" result and not in a test that hangs.
    for (auto* s : {&*link1, &*link2, &*plain}) (void)s->set_receive_timeout(10s);

    // Answer the props side's pings until it says both links work.
    to_props.send("configure");
    for (bool linked = false; !linked;) {
      // Both sources have to be watched together: the props side says "linked" only after its
      // pings were answered, so waiting on the pipe alone would block both sides.
      pollfd fds[] = {{echo->native_handle(), POLLIN, 0}, {from_props.read_fd(), POLLIN, 0}};
      // Covers a timeout (0) as well as an error (-1), after at most ten seconds without a ping or
      // a message.
      if (::poll(fds, 2, 10000) <= 0) return std::string("error=props side silent\n");
      if (fds[0].revents & POLLIN) {
        std::uint8_t b[4];
        // Returns exactly the bytes received to the address they came from.
        if (auto got = echo->receive_from(b)) (void)echo->send_to({b, got->size}, got->from);
      }
      if (fds[1].revents & POLLIN) {
        const std::string said = from_props.receive();
        // Anything other than "linked", such as "link failed", becomes the error text of the test.
        if (said != "linked") return "error=" + said + "\n";
        linked = true;
      }
    }
    to_props.send("send");
    // Waits until the datagrams are out, so the reads below work on queues that are no longer
    // being added to by the props side.
    if (from_props.receive() != "sent") return std::string("error=props side did not send\n");

    // Everything a socket receives up to and including its marker.
    auto until_marker = [](const net::UdpSocket& s) {
      std::string seen;
      std::uint8_t b[64];
      for (;;) {
        auto got = s.receive_from(b);
        // What had arrived so far is kept in front of "|timeout", which shows whether just the
        // marker was missing.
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
    // MSG_DONTWAIT makes an empty queue fail at once; a plain receive would sit out the ten-second
    // timeout.
    r << "link1_after=" << (::recv(link1->native_handle(), b, sizeof b, MSG_DONTWAIT) < 0 ? "empty" : "more")
      << "\n";
    int status = 0;
    ::waitpid(props, &status, 0);
    return r.str();
  });
  EXPECT_EQ(run.report["link1_local"], "0.0.0.0:45455");
  // The broadcast of the socket's own link comes first, then its marker. A "bcast-link2" here
  // would mean that the restriction to one interface does not hold.
  EXPECT_EQ(run.report["link1"], "bcast-link1,marker-link1");
  EXPECT_EQ(run.report["link2"], "bcast-link2,marker-link2");
  EXPECT_EQ(run.report["link1_after"], "empty");
  // Bound to the unicast address: the broadcast sent before the marker never arrived.
  EXPECT_EQ(run.report["plain"], "marker-plain");
}

}  // namespace
