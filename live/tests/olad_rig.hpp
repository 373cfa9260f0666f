// OLA's daemon as an independent Art-Net and sACN peer for the show-control tests: olad with only
// its Art-Net and E1.31 plugins, run as the unprivileged olad user with a config folder of its
// own, in the props namespace of a veth link; universes 1 (Art-Net) and 2 (E1.31) patched as
// inputs, read back with OLA's Python client.
#pragma once

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <fmt/format.h>

#include "base/testing/build_paths.hpp"
#include "base/testing/eventually.hpp"
#include "net/testing/veth_lan.hpp"

namespace live::testing {

using base::testing::eventually;

constexpr const char* kOladConfigs[] = {
    "dummy",   "espnet",           "ftdidmx", "gpio",     "karate",    "kinet",     "milinst",
    "opendmx", "openpixelcontrol", "osc",     "pathport", "renard",    "sandnet",   "shownet",
    "spi",     "stageprofi",       "uartdmx", "usbdmx",   "usbserial", "dmx4linux", "nanoleaf"};

// Starts with the link's first prop address as its own; stops (SIGTERM) when destroyed.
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

}  // namespace live::testing
