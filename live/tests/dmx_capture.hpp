// A datagram sink that keeps what is sent, for the DMX sender tests, and the steps of a manual
// clock that wait until the tasks sleeping on it have run and gone back to sleep.
#pragma once

#include <cstdint>
#include <mutex>
#include <span>
#include <vector>

#include "base/testing/eventually.hpp"
#include "live/dmx_sink.hpp"
#include "runtime/clock.hpp"

namespace live::testing {

struct SentDatagram {
  std::vector<std::uint8_t> bytes;
  net::SocketAddress to;
};

class CaptureSink final : public DatagramSink {
 public:
  void send(std::span<const std::uint8_t> datagram, const net::SocketAddress& to) override {
    std::lock_guard lock(mutex_);
    sent_.push_back({{datagram.begin(), datagram.end()}, to});
  }
  std::vector<SentDatagram> sent() const {
    std::lock_guard lock(mutex_);
    return sent_;
  }
  std::size_t count() const {
    std::lock_guard lock(mutex_);
    return sent_.size();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<SentDatagram> sent_;
};

// Waits until `sleepers` tasks sleep on the clock and `done` holds.
template <class Done>
bool settle(const runtime::ManualTimerClock& clock, std::size_t sleepers, Done&& done) {
  return base::testing::eventually([&] { return clock.sleepers() == sleepers && done(); });
}

}  // namespace live::testing
