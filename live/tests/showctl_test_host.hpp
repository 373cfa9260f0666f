// A GigHost for the tests: answers from a fake core it reaches through a weak reference (as the
// real host reaches the Core) and records every command and event. Dropping the core shows the
// "core gone" answers.
#pragma once

#include <algorithm>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "live/osc_server.hpp"
#include "live/showctl_host.hpp"
#include "live/showctl_runtime.hpp"
#include "runtime/clock.hpp"
#include "runtime/runtime.hpp"

namespace live::testing {

struct FakeCore {
  std::mutex mutex;
  TransportSnapshot transport;
  GigStateSnapshot state;
  bool apply = true;  // what execute answers
  std::vector<OscCommand> executed;
  std::vector<std::pair<std::string, nlohmann::json>> events;
  bool keep_events = true;  // off: emitted events are counted only
  std::size_t emitted = 0;
};

class RecordingHost final : public GigHost {
 public:
  explicit RecordingHost(std::weak_ptr<FakeCore> core) : core_(std::move(core)) {}

  TransportSnapshot transport_snapshot() override {
    auto core = core_.lock();
    if (!core) return {};
    std::lock_guard lock(core->mutex);
    return core->transport;
  }
  bool execute(const OscCommand& command) override {
    auto core = core_.lock();
    if (!core) return false;
    std::lock_guard lock(core->mutex);
    core->executed.push_back(command);
    return core->apply;
  }
  net::Ipv4Address interface_addr() override { return {}; }
  std::vector<OscMessage> setlist_feedback() override {
    auto core = core_.lock();
    if (!core) return {};
    std::lock_guard lock(core->mutex);
    std::vector<OscMessage> out = {{"/lf/status/show", {core->state.show_name}}};
    if (const auto& sl = core->state.info.setList)
      out.push_back(
          {"/lf/status/setlist",
           {static_cast<std::int32_t>(sl->current + 1), static_cast<std::int32_t>(sl->names.size())}});
    return out;
  }
  GigStateSnapshot state_snapshot() override {
    auto core = core_.lock();
    if (!core) return {};
    std::lock_guard lock(core->mutex);
    return core->state;
  }
  void emit(std::string_view event, const nlohmann::json& payload) override {
    auto core = core_.lock();
    if (!core) return;
    std::lock_guard lock(core->mutex);
    ++core->emitted;
    if (core->keep_events) core->events.emplace_back(std::string(event), payload);
  }

 private:
  std::weak_ptr<FakeCore> core_;
};

// A show-control runtime on a recording host, its tasks on `workers` threads and its timers on a
// manual clock. Stops the runtime at the end.
template <std::size_t workers>
struct ShowCtlFixture {
  runtime::ManualTimerClock clock;  // outlives the tasks, which sleep on it
  runtime::Runtime tasks{workers};
  std::shared_ptr<FakeCore> core = std::make_shared<FakeCore>();
  std::shared_ptr<ShowCtlRuntime> rt = new_show_control(
      std::make_shared<RecordingHost>(core), *net::Ipv4Address::parse("127.0.0.1"), &tasks, &clock);

  ~ShowCtlFixture() { stop_show_control(*rt); }

  std::size_t events_named(std::string_view name) {
    std::lock_guard lock(core->mutex);
    return static_cast<std::size_t>(std::count_if(core->events.begin(), core->events.end(),
                                                  [&](const auto& e) { return e.first == name; }));
  }
};

}  // namespace live::testing
