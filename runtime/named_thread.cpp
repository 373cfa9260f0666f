#include "runtime/named_thread.hpp"

#include <pthread.h>

#include <exception>
#include <utility>

#include "runtime/panic.hpp"

namespace runtime {

void name_this_thread(std::string_view name) noexcept {
  ensure_signal_stack();
  if (name.empty()) return;
  char text[16] = {};
  name.copy(text, sizeof text - 1);
  (void)::pthread_setname_np(::pthread_self(), text);
}

std::jthread start_named_thread(std::string name, std::move_only_function<void(std::stop_token)> body) {
  return std::jthread([name = std::move(name), body = std::move(body)](std::stop_token stop) mutable {
    name_this_thread(name);
    try {
      body(std::move(stop));
    } catch (...) {
      // Unwound here, then handed to the terminate handler with the exception still current.
      std::terminate();
    }
  });
}

}  // namespace runtime
