#include "shell/loopback.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <spdlog/spdlog.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <list>
#include <mutex>

#include "base/ascii.hpp"
#include "commands/dispatch.hpp"
#include "crypto/compare.hpp"
#include "net/url.hpp"
#include "runtime/oneshot.hpp"
#include "runtime/runtime.hpp"
#include "runtime/watch.hpp"
#include "shell/bridge_script.hpp"
#include "shell/shell.hpp"

namespace shell {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using asio::ip::tcp;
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
constexpr std::chrono::milliseconds kFirstAcceptPause{10};
constexpr std::chrono::milliseconds kLastAcceptPause{1000};

using RequestHead = http::request<http::empty_body>;  // a request read up to its body
using Request = http::request<http::vector_body<std::uint8_t>>;
using Response = http::response<http::vector_body<std::uint8_t>>;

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

struct LoopbackServer::Impl : std::enable_shared_from_this<Impl> {
  Shell& shell;
  runtime::Runtime& rt;
  LoopbackOptions options;
  std::string token;
  std::uint16_t port = 0;
  std::unique_ptr<tcp::acceptor> acceptor;
  std::mutex mutex;
  std::list<runtime::TaskHandle> tasks;  // guarded
  bool stopped = false;                  // guarded
  std::atomic<std::size_t> connections{0};
  runtime::WatchSender<std::uint64_t> slot_freed = runtime::watch_channel<std::uint64_t>(0).first;

  Impl(Shell& s, runtime::Runtime& r, LoopbackOptions o) : shell(s), rt(r), options(std::move(o)) {}

  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port); }

  bool host_ok(std::string_view host) const {
    return host == "127.0.0.1:" + std::to_string(port) || host == "localhost:" + std::to_string(port);
  }
  bool origin_ok(const RequestHead& req) const {
    auto it = req.find(http::field::origin);
    if (it == req.end()) return false;
    std::string_view o = it->value();
    return o == origin() || o == "http://localhost:" + std::to_string(port);
  }

  template <class Message>
  Response make(const Message& req, unsigned status, std::string_view type, commands::Bytes body) const {
    Response res{static_cast<http::status>(status), req.version()};
    if (!type.empty()) res.set(http::field::content_type, type);
    res.set("Content-Security-Policy", content_security_policy("ws://127.0.0.1:" + std::to_string(port)));
    res.set("X-Content-Type-Options", "nosniff");
    res.set(http::field::cache_control, "no-store");
    res.body() = std::move(body);
    res.keep_alive(req.keep_alive());
    res.prepare_payload();
    return res;
  }
  template <class Message>
  Response text(const Message& req, unsigned status, std::string_view message) const {
    return make(req, status, "text/plain; charset=utf-8", commands::Bytes(message.begin(), message.end()));
  }

  asio::awaitable<Response> invoke(const Request& req, std::string name) {
    commands::Call call;
    call.command = std::move(name);
    auto type = req[http::field::content_type];
    if (type.starts_with("application/octet-stream")) {
      call.body = req.body();
    } else {
      json args = json::parse(req.body().begin(), req.body().end(), nullptr, false);
      if (args.is_discarded()) co_return text(req, 400, "the body is not JSON");
      call.body = std::move(args);
    }
    for (const auto& field : req) {
      std::string header = base::ascii_lower(std::string_view(field.name_string()));
      if (header.starts_with("x-lf-")) call.headers.push_back({header, std::string(field.value())});
    }
    auto [sender, receiver] = runtime::oneshot<Reply>();
    call.answer = std::make_shared<LoopbackAnswer>(std::move(sender));
    Shell* shell_ptr = &shell;
    shell.ui().post([shell_ptr, call = std::move(call)]() mutable { shell_ptr->invoke(std::move(call)); });
    auto reply = co_await receiver.receive();
    if (!reply) co_return text(req, 503, "the shell is shutting down");
    co_return make(req, reply->status, reply->content_type, std::move(reply->body));
  }

  asio::awaitable<void> events(beast::tcp_stream stream, RequestHead req, std::string peer) {
    websocket::stream<beast::tcp_stream> ws(std::move(stream));
    beast::get_lowest_layer(ws).expires_never();  // the socket's own time-outs take over
    websocket::stream_base::timeout limits{};
    limits.handshake_timeout = options.idle_timeout;
    limits.idle_timeout = options.idle_timeout;
    limits.keep_alive_pings = true;
    ws.set_option(limits);
    auto waiting = std::make_shared<SocketEvents>(options.socket_events);
    auto [overflow_sender, overflow] = runtime::oneshot<std::string>();
    waiting->overflow.emplace(std::move(overflow_sender));
    auto wake = waiting->wake.subscribe();
    auto target = std::make_shared<SocketTarget>(waiting);
    Shell* shell_ptr = &shell;
    struct Unregister {
      Shell* shell;
      std::shared_ptr<SocketTarget> target;
      ~Unregister() {
        shell->ui().post([s = shell, t = target] { s->remove_event_target(t.get()); });
      }
    } unregister{shell_ptr, target};
    // Registered before the upgrade is answered, so that the page gets every event emitted once
    // it has its answer.
    auto [added_sender, added] = runtime::oneshot<bool>();
    auto added_ptr = std::make_shared<runtime::OneShotSender<bool>>(std::move(added_sender));
    shell.ui().post([shell_ptr, target, added_ptr] {
      shell_ptr->add_event_target(target.get());
      added_ptr->send(true);
    });
    if (!co_await added.receive()) co_return;
    auto [accept_error] = co_await ws.async_accept(req, asio::as_tuple(asio::use_awaitable));
    if (accept_error) co_return;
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
      beast::get_lowest_layer(ws).close();
    };
    co_await (writer() || reader() || closer());
  }

  // Sends a refusal and closes. With `drain`, bytes the client is still sending (a body not read)
  // are read and dropped first, at most kDrainLimit of them and for at most the drain time, so
  // that the answer is not lost to a reset; the body itself is never kept.
  asio::awaitable<void> refuse(beast::tcp_stream& stream, Response res, bool drain = true) {
    res.keep_alive(false);
    stream.expires_after(options.idle_timeout);
    auto [wec, wn] = co_await http::async_write(stream, res, asio::as_tuple(asio::use_awaitable));
    if (wec || !drain) co_return;
    boost::system::error_code ignored;
    stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
    stream.expires_after(std::min<std::chrono::milliseconds>(options.idle_timeout, kDrainTime));
    std::array<char, 16384> sink;
    for (std::size_t drained = 0; drained < kDrainLimit;) {
      auto [ec, n] = co_await stream.async_read_some(asio::buffer(sink), asio::as_tuple(asio::use_awaitable));
      if (ec) break;
      drained += n;
    }
    stream.close();
  }

  // The answer to a request for the page's files (405 for a method other than GET and HEAD).
  Response serve_file(const RequestHead& req, const std::string& path) const {
    if (req.method() != http::verb::get && req.method() != http::verb::head)
      return text(req, 405, "method not allowed");
    if (path == "/__lf/bridge.js") {
      const std::string script = loopback_bridge_script();
      return make(req, 200, "text/javascript", commands::Bytes(script.begin(), script.end()));
    }
    auto asset = shell.assets().resolve(path);
    if (!asset) return text(req, 404, asset.error());
    commands::Bytes body(asset->body.begin(), asset->body.end());
    if (asset->html) {
      const std::string html =
          with_bridge_tag(std::string_view(reinterpret_cast<const char*>(body.data()), body.size()));
      body.assign(html.begin(), html.end());
    }
    return make(req, 200, asset->content_type, std::move(body));
  }

  asio::awaitable<void> connection(tcp::socket socket) {
    // An answer may arrive after stop() and the server's end (app_exit answers as the program
    // exits): the connection keeps what it reads alive until it ends.
    auto self = shared_from_this();
    struct Slot {
      Impl* impl;
      ~Slot() {
        impl->connections.fetch_sub(1);
        impl->slot_freed.send(0);
      }
    } slot{this};
    boost::system::error_code peer_error;
    const auto remote = socket.remote_endpoint(peer_error);
    const std::string peer =
        peer_error ? std::string("?") : remote.address().to_string() + ":" + std::to_string(remote.port());
    beast::tcp_stream stream(std::move(socket));
    beast::flat_buffer buffer;
    for (;;) {
      http::request_parser<http::empty_body> head_parser;
      head_parser.header_limit(kHeaderLimit);
      head_parser.body_limit(boost::none);  // judged below, once the command is known
      // One deadline for the whole head: a client that trickles it is cut off all the same.
      stream.expires_after(options.idle_timeout);
      auto [ec, n] =
          co_await http::async_read_header(stream, buffer, head_parser, asio::as_tuple(asio::use_awaitable));
      if (ec == http::error::end_of_stream || ec == beast::error::timeout || ec == asio::error::eof ||
          ec == asio::error::connection_reset || ec == asio::error::operation_aborted) {
        co_return;
      }
      if (ec) {
        RequestHead bad;
        bad.version(11);
        co_await refuse(stream, text(bad, 400, "bad request: " + ec.message()));
        co_return;
      }
      RequestHead req = head_parser.get();
      const bool body_follows = !head_parser.is_done();
      const std::string target(req.target());
      const std::optional<net::TargetParts> split = net::split_request_target(target);
      const std::string path = split ? split->path : target;

      // Only this address by name: another Host is a page of another site reaching us by a
      // rebound name.
      if (!host_ok(req[http::field::host]))
        co_return co_await refuse(stream, text(req, 403, "wrong host"), body_follows);
      const std::string from_query = query_param(split, "token");
      const std::string from_cookie = cookie_value(req[http::field::cookie], kCookie);
      const bool token_ok = same_text(from_query, token) || same_text(from_cookie, token);
      if (!token_ok)
        co_return co_await refuse(stream, text(req, 403, "missing or wrong token"), body_follows);
      if (path == "/__lf/events" && websocket::is_upgrade(req)) {
        if (!origin_ok(req)) co_return co_await refuse(stream, text(req, 403, "wrong origin"), body_follows);
        co_await events(std::move(stream), std::move(req), peer);
        co_return;
      }
      const bool is_invoke = path.starts_with(kInvokePrefix);
      std::string command;
      if (is_invoke) {
        if (req.method() != http::verb::post)
          co_return co_await refuse(stream, text(req, 405, "invoke needs POST"), body_follows);
        if (!origin_ok(req)) co_return co_await refuse(stream, text(req, 403, "wrong origin"), body_follows);
        command = percent_decode(path.substr(kInvokePrefix.size()));
      }
      const std::size_t limit = is_invoke ? commands::command_body_limit(command) : kOtherBodyLimit;
      if (auto length = head_parser.content_length(); length && *length > limit)
        co_return co_await refuse(stream, text(req, 413, "request body too large"));

      http::request_parser<http::vector_body<std::uint8_t>> parser(std::move(head_parser));
      parser.body_limit(limit);
      if (body_follows && base::ascii_iequals(req[http::field::expect], "100-continue")) {
        http::response<http::empty_body> go_on{http::status::continue_, req.version()};
        stream.expires_after(options.idle_timeout);
        auto [cec, cn] = co_await http::async_write(stream, go_on, asio::as_tuple(asio::use_awaitable));
        if (cec) co_return;
      }
      while (!parser.is_done()) {
        // The body may pause for at most the idle time-out between two reads.
        stream.expires_after(options.idle_timeout);
        auto [bec, bn] =
            co_await http::async_read_some(stream, buffer, parser, asio::as_tuple(asio::use_awaitable));
        if (bec == http::error::body_limit)
          co_return co_await refuse(stream, text(req, 413, "request body too large"));
        if (bec) co_return;
      }
      stream.expires_never();
      Request full = parser.release();
      Response res;
      if (is_invoke) {
        res = co_await invoke(full, std::move(command));
      } else {
        res = serve_file(req, path);
      }
      if (same_text(from_query, token)) {
        res.set(http::field::set_cookie,
                std::string(kCookie) + "=" + token + "; Path=/; HttpOnly; SameSite=Strict");
      }
      const bool keep = res.keep_alive();
      stream.expires_after(options.idle_timeout);
      auto [wec, wn] = co_await http::async_write(stream, res, asio::as_tuple(asio::use_awaitable));
      if (wec || !keep) co_return;
    }
  }

  void track(asio::awaitable<void> task) {
    std::lock_guard lock(mutex);
    if (stopped) return;
    std::erase_if(tasks, [](const runtime::TaskHandle& t) { return t.finished(); });
    tasks.push_back(rt.spawn(std::move(task)));
  }

  asio::awaitable<void> accept_loop() {
    auto self = shared_from_this();
    // The listener is closed here, on this task's strand, when the loop ends (stop() aborts it):
    // closed from another thread it would race the accept this loop has started.
    struct CloseListener {
      tcp::acceptor& acceptor;
      ~CloseListener() {
        boost::system::error_code ignored;
        acceptor.close(ignored);
      }
    } close_listener{*acceptor};
    auto freed = slot_freed.subscribe();
    asio::steady_timer pause(co_await asio::this_coro::executor);
    auto backoff = kFirstAcceptPause;
    bool failing = false;
    for (;;) {
      // At the cap, further clients wait in the listen backlog until a connection ends.
      while (connections.load() >= options.max_connections) {
        if (!co_await freed.changed()) co_return;
      }
      auto [ec, socket] = co_await acceptor->async_accept(asio::as_tuple(asio::use_awaitable));
      if (ec == asio::error::operation_aborted || !acceptor->is_open()) co_return;
      if (ec) {
        // Out of descriptors (or memory): the pending clients stay queued; try again later.
        if (!failing)
          spdlog::warn("loopback door: cannot accept a connection ({}); trying again", ec.message());
        failing = true;
        pause.expires_after(backoff);
        co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
        backoff = std::min(backoff * 2, kLastAcceptPause);
        continue;
      }
      if (failing) spdlog::info("loopback door: accepting connections again");
      failing = false;
      backoff = kFirstAcceptPause;
      connections.fetch_add(1);
      track(connection(std::move(socket)));
    }
  }
};

std::expected<std::unique_ptr<LoopbackServer>, std::string> LoopbackServer::start(Shell& shell,
                                                                                  runtime::Runtime& rt,
                                                                                  LoopbackOptions options) {
  const std::uint16_t port = options.port;
  auto impl = std::make_shared<Impl>(shell, rt, std::move(options));
  impl->token = random_token();
  try {
    impl->acceptor = std::make_unique<tcp::acceptor>(rt.executor());
    const tcp::endpoint at(asio::ip::address_v4::loopback(), port);
    impl->acceptor->open(at.protocol());
    impl->acceptor->set_option(tcp::acceptor::reuse_address(true));
    impl->acceptor->bind(at);
    impl->acceptor->listen();
    impl->port = impl->acceptor->local_endpoint().port();
  } catch (const boost::system::system_error& e) {
    return std::unexpected(std::string("cannot open the loopback door: ") + e.code().message());
  }
  impl->track(impl->accept_loop());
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
  std::list<runtime::TaskHandle> tasks;
  {
    std::lock_guard lock(impl_->mutex);
    if (impl_->stopped) return;
    impl_->stopped = true;
    tasks.swap(impl_->tasks);
  }
  for (auto& t : tasks) t.abort();  // the accept loop closes the listener as it ends
}

}  // namespace shell
