// The folders of the tree a test or benchmark program was built from: the source tree (test data,
// peer scripts) and the build tree (artefacts). They are defined in one source that the configure
// step writes into the build tree (base/testing/build_paths.cpp.in), not on every compile line, so
// that the program's other objects are the same in any checkout of the tree and a compiler cache
// filled by one checkout serves the next.
#pragma once

namespace base::testing {

extern const char* const kSourceDir;
extern const char* const kBinaryDir;

}  // namespace base::testing

#define STAGEHAND_SOURCE_DIR (::base::testing::kSourceDir)
#define STAGEHAND_BINARY_DIR (::base::testing::kBinaryDir)
