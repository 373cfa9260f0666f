// lf-stagehand: the desktop control program, with the desktop companion plugin.
#include "shell/app.hpp"
#include "shell/descriptor_limit.hpp"
#include "shell/lf_mobile_companion.hpp"

int main(int argc, char** argv) {
  shell::raise_descriptor_limit();
  return shell::run_app(argc, argv, &shell::setup_lf_mobile);
}
