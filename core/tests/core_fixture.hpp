// Test fixtures for the core: an event sink that records what it is sent, and the CoreEnv of a
// test (an in-memory credential store, a temporary data folder).
#pragma once

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "controller/credential_store.hpp"
#include "core/event_sink.hpp"

namespace core::testing {

class RecordingSink final : public EventSink {
 public:
  void emit(std::string_view name, const nlohmann::json& payload) override {
    std::lock_guard lock(mutex_);
    events_.emplace_back(std::string(name), payload);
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
  std::vector<std::pair<std::string, nlohmann::json>> events_;
};

}  // namespace core::testing
