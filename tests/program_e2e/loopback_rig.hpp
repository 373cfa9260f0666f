// The program itself, lf-stagehand --loopback, as a child process on the host side of a VethLan
// with a data folder of its own, driven from outside as a client of its loopback door would: the
// commands by curl (POST /__lf/invoke/<name> with the token), the events by a python3-websockets
// client on /__lf/events. Shared by the end-to-end tests of the program's commands.
//
// Every wait is bounded: the door's address by e2e::eventually, curl by its --max-time, the event
// reader by its lifetime, and every child is killed when its owner goes.
#pragma once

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
#include <expected>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "base/testing/build_paths.hpp"
#include "bundle/testing/bundle_builder.hpp"
#include "net/testing/veth_lan.hpp"
#include "tests/e2e/lan_show.hpp"

extern char** environ;

namespace program_e2e {

namespace fs = std::filesystem;
namespace http = boost::beast::http;
using nlohmann::json;

inline std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The program's controller port, where the props' HELLOs go.
inline constexpr std::uint16_t kProgramControllerPort = 45455;

// A LAN of `props` simulated props without keys, sending their HELLOs to the program's controller
// port on the host side, where the program (started by the test) listens.
inline e2e::LanShowOptions program_lan_options(std::size_t props) {
  e2e::LanShowOptions o;
  o.props = props;
  o.keys = false;
  o.outside_controller_port = kProgramControllerPort;
  return o;
}

// Writes `show`, named `name` and lasting `duration_ms`, as a bundle file at `path`.
inline void write_show_file(bundle::testing::ShowFixture& show, const std::string& name,
                            std::uint32_t duration_ms, const fs::path& path) {
  show.set("name", bundle::testing::json_string(name));
  show.set("durationMs", std::to_string(duration_ms));
  const auto bytes = show.build();
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// What a child process wrote to its standard output, and how it ended (-1: not run).
struct Captured {
  int status = -1;
  std::string out;
};

// Runs `argv` (searched on PATH) with its standard output read through a pipe and its standard
// error passed on; the caller bounds it (curl's --max-time).
inline Captured run_captured(std::vector<std::string> argv) {
  Captured r;
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return r;
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    (void)::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::dup2(pipe_fds[1], STDOUT_FILENO) < 0) ::_exit(126);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  ::close(pipe_fds[1]);
  if (pid < 0) {
    ::close(pipe_fds[0]);
    return r;
  }
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(pipe_fds[0], buffer, sizeof buffer);
    if (n > 0) {
      r.out.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  ::close(pipe_fds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  r.status = status;
  return r;
}

// GET of `url` by curl: the status (0 when nothing answered) and the parsed body (null when not
// JSON).
inline std::pair<unsigned, json> curl_get(const std::string& url) {
  const Captured c =
      run_captured({"curl", "--silent", "--max-time", "20", "--write-out", "\n%{http_code}", url});
  const auto cut = c.out.rfind('\n');
  if (cut == std::string::npos) return {0, nullptr};
  return {static_cast<unsigned>(std::strtoul(c.out.c_str() + cut + 1, nullptr, 10)),
          json::parse(c.out.substr(0, cut), nullptr, false)};
}

// lf-stagehand --loopback as a child process in the calling thread's network namespace, with a
// home folder of its own whose settings put its controller on the host side of the LAN. Its
// standard output and error go to files there.
class LoopbackProgram {
 public:
  explicit LoopbackProgram(const fs::path& home) : home_(home) {}

  // The settings it starts with, written by start(): its controller on the host side of the LAN,
  // no mDNS. A test may change them before start().
  json settings{{"interfaceIp", net::testing::VethLan::host_ip().to_string()}, {"mdns", false}};
  // The system bus it may reach ("unix:path=..."); empty: none, so that nothing it advertises over
  // mDNS (the virtual prop) reaches the machine's own Avahi daemon, which would announce it on the
  // real network.
  std::string system_bus;
  LoopbackProgram(const LoopbackProgram&) = delete;
  LoopbackProgram& operator=(const LoopbackProgram&) = delete;
  ~LoopbackProgram() {
    if (pid_ > 0 && !status_) {
      ::kill(pid_, SIGKILL);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
  }

  std::expected<void, std::string> start() {
    const fs::path data = home_ / "data" / "org.lumaforge.stagehand";
    fs::create_directories(data);
    std::ofstream(data / "settings.json") << settings.dump();

    // Everything the child needs is made before the fork.
    std::vector<std::string> env_text;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string_view v(*e);
      const auto replaced = {"HOME=",
                             "XDG_",
                             "ASAN_OPTIONS=",
                             "NO_COLOR=",
                             "DBUS_SESSION_BUS_ADDRESS=",
                             "DBUS_SYSTEM_BUS_ADDRESS="};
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
    env_text.push_back("DBUS_SYSTEM_BUS_ADDRESS=" +
                       (system_bus.empty() ? "unix:path=" + (home_ / "no-system-bus").string() : system_bus));
    env_text.push_back("NO_COLOR=1");
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string program = std::string(STAGEHAND_BINARY_DIR) + "/" + STAGEHAND_PROGRAM_IN_BUILD;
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

  // POST /__lf/invoke/<name> by curl with `args` as JSON, or with the bytes of `file` (named
  // `file_name` in x-lf-name) when given: the status (0 when nothing answered) and the parsed
  // body (null when not JSON).
  std::pair<unsigned, json> curl_invoke(const std::string& name, const json& args,
                                        const std::optional<fs::path>& file = std::nullopt,
                                        const std::string& file_name = {}) const {
    std::vector<std::string> argv = {"curl",        "--silent",       "--max-time", "60",
                                     "--write-out", "\n%{http_code}", "-H",         "Origin: " + origin(),
                                     "-H",          "Host: " + host()};
    if (file) {
      argv.insert(argv.end(), {"-H", "content-type: application/octet-stream", "-H",
                               "x-lf-name: " + file_name, "--data-binary", "@" + file->string()});
    } else {
      argv.insert(argv.end(), {"-H", "content-type: application/json", "--data-binary", args.dump()});
    }
    argv.push_back(origin() + "/__lf/invoke/" + name + "?token=" + token_);
    const Captured c = run_captured(std::move(argv));
    const auto cut = c.out.rfind('\n');
    if (cut == std::string::npos) return {0, nullptr};
    return {static_cast<unsigned>(std::strtoul(c.out.c_str() + cut + 1, nullptr, 10)),
            json::parse(c.out.substr(0, cut), nullptr, false)};
  }

  std::string host() const { return "127.0.0.1:" + std::to_string(port_); }
  std::string origin() const { return "http://" + host(); }
  // The event stream's address, with the token.
  std::string events_url() const { return "ws://" + host() + "/__lf/events?token=" + token_; }
  const fs::path& home() const { return home_; }
  const std::string& token() const { return token_; }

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

// The LAN's own show in one slot ("poi"), named `name`, written as the bundle file `path`.
inline void write_lan_show_file(e2e::LanShow& lan, const std::string& name, const fs::path& path) {
  bundle::testing::ShowFixture show;
  show.device({0, "poi", lan.blob(), {}, {}});
  write_show_file(show, name, lan.duration_ms(), path);
}

// The bundle file `path` imported by its path, opened and played from its start through the
// door: nothing, or the step that was refused and its answer.
inline std::expected<void, std::string> import_open_play(const LoopbackProgram& program,
                                                         const fs::path& path) {
  auto [imported_status, entry] = program.invoke("library_import_path", {{"path", path.string()}});
  if (imported_status != 200 || !entry.contains("id"))
    return std::unexpected("library_import_path answered " + std::to_string(imported_status) + ": " +
                           entry.dump());
  auto [opened_status, summary] = program.invoke("show_open", {{"id", entry["id"]}});
  if (opened_status != 200)
    return std::unexpected("show_open answered " + std::to_string(opened_status) + ": " + summary.dump());
  auto [played_status, played] = program.invoke("transport_play", {{"fromMs", 0}, {"countdownS", 0}});
  if (played_status != 200)
    return std::unexpected("transport_play answered " + std::to_string(played_status) + ": " + played.dump());
  return {};
}

// The program's events as a python3-websockets client reads them from /__lf/events, one JSON
// line per event in the file `path`. The reader is started by start() and killed when this goes.
class EventStream {
 public:
  EventStream(fs::path path) : path_(std::move(path)) {}
  EventStream(const EventStream&) = delete;
  EventStream& operator=(const EventStream&) = delete;
  ~EventStream() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
  }

  // Starts the reader and waits (bounded) until its socket is open.
  std::expected<void, std::string> start(const LoopbackProgram& program) {
    std::string python = STAGEHAND_WS_PYTHON;
    std::string script = std::string(STAGEHAND_SOURCE_DIR) + "/" + STAGEHAND_EVENTS_CLIENT_IN_SOURCE;
    std::string url = program.events_url();
    std::string origin = program.origin();
    std::string out = path_.string();
    std::string lifetime = "240";
    char* argv[] = {python.data(), script.data(),   url.data(), origin.data(),
                    out.data(),    lifetime.data(), nullptr};
    pid_ = ::fork();
    if (pid_ == 0) {
      (void)::prctl(PR_SET_PDEATHSIG, SIGKILL);
      ::execv(argv[0], argv);
      ::_exit(127);
    }
    if (pid_ < 0) return std::unexpected(std::string("fork failed"));
    if (!e2e::eventually([&] { return !events().empty() && events().front().contains("open"); }))
      return std::unexpected(std::string("the event stream never opened"));
    return {};
  }

  // Every line so far (the first is {"open": true}).
  std::vector<json> events() const {
    std::vector<json> out;
    std::istringstream in(read_text(path_));
    for (std::string line; std::getline(in, line);) {
      json j = json::parse(line, nullptr, false);
      if (!j.is_discarded()) out.push_back(std::move(j));
    }
    return out;
  }

  // How many events named `name` arrived so far.
  std::size_t count(const std::string& name) const {
    const auto all = events();
    return static_cast<std::size_t>(std::count_if(
        all.begin(), all.end(), [&](const json& e) { return e.contains("event") && e["event"] == name; }));
  }

 private:
  fs::path path_;
  pid_t pid_ = -1;
};

}  // namespace program_e2e
