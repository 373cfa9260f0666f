// program_sim_lan: simulated props on a LAN of their own, for a test that drives the program
// from outside (the browser test of the program in web/e2e). It makes a VethLan with `props`
// props on its props side, all holding the same show and sending their HELLOs to the program's
// controller port on the host side, writes that show as a bundle into `folder`, then runs the
// command in the LAN's host namespace and ends with the command's exit code. With LF_LAN_HTTP=1
// in its environment the props also serve their HTTP API.
//
// The command finds in its environment LF_LAN_SHOW (the bundle's path), LF_LAN_HOST_IP (the
// host side's address, where the program's controller must listen) and LF_LAN_PROPS (how many
// props there are). The file `folder`/props-playing appears once every prop is owned by one
// controller and plays the show, so the command can wait for it.
//
// With LF_LAN_HTTP=1 in its own environment the props also serve their HTTP API, and a second
// show, which no prop holds, is written beside the first; the command finds its path in
// LF_LAN_SHOW_NEW, so that preparing it uploads to the props.
//
// With LF_LAN_WRONG_KEY=1 the props hold a network key and tag their HELLOs with it, as
// protected firmware does, and the last prop holds a key of its own, not the others': the command
// finds the others' key as hex in LF_LAN_NETWORK_KEY (to give the program the same one) and the
// odd prop's name in LF_LAN_WRONG_KEY_PROP. props-playing then waits for the props holding the
// network key only; the odd one refuses the program's beacons.
//
// Usage: program_sim_lan <props> <folder> -- <command> [args...]
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bundle/testing/bundle_builder.hpp"
#include "proto/auth.hpp"
#include "tests/e2e/lan_show.hpp"
#include "tests/program_e2e/loopback_rig.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;

// Every prop but `skip` (none: every prop) owned by one controller and playing.
bool all_play(sim::testing::SimFleet& fleet, std::optional<std::size_t> skip) {
  std::optional<std::uint32_t> sender;
  for (std::size_t i = 0; i < fleet.size(); ++i) {
    if (i == skip) continue;
    const auto owner = e2e::owner_of(fleet.device(i));
    if (!owner || owner->sender_id == 0 || (sender && *sender != owner->sender_id)) return false;
    sender = owner->sender_id;
    if ((owner->ctrl_flags & proto::kCtrlActive) == 0 || owner->state != proto::TransportState::play)
      return false;
  }
  const auto rows = fleet.snapshot();
  for (std::size_t i = 0; i < rows.size(); ++i)
    if (i != skip && rows[i].transport.mode != sim::SimMode::playing) return false;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5 || std::string(argv[3]) != "--") {
    std::fprintf(stderr, "usage: program_sim_lan <props> <folder> -- <command> [args...]\n");
    return 2;
  }
  const std::size_t props = std::strtoul(argv[1], nullptr, 10);
  const fs::path folder = argv[2];
  fs::create_directories(folder);
  const fs::path playing_mark = folder / "props-playing";
  fs::remove(playing_mark);

  // LF_LAN_HTTP=1: the props serve their HTTP API too, and a second show they lack is written.
  const char* http_env = std::getenv("LF_LAN_HTTP");
  const bool http = http_env != nullptr && std::string(http_env) == "1";
  e2e::LanShowOptions options = program_e2e::program_lan_options(props);
  options.http = http;
  // LF_LAN_WRONG_KEY=1: keyed props tagging their HELLOs, the last one with a key of its own.
  const char* wrong_env = std::getenv("LF_LAN_WRONG_KEY");
  std::optional<std::size_t> wrong_key_prop;
  if (wrong_env != nullptr && std::string(wrong_env) == "1" && props > 0) {
    wrong_key_prop = props - 1;
    options.tag_hello = true;
    options.configure = [odd = *wrong_key_prop](sim::SimDeviceConfig& config) {
      config.net_key = config.index == odd ? e2e::lan_device_key(odd) : e2e::lan_network_key();
    };
  }
  auto started = e2e::LanShow::start(options);
  if (!started) {
    std::fprintf(stderr, "program_sim_lan: %s\n", started.error().c_str());
    return 1;
  }
  e2e::LanShow& lan = **started;

  bundle::testing::ShowFixture show;
  show.device({0, "poi", lan.blob(), {}, {}});
  const fs::path bundle_file = folder / "lan.lfshow";
  program_e2e::write_show_file(show, "Props on the LAN", lan.duration_ms(), bundle_file);

  std::vector<std::string> env_text;
  for (char** e = environ; *e != nullptr; ++e) env_text.emplace_back(*e);
  env_text.push_back("LF_LAN_SHOW=" + bundle_file.string());
  env_text.push_back("LF_LAN_HOST_IP=" + net::testing::VethLan::host_ip().to_string());
  env_text.push_back("LF_LAN_PROPS=" + std::to_string(props));
  if (http) {
    // Another colour, so another blob and build than the one the props hold.
    bundle::testing::ShowFixture fresh;
    fresh.device({0, "poi", e2e::lan_show_blob(lan.duration_ms(), 0xFF2E8F, "e2e-fresh"), {}, {}});
    const fs::path fresh_file = folder / "lan-fresh.lfshow";
    program_e2e::write_show_file(fresh, "A show the props lack", lan.duration_ms(), fresh_file);
    env_text.push_back("LF_LAN_SHOW_NEW=" + fresh_file.string());
  }
  if (wrong_key_prop) {
    env_text.push_back("LF_LAN_NETWORK_KEY=" + proto::net_key_to_hex(e2e::lan_network_key()));
    env_text.push_back("LF_LAN_WRONG_KEY_PROP=" + lan.fleet().device(*wrong_key_prop).config.name);
  }
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);

  // Forked from this thread, the command starts in the LAN's host namespace.
  const pid_t child = ::fork();
  if (child == 0) {
    ::execvpe(argv[4], argv + 4, envp.data());
    std::perror("program_sim_lan: exec");
    ::_exit(127);
  }
  if (child < 0) {
    std::perror("program_sim_lan: fork");
    return 1;
  }

  std::atomic<bool> done{false};
  std::thread watch([&] {
    if (e2e::eventually([&] { return done.load() || all_play(lan.fleet(), wrong_key_prop); },
                        std::chrono::seconds(240)) &&
        !done.load())
      std::ofstream(playing_mark) << "playing\n";
  });
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  done = true;
  watch.join();
  lan.stop();
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  std::fprintf(stderr, "program_sim_lan: the command ended by signal %d\n", WTERMSIG(status));
  return 1;
}
