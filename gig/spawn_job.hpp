// Spawning a job of the gig part on the Core's task runtime. Runtime::spawn may be called from a
// task of that runtime (the OSC listener, showctl_set); the job's first step then runs inline
// while spawn holds the runtime's lock, so a job that reached the runtime (its executor, another
// spawn) there would wait on itself. The job therefore starts with a hop through the executor and
// runs only after spawn has returned.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <utility>

#include "core/core.hpp"

namespace gig {

inline boost::asio::awaitable<void> after_spawn_returned(boost::asio::awaitable<void> job) {
  auto executor = co_await boost::asio::this_coro::executor;
  co_await boost::asio::post(executor, boost::asio::use_awaitable);
  co_await std::move(job);
}

// Nothing without a task runtime; nobody waits for the job.
inline void spawn_gig_job(core::Core& core, boost::asio::awaitable<void> job) {
  if (core.loop_runtime != nullptr) core.loop_runtime->spawn(after_spawn_returned(std::move(job)));
}

}  // namespace gig
