// A simulated prop on fake clocks for the sim tests: the monotonic clock stands still until the
// test moves it, deferred tasks are collected and run on a ManualTimerClock by an io_context that
// the test drives, and outgoing datagrams land in a list.
#pragma once

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <chrono>
#include <memory>
#include <vector>

#include "base/clock.hpp"
#include "engine/engine_show.hpp"
#include "engine/testing/blob_writer.hpp"
#include "runtime/clock.hpp"
#include "sim/config.hpp"
#include "sim/device.hpp"

namespace sim::testing {

struct SentDatagram {
  std::vector<std::uint8_t> bytes;
  net::SocketAddress dest;
  bool delayed = false;
  base::MonoInstant at{};  // clock time of the send
};

class FakeSink final : public SimDatagramSink {
 public:
  explicit FakeSink(runtime::TimerClock& timer) : timer_(timer) {}
  void try_send(std::span<const std::uint8_t> bytes, const net::SocketAddress& dest) override {
    sent.push_back({{bytes.begin(), bytes.end()}, dest, false, timer_.now()});
  }
  boost::asio::awaitable<void> send(std::vector<std::uint8_t> bytes, net::SocketAddress dest) override {
    sent.push_back({std::move(bytes), dest, true, timer_.now()});
    co_return;
  }
  std::vector<SentDatagram> sent;

 private:
  runtime::TimerClock& timer_;
};

struct SimFixture {
  runtime::ManualTimerClock clock{base::MonoInstant(std::chrono::seconds(5))};
  boost::asio::io_context io;
  std::shared_ptr<FakeSink> sink = std::make_shared<FakeSink>(clock);
  std::vector<std::string> log;

  SimEnv env() {
    SimEnv e;
    e.clock = &clock;
    e.spawn = [this](boost::asio::awaitable<void> task) {
      boost::asio::co_spawn(io, std::move(task), boost::asio::detached);
    };
    e.debug_log = [this](std::string_view line) { log.emplace_back(line); };
    e.socket = sink;
    return e;
  }

  std::shared_ptr<SimDevice> device(SimDeviceConfig config = build_sim_device_config(0)) {
    return make_sim_device(std::move(config), env());
  }

  // Runs every handler that is ready.
  void settle() {
    io.restart();
    io.poll();
  }

  // Moves the clock on without running anything.
  void advance_us(std::int64_t us) { clock.advance(std::chrono::microseconds(us)); }

  // Moves the clock on and runs what became due.
  void advance_ms(std::int64_t ms) {
    settle();  // tasks spawned since the last step reach their sleep first
    clock.advance(std::chrono::milliseconds(ms));
    settle();
  }
};

// Three exchanges that agree on `offset_us` with no round trip, ending at local time `local_us`:
// the estimator is synced with that offset and rate 0.
inline void sync_with_offset(SyncEstimator& est, std::int64_t local_us, std::int64_t offset_us) {
  for (std::int64_t k = 2; k >= 0; --k) {
    const std::int64_t t = local_us - k * 100'000;
    add_sync_sample(est, t, t + offset_us, t + offset_us, t, false);
  }
}

// A show of `pixels` pixels with one solid clip of `rgb` from 0 to `end_ms`.
inline std::vector<std::uint8_t> solid_blob(std::uint16_t pixels, std::uint32_t rgb, std::uint32_t end_ms,
                                            std::string project = "sim-test") {
  engine::testing::BlobDesc s;
  s.pixel_count = pixels;
  s.project_id = std::move(project);
  s.clips = {engine::testing::solid_clip(0, end_ms, rgb)};
  return engine::testing::write_blob(s);
}

inline SimShowRecord show_record(const std::vector<std::uint8_t>& blob) {
  return make_sim_show_record(*engine::engine_load_blob_from_slice(blob), 0);
}

}  // namespace sim::testing
