// lf-stagehand: the desktop control program.
#include "shell/app.hpp"
#include "shell/descriptor_limit.hpp"

int main(int argc, char** argv) {
  shell::raise_descriptor_limit();
  return shell::run_app(argc, argv);
}
