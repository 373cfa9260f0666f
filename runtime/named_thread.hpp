// Threads of the program's own: each a std::jthread named as the program names it ("lf-sync",
// "lf-audio", ...), with its alternate signal stack (runtime/panic.hpp), and owned by whoever
// started it: the owner asks it to stop and joins it at its stop or destruction (a std::jthread
// does both when destroyed). No thread is ever detached.
//
// An exception that leaves `body` is a panic: the thread's catch block hands it to
// std::terminate, whose handler runs the panic action once and lets the previous handler report
// and end the process.
//
// Thread safety: any thread may start one. Throws std::system_error when no thread can be made.
#pragma once

#include <functional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>

namespace runtime {

std::jthread start_named_thread(std::string name, std::move_only_function<void(std::stop_token)> body);

// Names the calling thread (the first 15 bytes of `name`; an empty name leaves it as it is) and
// gives it its alternate signal stack: the first step of a named thread.
void name_this_thread(std::string_view name) noexcept;

}  // namespace runtime
