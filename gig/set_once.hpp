// SetOnce<T>: a slot filled once at start-up and read without a lock afterwards. The first set
// wins; later ones are ignored. Reading an empty slot through get() is a programming error that
// ends the program with "gig_start not called". Thread-safe: set() may race with readers, which
// then see either nothing or the whole value.
#pragma once

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <utility>

namespace gig {

[[noreturn]] inline void gig_start_not_called() {
  std::fputs("gig_start not called\n", stderr);
  std::abort();
}

template <class T>
class SetOnce {
 public:
  // True when this call filled the slot.
  bool set(T value) {
    std::lock_guard lock(mutex_);
    if (filled_.load(std::memory_order_relaxed)) return false;
    value_.emplace(std::move(value));
    filled_.store(true, std::memory_order_release);
    return true;
  }
  bool filled() const { return filled_.load(std::memory_order_acquire); }
  // The value, or null while empty.
  const T* try_get() const { return filled() ? &*value_ : nullptr; }
  const T& get() const {
    if (!filled()) gig_start_not_called();
    return *value_;
  }

 private:
  std::mutex mutex_;
  std::atomic<bool> filled_{false};
  std::optional<T> value_;
};

}  // namespace gig
