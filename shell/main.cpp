// lf-stagehand: the desktop control program.
#include "shell/app.hpp"

int main(int argc, char** argv) {
  return shell::run_app(argc, argv);
}
