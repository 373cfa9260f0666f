// Spawning a job of the gig part on the Core's task runtime (which starts it only after spawn has
// returned, also when called from one of its own tasks).
#pragma once

#include <boost/asio/awaitable.hpp>

#include <utility>

#include "core/core.hpp"

namespace gig {

// Nothing without a task runtime; nobody waits for the job.
inline void spawn_gig_job(core::Core& core, boost::asio::awaitable<void> job) {
  if (core.loop_runtime != nullptr) core.loop_runtime->spawn(std::move(job));
}

}  // namespace gig
