// Runs a set of coroutines at once inside the calling task and waits until every one has ended.
// They run on the caller's executor (its strand), so they never run on two threads at once and
// need no lock between them; cancelling the caller cancels every one still running. When one ends
// with an exception, the first such exception (in list order) is rethrown once all have ended.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <vector>

namespace controller {

boost::asio::awaitable<void> join_all(std::vector<boost::asio::awaitable<void>> tasks);

}  // namespace controller
