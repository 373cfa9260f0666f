#include "runtime/named_thread.hpp"

#include <pthread.h>

#include <exception>
#include <utility>

#include "runtime/panic.hpp"

namespace runtime {

namespace {

void set_name(pthread_t thread, std::string_view name) noexcept {
  if (name.empty()) return;
  char text[16] = {};
  name.copy(text, sizeof text - 1);
  (void)::pthread_setname_np(thread, text);
}

}  // namespace

void name_this_thread(std::string_view name) noexcept {
  ensure_signal_stack();
  set_name(::pthread_self(), name);
}

std::jthread start_named_thread(std::string name, std::move_only_function<void(std::stop_token)> body) {
  std::string own = name;
  std::jthread thread([name = std::move(own), body = std::move(body)](std::stop_token stop) mutable {
    name_this_thread(name);
    try {
      body(std::move(stop));
    } catch (...) {
      // Unwound here, then handed to the terminate handler with the exception still current.
      std::terminate();
    }
  });
  // Named from here too, so that the name shows as soon as this returns, however late the new
  // thread first runs (it names itself again on its first step, with its signal stack).
  set_name(thread.native_handle(), name);
  return thread;
}

}  // namespace runtime
