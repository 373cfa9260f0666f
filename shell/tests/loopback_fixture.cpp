// The loopback door with a stand-in Core, for the browser and hostile-client tests: prints the
// page's address, then reads standard input line by line and ends at its end (or on app_exit).
//
//   flood <n> <bytes> <logs>   emits n rounds of one lf://devices event {"seq": i, "pad": <bytes
//                              chars>} and <logs> lf://log events, then prints "flooded <n>"
//   anything else       emits one lf://log event {"level":"info","message":"<k>"}, k counting up
//
// Options: --max-connections N, --idle-timeout-ms N (the door's; defaults otherwise).
#include <glib-unix.h>
#include <glib.h>

#include <csignal>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

#include "commands/tests/fakes.hpp"
#include "runtime/runtime.hpp"
#include "shell/descriptor_limit.hpp"
#include "shell/loopback.hpp"
#include "shell/shell.hpp"

namespace {

void flood(shell::Shell& shell, int rounds, std::size_t bytes, int logs) {
  const std::string pad(bytes, 'x');
  for (int i = 0; i < rounds; ++i) {
    shell.emit("lf://devices", nlohmann::json{{"seq", i}, {"pad", pad}});
    for (int k = 0; k < logs; ++k)
      shell.emit("lf://log", nlohmann::json{{"level", "info"}, {"message", "flood " + std::to_string(i)}});
    // Progress, so that a check waiting for the end can tell a slow flood from a stuck one.
    if ((i + 1) % 100 == 0) std::cout << "flooding " << i + 1 << std::endl;
  }
  std::cout << "flooded " << rounds << std::endl;
}

}  // namespace

int main(int argc, char** argv) {
  shell::raise_descriptor_limit();
  shell::LoopbackOptions options;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string name = argv[i];
    const long value = std::strtol(argv[i + 1], nullptr, 10);
    if (name == "--max-connections") options.max_connections = static_cast<std::size_t>(value);
    if (name == "--idle-timeout-ms") options.idle_timeout = std::chrono::milliseconds(value);
  }
  runtime::Runtime rt{2};
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  shell::ShellConfig config;
  config.files = shell::embedded_files();
  config.runtime = &rt;
  config.data_dir = [] { return std::optional<std::filesystem::path>("/tmp/lf-loopback-test"); };
  config.exit = [loop](int) { g_main_loop_quit(loop); };
  shell::Shell shell(std::move(config));
  auto core = std::make_shared<commands::testing::FakeCore>();
  core->manifest = {"1.4.2", {"s3_v2"}};
  shell.state().store_core(core);
  auto server = shell::LoopbackServer::start(shell, rt, options);
  if (!server) {
    std::cerr << server.error() << "\n";
    return 1;
  }
  std::cout << "loopback: " << (*server)->url() << std::endl;
  std::thread input([&shell] {
    std::string line;
    int n = 0;
    while (std::getline(std::cin, line)) {
      std::istringstream words(line);
      std::string verb;
      int rounds = 0;
      std::size_t bytes = 0;
      int logs = 0;
      if (words >> verb && verb == "flood" && words >> rounds >> bytes >> logs) {
        flood(shell, rounds, bytes, logs);
        continue;
      }
      shell.emit("lf://log", nlohmann::json{{"level", "info"}, {"message", std::to_string(n++)}});
    }
    shell.request_exit(0);
  });
  g_main_loop_run(loop);
  (*server)->stop();
  shell.close();
  rt.stop();
  input.detach();
  g_main_loop_unref(loop);
  std::_Exit(0);
}
