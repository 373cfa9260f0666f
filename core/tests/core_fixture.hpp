// Test fixtures for the core: an event sink that records what it is sent, and the CoreEnv of a
// test (an in-memory credential store, a temporary data folder).
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/clock.hpp"
#include "controller/controller.hpp"
#include "controller/credential_store.hpp"
#include "controller/keystore.hpp"
#include "controller/tests/controller_fixture.hpp"
#include "core/core.hpp"
#include "core/event_sink.hpp"
#include "core/session.hpp"

namespace core::testing {

// `ms` milliseconds of 16-bit mono silence at `rate` Hz as a WAV file.
inline std::vector<std::uint8_t> wav_bytes(std::uint32_t rate = 48000, std::uint32_t ms = 500) {
  const std::uint32_t data = static_cast<std::uint32_t>(std::uint64_t{rate} * ms / 1000) * 2;
  std::vector<std::uint8_t> out;
  auto put = [&out](const void* p, std::size_t n) {
    const auto* b = static_cast<const std::uint8_t*>(p);
    out.insert(out.end(), b, b + n);
  };
  auto u32 = [&put](std::uint32_t v) { put(&v, 4); };
  auto u16 = [&put](std::uint16_t v) { put(&v, 2); };
  put("RIFF", 4);
  u32(36 + data);
  put("WAVEfmt ", 8);
  u32(16);
  u16(1);
  u16(1);
  u32(rate);
  u32(rate * 2);
  u16(2);
  u16(16);
  put("data", 4);
  u32(data);
  out.resize(out.size() + data, 0);
  return out;
}

class RecordingSink final : public EventSink {
 public:
  void emit(std::string_view name, const nlohmann::json& payload) override {
    {
      std::lock_guard lock(mutex_);
      events_.emplace_back(std::string(name), payload);
    }
    arrived_.notify_all();
  }
  // Waits until `count` events named `name` have arrived (false after a generous hang guard).
  bool wait_for(std::string_view name, std::size_t count = 1) const {
    std::unique_lock lock(mutex_);
    return arrived_.wait_for(lock, std::chrono::seconds(20), [&] {
      return static_cast<std::size_t>(
                 std::ranges::count_if(events_, [&](const auto& e) { return e.first == name; })) >= count;
    });
  }
  // The payloads of the events named `name`.
  std::vector<nlohmann::json> payloads(std::string_view name) const {
    std::vector<nlohmann::json> out;
    for (const auto& [n, payload] : events())
      if (n == name) out.push_back(payload);
    return out;
  }
  std::vector<std::pair<std::string, nlohmann::json>> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  // The messages of the lf://log events at `level`.
  std::vector<std::string> log_messages(std::string_view level = "warn") const {
    std::vector<std::string> out;
    for (const auto& [name, payload] : events()) {
      if (name == kLogEvent && payload.value("level", "") == level)
        out.push_back(payload.value("message", ""));
    }
    return out;
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable arrived_;
  std::vector<std::pair<std::string, nlohmann::json>> events_;
};

// Records every call of the show-mode hook as "on|title|detail" or "off|title|detail".
class RecordingHook final : public ShowModeHook {
 public:
  void set_show_mode(bool on, std::string_view title, std::string_view detail) override {
    std::lock_guard lock(mutex_);
    calls.push_back(std::string(on ? "on|" : "off|") + std::string(title) + "|" + std::string(detail));
  }
  std::optional<std::pair<std::uint8_t, bool>> host_battery() override { return std::nullopt; }
  std::vector<std::string> calls;

 private:
  std::mutex mutex_;
};

// A Core with a controller made in memory (no socket, no tasks) on a fake monotonic clock.
struct CoreRig {
  std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
  std::shared_ptr<RecordingHook> hook = std::make_shared<RecordingHook>();
  std::shared_ptr<base::FakeMonotonicClock> mono = std::make_shared<base::FakeMonotonicClock>();
  std::shared_ptr<controller::FakeCredentialStore> credentials =
      std::make_shared<controller::FakeCredentialStore>();
  std::shared_ptr<Core> core;

  explicit CoreRig(CoreOptions options = default_core_options("/nonexistent-core-rig")) {
    core = std::make_shared<Core>(std::move(options), sink, hook);
    core->controller = make_controller();
    core->credentials = credentials;
    core->key_store = std::make_unique<controller::KeyStore>("test", core->options.data_dir, *credentials);
  }

  controller::ControllerHandle make_controller(controller::ControllerConfig config = {}) {
    controller::ControllerEnv env;
    env.sink = std::make_shared<controller::testing::CaptureSink>();
    env.local_port = 45455;
    env.monotonic = mono.get();
    env.broadcast_addresses = [] { return std::vector<net::Ipv4Address>{}; };
    return controller::make_controller(std::move(config), std::move(env));
  }

  void advance(std::chrono::microseconds d) { mono->advance_us(d.count()); }

  // A session of an empty show with `assigned` slots mapped to props, installed as is.
  void open_fake_session(std::string name, std::size_t assigned) {
    auto session = std::make_shared<ShowSession>();
    session->entry.name = std::move(name);
    auto show = std::make_shared<library::LoadedShow>();
    for (std::size_t i = 0; i < assigned + 1; ++i) {
      bundle::BundleDevice slot;
      slot.entry.slot = static_cast<std::uint32_t>(i);
      slot.entry.name = "slot " + std::to_string(i);
      slot.blob = std::make_shared<const std::vector<std::uint8_t>>();
      show->bundle.devices.emplace(slot.entry.slot, std::move(slot));
    }
    session->show = std::move(show);
    session->audio =
        std::make_shared<SessionClock>(SessionClock{audio::AudioPlayer::silent(std::nullopt, *mono), {}});
    for (std::size_t i = 0; i < assigned + 1; ++i) {
      SlotAssignment a;
      a.slot = static_cast<std::uint32_t>(i);
      if (i < assigned) a.mac = "02:00:00:00:00:0" + std::to_string(i);
      session->assignments.push_back(a);
    }
    std::lock_guard lock(core->session_mutex);
    core->session = std::move(session);
  }
};

}  // namespace core::testing
