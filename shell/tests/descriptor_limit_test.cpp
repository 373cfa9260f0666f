#include "shell/descriptor_limit.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

namespace shell {
namespace {

// In a child, so that the test process keeps its own limits: a soft limit lowered below the hard
// one is raised back to it, and one already at the hard limit stays.
TEST(DescriptorLimit, TheSoftLimitIsRaisedToTheHardOne) {
  rlimit start{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &start), 0);
  ASSERT_GT(start.rlim_max, 64u);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    rlimit low = start;
    low.rlim_cur = 64;
    if (::setrlimit(RLIMIT_NOFILE, &low) != 0) ::_exit(2);
    if (raise_descriptor_limit() != start.rlim_max) ::_exit(3);
    rlimit now{};
    if (::getrlimit(RLIMIT_NOFILE, &now) != 0 || now.rlim_cur != start.rlim_max) ::_exit(4);
    if (raise_descriptor_limit() != start.rlim_max) ::_exit(5);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace shell
