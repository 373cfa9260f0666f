// A running controller and simulated props with their HTTP API on loopback, for the protection,
// key-status and profile-sync tests. Every prop's HTTP service is the simulated prop's own router
// behind a thin layer of the test's: it logs each request (method, target, Authorization, body)
// and can answer a path itself or rewrite the /api/info report, so that a test can see what was
// sent and make a prop misbehave. The key commands run on a real key store (fake credential
// store, files in a temporary folder) bound to the running controller's key table.
#pragma once

#include <gtest/gtest.h>

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/testing/eventually.hpp"
#include "controller/controller.hpp"
#include "controller/credential_store.hpp"
#include "controller/keystore.hpp"
#include "controller/start.hpp"
#include "controller/testing/loopback_controller.hpp"
#include "fleet/netkey.hpp"
#include "fleet/protect.hpp"
#include "net/http_server.hpp"
#include "net/testing/temp_dir.hpp"
#include "propapi/device_http.hpp"
#include "runtime/runtime.hpp"
#include "sim/http_api.hpp"
#include "sim/testing/sim_fleet.hpp"

namespace fleet::testing {

using namespace std::chrono_literals;

using base::testing::eventually;

// Sets up the end-to-end rig: a loopback controller, a number of simulated props, and a recording
// layer in front of each prop's HTTP router. A request passes through serve_logged, where take
// logs it and may answer it from the test's own table; otherwise the prop's router answers and
// finish edits the reply before it goes back. FleetRig starts the controller first, because the
// props need its address, and returns from its constructor after waiting for the controller to
// list every prop with the right HTTP port. Tests set keys in the props or the controller, run a
// command to its end and then read the logs.
inline proto::NetKey key_of(std::uint8_t fill) {
  proto::NetKey k{};
  k.fill(fill);
  return k;
}

struct LoggedRequest {
  std::string method;
  std::string target;
  std::optional<std::string> authorization;
  std::string body;
};

// The test's layer in front of one prop's HTTP router.
class PropHttp {
 public:
  // Returns a copy made under the lock, so a test can index it while the server goes on appending
  // to log_.
  std::vector<LoggedRequest> log() const {
    std::lock_guard lock(mutex_);
    return log_;
  }
  void clear_log() {
    std::lock_guard lock(mutex_);
    log_.clear();
  }
  // "METHOD path" of every request, in arrival order.
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    // Uses log() rather than locking here itself: std::mutex is not recursive, and log() already
    // takes it.
    for (const LoggedRequest& r : log()) out.push_back(r.method + " " + r.target);
    return out;
  }
  // Answers `method` requests to `path` with `reply` instead of the prop.
  void answer(const std::string& method, const std::string& path, net::HttpServerReply reply) {
    // The stored key is "METHOD path" with the path free of any query, for example "GET
    // /api/info", because take builds its lookup key in that way. A second call for the same pair
    // replaces the reply, which stays in force for later requests.
    std::lock_guard lock(mutex_);
    answers_[method + " " + path] = std::move(reply);
  }
  // Changes the prop's /api/info report before it is sent.
  void rewrite_info(std::function<void(nlohmann::json&)> change) {
    std::lock_guard lock(mutex_);
    info_change_ = std::move(change);
  }
  // Runs once a request for `path` has been answered (on the server's task).
  void after(std::string path, std::function<void()> action) {
    // Keyed by path alone, so the action runs for a GET as well as a PUT, and again on each later
    // request. A request that is answered from answers_ never gets as far as finish and does not
    // trigger it.
    std::lock_guard lock(mutex_);
    after_[std::move(path)] = std::move(action);
  }

  // The server side: log, then an own answer or the prop's, then the rewrite.
  std::optional<net::HttpServerReply> take(const net::HttpServerRequest& request) {
    LoggedRequest entry{request.method, request.target, std::nullopt, request.body};
    if (auto a = net::find_http_header(request.headers, "Authorization"))
      entry.authorization = std::string(*a);
    // The entry is built before the lock is taken. Logging comes before the lookup, so requests
    // the test answers itself show up in the log too.
    std::lock_guard lock(mutex_);
    log_.push_back(std::move(entry));
    const auto it = answers_.find(request.method + " " + path_of(request.target));
    if (it == answers_.end()) return std::nullopt;
    return it->second;
  }
  void finish(const net::HttpServerRequest& request, net::HttpServerReply& reply) {
    // Both callbacks are copied out under the lock and called after it is released. An action may
    // therefore call log() or answer() on this object without deadlocking.
    std::function<void(nlohmann::json&)> change;
    std::function<void()> action;
    {
      std::lock_guard lock(mutex_);
      if (path_of(request.target) == "/api/info") change = info_change_;
      if (auto it = after_.find(path_of(request.target)); it != after_.end()) action = it->second;
    }
    if (change) {
      // The body must be JSON here, since parse throws on anything else. The reply's status is not
      // looked at.
      nlohmann::json value = nlohmann::json::parse(reply.body);
      change(value);
      reply.body = value.dump();
    }
    // This still runs before the reply is returned to the server, so the client cannot take its
    // next step until the action is done.
    if (action) action();
  }

  // With no '?' in the target, find gives npos and substr returns the whole string.
  // "/api/info?x=1" becomes "/api/info".
  static std::string path_of(const std::string& target) { return target.substr(0, target.find('?')); }

 private:
  mutable std::mutex mutex_;
  std::vector<LoggedRequest> log_;
  std::map<std::string, net::HttpServerReply> answers_;
  std::map<std::string, std::function<void()>> after_;
  std::function<void(nlohmann::json&)> info_change_;
};

// All parameters are taken by value, so they live in the coroutine frame and stay valid while the
// router is awaited.
inline boost::asio::awaitable<net::HttpServerReply> serve_logged(std::shared_ptr<PropHttp> hook,
                                                                 net::HttpHandler router,
                                                                 net::HttpServerRequest request) {
  if (auto own = hook->take(request)) co_return *own;
  // The router consumes its argument, while finish needs the target afterwards, hence the copy.
  net::HttpServerRequest copy = request;
  net::HttpServerReply reply = co_await router(std::move(copy));
  hook->finish(request, reply);
  co_return reply;
}

// Owns the running server for as long as the simulated fleet holds the service, and reports the
// port it really listens on.
class LoggedHttpService final : public sim::SimHttpService {
 public:
  explicit LoggedHttpService(std::unique_ptr<net::HttpServer> server) : server_(std::move(server)) {}
  std::uint16_t port() const override { return server_->local_address().port; }

 private:
  std::unique_ptr<net::HttpServer> server_;
};

// The controller's key table as the key commands reach it; every change reloads the send keys.
class ControllerKeyTable final : public ControllerKeys {
 public:
  explicit ControllerKeyTable(controller::ControllerHandle c) : c_(std::move(c)) {}
  std::optional<proto::NetKey> network_key() const override {
    // The controller runs alongside the test, so the key is copied out while its table mutex is
    // held.
    std::lock_guard lock(c_->key_table_mutex);
    return c_->key_table.network_key;
  }
  void set_network_key(std::optional<proto::NetKey> key) override {
    // The table is changed first, so that the reload starts from the new key.
    controller::controller_set_network_key(*c_, key);
    controller::controller_reload_keys(*c_);
  }
  std::vector<std::pair<proto::MacAddress, std::optional<proto::NetKey>>> device_key_entries()
      const override {
    return controller::list_device_key_entries(*c_);
  }
  void set_device_key(const proto::MacAddress& mac, std::optional<proto::NetKey> key) override {
    controller::controller_set_device_key(*c_, mac, key);
  }
  void clear_device_key(const proto::MacAddress& mac) override {
    controller::controller_clear_device_key(*c_, mac);
  }
  std::vector<proto::MacAddress> known_devices() const override {
    std::vector<proto::MacAddress> macs;
    for (const auto& record : controller::controller_devices_snapshot(*c_)) macs.push_back(record.mac);
    return macs;
  }
  std::uint16_t local_port() const override { return c_->local_port(); }

 private:
  controller::ControllerHandle c_;
};

// Stands in for the application core: it reports no port conflict and keeps what the key commands
// tell it. Events are kept by name only, without their JSON payload.
class RecordingCore final : public NetKeyCore {
 public:
  std::string show_network() const override { return "default"; }
  std::optional<controller::PortConflict> port_conflict() const override { return std::nullopt; }
  void log_to_ui(std::string_view level, std::string_view text) override {
    std::lock_guard lock(mutex);
    logs.push_back(std::string(level) + ": " + std::string(text));
  }
  void emit_event(std::string_view name, const nlohmann::json&) override {
    std::lock_guard lock(mutex);
    events.emplace_back(name);
  }
  void request_device_refresh() override {
    std::lock_guard lock(mutex);
    ++refreshes;
  }

  mutable std::mutex mutex;
  std::vector<std::string> logs;
  std::vector<std::string> events;
  int refreshes = 0;
};

class FleetRig {
 public:
  explicit FleetRig(std::size_t props) {
    // The EXPECT form is used throughout this constructor because gtest's ASSERT macros return
    // from the function, which a constructor does not allow.
    auto started = controller::testing::start_loopback_controller(rt);
    EXPECT_TRUE(started.has_value());
    c = *started;
    keys.emplace(c);
    ctx.emplace(NetKeyContext{store, *keys, record, core});

    sim::testing::SimFleetOptions options;
    options.count = props;
    options.controller = controller::testing::loopback_address(*c);
    options.runtime = &rt;
    // Called to create a prop's HTTP service. The hook is shared between the request handler and
    // hooks_, so the test and the server see the same log.
    options.http = [this](std::shared_ptr<sim::SimDevice> device, const net::SocketAddress& bind,
                          runtime::Runtime& runtime, runtime::WatchReceiver<bool>)
        -> std::expected<std::unique_ptr<sim::SimHttpService>, std::string> {
      auto hook = std::make_shared<PropHttp>();
      net::HttpHandler router = sim::build_sim_http_router(device);
      net::HttpHandler logged = [hook, router](net::HttpServerRequest request) {
        return serve_logged(hook, router, std::move(request));
      };
      net::HttpServerOptions server_options;
      server_options.body_limit = sim::kSimHttpBodyLimit;
      auto server = net::HttpServer::start(runtime.executor(), bind, std::move(logged), server_options);
      if (!server) return std::unexpected(server.error());
      // The port is read back from the listening server and published in the device, where the
      // wait at the end of the constructor compares it with the controller's record.
      device->http_port.store((*server)->local_address().port);
      {
        std::lock_guard lock(hooks_mutex_);
        hooks_[device->mac] = hook;
      }
      return std::unique_ptr<sim::SimHttpService>(std::make_unique<LoggedHttpService>(std::move(*server)));
    };
    auto made = sim::testing::SimFleet::start(options);
    EXPECT_TRUE(made.has_value()) << (made ? "" : made.error());
    if (made) fleet.emplace(std::move(*made));
    // Every prop known with its HTTP port.
    EXPECT_TRUE(eventually([&] {
      // If the fleet failed to start, the loop body is skipped and the condition holds at once, so
      // the failure is not followed by a pointless wait.
      for (std::size_t i = 0; fleet && i < fleet->size(); ++i) {
        auto r = controller::controller_device_endpoint(*c, mac(i));
        if (!r || r->http_port == 0 || r->http_port != prop(i).http_port.load()) return false;
      }
      return true;
    }));
  }

  ~FleetRig() {
    // The props go first, while the controller is still up; their servers must also end before the
    // runtime member is destroyed.
    fleet.reset();
    if (c) controller::shutdown_controller(*c);
  }

  sim::SimDevice& prop(std::size_t i) const { return fleet->device(i); }
  proto::MacAddress mac(std::size_t i) const { return fleet->device(i).mac; }
  std::string mac_text(std::size_t i) const { return proto::format_mac(mac(i)); }
  PropHttp& http(std::size_t i) {
    // The lock covers only the lookup. The reference stays good afterwards because entries are not
    // erased while the rig lives. An index without a hook makes at() throw.
    std::lock_guard lock(hooks_mutex_);
    return *hooks_.at(mac(i));
  }

  std::optional<proto::NetKey> prop_key(std::size_t i) const {
    std::lock_guard lock(prop(i).state_mutex);
    return prop(i).state.net_key;
  }
  void set_prop_key(std::size_t i, std::optional<proto::NetKey> key) {
    // Writes straight into the prop's state, with no request sent and the controller not told.
    // Tests use this to make the two sides disagree.
    std::lock_guard lock(prop(i).state_mutex);
    prop(i).state.net_key = key;
  }
  // The network key in the key store, the controller and the core's record.
  void set_network_key(std::optional<proto::NetKey> key) { ASSERT_TRUE(apply_network_key(*ctx, key)); }
  std::map<proto::MacAddress, std::optional<proto::NetKey>> entries() const {
    // An entry with nullopt means the controller takes the prop to have no key; a missing entry
    // means the prop follows the network key.
    auto list = controller::list_device_key_entries(*c);
    return {list.begin(), list.end()};
  }

  template <class T>
  T run(boost::asio::awaitable<T> task) {
    return runtime::block_on(rt, std::move(task));
  }
  ProtectContext protect_context() { return ProtectContext{*ctx, c, client}; }

  // Declared first and so destroyed last, since the client, the controller and the props all run
  // on it.
  runtime::Runtime rt{2};
  net::HttpClient client = propapi::build_device_http_client(rt.executor());
  net::testing::TempDir dir;
  controller::FakeCredentialStore credentials;
  controller::KeyStore store{"Lumaforge Stagehand", dir.path(), credentials,
                             [](std::string_view, std::string_view) {}};
  NetworkKeyRecord record;
  RecordingCore core;
  controller::ControllerHandle c;
  // Optional because they can only be built once the controller has started: keys wraps c, and ctx
  // in turn refers to *keys.
  std::optional<ControllerKeyTable> keys;
  std::optional<NetKeyContext> ctx;
  std::optional<sim::testing::SimFleet> fleet;

 private:
  std::mutex hooks_mutex_;
  std::map<proto::MacAddress, std::shared_ptr<PropHttp>> hooks_;
};

}  // namespace fleet::testing
