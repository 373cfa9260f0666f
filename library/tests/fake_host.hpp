// A recording stand-in for the core and the controller as the show operations see them: every
// call is appended to one log in call order, events keep their payloads, and the open show and
// jam mode's answer are set by the test.
#pragma once

#include "library/show_host.hpp"

#include <nlohmann/json.hpp>

#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace library::testing {

class FakeController final : public ShowController {
 public:
  explicit FakeController(std::vector<std::string>& log) : log_(log) {}
  void controller_stop() override { log_.push_back("controller_stop"); }
  void controller_set_clock(proto::ShowClockHandle clock) override {
    log_.push_back("controller_set_clock");
    clock_ = std::move(clock);
  }
  void controller_load_show(std::uint32_t show_id, std::uint32_t duration_ms) override {
    log_.push_back("controller_load_show " + std::to_string(show_id) + " " + std::to_string(duration_ms));
  }
  void controller_release() override { log_.push_back("controller_release"); }

  proto::ShowClockHandle clock_;

 private:
  std::vector<std::string>& log_;
};

class FakeHost final : public ShowHost {
 public:
  void with_open_show(const std::function<void(const OpenShow*)>& visit) override {
    std::lock_guard lock(session_lock);
    log.push_back("with_open_show");
    if (open) {
      const OpenShow view{open->first, &open->second};
      visit(&view);
    } else {
      visit(nullptr);
    }
  }
  void drop_session() override {
    std::lock_guard lock(session_lock);
    log.push_back("drop_session");
    open.reset();
  }
  std::expected<void, LibraryError> jam_end() override {
    log.push_back("jam_end");
    if (jam_error) return std::unexpected(*jam_error);
    return {};
  }
  std::shared_ptr<ShowController> clone_controller_handle() override {
    log.push_back("clone_controller_handle");
    return controller;
  }
  bool clear_show_mode_active() override {
    log.push_back("clear_show_mode_active");
    return std::exchange(show_mode_active, false);
  }
  void show_mode_ended() override { log.push_back("show_mode_ended"); }
  void gig_refresh_after_show_change() override { log.push_back("gig_refresh_after_show_change"); }
  void emit_event(std::string_view name, const nlohmann::json& payload) override {
    log.push_back("emit " + std::string(name));
    events.emplace_back(std::string(name), payload);
  }
  void emit_transport_event() override { log.push_back("emit_transport_event"); }

  // The calls other than the session look-ups, which the library may make at any time.
  std::vector<std::string> calls() const {
    std::vector<std::string> out;
    for (const std::string& c : log) {
      if (c != "with_open_show") out.push_back(c);
    }
    return out;
  }

  std::vector<std::string> log;
  std::shared_ptr<FakeController> controller = std::make_shared<FakeController>(log);
  std::optional<std::pair<std::string, LoadedShow>> open;
  std::optional<LibraryError> jam_error;
  bool show_mode_active = false;
  std::vector<std::pair<std::string, nlohmann::json>> events;
  std::mutex session_lock;
};

}  // namespace library::testing
