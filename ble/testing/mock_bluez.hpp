// For tests of the BlueZ central: a private system bus in a temporary folder with, when asked,
// python-dbusmock's bluez5 template on it, extended by improv_bluez_mock.py (Improv props with
// their GATT objects); both processes are stopped when the object goes. Test programs only (the
// template's path comes from STAGEHAND_SOURCE_DIR).
#pragma once

#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "base/testing/build_paths.hpp"
#include "base/testing/eventually.hpp"

namespace ble::testing {

using namespace std::chrono_literals;
using base::testing::eventually;

inline bool run(const std::string& command) {
  return std::system(command.c_str()) == 0;
}

inline std::string output_of(const std::string& command) {
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buf[4096];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    ::pclose(p);
  }
  return out;
}

inline std::size_t thread_count() {
  std::size_t n = 0;
  if (DIR* d = ::opendir("/proc/self/task")) {
    while (const dirent* e = ::readdir(d)) n += e->d_name[0] != '.';
    ::closedir(d);
  }
  return n;
}

// A private system bus with, when asked, the mocked BlueZ on it; both stopped at the end.
class MockBluez {
 public:
  explicit MockBluez(bool with_bluez) {
    char dir_template[] = "/tmp/lf-ble-bus-XXXXXX";
    dir_ = ::mkdtemp(dir_template);
    address_ = "unix:path=" + dir_ + "/bus";
    std::ofstream(dir_ + "/bus.conf")
        << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
           "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig><type>system</type><listen>"
        << address_
        << "</listen><auth>EXTERNAL</auth><policy context=\"default\"><allow user=\"*\"/><allow own=\"*\"/>"
           "<allow send_type=\"method_call\"/><allow send_destination=\"*\"/><allow receive_type=\"*\"/>"
           "</policy></busconfig>\n";
    ok_ = run("dbus-daemon --config-file=" + dir_ + "/bus.conf --fork --print-pid >" + dir_ + "/bus.pid");
    if (ok_ && with_bluez) {
      ok_ = run("DBUS_SYSTEM_BUS_ADDRESS='" + address_ +
                "' /usr/bin/python3 -m dbusmock --system -t bluez5 -l " + dir_ + "/calls.log >" + dir_ +
                "/mock.log 2>&1 & echo $! >" + dir_ + "/mock.pid");
      ok_ = ok_ && eventually([this] { return call("/", "org.freedesktop.DBus.Peer.Ping", ""); },
                              base::testing::kEventuallyGuard, 20ms);
      ok_ = ok_ && call("/", "org.freedesktop.DBus.Mock.AddTemplate",
                        std::string("'") + STAGEHAND_SOURCE_DIR + "/ble/testing/improv_bluez_mock.py' '{}'");
    }
  }
  ~MockBluez() {
    for (const char* pid : {"/mock.pid", "/bus.pid"}) {
      std::ifstream in(dir_ + pid);
      long n = 0;
      if (in >> n && n > 0) {
        (void)run("kill " + std::to_string(n) + " 2>/dev/null");
        (void)eventually([n] { return ::kill(static_cast<pid_t>(n), 0) != 0; }, 10s);
      }
    }
    (void)run("rm -rf '" + dir_ + "'");
  }

  bool ok() const { return ok_; }
  const std::string& address() const { return address_; }

  // gdbus call on org.bluez; `args` as gdbus takes them.
  bool call(const std::string& path, const std::string& method, const std::string& args) const {
    return run(command(path, method, args) + " >/dev/null 2>&1");
  }
  std::string answer(const std::string& path, const std::string& method, const std::string& args = "") const {
    return output_of(command(path, method, args) + " 2>&1");
  }

  void add_adapter() const { EXPECT_TRUE(call("/", "org.bluez.Mock.AddAdapter", "hci0 lf-host")); }
  // rssi, whether it lists the service, its service data bytes as "[1, 3]" and a missing digit.
  void add_prop(const std::string& address, const std::string& name, int rssi, bool lists_service,
                const std::string& data = "@ay []", const std::string& missing = "''") const {
    EXPECT_TRUE(call("/", "org.lumaforge.ImprovMock.AddImprovDevice",
                     "hci0 " + address + " \"'" + name + "'\" -- " + std::to_string(rssi) + " " +
                         (lists_service ? "true" : "false") + " '" + data + "' " + missing));
  }
  // The object path of the prop at `address`.
  static std::string device_path(std::string address) {
    for (char& c : address) c = c == ':' ? '_' : c;
    return "/org/bluez/hci0/dev_" + address;
  }
  // Makes the prop at `address` play one of the Improv scenarios of improv_bluez_mock.py.
  void play(const std::string& address, const std::string& scenario) const {
    EXPECT_TRUE(call("/", "org.lumaforge.ImprovMock.ImprovScenario", device_path(address) + " " + scenario));
  }
  // The packets the prop at `address` was written on its RPC command characteristic, as gdbus
  // prints them: "(['030003 request', ...],)".
  std::string improv_writes(const std::string& address) const {
    return answer("/", "org.lumaforge.ImprovMock.ImprovWrites", device_path(address));
  }
  bool connected(const std::string& address) const {
    return answer("/", "org.lumaforge.ImprovMock.IsConnected", device_path(address)).find("true") !=
           std::string::npos;
  }
  // Calls of `method` the mock has logged (on any of its objects).
  std::size_t count_calls(const std::string& method) const {
    std::ifstream in(dir_ + "/calls.log");
    std::size_t n = 0;
    for (std::string line; std::getline(in, line);) {
      std::istringstream words(line);
      std::string at, name;
      n += (words >> at >> name) && name == method;
    }
    return n;
  }

 private:
  std::string command(const std::string& path, const std::string& method, const std::string& args) const {
    return "gdbus call --address '" + address_ + "' -d org.bluez -o " + path + " -m " + method + " " + args;
  }

  std::string dir_;
  std::string address_;
  bool ok_ = false;
};

}  // namespace ble::testing
