// The program itself (lf-stagehand --loopback) on the host side of a VethLan, playing a show on
// simulated props, ended in each way a run can end: a fatal signal, app_exit with the show kept
// or stopped, and a terminating signal. For each the test checks how the process ended, how often
// the fault's line reached stderr, and what the props were told last: a fault sends nothing more
// (the orderly exit does not run, so the props play on under their owner, as with "keep"), while
// a stopped exit leaves them stopped and released.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "net/testing/temp_dir.hpp"
#include "tests/e2e/lan_show.hpp"
#include "tests/program_e2e/loopback_rig.hpp"

namespace program_e2e {
namespace {

namespace fs = std::filesystem;
namespace http = boost::beast::http;
using nlohmann::json;

constexpr std::size_t kProps = 3;
constexpr const char* kFaultLine = "fatal signal ";

std::size_t count_of(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

// What every prop was told last: the owner block and transport state of the last beacon it took
// from its owner, and its own transport.
struct PropsView {
  bool all_owned_by_one = false;
  std::uint32_t owner = 0;
  bool all_active = true;
  bool all_inactive = true;
  bool all_play = true;
  bool all_stop = true;
  bool all_playing = true;  // the props' own transport
};

PropsView view_of(sim::testing::SimFleet& fleet) {
  PropsView v;
  std::optional<std::uint32_t> sender;
  bool same = true;
  for (std::size_t i = 0; i < fleet.size(); ++i) {
    const auto owner = e2e::owner_of(fleet.device(i));
    if (!owner) return PropsView{};
    if (sender && *sender != owner->sender_id) same = false;
    sender = owner->sender_id;
    const bool active = (owner->ctrl_flags & proto::kCtrlActive) != 0;
    v.all_active = v.all_active && active;
    v.all_inactive = v.all_inactive && !active;
    v.all_play = v.all_play && owner->state == proto::TransportState::play;
    v.all_stop = v.all_stop && owner->state == proto::TransportState::stop;
  }
  for (const auto& r : fleet.snapshot())
    v.all_playing = v.all_playing && r.transport.mode == sim::SimMode::playing;
  v.all_owned_by_one = same && sender && *sender != 0;
  v.owner = sender.value_or(0);
  return v;
}

enum class End { signal, app_exit };

struct ExitCase {
  const char* name;
  End how;
  int signal;        // End::signal
  const char* mode;  // End::app_exit
  int killed_by;     // the signal the process must end with; 0: exit code 0
  std::size_t fault_lines;
  bool props_play_on;  // else: stopped and released
};

const ExitCase kExitCases[] = {
    {"SIGSEGV", End::signal, SIGSEGV, nullptr, SIGSEGV, 1, true},
    {"SIGABRT", End::signal, SIGABRT, nullptr, SIGABRT, 1, true},
    {"app_exit keep", End::app_exit, 0, "keep", 0, 0, true},
    {"app_exit stop", End::app_exit, 0, "stop", 0, 0, false},
    {"SIGTERM", End::signal, SIGTERM, nullptr, 0, 0, false},
};

TEST(ProgramExit, FaultsEndWithTheirSignalAndTellThePropsNothingWhileOrderlyExitsStopOrKeep) {
  for (const ExitCase& c : kExitCases) {
    SCOPED_TRACE(c.name);
    // The props, on a LAN of their own for this run, know the show and send their HELLOs to
    // where the program's controller will listen.
    auto started = e2e::LanShow::start(program_lan_options(kProps));
    ASSERT_TRUE(started.has_value()) << started.error();
    e2e::LanShow& lan = **started;
    sim::testing::SimFleet& fleet = lan.fleet();

    net::testing::TempDir home;
    const fs::path bundle_file = home / "exit.lfshow";
    write_lan_show_file(lan, "Exit", bundle_file);

    LoopbackProgram program(home.path());
    auto running = program.start();
    ASSERT_TRUE(running.has_value()) << running.error();

    // The show, imported, opened and played through the door.
    auto played = import_open_play(program, bundle_file);
    ASSERT_TRUE(played.has_value()) << played.error();
    ASSERT_TRUE(e2e::eventually([&] {
      const PropsView v = view_of(fleet);
      return v.all_owned_by_one && v.all_active && v.all_play && v.all_playing;
    })) << "the props never played the program's show; its errors:\n"
        << program.stderr_text();
    const std::uint32_t owner = view_of(fleet).owner;

    if (c.how == End::signal) {
      ASSERT_EQ(::kill(program.pid(), c.signal), 0);
    } else {
      // The answer may be lost as the door closes on the way out.
      (void)program.invoke("app_exit", {{"mode", c.mode}});
    }
    ASSERT_TRUE(e2e::eventually([&] { return program.ended(); })) << "the program did not end";
    const int status = *program.status();
    const std::string errors = program.stderr_text();
    if (c.killed_by != 0) {
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.killed_by) << "status " << status << "\n"
                                                                          << errors;
    } else {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status << "\n" << errors;
    }
    EXPECT_EQ(count_of(errors, kFaultLine), c.fault_lines) << errors;
    if (c.fault_lines > 0) {
      EXPECT_EQ(count_of(errors, std::string(kFaultLine) + "SIG" + ::sigabbrev_np(c.signal) + " on thread "),
                1U)
          << errors;
    }

    if (c.props_play_on) {
      // Nothing after the last show beacon: the props play on, still owned by the program, and a
      // later start can offer to re-attach.
      const PropsView v = view_of(fleet);
      EXPECT_TRUE(v.all_owned_by_one && v.owner == owner);
      EXPECT_TRUE(v.all_active);
      EXPECT_TRUE(v.all_play);
      EXPECT_TRUE(v.all_playing);
    } else {
      // The transport stopped, then the session released with the release beacons.
      EXPECT_TRUE(e2e::eventually([&] {
        const PropsView v = view_of(fleet);
        return v.all_owned_by_one && v.owner == owner && v.all_stop && v.all_inactive;
      })) << "the props were not stopped and released";
    }
  }
}

}  // namespace
}  // namespace program_e2e
