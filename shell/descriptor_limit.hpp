// The process's limit on open descriptors. Each page connection, prop upload and file takes one,
// and the soft limit a desktop session starts programs with (often 1,024) is far below what the
// system allows; the program raises it to the hard limit once, at start, before any thread.
#pragma once

#include <sys/resource.h>

namespace shell {

// Raises the soft RLIMIT_NOFILE to the hard one; returns the soft limit in force afterwards (the
// old one when raising failed).
rlim_t raise_descriptor_limit();

}  // namespace shell
