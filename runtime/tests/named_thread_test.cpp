// A named thread: its name as the system shows it, its stop asked and its end waited for by the
// owner that drops it.
#include "runtime/named_thread.hpp"

#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <latch>
#include <string>

namespace {

std::string current_thread_name() {
  char name[16] = {};
  ::pthread_getname_np(::pthread_self(), name, sizeof name);
  return name;
}

TEST(NamedThread, RunsItsBodyUnderItsNameAndStopsWhenItsOwnerDropsIt) {
  std::string seen;
  std::atomic<bool> stop_seen{false};
  {
    std::latch named(1);
    std::latch go(1);
    std::jthread thread = runtime::start_named_thread("lf-a-long-thread-name", [&](std::stop_token stop) {
      go.wait();
      seen = current_thread_name();
      named.count_down();
      while (!stop.stop_requested()) std::this_thread::yield();
      stop_seen = true;
    });
    // Named by the time the start returns, before the thread has taken a step of its own.
    char early[16] = {};
    ::pthread_getname_np(thread.native_handle(), early, sizeof early);
    EXPECT_STREQ(early, "lf-a-long-threa");
    go.count_down();
    named.wait();
  }
  EXPECT_EQ(seen, "lf-a-long-threa");  // the first 15 bytes
  EXPECT_TRUE(stop_seen.load());
}

}  // namespace
