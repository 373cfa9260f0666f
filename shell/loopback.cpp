#include "shell/loopback.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <list>
#include <mutex>

#include "base/ascii.hpp"
#include "crypto/compare.hpp"
#include "runtime/oneshot.hpp"
#include "runtime/queue.hpp"
#include "runtime/runtime.hpp"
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

constexpr std::size_t kBodyLimit = std::size_t{256} << 20;  // show bundles travel as raw bodies
constexpr std::string_view kCookie = "lf_token";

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

// One WebSocket page: events land in its queue on the UI thread, its writer sends them in order.
class SocketTarget : public EventTarget {
 public:
  explicit SocketTarget(runtime::QueueSender<std::string> sender) : sender_(std::move(sender)) {}
  void deliver(const std::string& batch_json) override { sender_.push(batch_json); }

 private:
  runtime::QueueSender<std::string> sender_;
};

std::string query_param(std::string_view target, std::string_view name) {
  const auto q = target.find('?');
  if (q == std::string_view::npos) return {};
  std::string_view rest = target.substr(q + 1);
  while (!rest.empty()) {
    const auto amp = rest.find('&');
    std::string_view pair = rest.substr(0, amp);
    const auto eq = pair.find('=');
    if (pair.substr(0, eq) == name && eq != std::string_view::npos) return std::string(pair.substr(eq + 1));
    if (amp == std::string_view::npos) break;
    rest.remove_prefix(amp + 1);
  }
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
  std::string token;
  std::uint16_t port = 0;
  std::unique_ptr<tcp::acceptor> acceptor;
  std::mutex mutex;
  std::list<runtime::TaskHandle> tasks;  // guarded
  bool stopped = false;                  // guarded

  Impl(Shell& s, runtime::Runtime& r) : shell(s), rt(r) {}

  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port); }

  bool host_ok(std::string_view host) const {
    return host == "127.0.0.1:" + std::to_string(port) || host == "localhost:" + std::to_string(port);
  }
  bool origin_ok(const Request& req) const {
    auto it = req.find(http::field::origin);
    if (it == req.end()) return false;
    std::string_view o = it->value();
    return o == origin() || o == "http://localhost:" + std::to_string(port);
  }

  Response make(const Request& req, unsigned status, std::string_view type, commands::Bytes body) const {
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
  Response text(const Request& req, unsigned status, std::string_view message) const {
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

  asio::awaitable<void> events(tcp::socket socket, Request req) {
    websocket::stream<tcp::socket> ws(std::move(socket));
    co_await ws.async_accept(req, asio::use_awaitable);
    auto [sender, receiver] = runtime::unbounded_queue<std::string>();
    auto target = std::make_shared<SocketTarget>(std::move(sender));
    Shell* shell_ptr = &shell;
    shell.ui().post([shell_ptr, target] { shell_ptr->add_event_target(target.get()); });
    struct Unregister {
      Shell* shell;
      std::shared_ptr<SocketTarget> target;
      ~Unregister() {
        shell->ui().post([s = shell, t = target] { s->remove_event_target(t.get()); });
      }
    } unregister{shell_ptr, target};
    using namespace asio::experimental::awaitable_operators;
    auto writer = [&]() -> asio::awaitable<void> {
      while (auto batch = co_await receiver.pop()) {
        ws.text(true);
        co_await ws.async_write(asio::buffer(*batch), asio::use_awaitable);
      }
    };
    auto reader = [&]() -> asio::awaitable<void> {
      beast::flat_buffer in;
      for (;;) {
        in.clear();
        co_await ws.async_read(in, asio::use_awaitable);  // the page sends nothing; a close ends this
      }
    };
    co_await (writer() || reader());
  }

  asio::awaitable<void> connection(tcp::socket socket) {
    beast::flat_buffer buffer;
    for (;;) {
      http::request_parser<http::vector_body<std::uint8_t>> parser;
      parser.body_limit(kBodyLimit);
      auto [ec, n] = co_await http::async_read(socket, buffer, parser, asio::as_tuple(asio::use_awaitable));
      if (ec) co_return;
      Request req = parser.release();
      std::string target(req.target());
      const std::string path = target.substr(0, target.find('?'));

      // Only this address by name: another Host is a page of another site reaching us by a
      // rebound name.
      if (!host_ok(req[http::field::host])) {
        co_await http::async_write(socket, text(req, 403, "wrong host"), asio::as_tuple(asio::use_awaitable));
        co_return;
      }
      const std::string from_query = query_param(target, "token");
      const std::string from_cookie = cookie_value(req[http::field::cookie], kCookie);
      const bool token_ok = same_text(from_query, token) || same_text(from_cookie, token);
      if (!token_ok) {
        co_await http::async_write(socket, text(req, 403, "missing or wrong token"),
                                   asio::as_tuple(asio::use_awaitable));
        co_return;
      }
      if (path == "/__lf/events" && websocket::is_upgrade(req)) {
        if (!origin_ok(req)) {
          co_await http::async_write(socket, text(req, 403, "wrong origin"),
                                     asio::as_tuple(asio::use_awaitable));
          co_return;
        }
        co_await events(std::move(socket), std::move(req));
        co_return;
      }
      Response res;
      if (path.starts_with("/__lf/invoke/")) {
        if (req.method() != http::verb::post) {
          res = text(req, 405, "invoke needs POST");
        } else if (!origin_ok(req)) {
          res = text(req, 403, "wrong origin");
        } else {
          res = co_await invoke(req, percent_decode(path.substr(std::string_view("/__lf/invoke/").size())));
        }
      } else if (req.method() != http::verb::get && req.method() != http::verb::head) {
        res = text(req, 405, "method not allowed");
      } else if (path == "/__lf/bridge.js") {
        const std::string script = loopback_bridge_script();
        res = make(req, 200, "text/javascript", commands::Bytes(script.begin(), script.end()));
      } else if (auto asset = shell.assets().resolve(path)) {
        commands::Bytes body(asset->body.begin(), asset->body.end());
        if (asset->html) {
          const std::string html =
              with_bridge_tag(std::string_view(reinterpret_cast<const char*>(body.data()), body.size()));
          body.assign(html.begin(), html.end());
        }
        res = make(req, 200, asset->content_type, std::move(body));
      } else {
        res = text(req, 404, asset.error());
      }
      if (same_text(from_query, token)) {
        res.set(http::field::set_cookie,
                std::string(kCookie) + "=" + token + "; Path=/; HttpOnly; SameSite=Strict");
      }
      const bool keep = res.keep_alive();
      auto [wec, wn] = co_await http::async_write(socket, res, asio::as_tuple(asio::use_awaitable));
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
    for (;;) {
      auto [ec, socket] = co_await acceptor->async_accept(asio::as_tuple(asio::use_awaitable));
      if (ec) co_return;
      track(connection(std::move(socket)));
    }
  }
};

std::expected<std::unique_ptr<LoopbackServer>, std::string> LoopbackServer::start(Shell& shell,
                                                                                  runtime::Runtime& rt,
                                                                                  std::uint16_t port) {
  auto impl = std::make_shared<Impl>(shell, rt);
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
