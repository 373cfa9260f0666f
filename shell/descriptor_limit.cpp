/*
 * Lifts the soft open-file limit to the hard one, which needs no privilege; 0 means it could not
 * be read.
 */
#include "shell/descriptor_limit.hpp"

namespace shell {

rlim_t raise_descriptor_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  if (limit.rlim_cur == limit.rlim_max) return limit.rlim_cur;
  const rlim_t old = limit.rlim_cur;
  limit.rlim_cur = limit.rlim_max;
  return ::setrlimit(RLIMIT_NOFILE, &limit) == 0 ? limit.rlim_cur : old;
}

}  // namespace shell
