// mDNS for the controller: the pure rules, then the real responder in namespaces of the test's own.
#include "controller/mdns_discovery.hpp"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include "base/testing/eventually.hpp"
#include "controller/tests/controller_fixture.hpp"
#include "net/testing/private_mdns.hpp"

namespace controller {
namespace {

using namespace std::chrono_literals;
using controller::testing::TestController;

// Checks the controller's mDNS code in two layers. The naming and parsing rules are called
// directly with services and TXT maps built by hand. The responder tests run their bodies through
// in_private_network, with or without a daemon; a body reports as key=value lines, which come back
// as a map for the test to assert on. browse_and_count links the layers for props: it starts the
// browser, forks a publisher, waits for the prop's record and counts the SUBSCRIBE datagrams the
// controller sent.
net::ResolvedService service(std::string name, std::vector<net::IpAddress> addresses, std::uint16_t port,
                             std::vector<net::TxtProperty> txt) {
  return {std::move(name), std::move(addresses), port, std::move(txt)};
}
// Gives the property a value even when that value is empty. A key without a value has to be built
// as net::TxtProperty{key, std::nullopt}, which the cases below list separately.
net::TxtProperty kv(std::string key, std::string value) {
  return {std::move(key), std::move(value)};
}

// The same twelve hex digits as in the instance names below, so parsed names, published adverts
// and record look-ups all meet on one prop.
constexpr proto::MacAddress kAdvertMac{0x24, 0x6F, 0x28, 0x0A, 0x0B, 0x0C};

// The prefix may be lf or LF but not mixed case, the digits may be in either case and split by
// colons or dashes, and the service suffix may be missing. Exactly twelve hex digits must follow,
// so ten, fourteen or a G give no MAC.
TEST(MdnsInstanceName, LabelForms) {
  struct Case {
    const char* name;
    std::optional<proto::MacAddress> mac;
  } cases[] = {
      {"lf-246F280A0B0C._lumaforge._udp.local.", kAdvertMac},
      {"lf-246f280a0b0c", kAdvertMac},
      {"LF-24:6F:28:0A:0B:0C._lumaforge._udp.local.", kAdvertMac},
      {"LF-24-6F-28-0A-0B-0C", kAdvertMac},
      {"Lf-246F280A0B0C._lumaforge._udp.local.", std::nullopt},
      {"lf-246F280A0B._lumaforge._udp.local.", std::nullopt},  // ten digits
      {"lf-246F280A0B0C0D", std::nullopt},
      {"lf-", std::nullopt},
      {"lf", std::nullopt},
      {"xx-246F280A0B0C", std::nullopt},
      {"lf-246F280A0B0G", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(mac_from_instance_name(c.name), c.mac) << c.name;
}

// The whole text has to be a decimal number from 0 to 65535 with at most a leading plus. 65536
// gives none instead of wrapping round to 0, and spaces are not trimmed.
TEST(MdnsTxt, PortRule) {
  const std::pair<const char*, std::optional<std::uint16_t>> cases[] = {
      {"45454", 45454},
      {"+45454", 45454},
      {"0", 0},
      {"65535", 65535},
      {"65536", std::nullopt},
      {"70000", std::nullopt},
      {"-1", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"1a", std::nullopt},
      {"99999999999999999999", std::nullopt},
  };
  // The quotes in the failure message make the empty text and the cases with spaces readable.
  for (const auto& [text, port] : cases) EXPECT_EQ(parse_txt_port(text), port) << '"' << text << '"';
}

TEST(MdnsTxt, PropAdvertValues) {
  const auto ip = net::IpAddress::v4(10, 0, 0, 7);
  // The service's own port 4000 differs from the udp text, so 45454 in the result proves that the
  // TXT value goes before the service port.
  auto a = device_advert_from_service(
      service("lf-246F280A0B0C._lumaforge._udp.local.", {ip}, 4000,
              {kv("udp", "45454"), kv("http", "80"), kv("px", "144"), kv("name", "Staff 1")}));
  ASSERT_TRUE(a);
  EXPECT_EQ(a->mac, kAdvertMac);
  EXPECT_EQ(a->ip, ip);
  EXPECT_EQ(a->udp_port, 45454);
  EXPECT_EQ(a->http_port, 80);
  EXPECT_EQ(a->texts.pixels, 144);
  EXPECT_EQ(a->texts.name, "Staff 1");
  EXPECT_EQ(a->texts.profile, std::nullopt);

  // Keys in any case, the first match counts; bad values fall back to the service's port / 80 / none.
  const std::pair<std::vector<net::TxtProperty>, std::uint16_t> udp_cases[] = {
      {{kv("UDP", "45460")}, 45460},
      {{kv("Udp", "+45454")}, 45454},
      {{kv("udp", "70000")}, 4000},
      {{kv("udp", "-1")}, 4000},
      {{kv("udp", "")}, 4000},
      {{kv("udp", " 1")}, 4000},
      {{kv("udp", "1 ")}, 4000},
      {{net::TxtProperty{"udp", std::nullopt}}, 4000},
      {{kv("udp", "\xff")}, 4000},
      {{kv("udp", "100"), kv("UDP", "200")}, 100},
      {{}, 4000},
  };
  // These cases carry neither http nor px, so each pass also checks the defaults: HTTP port 80 and
  // no pixel count.
  for (const auto& [txt, port] : udp_cases) {
    auto b = device_advert_from_service(service("lf-246F280A0B0C", {ip}, 4000, txt));
    ASSERT_TRUE(b);
    EXPECT_EQ(b->udp_port, port);
    EXPECT_EQ(b->http_port, 80);
    EXPECT_EQ(b->texts.pixels, std::nullopt);
  }

  // A name without a value (or not UTF-8) is an empty text; an absent one none.
  auto c = device_advert_from_service(
      service("lf-246F280A0B0C", {ip}, 1, {net::TxtProperty{"NAME", std::nullopt}, kv("fw", "\xc3")}));
  ASSERT_TRUE(c);
  EXPECT_EQ(c->texts.name, "");
  EXPECT_EQ(c->texts.fw, "");

  // Only IPv6 addresses, or no MAC in the name: dropped.
  net::Ipv6Address v6 = net::Ipv6Address::loopback();
  EXPECT_FALSE(device_advert_from_service(service("lf-246F280A0B0C", {net::IpAddress(v6)}, 1, {})));
  // An empty address list is dropped just like a list without IPv4.
  EXPECT_FALSE(device_advert_from_service(service("lf-246F280A0B0C", {}, 1, {})));
  EXPECT_FALSE(device_advert_from_service(service("prop-246F280A0B0C", {ip}, 1, {})));
  // The IPv6 address comes first here, so the look-up must go on past it to reach the IPv4 one.
  auto mixed = device_advert_from_service(service("lf-246F280A0B0C", {net::IpAddress(v6), ip}, 1, {}));
  ASSERT_TRUE(mixed);
  EXPECT_EQ(mixed->ip, ip);
}

// The instance name is the cleaned controller name, a dash and the first six characters of the id;
// the host name uses the first twelve. A shorter id such as k7m2 is used whole. Dots are removed
// from the name, as a dot separates labels in DNS.
TEST(MdnsControllerAdvert, InstanceAndHostNames) {
  EXPECT_EQ(controller_instance_name("Main.Stage", "k7m2p9q4r8s1t5"), "MainStage-k7m2p9");
  EXPECT_EQ(controller_host_name("k7m2p9q4r8s1t5"), "lfctl-k7m2p9q4r8s1.local.");
  // Nothing but dots and spaces leaves an empty name after cleaning, which falls back to Lumaforge
  // just as an empty name does.
  EXPECT_EQ(controller_instance_name(". . ..  ", "k7m2p9q4r8s1t5"), "Lumaforge-k7m2p9");
  EXPECT_EQ(controller_instance_name("", "k7m2"), "Lumaforge-k7m2");
  EXPECT_EQ(controller_host_name("k7m2"), "lfctl-k7m2.local.");
  const std::string fifty(50, 'a');
  // Fifty letters are cut to forty. With the dash and at most six id characters such a name has
  // 47, which stays within the 63 bytes of a DNS label.
  EXPECT_EQ(controller_instance_name(fifty, "abc"), std::string(40, 'a') + "-abc");
  // Control characters are dropped wherever they stand and blanks are trimmed at both ends, while
  // the spaces between words stay.
  EXPECT_EQ(controller_instance_name(" \tFront\x01 of\x7f house \n", "id1234567"), "Front of house-id1234");
  EXPECT_EQ(controller_instance_name("B\xc2\x85h\xc3\xbchne", "id"), "Bh\xc3\xbchne-id");  // U+0085 dropped
}

// The expected value is a vector of pairs, so the order of the entries is compared too. The
// fingerprint comes last and its key is left out when unset, whereas keyed is written as 1 or 0 in
// both cases.
TEST(MdnsControllerAdvert, TxtInOrder) {
  ControllerAdvert a{"k7m2p9q4r8s1t5", "Main", "", "ab:cd", 1, 7000, true};
  using P = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(controller_txt(a),
            (P{{"id", "k7m2p9q4r8s1t5"}, {"name", "Main"}, {"v", "1"}, {"keyed", "1"}, {"fp", "ab:cd"}}));
  a.keyed = false;
  a.fingerprint.reset();
  EXPECT_EQ(controller_txt(a), (P{{"id", "k7m2p9q4r8s1t5"}, {"name", "Main"}, {"v", "1"}, {"keyed", "0"}}));
}

// Only a non-empty id is required; the other entries have defaults or may be missing.
TEST(MdnsControllerAdvert, Parsing) {
  using M = std::map<std::string, std::string>;
  EXPECT_FALSE(parse_controller_advert(M{{"name", "x"}}, {}, 1));
  EXPECT_FALSE(parse_controller_advert(M{{"id", ""}}, {}, 1));
  EXPECT_FALSE(parse_controller_advert(M{{"ID", "abc"}}, {}, 1));  // keys are exact
  // An id alone gives the defaults: the id serves as the name, the version is 1, the controller is
  // not keyed and has no fingerprint. Addresses and port come from the arguments, not from the TXT
  // map.
  auto r = parse_controller_advert(M{{"id", "abc"}}, {"10.0.0.2"}, 7000);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->name, "abc");
  EXPECT_EQ(r->version, 1u);
  EXPECT_FALSE(r->keyed);
  EXPECT_EQ(r->fingerprint, std::nullopt);
  EXPECT_EQ(r->addresses, std::vector<std::string>{"10.0.0.2"});
  EXPECT_EQ(r->port, 7000);
  // A name that is present but empty stays empty; only a missing one is replaced by the id.
  EXPECT_EQ(parse_controller_advert(M{{"id", "a"}, {"name", ""}}, {}, 1)->name, "");

  // The version takes the full 32-bit range with an optional plus. Anything else counts as version
  // 1: 4294967295 is kept, one more gives 1.
  const std::pair<const char*, std::uint32_t> versions[] = {
      {"2", 2},  {"+3", 3}, {"4294967295", 4294967295u}, {"4294967296", 1}, {"x", 1}, {"", 1},
      {"-2", 1}, {" 2", 1}};
  for (const auto& [v, want] : versions) {
    EXPECT_EQ(parse_controller_advert(M{{"id", "a"}, {"v", v}}, {}, 1)->version, want) << v;
  }
  // Only the exact text 1 means keyed, so true and 01 do not.
  const std::pair<const char*, bool> keyed[] = {
      {"1", true}, {"0", false}, {"true", false}, {"", false}, {"01", false}};
  for (const auto& [k, want] : keyed) {
    EXPECT_EQ(parse_controller_advert(M{{"id", "a"}, {"keyed", k}}, {}, 1)->keyed, want) << k;
  }
  // An empty fingerprint counts as none, unlike an empty name, which is kept.
  EXPECT_EQ(parse_controller_advert(M{{"id", "a"}, {"fp", ""}}, {}, 1)->fingerprint, std::nullopt);
  EXPECT_EQ(parse_controller_advert(M{{"id", "a"}, {"fp", "f1"}}, {}, 1)->fingerprint, "f1");

  // From a resolved service: IPv4 texts sorted as texts, a later duplicate key counts.
  auto s = controller_from_service(
      service("x._lumaforge-ctl._tcp.local.",
              {net::IpAddress::v4(9, 1, 1, 1), net::IpAddress(net::Ipv6Address::loopback()),
               net::IpAddress::v4(10, 0, 0, 2)},
              7000, {kv("id", "first"), kv("id", "second"), net::TxtProperty{"name", std::nullopt}}));
  ASSERT_TRUE(s);
  EXPECT_EQ(s->id, "second");
  // The key without a value reaches the parser as an empty text, so the name does not fall back to
  // the id.
  EXPECT_EQ(s->name, "");
  EXPECT_EQ(s->addresses, (std::vector<std::string>{"10.0.0.2", "9.1.1.1"}));
}

// Once a prop has a key, a later advert no longer moves its IP address or UDP port, though its
// HTTP port is still updated.
TEST(MdnsDeviceFound, KeyedPropKeepsItsEndpoint) {
  TestController t;
  const auto mac = testing::mac_n(1);
  DeviceAdvert a;
  a.mac = mac;
  a.ip = net::IpAddress::v4(10, 0, 0, 5);
  a.udp_port = 45454;
  controller_mdns_device_found(*t.c, a);
  // The key is set between the two adverts: the first one, without a key, must still create the
  // endpoint that the second one may not replace.
  controller_set_device_key(*t.c, mac, testing::key_of(7));
  a.ip = net::IpAddress::v4(10, 0, 0, 99);
  a.udp_port = 5000;
  a.http_port = 8080;
  controller_mdns_device_found(*t.c, a);
  auto r = controller_device_endpoint(*t.c, mac);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->ip, net::IpAddress::v4(10, 0, 0, 5));
  EXPECT_EQ(r->udp_port, 45454);
  EXPECT_EQ(r->http_port, 8080);
}

// ---- The real responder, in a network and mount namespace of the test's own ------------------

// Runs a command whose output the caller redirects itself (net::testing::sh discards it).
bool sh(const std::string& command) {
  // std::system returns the wait status of the shell, so only a command that ran and exited with 0
  // gives true.
  return std::system(command.c_str()) == 0;
}

std::string read_all(const std::string& path) {
  return net::testing::read_text_file(path);
}

// Reading an absent key with operator[] gives an empty string, so an expectation that error or
// warn is empty holds when the body wrote no such line.
std::map<std::string, std::string> in_private_network(bool with_daemon,
                                                      const std::function<std::string()>& body) {
  return net::testing::in_private_mdns_network(with_daemon, body);
}

// Waits for a prop in the table and for `adverts` resolutions of its advert to be handled (the
// publisher's daemon resolves it once per end of the link it sees), then counts the SUBSCRIBE
// datagrams sent to it.
std::string browse_and_count(const std::string& publisher, std::uint64_t adverts) {
  // Declared before the browse thread, whose warning callback writes into it: locals are destroyed
  // in reverse order, so the thread is joined while the stream still exists.
  std::ostringstream r;
  TestController t;
  // Joined as the function returns, after the controller's stop.
  const std::jthread browse = browse_device_mdns(
      t.c, t.c->stop_signal(), [&](std::string_view, std::string_view m) { r << "warn=" << m << "\n"; });
  // The publisher runs as a child process. If the shell cannot be started, _exit ends the child at
  // once, so it never goes on into the test code below.
  const pid_t pub = ::fork();
  if (pub == 0) {
    ::execl("/bin/sh", "sh", "-c", publisher.c_str(), nullptr);
    ::_exit(127);
  }
  // Kept outside the wait so that the last look-up remains after it; the result of the wait is not
  // needed, since an empty value already means a timeout.
  std::optional<controller::DeviceRecord> found;
  (void)base::testing::eventually(
      [&] {
        found = controller_device_endpoint(*t.c, kAdvertMac);
        return found.has_value();
      },
      base::testing::kEventuallyGuard, 50ms);
  // Further resolutions of the same advert must not send again.
  const bool all_handled = base::testing::eventually(
      [&] { return t.c->counters().mdns_adverts.load() >= adverts; }, base::testing::kEventuallyGuard, 50ms);
  // A timeout is only noted here, so the publisher is still terminated and reaped below.
  r << "adverts=" << (all_handled ? "all" : "missing") << "\n";
  ::kill(pub, SIGTERM);
  ::waitpid(pub, nullptr, 0);
  // Raised before the early return as well, since browse was given this stop signal and is joined
  // on both ways out.
  t.c->raise_stop();
  if (!found) return r.str() + "found=0\n";
  r << "found=1\nudp=" << found->udp_port << "\npx=" << found->txt_pixels.value_or(0)
    << "\nname=" << found->txt_name.value_or("-") << "\nsource=" << static_cast<int>(found->source) << "\n";
  int subscribes = 0;
  for (const auto& d : t.capture->take()) {
    auto packet = proto::decode_datagram(d.bytes);
    // Datagrams that do not decode, carry another message or go to another port are not counted;
    // 45454 is the port both publishers advertise.
    if (packet && std::holds_alternative<proto::Subscribe>(packet->message) && d.to.port == 45454)
      ++subscribes;
  }
  r << "subscribes=" << subscribes << "\n";
  return r.str();
}

TEST(MdnsResponder, AvahiPublishedPropIsSubscribedOnce) {
  auto r = in_private_network(true, [] {
    // With exec the publisher replaces the shell, so the SIGTERM sent to the forked process
    // reaches it directly. Two resolutions are awaited, one per end of the link, so a single
    // SUBSCRIBE shows that the second did not send again.
    return browse_and_count(
        "exec avahi-publish-service lf-246F280A0B0C _lumaforge._udp 45454 udp=45454 px=144 'name=Staff 1'",
        2);
  });
  EXPECT_EQ(r["error"], "");
  EXPECT_EQ(r["warn"], "");
  EXPECT_EQ(r["found"], "1");
  EXPECT_EQ(r["udp"], "45454");
  EXPECT_EQ(r["px"], "144");
  EXPECT_EQ(r["name"], "Staff 1");
  EXPECT_EQ(r["source"], "1");
  EXPECT_EQ(r["subscribes"], "1");
  EXPECT_EQ(r["adverts"], "all");
}

// The zeroconf publisher gets a network namespace of its own holding the veth end lfm1, so its
// multicast really crosses the link to the daemon on lfm0: within one namespace the kernel drops a
// datagram arriving on lfm0 from an address of its own (lfm1's). Debian's python3 is named by path,
// since python3-zeroconf is installed for it, not for whatever python3 comes first on PATH.
TEST(MdnsResponder, ZeroconfPublishedPropIsSubscribedOnce) {
  auto r = in_private_network(true, [] {
    // The inner shell writes its PID and waits for zc.go. The outer one moves lfm1 into the
    // namespace of that PID and only then creates zc.go, because the address cannot be set before
    // the interface is there. Old marker files are removed first, or a leftover one would end a
    // wait too early. The TERM trap passes the signal on to the background process and waits for
    // it. One resolution is expected, as this daemon no longer holds the lfm1 end.
    return browse_and_count(R"sh(
rm -f /run/zc.pid /run/zc.go
unshare -n -- sh -c 'echo $$ >/run/zc.pid
  while [ ! -e /run/zc.go ]; do sleep 0.05; done
  ip link set lo up && ip addr add 10.213.0.2/24 dev lfm1 && ip link set lfm1 up multicast on &&
  ip route add 224.0.0.0/4 dev lfm1 &&
  exec /usr/bin/python3 -c "
import socket, time
from zeroconf import Zeroconf, ServiceInfo
z = Zeroconf(interfaces=[\"10.213.0.2\"])
z.register_service(ServiceInfo(\"_lumaforge._udp.local.\", \"lf-246F280A0B0C._lumaforge._udp.local.\",
    addresses=[socket.inet_aton(\"10.213.0.2\")], port=45454,
    properties={\"udp\": \"45454\", \"px\": \"144\", \"name\": \"Staff 1\"}, server=\"zc-prop.local.\"))
time.sleep(60)
"' &
zc=$!
trap 'kill $zc 2>/dev/null; wait $zc; exit 0' TERM
while [ ! -s /run/zc.pid ]; do sleep 0.05; done
ip link set lfm1 netns "$(cat /run/zc.pid)" && touch /run/zc.go
wait $zc
)sh",
                            1);
  });
  EXPECT_EQ(r["error"], "");
  EXPECT_EQ(r["warn"], "");
  EXPECT_EQ(r["found"], "1");
  EXPECT_EQ(r["udp"], "45454");
  EXPECT_EQ(r["px"], "144");
  EXPECT_EQ(r["name"], "Staff 1");
  EXPECT_EQ(r["source"], "1");
  EXPECT_EQ(r["subscribes"], "1");
  EXPECT_EQ(r["adverts"], "all");
}

TEST(MdnsResponder, ControllerAdvertIsSeenByAvahiBrowseAndFound) {
  auto r = in_private_network(true, [] {
    std::ostringstream o;
    // The dot in the name tells two forms apart: the instance name loses it, the TXT entry keeps
    // it.
    ControllerAdvert a{"k7m2p9q4r8s1t5", "Main.Stage", "", "fp-text", 1, 7123, true};
    auto reg = advertise_controller_mdns(a);
    if (!reg) return "error=advertise " + reg.error() + "\n";
    std::string browse;
    (void)base::testing::eventually(
        [&] {
          (void)sh("avahi-browse -rpt _lumaforge-ctl._tcp > /run/browse.txt 2>/dev/null");
          // With -t avahi-browse exits once it has listed what it knows, which may be before the
          // advert is visible. Each try therefore overwrites the file and browses anew, until a
          // resolved line, marked by an equals sign, appears.
          browse = read_all("/run/browse.txt");
          return browse.find("=;") != std::string::npos;
        },
        base::testing::kEventuallyGuard, 100ms);
    std::istringstream lines(browse);
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind("=;", 0) == 0) o << "browse=" << line << "\n";
    }
    auto found = discover_controllers(1500ms);
    if (!found) return "error=discover " + found.error() + "\n";
    for (const auto& f : *found) {
      o << "found=" << f.id << "|" << f.name << "|" << f.version << "|" << f.keyed << "|"
        << f.fingerprint.value_or("-") << "|" << f.port << "|";
      for (const auto& ad : f.addresses) o << ad << ",";
      o << "\n";
    }
    return o.str();
  });
  EXPECT_EQ(r["error"], "");
  // One line per interface; each names the instance, host, address, port and the TXT in order.
  EXPECT_NE(r["browse"].find("MainStage-k7m2p9;_lumaforge-ctl._tcp;local;lfctl-k7m2p9q4r8s1.local;"),
            std::string::npos)
      << r["browse"];
  EXPECT_NE(
      r["browse"].find(";7123;\"id=k7m2p9q4r8s1t5\" \"name=Main.Stage\" \"v=1\" \"keyed=1\" \"fp=fp-text\""),
      std::string::npos)
      << r["browse"];
  // Only the part before the port is compared, so the addresses of the private network need not be
  // known. If the port is missing, find gives npos and the whole text is compared, which fails.
  EXPECT_EQ(r["found"].substr(0, r["found"].find("|7123|")), "k7m2p9q4r8s1t5|Main.Stage|1|1|fp-text")
      << r["found"];
}

TEST(MdnsResponder, EmptyDiscoveryEndsAfterItsDuration) {
  auto r = in_private_network(true, [] {
    const auto start = std::chrono::steady_clock::now();
    auto found = discover_controllers(500ms);
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    if (!found) return "error=" + found.error() + "\n";
    return "count=" + std::to_string(found->size()) + "\nms=" + std::to_string(ms.count()) + "\n";
  });
  EXPECT_EQ(r["error"], "");
  EXPECT_EQ(r["count"], "0");
  // atoi gives 0 for an absent value, so a body that returned early also fails the lower bound.
  const int ms = std::atoi(r["ms"].c_str());
  EXPECT_GE(ms, 450);  // a hang guard only, not a speed check
  EXPECT_LT(ms, 10000);
}

TEST(MdnsResponder, NoDaemonWarnsOnceAndTheControllerGoesOn) {
  auto r = in_private_network(false, [] {
    std::ostringstream o;
    TestController t;
    const std::jthread browse = browse_device_mdns(
        t.c, t.c->stop_signal(),
        [&](std::string_view target, std::string_view m) { o << "warn=" << target << ": " << m << "\n"; });
    o << "stopped=" << t.c->stopped() << "\n";
    // Without a daemon the discovery returns an error and not an empty list, so a caller can tell
    // this from a network with no controllers.
    auto d = discover_controllers(100ms);
    o << "discover_error=" << (d ? "none" : d.error()) << "\n";
    return o.str();
  });
  EXPECT_EQ(r["warn"], "lf_net::mdns: mDNS unavailable: Daemon not running");
  EXPECT_EQ(r["stopped"], "0");
  EXPECT_EQ(r["discover_error"], "Daemon not running");
}

}  // namespace
}  // namespace controller
