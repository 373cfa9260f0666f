// Fakes for the dispatcher's tests: an application that records exits and events, a Core with a
// settable transport state, and an answer that can be waited for.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "commands/call.hpp"
#include "commands/dispatch.hpp"

namespace commands::testing {

class FakeApp : public AppHandle {
 public:
  std::string version() const override { return "3.5.0"; }
  std::optional<std::filesystem::path> data_dir() const override { return dir; }
  void request_exit(int code) override { exits.push_back(code); }
  void emit(std::string_view event, const nlohmann::json& payload) override {
    events.emplace_back(std::string(event), payload);
  }

  std::optional<std::filesystem::path> cache_dir() const override { return cache; }

  std::optional<std::filesystem::path> dir =
      std::filesystem::path("/home/u/.local/share/org.lumaforge.stagehand");
  std::optional<std::filesystem::path> cache;  // none: the cache folder cannot be found
  std::vector<int> exits;
  std::vector<std::pair<std::string, nlohmann::json>> events;
};

class FakeCore : public CoreApi {
 public:
  FirmwareSummary firmware() const override { return manifest; }
  bool is_show_running() const override { return running; }
  void exit_core(bool keep) override { exit_calls.push_back(keep); }
  std::string settings_json() const override { return R"({"language":"en"})"; }
  void shutdown_core() override { ++shutdowns; }
  int shutdowns = 0;

  FirmwareSummary manifest;
  bool running = false;
  std::vector<bool> exit_calls;
};

struct Answered {
  enum class How { value, bytes, error } how;
  nlohmann::json value;  // the value or the error
  Bytes bytes;
  std::thread::id thread;
  std::string text;  // a value's text as sent
};

class RecordingAnswer : public Answer {
 public:
  void resolve_json_text(std::string text) override {
    put({Answered::How::value, nlohmann::json::parse(text), {}, {}, text});
  }
  void resolve_bytes(Bytes bytes) override { put({Answered::How::bytes, nullptr, std::move(bytes), {}, {}}); }
  void reject(nlohmann::json error) override { put({Answered::How::error, std::move(error), {}, {}, {}}); }

  std::optional<Answered> now() const {
    std::lock_guard lock(mutex_);
    return answer_;
  }
  int count() const {
    std::lock_guard lock(mutex_);
    return count_;
  }
  // Waits for the answer; the deadline only guards against a hang.
  std::optional<Answered> wait() const {
    std::unique_lock lock(mutex_);
    cv_.wait_for(lock, std::chrono::seconds(30), [this] { return answer_.has_value(); });
    return answer_;
  }

 private:
  void put(Answered a) {
    a.thread = std::this_thread::get_id();
    std::lock_guard lock(mutex_);
    ++count_;
    if (!answer_) answer_ = std::move(a);
    cv_.notify_all();
  }
  mutable std::mutex mutex_;
  mutable std::condition_variable cv_;
  std::optional<Answered> answer_;
  int count_ = 0;
};

// Dispatches `name` with the JSON arguments `body` and waits for the answer; none when the name
// is no command or nothing answered.
inline std::optional<Answered> invoke_and_wait(DispatchContext& context, std::string name,
                                               nlohmann::json body) {
  auto answer = std::make_shared<RecordingAnswer>();
  Call c{std::move(name), std::move(body), {}, answer};
  if (!dispatch_invoke(context, c)) return std::nullopt;
  return answer->wait();
}

}  // namespace commands::testing
