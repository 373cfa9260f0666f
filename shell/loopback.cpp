#include "shell/loopback.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

#include <spdlog/spdlog.h>

#include <algorithm>
#include <mutex>
#include <vector>

#include "base/ascii.hpp"
#include "commands/dispatch.hpp"
#include "crypto/compare.hpp"
#include "net/http_server.hpp"
#include "net/http_websocket.hpp"
#include "net/url.hpp"
#include "runtime/oneshot.hpp"
#include "runtime/runtime.hpp"
#include "runtime/watch.hpp"
#include "shell/bridge_script.hpp"
#include "shell/shell.hpp"

namespace shell {

namespace asio = boost::asio;
namespace beast = boost::beast;
using nlohmann::json;

namespace {

constexpr std::string_view kCookie = "lf_token";
constexpr std::string_view kInvokePrefix = "/__lf/invoke/";
constexpr std::size_t kHeaderLimit = 16 * 1024;
constexpr std::size_t kOtherBodyLimit = 64 * 1024;  // a GET has no business sending more
// A client that sends its body without waiting notices the early answer only between its writes;
// until then what it sends is read and dropped (never kept), bounded by the largest body and time.
constexpr std::size_t kDrainLimit = commands::kFileBodyLimit;
constexpr std::chrono::milliseconds kDrainTime{2000};

struct Reply {
  unsigned status = 200;
  std::string content_type;
  commands::Bytes body;
};

// Sends the dispatcher's answer back to the waiting connection, from whatever thread answers.
class LoopbackAnswer : public commands::Answer {
 public:
  explicit LoopbackAnswer(runtime::OneShotSender<Reply> sender) : sender_(std::move(sender)) {}
  void resolve_json_text(std::string json_text) override {
    put({200, "application/json", commands::Bytes(json_text.begin(), json_text.end())});
  }
  void resolve_bytes(commands::Bytes bytes) override {
    put({200, "application/octet-stream", std::move(bytes)});
  }
  void reject(json error) override { put({400, "application/json", text(error)}); }

 private:
  static commands::Bytes text(const json& v) {
    const std::string s = v.dump(-1, ' ', false, json::error_handler_t::replace);
    return commands::Bytes(s.begin(), s.end());
  }
  void put(Reply r) {
    std::lock_guard lock(mutex_);
    if (sender_) {
      sender_->send(std::move(r));
      sender_.reset();
    }
  }
  std::mutex mutex_;
  std::optional<runtime::OneShotSender<Reply>> sender_;
};

// What one events socket has waiting: filled on the UI thread, emptied by the socket's writer.
struct SocketEvents {
  explicit SocketEvents(EventQueueLimits limits) : queue(limits) {}
  std::mutex mutex;
  EventQueue queue;         // guarded
  bool overflowed = false;  // guarded; nothing more is queued once set
  runtime::WatchSender<std::uint64_t> wake = runtime::watch_channel<std::uint64_t>(0).first;
  std::optional<runtime::OneShotSender<std::string>> overflow;  // guarded; sent once
};

// One WebSocket page as an event target (UI thread).
class SocketTarget : public EventTarget {
 public:
  explicit SocketTarget(std::shared_ptr<SocketEvents> events) : events_(std::move(events)) {}
  void deliver(const std::vector<QueuedEvent>& batch) override {
    {
      std::lock_guard lock(events_->mutex);
      if (events_->overflowed) return;
      for (const QueuedEvent& e : batch) {
        if (events_->queue.push(e)) continue;
        const std::size_t waiting = events_->queue.size();
        events_->overflowed = true;
        events_->queue.take();
        if (events_->overflow)
          events_->overflow->send("it does not keep up: " + std::to_string(waiting) + " events were waiting");
        events_->overflow.reset();
        return;
      }
    }
    events_->wake.send(0);
  }

 private:
  std::shared_ptr<SocketEvents> events_;
};

// The first value of the query parameter `name` as sent (not decoded); empty when there is none.
std::string query_param(const std::optional<net::TargetParts>& target, std::string_view name) {
  if (!target || !target->query) return {};
  for (const net::QueryPart& part : net::split_query(*target->query))
    if (part.key == name && part.value) return *part.value;
  return {};
}

std::string cookie_value(std::string_view header, std::string_view name) {
  while (!header.empty()) {
    const auto semi = header.find(';');
    std::string_view part = header.substr(0, semi);
    while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
    if (part.starts_with(name) && part.size() > name.size() && part[name.size()] == '=') {
      return std::string(part.substr(name.size() + 1));
    }
    if (semi == std::string_view::npos) break;
    header.remove_prefix(semi + 1);
  }
  return {};
}

bool same_text(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         crypto::constant_time_equal(std::span(reinterpret_cast<const std::uint8_t*>(a.data()), a.size()),
                                     std::span(reinterpret_cast<const std::uint8_t*>(b.data()), b.size()));
}

// The page's bridge. The commands that run to their answer as they arrive are kept in the page's
// order; those that start a task are not waited for.
const std::string& bridge_script() {
  static const std::string script = [] {
    std::vector<std::string> ordered;
    for (const commands::CommandInfo& c : commands::command_table()) {
      if (c.kind != commands::CommandKind::async) ordered.emplace_back(c.name);
    }
    return loopback_bridge_script(ordered);
  }();
  return script;
}

}  // namespace

std::string with_bridge_tag(std::string_view html) {
  constexpr std::string_view tag = "<script src=\"/__lf/bridge.js\"></script>";
  std::string out(html);
  const std::string lower = base::ascii_lower(html);
  auto head = lower.find("<head");
  if (head != std::string::npos) {
    const auto close = lower.find('>', head);
    if (close != std::string::npos) {
      out.insert(close + 1, tag);
      return out;
    }
  }
  return std::string(tag) + out;
}

struct LoopbackServer::Impl {
  Shell& shell;
  runtime::Runtime& rt;
  LoopbackOptions options;
  std::string token;
  std::uint16_t port = 0;
  std::unique_ptr<net::HttpServer> server;
  std::once_flag stop_once;

  Impl(Shell& s, runtime::Runtime& r, LoopbackOptions o) : shell(s), rt(r), options(std::move(o)) {}

  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port); }

  bool host_ok(std::string_view host) const {
    return host == "127.0.0.1:" + std::to_string(port) || host == "localhost:" + std::to_string(port);
  }
  bool origin_ok(const net::HttpServerRequest& req) const {
    auto o = req.header("Origin");
    if (!o) return false;
    return *o == origin() || *o == "http://localhost:" + std::to_string(port);
  }

  // Every reply, the server's own included, carries the page's policy and is never cached.
  void finish(net::HttpServerReply& res) const {
    res.headers.push_back(
        {"Content-Security-Policy", content_security_policy("ws://127.0.0.1:" + std::to_string(port))});
    res.headers.push_back({"X-Content-Type-Options", "nosniff"});
    res.headers.push_back({"Cache-Control", "no-store"});
  }
  static net::HttpServerReply make(unsigned status, std::string_view type, std::string body) {
    net::HttpServerReply res;
    res.status = status;
    res.content_type = std::string(type);
    res.body = std::move(body);
    return res;
  }
  static net::HttpServerReply text(unsigned status, std::string_view message) {
    return make(status, "text/plain; charset=utf-8", std::string(message));
  }
  // A refusal: the connection is closed after it, its unread body drained first (by the server).
  static net::HttpServerReply refuse(unsigned status, std::string_view message) {
    net::HttpServerReply res = text(status, message);
    res.close = true;
    return res;
  }

  asio::awaitable<net::HttpServerReply> invoke(const net::HttpServerRequest& req, commands::Bytes body,
                                               std::string name) {
    commands::Call call;
    call.command = std::move(name);
    const std::string_view type = req.header("Content-Type").value_or("");
    if (type.starts_with("application/octet-stream")) {
      call.body = std::move(body);
    } else {
      json args = json::parse(body.begin(), body.end(), nullptr, false);
      if (args.is_discarded()) co_return text(400, "the body is not JSON");
      call.body = std::move(args);
    }
    for (const auto& field : req.headers) {
      std::string header = base::ascii_lower(field.name);
      if (header.starts_with("x-lf-")) call.headers.push_back({header, field.value});
    }
    auto [sender, receiver] = runtime::oneshot<Reply>();
    call.answer = std::make_shared<LoopbackAnswer>(std::move(sender));
    Shell* shell_ptr = &shell;
    shell.ui().post([shell_ptr, call = std::move(call)]() mutable { shell_ptr->invoke(std::move(call)); });
    auto reply = co_await receiver.receive();
    if (!reply) co_return text(503, "the shell is shutting down");
    co_return make(reply->status, reply->content_type, std::string(reply->body.begin(), reply->body.end()));
  }

  // Registers the page's event target, then accepts the upgrade: every event emitted once the
  // page has its answer reaches it.
  asio::awaitable<net::HttpServerReply> events(std::string peer) {
    auto waiting = std::make_shared<SocketEvents>(options.socket_events);
    auto [overflow_sender, overflow] = runtime::oneshot<std::string>();
    waiting->overflow.emplace(std::move(overflow_sender));
    auto overflowed = std::make_shared<runtime::OneShotReceiver<std::string>>(std::move(overflow));
    auto target = std::make_shared<SocketTarget>(waiting);
    Shell* shell_ptr = &shell;
    struct Unregister {
      Shell* shell;
      std::shared_ptr<SocketTarget> target;
      ~Unregister() {
        shell->ui().post([s = shell, t = target] { s->remove_event_target(t.get()); });
      }
    };
    auto unregister = std::make_shared<Unregister>(shell_ptr, target);
    auto [added_sender, added] = runtime::oneshot<bool>();
    auto added_ptr = std::make_shared<runtime::OneShotSender<bool>>(std::move(added_sender));
    shell.ui().post([shell_ptr, target, added_ptr] {
      shell_ptr->add_event_target(target.get());
      added_ptr->send(true);
    });
    if (!co_await added.receive()) co_return refuse(503, "the shell is shutting down");
    net::HttpServerReply res;
    res.websocket = [this, waiting, overflowed, unregister, peer = std::move(peer)](
                        net::HttpWebSocket& socket) { return session(socket, waiting, *overflowed, peer); };
    co_return res;
  }

  // The events socket's life: the queued batches written as they come, the page's pings
  // answered, and a page that cannot keep up cut off.
  asio::awaitable<void> session(net::HttpWebSocket& socket, std::shared_ptr<SocketEvents> waiting,
                                runtime::OneShotReceiver<std::string>& overflow, std::string peer) {
    auto& ws = socket.stream();
    auto wake = waiting->wake.subscribe();
    using namespace asio::experimental::awaitable_operators;
    auto writer = [&]() -> asio::awaitable<void> {
      for (;;) {
        std::vector<QueuedEvent> batch;
        {
          std::lock_guard lock(waiting->mutex);
          batch = waiting->queue.take();
        }
        if (batch.empty()) {
          if (!co_await wake.changed()) co_return;
          continue;
        }
        const std::string frame = batch_json(batch);
        batch.clear();
        ws.text(true);
        auto [ec, n] = co_await ws.async_write(asio::buffer(frame), asio::as_tuple(asio::use_awaitable));
        if (ec) co_return;
      }
    };
    auto reader = [&]() -> asio::awaitable<void> {
      beast::flat_buffer in;
      for (;;) {
        in.clear();
        // The page sends nothing; its close, or its silence past the idle time-out, ends this.
        auto [ec, n] = co_await ws.async_read(in, asio::as_tuple(asio::use_awaitable));
        if (ec == beast::error::timeout) {
          spdlog::warn("loopback door: closed the events socket of {}: it answered no ping for {} ms", peer,
                       options.idle_timeout.count());
        }
        if (ec) co_return;
      }
    };
    // A page that cannot keep up is cut off: closing the socket ends a write that waits for it.
    auto closer = [&]() -> asio::awaitable<void> {
      auto reason = co_await overflow.receive();
      if (!reason) co_return;
      spdlog::warn("loopback door: closed the events socket of {}: {}", peer, *reason);
      socket.close();
    };
    co_await (writer() || reader() || closer());
  }

  // The answer to a request for the page's files (405 for a method other than GET and HEAD).
  net::HttpServerReply serve_file(const net::HttpServerRequest& req, const std::string& path) const {
    if (req.method != "GET" && req.method != "HEAD") return text(405, "method not allowed");
    if (path == "/__lf/bridge.js") return make(200, "text/javascript", bridge_script());
    auto asset = shell.assets().resolve(path);
    if (!asset) return text(404, asset.error());
    std::string body(reinterpret_cast<const char*>(asset->body.data()), asset->body.size());
    if (asset->html) body = with_bridge_tag(body);
    return make(200, asset->content_type, std::move(body));
  }

  // One request, judged by its head before its body is read.
  asio::awaitable<net::HttpServerReply> route(net::HttpServerRequest req, net::HttpBodyReader& body) {
    const std::string peer = req.peer.ip.to_string() + ":" + std::to_string(req.peer.port);
    const std::string target(req.target);
    const std::optional<net::TargetParts> split = net::split_request_target(target);
    const std::string path = split ? split->path : target;

    // Only this address by name: another Host is a page of another site reaching us by a
    // rebound name.
    if (!host_ok(req.header("Host").value_or(""))) co_return refuse(403, "wrong host");
    const std::string from_query = query_param(split, "token");
    const std::string from_cookie = cookie_value(req.header("Cookie").value_or(""), kCookie);
    const bool token_ok = same_text(from_query, token) || same_text(from_cookie, token);
    if (!token_ok) co_return refuse(403, "missing or wrong token");
    if (path == "/__lf/events" && req.websocket_upgrade) {
      if (!origin_ok(req)) co_return refuse(403, "wrong origin");
      co_return co_await events(peer);
    }
    const bool is_invoke = path.starts_with(kInvokePrefix);
    std::string command;
    if (is_invoke) {
      if (req.method != "POST") co_return refuse(405, "invoke needs POST");
      if (!origin_ok(req)) co_return refuse(403, "wrong origin");
      command = percent_decode(path.substr(kInvokePrefix.size()));
    }
    const std::size_t limit = is_invoke ? commands::command_body_limit(command) : kOtherBodyLimit;
    commands::Bytes bytes;
    const net::HttpBodyEnd end = co_await body.read(limit, [&bytes](std::span<const std::uint8_t> piece) {
      bytes.insert(bytes.end(), piece.begin(), piece.end());
    });
    if (end == net::HttpBodyEnd::too_large) co_return refuse(413, "request body too large");
    if (end == net::HttpBodyEnd::malformed) co_return refuse(400, "bad request: bad chunk");
    if (end != net::HttpBodyEnd::complete) co_return net::HttpServerReply{};  // the connection is gone

    net::HttpServerReply res;
    if (is_invoke) {
      res = co_await invoke(req, std::move(bytes), std::move(command));
    } else {
      res = serve_file(req, path);
    }
    if (same_text(from_query, token)) {
      res.headers.push_back(
          {"Set-Cookie", std::string(kCookie) + "=" + token + "; Path=/; HttpOnly; SameSite=Strict"});
    }
    co_return res;
  }

  net::HttpServerOptions server_options() const {
    net::HttpServerOptions o;
    o.idle_timeout = options.idle_timeout;
    o.header_limit = kHeaderLimit;
    o.max_connections = options.max_connections;
    o.drain_limit = kDrainLimit;
    o.drain_time = kDrainTime;
    o.finish_reply = [this](net::HttpServerReply& res) { finish(res); };
    o.fault_reply = [](const net::HttpServerFault& fault) {
      return text(fault.status, fault.status == 400 ? "bad request: " + fault.detail : fault.text);
    };
    o.accept_failing = [](const std::string& error) {
      spdlog::warn("loopback door: cannot accept a connection ({}); trying again", error);
    };
    o.accept_recovered = [] { spdlog::info("loopback door: accepting connections again"); };
    return o;
  }
};

std::expected<std::unique_ptr<LoopbackServer>, std::string> LoopbackServer::start(Shell& shell,
                                                                                  runtime::Runtime& rt,
                                                                                  LoopbackOptions options) {
  const std::uint16_t port = options.port;
  auto impl = std::make_shared<Impl>(shell, rt, std::move(options));
  impl->token = random_token();
  auto listener = net::HttpListener::open(net::SocketAddress::v4(net::Ipv4Address::loopback(), port));
  if (!listener) return std::unexpected("cannot open the loopback door: " + listener.error().message());
  impl->port = listener->local_address().port;
  // The route and the reply layer use `impl`, which outlives the server: stop() ends it first.
  Impl* door = impl.get();
  auto server = net::HttpServer::start(
      rt.executor(), std::move(*listener),
      [door](net::HttpServerRequest req, net::HttpBodyReader& body) {
        return door->route(std::move(req), body);
      },
      impl->server_options());
  if (!server) return std::unexpected("cannot open the loopback door: " + server.error());
  impl->server = std::move(*server);
  return std::unique_ptr<LoopbackServer>(new LoopbackServer(impl));
}

LoopbackServer::~LoopbackServer() {
  stop();
}

std::uint16_t LoopbackServer::port() const {
  return impl_->port;
}
const std::string& LoopbackServer::token() const {
  return impl_->token;
}
std::string LoopbackServer::url() const {
  return impl_->origin() + "/?token=" + impl_->token;
}

void LoopbackServer::stop() {
  // Running invokes wait for the UI thread, which is calling this: they are cancelled, not
  // awaited.
  std::call_once(impl_->stop_once, [this] { impl_->server->stop(net::HttpServerStop::cancel); });
}

}  // namespace shell
