// The DMX output against OLA's daemon as the independent receiver: olad with only its Art-Net and
// E1.31 plugins, as the unprivileged olad user with this test's config folder, in the props
// namespace of a veth link; the universe read back with OLA's Python client. Values follow the
// curve at the show position and turn safe on latch, disarm, pause and stop.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "base/testing/eventually.hpp"
#include "live/tests/dmx_output_fixture.hpp"
#include "net/testing/veth_lan.hpp"

namespace live {
namespace {

using base::testing::eventually;
using testing::DmxHost;
using testing::fog_config;

constexpr const char* kOladConfigs[] = {
    "dummy",   "espnet",           "ftdidmx", "gpio",     "karate",    "kinet",     "milinst",
    "opendmx", "openpixelcontrol", "osc",     "pathport", "renard",    "sandnet",   "shownet",
    "spi",     "stageprofi",       "uartdmx", "usbdmx",   "usbserial", "dmx4linux", "nanoleaf"};

class Olad {
 public:
  explicit Olad(const net::testing::VethLan& lan) : lan_(lan) {
    dir_ = std::filesystem::temp_directory_path() / fmt::format("dmx-olad-{}", ::getpid());
    std::filesystem::create_directories(dir_);
    for (const char* p : kOladConfigs)
      std::ofstream(dir_ / fmt::format("ola-{}.conf", p)) << "enabled = false\n";
    const std::string ip = net::testing::VethLan::prop_ip(0).to_string();
    std::ofstream(dir_ / "ola-artnet.conf")
        << "enabled = true\nip = " << ip << "\nnet = 0\nsubnet = 0\nuse_limited_broadcast = false\n";
    std::ofstream(dir_ / "ola-e131.conf")
        << "enabled = true\nip = " << ip << "\ninput_ports = 2\noutput_ports = 0\nignore_preview = true\n";
    sh(fmt::format("chown -R olad {}", dir_.string()));
    lan_.in_props([&] {
      return std::system(
          fmt::format("setpriv --reuid=olad --regid=nogroup --clear-groups olad -c {0} --no-http "
                      "--no-register-with-dns-sd -l 2 >{0}/olad.log 2>&1 & echo $! >{0}/pid",
                      dir_.string())
              .c_str());
    });
    ready_ = eventually([&] { return lan_.sh_in_props("ola_dev_info"); }, std::chrono::seconds(20),
                        std::chrono::milliseconds(100)) &&
             lan_.sh_in_props("ola_patch -d 1 -p 0 -u 1 -i") &&
             lan_.sh_in_props("ola_patch -d 2 -p 0 -u 2 -i");
  }
  ~Olad() {
    std::ifstream pid(dir_ / "pid");
    if (int p = 0; pid >> p && p > 0) {
      ::kill(p, SIGTERM);
      (void)eventually([&] { return ::kill(p, 0) != 0; });
    }
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  bool ready() const { return ready_; }

  // The first two slots of an OLA universe as "a,b".
  std::string fetch(int universe) const {
    return lan_.in_props([&] {
      std::string out;
      const std::string cmd = fmt::format("/usr/bin/python3 {}/live/tests/tools/ola_fetch.py {} 2",
                                          STAGEHAND_SOURCE_DIR, universe);
      if (FILE* p = ::popen(cmd.c_str(), "r")) {
        char buf[256];
        while (std::fgets(buf, sizeof buf, p) != nullptr) out += buf;
        ::pclose(p);
      }
      while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
      return out;
    });
  }
  bool shows(int universe, const std::string& want) const {
    return eventually([&] { return fetch(universe) == want; }, std::chrono::seconds(20),
                      std::chrono::milliseconds(50));
  }

 private:
  static void sh(const std::string& c) { (void)std::system(c.c_str()); }
  const net::testing::VethLan& lan_;
  std::filesystem::path dir_;
  bool ready_ = false;
};

// On a thread of its own: the link's namespaces become that thread's, not the test runner's.
void olad_receives_our_universes() {
  auto lan = net::testing::VethLan::create(1);
  ASSERT_TRUE(lan) << lan.error();
  Olad olad(*lan);
  ASSERT_TRUE(olad.ready());
  runtime::Runtime tasks{2};
  auto host = std::make_shared<DmxHost>();
  host->iface = net::testing::VethLan::host_ip();
  auto rt = new_show_control(host, net::Ipv4Address::loopback(), &tasks, &runtime::system_timer_clock());
  const std::string target = net::testing::VethLan::prop_ip(0).to_string();

  host->set(TransportState::playing, 500'000);
  set_dmx_armed(*rt, true);
  ASSERT_TRUE(start_dmx_output(rt, fog_config("artnet", target, 1)));
  EXPECT_TRUE(olad.shows(1, "100,20"));
  latch_dmx_safe(*rt);
  EXPECT_TRUE(olad.shows(1, "3,4"));
  host->set(TransportState::stopped);
  EXPECT_TRUE(olad.shows(1, "3,4"));
  host->set(TransportState::playing, 250'000);
  EXPECT_TRUE(olad.shows(1, "50,20"));
  set_dmx_armed(*rt, false);
  EXPECT_TRUE(olad.shows(1, "3,4"));
  set_dmx_armed(*rt, true);
  EXPECT_TRUE(olad.shows(1, "50,20"));
  host->set(TransportState::paused, 250'000);
  EXPECT_TRUE(olad.shows(1, "3,4"));

  // sACN, unicast and then multicast on the host side of the link.
  host->set(TransportState::playing, 500'000);
  ASSERT_TRUE(start_dmx_output(rt, fog_config("sacn", target, 2)));
  EXPECT_TRUE(olad.shows(2, "100,20"));
  host->set(TransportState::playing, 750'000);
  ASSERT_TRUE(start_dmx_output(rt, fog_config("sacn", "", 2)));
  EXPECT_EQ(rt->dmx_output->key.kind, DmxOutputKind::sacn_multicast);
  EXPECT_TRUE(olad.shows(2, "150,20"));
  stop_dmx_output(*rt);
  EXPECT_TRUE(olad.shows(2, "3,4"));
  stop_show_control(*rt);
}

TEST(DmxOla, OladReceivesArtNetAndSacnAndSeesTheSafeValues) {
  if (::access("/usr/bin/olad", X_OK) != 0) GTEST_SKIP() << "olad is not installed";
  std::thread(olad_receives_our_universes).join();
}

}  // namespace
}  // namespace live
