// The import check as a process of its own, for comparing with `unzip -tqq` whole-process: reads
// the .lfshow file named on the command line through read_show_bundle_file and exits 0 when it is
// a valid bundle, 1 (with the error on standard error) otherwise.
#include <cstdio>

#include "bundle/show_bundle.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <file.lfshow>\n", argv[0]);
    return 2;
  }
  const auto show = bundle::read_show_bundle_file(argv[1]);
  if (!show) {
    std::fprintf(stderr, "%s\n", show.error().text().c_str());
    return 1;
  }
  return 0;
}
