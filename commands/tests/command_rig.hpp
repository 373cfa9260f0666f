// A Core for the command glue's tests: an in-memory controller whose datagram sink plays the props
// (each CMD is recorded and, for a prop that answers, acknowledged through the controller's
// receive path from a thread of its own), a show library and the UI store in a temporary data
// folder, and the dispatcher in front of it all.
#pragma once

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "commands/core_adapter.hpp"
#include "commands/dispatch.hpp"
#include "commands/tests/fakes.hpp"
#include "controller/receive.hpp"
#include "controller/tests/controller_fixture.hpp"
#include "core/tests/core_fixture.hpp"
#include "library/show_library.hpp"
#include "net/testing/temp_dir.hpp"
#include "proto/mac.hpp"
#include "proto/msg.hpp"
#include "proto/wire.hpp"
#include "runtime/runtime.hpp"

namespace commands::testing {

// How a prop answers a CMD.
struct PropReply {
  bool answers = true;
  std::uint16_t status = 0;
  std::string message = "done";
};

struct SeenCmd {
  std::uint16_t port;  // the prop: props sit on 10.0.0.1 with a port each
  proto::CmdArgs args;
};

class PropsSink final : public controller::DatagramSink {
 public:
  PropsSink() {
    worker_ = std::jthread([this](std::stop_token stop) { run(stop); });
  }
  ~PropsSink() override {
    worker_.request_stop();
    wake_.notify_all();
  }

  std::error_code send_to(std::span<const std::uint8_t> datagram, const net::SocketAddress& to) override {
    auto decoded = proto::decode_tagged_datagram(datagram, std::nullopt);
    if (!decoded) return {};
    const auto* cmd = std::get_if<proto::Cmd>(&decoded->packet.message);
    if (cmd == nullptr) return {};
    std::lock_guard lock(mutex_);
    seen_.push_back({to.port, cmd->args});
    const PropReply reply = replies_.contains(to.port) ? replies_[to.port] : PropReply{};
    if (reply.answers) {
      pending_.push_back({proto::Packet{proto::Ack{cmd->token, reply.status, reply.message}, 1, 0x5000, 0},
                          to, std::nullopt, std::nullopt});
      wake_.notify_all();
    }
    return {};
  }

  void set_reply(std::uint16_t port, PropReply reply) {
    std::lock_guard lock(mutex_);
    replies_[port] = std::move(reply);
  }
  std::vector<SeenCmd> take_seen() {
    std::lock_guard lock(mutex_);
    return std::exchange(seen_, {});
  }
  void attach(std::weak_ptr<controller::Controller> c) {
    std::lock_guard lock(mutex_);
    controller_ = std::move(c);
  }

 private:
  void run(const std::stop_token& stop) {
    std::unique_lock lock(mutex_);
    while (!stop.stop_requested()) {
      wake_.wait(lock, [&] { return stop.stop_requested() || !pending_.empty(); });
      while (!pending_.empty()) {
        auto item = std::move(pending_.front());
        pending_.pop_front();
        auto c = controller_.lock();
        lock.unlock();
        if (c) controller::controller_handle_datagram(*c, item);
        lock.lock();
      }
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::map<std::uint16_t, PropReply> replies_;
  std::vector<SeenCmd> seen_;
  std::deque<controller::ReceivedDatagram> pending_;
  std::weak_ptr<controller::Controller> controller_;
  std::jthread worker_;
};

// Prop n: MAC 02:00:00:00:00:0n at 10.0.0.1, port 40000 + n.
inline std::uint16_t prop_port(std::uint32_t n) {
  return static_cast<std::uint16_t>(40000 + n);
}
inline std::string prop_mac(std::uint32_t n) {
  return proto::format_mac(controller::testing::mac_n(n));
}

// Dispatches one call and waits for its one answer.
inline Answered dispatch_and_wait(DispatchContext& context, std::string name,
                                  Body body = nlohmann::json::object(), std::vector<Header> headers = {}) {
  auto answer = std::make_shared<RecordingAnswer>();
  Call c{std::move(name), std::move(body), std::move(headers), answer};
  EXPECT_TRUE(dispatch_invoke(context, c));
  auto a = answer->wait();
  EXPECT_TRUE(a.has_value());
  EXPECT_EQ(answer->count(), 1);
  return a.value_or(Answered{Answered::How::error, "no answer", {}, {}, {}});
}

struct CommandRig {
  net::testing::TempDir dir;
  std::shared_ptr<PropsSink> props = std::make_shared<PropsSink>();
  std::optional<controller::testing::TestController> tc;
  std::optional<core::testing::CoreRig> rig;
  FakeApp app;
  ManagedState state;
  runtime::Runtime rt{2};
  DispatchContext context{app, state, rt};

  // A prop that never answers fails after `attempts` sends `interval` apart; one that answers
  // does so while the first wait runs, on any machine load.
  explicit CommandRig(std::uint32_t attempts = 10,
                      std::chrono::milliseconds interval = std::chrono::milliseconds(100)) {
    controller::ControllerConfig config;
    config.cmd_attempts = attempts;
    config.cmd_retry_interval = interval;
    tc.emplace(config, props);
    props->attach(tc->c);
    rig.emplace(core::default_core_options(dir / "data"));
    core().controller = tc->c;
    auto library = library::ShowLibrary::open_library(dir / "data");
    EXPECT_TRUE(library);
    if (library) core().library = std::move(*library);
    state.store_core(core_api(rig->core));
  }
  ~CommandRig() { rt.stop(); }

  core::Core& core() { return *rig->core; }
  core::testing::RecordingSink& events() { return *rig->sink; }

  void add_prop(std::uint32_t n) {
    tc->hello(controller::testing::hello_of(controller::testing::mac_n(n)),
              net::SocketAddress::v4(net::Ipv4Address{{10, 0, 0, 1}}, prop_port(n)));
  }

  // Dispatches and waits for the one answer.
  Answered call(std::string name, Body body = nlohmann::json::object(), std::vector<Header> headers = {}) {
    return dispatch_and_wait(context, std::move(name), std::move(body), std::move(headers));
  }
};

// The error object of an AppError, as the glue must send it.
inline nlohmann::json error_of(const core::AppError& error) {
  return core::serialize_app_error(error);
}

}  // namespace commands::testing
