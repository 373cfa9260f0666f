// Test driver: a single-threaded io_context that the test steps by hand, so every interleaving in
// a test is the one the test wrote down. start() spawns a coroutine and records how it ended.
#pragma once

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/system/system_error.hpp>

#include <exception>
#include <memory>
#include <optional>

namespace runtime_test {

namespace asio = boost::asio;

template <class T>
struct Outcome {
  bool done = false;
  std::optional<T> value;
  std::exception_ptr error;
  // Emission reaches the task through its executor: emitted from the test thread it is queued
  // and takes effect at the next settle(); emitted inside a handler on the loop it is immediate.
  asio::cancellation_signal cancel;

  bool aborted() const {
    if (!error) return false;
    try {
      std::rethrow_exception(error);
    } catch (const boost::system::system_error& e) {
      return e.code() == asio::error::operation_aborted;
    } catch (...) {
    }
    return false;
  }
};

struct Loop {
  asio::io_context context;

  template <class T>
  std::shared_ptr<Outcome<T>> start(asio::awaitable<T> task) {
    auto outcome = std::make_shared<Outcome<T>>();
    asio::co_spawn(
        context, std::move(task),
        asio::bind_cancellation_slot(outcome->cancel.slot(), [outcome](std::exception_ptr e, T value) {
          outcome->done = true;
          outcome->error = e;
          if (!e) outcome->value = std::move(value);
        }));
    return outcome;
  }

  // Runs every handler that is ready, including those they make ready.
  void settle() {
    context.restart();
    context.poll();
  }
};

}  // namespace runtime_test
