// Waiting in a test for something another thread or process makes happen: look again every
// millisecond (or every `poll`, for a look that runs a program), and give up only after a hang
// guard far beyond what a loaded machine needs.
#pragma once

#include <chrono>
#include <thread>

namespace base::testing {

inline constexpr std::chrono::seconds kEventuallyGuard{20};

// True as soon as `ready()` holds; false when it still does not after `guard`.
template <class Ready>
bool eventually(Ready&& ready, std::chrono::steady_clock::duration guard = kEventuallyGuard,
                std::chrono::steady_clock::duration poll = std::chrono::milliseconds(1)) {
  const auto until = std::chrono::steady_clock::now() + guard;
  while (!ready()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(poll);
  }
  return true;
}

}  // namespace base::testing
