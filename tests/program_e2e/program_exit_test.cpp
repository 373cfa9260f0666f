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

#include "bundle/testing/bundle_builder.hpp"
#include "net/testing/temp_dir.hpp"
#include "tests/e2e/lan_show.hpp"

extern char** environ;

namespace program_e2e {
namespace {

namespace fs = std::filesystem;
namespace http = boost::beast::http;
using nlohmann::json;

constexpr std::size_t kProps = 3;
constexpr std::uint16_t kControllerPort = 45455;  // the program's controller port
constexpr const char* kFaultLine = "fatal signal ";

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::size_t count_of(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

// lf-stagehand --loopback as a child process in the calling thread's network namespace, with a
// home folder of its own whose settings put its controller on the host side of the LAN. Its
// standard output and error go to files there.
class Program {
 public:
  explicit Program(const fs::path& home) : home_(home) {}
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;
  ~Program() {
    if (pid_ > 0 && !status_) {
      ::kill(pid_, SIGKILL);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
  }

  std::expected<void, std::string> start() {
    const fs::path data = home_ / "data" / "org.lumaforge.stagehand";
    fs::create_directories(data);
    std::ofstream(data / "settings.json")
        << json{{"interfaceIp", net::testing::VethLan::host_ip().to_string()}, {"mdns", false}}.dump();

    // Everything the child needs is made before the fork.
    std::vector<std::string> env_text;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string_view v(*e);
      const auto replaced = {"HOME=", "XDG_", "ASAN_OPTIONS=", "NO_COLOR=", "DBUS_SESSION_BUS_ADDRESS="};
      if (std::none_of(replaced.begin(), replaced.end(), [&](const char* p) { return v.starts_with(p); }))
        env_text.emplace_back(v);
    }
    const char* asan = std::getenv("ASAN_OPTIONS");
    // The sanitizer's own fault handlers stay out of the way, so that the program's handlers hand
    // a fault to the default disposition as they do in a build without one.
    env_text.push_back(std::string("ASAN_OPTIONS=") + (asan ? std::string(asan) + ":" : "") +
                       "detect_leaks=0:handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_abort=0");
    env_text.push_back("HOME=" + home_.string());
    env_text.push_back("XDG_DATA_HOME=" + (home_ / "data").string());
    env_text.push_back("XDG_CONFIG_HOME=" + (home_ / "config").string());
    env_text.push_back("XDG_CACHE_HOME=" + (home_ / "cache").string());
    env_text.push_back("DBUS_SESSION_BUS_ADDRESS=unix:path=" + (home_ / "no-bus").string());
    env_text.push_back("NO_COLOR=1");
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string program = STAGEHAND_PROGRAM;
    std::string flag = "--loopback";
    char* argv[] = {program.data(), flag.data(), nullptr};
    const int out = ::open((home_ / "stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int err = ::open((home_ / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (out < 0 || err < 0) return std::unexpected(std::string("cannot open the output files"));

    pid_ = ::fork();
    if (pid_ == 0) {
      const rlimit no_core{0, 0};
      (void)::setrlimit(RLIMIT_CORE, &no_core);
      (void)::prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (::dup2(out, STDOUT_FILENO) < 0 || ::dup2(err, STDERR_FILENO) < 0) ::_exit(126);
      ::execve(argv[0], argv, envp.data());
      ::_exit(127);
    }
    ::close(out);
    ::close(err);
    if (pid_ < 0) return std::unexpected(std::string("fork failed"));

    // The door's address, printed once it listens.
    const std::regex door(R"(loopback: http://127\.0\.0\.1:(\d+)/\?token=(\S+))");
    std::smatch m;
    std::string text;
    if (!e2e::eventually([&] {
          text = read_text(home_ / "stdout");
          return std::regex_search(text, m, door) || ended();
        }) ||
        status_)
      return std::unexpected("the program opened no door; its errors:\n" + stderr_text());
    port_ = static_cast<std::uint16_t>(std::stoi(m[1].str()));
    token_ = m[2].str();
    return {};
  }

  // POST /__lf/invoke/<name> with `args`: the status and the parsed body (null when not JSON).
  std::pair<unsigned, json> invoke(const std::string& name, const json& args) const {
    try {
      boost::asio::io_context io;
      boost::asio::ip::tcp::socket socket(io);
      socket.connect({boost::asio::ip::make_address("127.0.0.1"), port_});
      http::request<http::string_body> req{http::verb::post, "/__lf/invoke/" + name + "?token=" + token_, 11};
      // As the page sends it: its own origin.
      req.set(http::field::host, "127.0.0.1:" + std::to_string(port_));
      req.set(http::field::origin, "http://127.0.0.1:" + std::to_string(port_));
      req.set(http::field::content_type, "application/json");
      req.body() = args.dump();
      req.prepare_payload();
      http::write(socket, req);
      boost::beast::flat_buffer buffer;
      http::response<http::string_body> res;
      http::read(socket, buffer, res);
      return {res.result_int(), json::parse(res.body(), nullptr, false)};
    } catch (const std::exception&) {
      return {0, nullptr};
    }
  }

  // True once the process has ended (its status is then kept).
  bool ended() {
    if (status_) return true;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) status_ = status;
    return status_.has_value();
  }
  std::optional<int> status() const { return status_; }
  pid_t pid() const { return pid_; }
  std::string stderr_text() const { return read_text(home_ / "stderr"); }

 private:
  fs::path home_;
  pid_t pid_ = -1;
  std::optional<int> status_;
  std::uint16_t port_ = 0;
  std::string token_;
};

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
    e2e::LanShowOptions o;
    o.props = kProps;
    o.keys = false;
    o.outside_controller_port = kControllerPort;
    auto started = e2e::LanShow::start(o);
    ASSERT_TRUE(started.has_value()) << started.error();
    e2e::LanShow& lan = **started;
    sim::testing::SimFleet& fleet = lan.fleet();

    net::testing::TempDir home;
    bundle::testing::ShowFixture show;
    show.device({0, "poi", lan.blob(), {}, {}});
    show.set("name", bundle::testing::json_string("Exit"));
    show.set("durationMs", std::to_string(lan.duration_ms()));
    const fs::path bundle_file = home / "exit.lfshow";
    {
      const auto bytes = show.build();
      std::ofstream(bundle_file, std::ios::binary)
          .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }

    Program program(home.path());
    auto running = program.start();
    ASSERT_TRUE(running.has_value()) << running.error();

    // The show, imported, opened and played through the door.
    auto [imported_status, entry] = program.invoke("library_import_path", {{"path", bundle_file.string()}});
    ASSERT_EQ(imported_status, 200U) << entry.dump();
    ASSERT_TRUE(entry.contains("id")) << entry.dump();
    auto [opened_status, summary] = program.invoke("show_open", {{"id", entry["id"]}});
    ASSERT_EQ(opened_status, 200U) << summary.dump();
    auto [played_status, played] = program.invoke("transport_play", {{"fromMs", 0}, {"countdownS", 0}});
    ASSERT_EQ(played_status, 200U) << played.dump();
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
