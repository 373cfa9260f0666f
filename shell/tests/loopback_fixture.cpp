// The loopback door with a stand-in Core, for the browser tests: prints the page's address, then
// emits one lf://log event {"level":"info","message":"<n>"} per line read from standard input,
// and ends at the end of its input (or on app_exit).
#include <glib-unix.h>
#include <glib.h>

#include <csignal>
#include <iostream>
#include <string>
#include <thread>

#include "commands/tests/fakes.hpp"
#include "runtime/runtime.hpp"
#include "shell/loopback.hpp"
#include "shell/shell.hpp"

int main() {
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
  auto server = shell::LoopbackServer::start(shell, rt);
  if (!server) {
    std::cerr << server.error() << "\n";
    return 1;
  }
  std::cout << "loopback: " << (*server)->url() << std::endl;
  std::thread input([&shell] {
    std::string line;
    int n = 0;
    while (std::getline(std::cin, line)) {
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
