#include "fleet/legacy_bridge.hpp"

#include <fcntl.h>
#include <sys/socket.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "base/hex.hpp"
#include "controller/legacy_firmware_image.hpp"
#include "net/interfaces.hpp"
#include "net/udp_socket.hpp"
#include "proto/legacy_msg.hpp"
#include "proto/mac.hpp"
#include "runtime/named_thread.hpp"
#include "runtime/runtime.hpp"

namespace fleet {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

records::Record describe_record(records::Tag<LegacyDeviceRow>) {
  using R = LegacyDeviceRow;
  static constexpr records::Field kFields[] = {
      records::field<&R::mac>("mac"),
      records::field<&R::ip>("ip"),
  };
  return {"LegacyDeviceRow", kFields};
}

std::optional<SharedImage> legacy_image_by_fw_type(const LegacyImageTable& table, std::string_view fw_type) {
  return controller::legacy_image_by_fw_type(table, fw_type);
}

std::vector<std::string> build_legacy_image_table(const BundledFirmware& firmware, LegacyImageTable& table) {
  std::vector<std::string> warnings;
  for (const auto& image : firmware.manifest.images) {
    if (image.legacy_fw_types.empty()) continue;
    auto bytes = read_bundled_firmware(firmware, image);
    if (!bytes) {
      warnings.push_back(fmt::format("legacy image {}: {}", image.file, bytes.error().text));
      continue;
    }
    for (const auto& type : image.legacy_fw_types) table.insert_or_assign(type, *bytes);
  }
  return warnings;
}

namespace {

using Clock = base::MonoInstant;

net::IpAddress ip_of(const asio::ip::address& address) {
  if (address.is_v4()) return net::Ipv4Address::from_u32(address.to_v4().to_uint());
  if (address.to_v6().is_v4_mapped()) {
    return net::Ipv4Address::from_u32(
        asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6()).to_uint());
  }
  net::Ipv6Address v6;
  const auto bytes = address.to_v6().to_bytes();
  std::copy(bytes.begin(), bytes.end(), v6.bytes.begin());
  return v6;
}

std::uint64_t system_wall_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

}  // namespace

struct LegacyBridge::State {
  LegacyConfig config;
  LegacyEnv env;
  net::UdpSocket socket;
  net::SocketAddress discovery_local;
  net::SocketAddress http_local;
  std::atomic<bool> stopping{false};

  struct DeviceEntry {
    net::IpAddress ip;
    Clock heard;
    Clock last_event;
  };
  mutable std::mutex devices_mutex;  // leaf
  std::map<std::string, DeviceEntry> devices;

  struct ServeEntry {
    LegacyServeRecord record;
    Clock touched;
  };
  mutable std::mutex serve_mutex;  // leaf: the image table and the serve records
  LegacyImageTable images;
  std::map<std::string, ServeEntry> records;  // by the client's address text

  mutable std::mutex targets_mutex;  // leaf
  std::vector<net::SocketAddress> extra_targets;

  runtime::BroadcastSender<LegacyServeRecord> progress =
      runtime::broadcast_channel<LegacyServeRecord>(kLegacyServeChannelCapacity).first;

  std::mutex tasks_mutex;                  // leaf
  std::vector<runtime::TaskHandle> tasks;  // tick, acceptor and connections
  std::jthread listener;
  std::once_flag stop_once;

  void log(std::string_view level, std::string_view line) const {
    if (env.log) env.log(level, line);
  }
  void emit(controller::ControllerEvent event) const {
    if (env.emit) env.emit(std::move(event));
  }
  Clock now() const { return env.clock->now(); }

  void expire_devices(Clock at) {
    for (auto it = devices.begin(); it != devices.end();) {
      it = at - it->second.heard >= kLegacyEntryLifetime ? devices.erase(it) : std::next(it);
    }
  }
  void expire_records(Clock at) {
    for (auto it = records.begin(); it != records.end();) {
      const bool done = it->second.record.state != LegacyServeState::in_progress;
      it = done && at - it->second.touched >= kLegacyEntryLifetime ? records.erase(it) : std::next(it);
    }
  }

  void heard(const std::string& mac, const net::IpAddress& ip) {
    const Clock at = now();
    bool changed = false;
    bool send_event = false;
    {
      std::lock_guard lock(devices_mutex);
      expire_devices(at);
      auto it = devices.find(mac);
      if (it == devices.end()) {
        // A full table takes no new props until old ones age out: a flood of invented MACs
        // cannot push out the props that are really there.
        if (devices.size() >= kLegacyDeviceCap) return;
        devices.emplace(mac, DeviceEntry{ip, at, at});
        changed = send_event = true;
      } else {
        changed = !(it->second.ip == ip);
        send_event = changed || at - it->second.last_event >= kLegacySeenEventInterval;
        it->second.ip = ip;
        it->second.heard = at;
        if (send_event) it->second.last_event = at;
      }
    }
    if (changed) log("info", fmt::format("legacy device {} at {}", mac, ip.to_string()));
    if (send_event) emit(controller::event::LegacySeen{mac, ip});
  }

  // Updates the client's record (when there is one) and publishes a copy.
  void update_record(const std::string& client, std::uint64_t sent, LegacyServeState state) {
    std::optional<LegacyServeRecord> copy;
    {
      std::lock_guard lock(serve_mutex);
      if (auto it = records.find(client); it != records.end()) {
        it->second.record.sent = sent;
        it->second.record.state = state;
        it->second.touched = now();
        copy = it->second.record;
      }
    }
    if (copy) progress.send(std::move(*copy));
  }

  // The record of a download that starts; publishes it.
  void start_record(const std::string& client, const net::IpAddress& address, const std::string& fw_type,
                    std::uint64_t size) {
    LegacyServeRecord record{fw_type, size, 0, 1, address, LegacyServeState::in_progress};
    {
      std::lock_guard lock(serve_mutex);
      const Clock at = now();
      expire_records(at);
      auto it = records.find(client);
      if (it != records.end()) {
        record.count = it->second.record.count + 1;
      } else if (records.size() >= kLegacyServeRecordCap) {
        auto oldest = records.begin();
        for (auto r = records.begin(); r != records.end(); ++r) {
          if (r->second.touched < oldest->second.touched) oldest = r;
        }
        records.erase(oldest);
      }
      records.insert_or_assign(client, ServeEntry{record, at});
    }
    progress.send(record);
  }

  void track(runtime::TaskHandle handle) {
    std::lock_guard lock(tasks_mutex);
    std::erase_if(tasks, [](const runtime::TaskHandle& t) { return t.finished(); });
    tasks.push_back(std::move(handle));
  }
};

namespace {

void run_listener(LegacyBridge::State& s) {
  std::uint8_t buffer[kLegacyDatagramBuffer + 1];
  while (!s.stopping.load()) {
    auto got = s.socket.receive_from(buffer);
    if (!got || s.stopping.load()) continue;
    if (got->size > kLegacyDatagramBuffer) continue;  // cut: never a message
    auto message = proto::parse_legacy_message(std::span<const std::uint8_t>(buffer, got->size));
    if (!message) continue;
    const auto* mac = message->get_if<proto::LegacyMessage::Mac>();
    if (mac == nullptr) continue;
    s.heard(proto::format_mac(mac->mac), got->from.ip);
  }
}

asio::awaitable<void> run_tick(std::shared_ptr<LegacyBridge::State> s,
                               std::vector<net::SocketAddress> targets) {
  auto next = s->now();
  for (;;) {
    const std::uint64_t ms = s->env.wall_ms ? s->env.wall_ms() : system_wall_ms();
    const std::string text = proto::fmt_legacy_message(proto::LegacyMessage::Number{ms});
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(text.data()),
                                              text.size());
    std::vector<net::SocketAddress> extra;
    {
      std::lock_guard lock(s->targets_mutex);
      extra = s->extra_targets;
    }
    for (const auto& t : targets) (void)s->socket.send_to(bytes, t);
    for (const auto& t : extra) (void)s->socket.send_to(bytes, t);
    next += kLegacyTickPeriod;
    co_await s->env.clock->sleep_until(next);
  }
}

// ---- the firmware server ----------------------------------------------------------------------

struct LegacyQuery {
  std::optional<std::string> type;
  std::optional<std::string> fw_type;
};

std::optional<std::string> percent_decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out.push_back(' ');
    } else if (text[i] == '%') {
      if (i + 2 >= text.size()) return std::nullopt;
      const int hi = base::hex_digit(text[i + 1]);
      const int lo = base::hex_digit(text[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      out.push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

std::expected<LegacyQuery, std::string> parse_legacy_query(std::string_view query) {
  LegacyQuery out;
  while (!query.empty()) {
    const auto amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (pair.empty()) continue;
    const auto eq = pair.find('=');
    auto key = percent_decode(pair.substr(0, eq));
    auto value = percent_decode(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1));
    if (!key || !value)
      return std::unexpected(std::string("Failed to deserialize query string: invalid percent-encoding"));
    std::optional<std::string>* slot = *key == "type"      ? &out.type
                                       : *key == "fw_type" ? &out.fw_type
                                                           : nullptr;
    if (slot == nullptr) continue;
    if (*slot)
      return std::unexpected(fmt::format("Failed to deserialize query string: duplicate field `{}`", *key));
    *slot = std::move(*value);
  }
  return out;
}

using Stream = beast::tcp_stream;
using Request = http::request<http::empty_body>;
constexpr auto kIdle = std::chrono::seconds(30);

// A reply with a small text body (left out for HEAD; its length still announced).
asio::awaitable<bool> write_text_reply(Stream& stream, const Request& request, http::status status,
                                       std::string body, bool keep_alive) {
  http::response<http::string_body> reply{status, request.version()};
  if (!body.empty()) reply.set(http::field::content_type, "text/plain; charset=utf-8");
  if (status == http::status::method_not_allowed) reply.set(http::field::allow, "GET,HEAD");
  const std::size_t length = body.size();
  if (request.method() != http::verb::head) reply.body() = std::move(body);
  reply.content_length(length);
  reply.keep_alive(keep_alive);
  stream.expires_after(kIdle);
  auto [ec, n] = co_await http::async_write(stream, reply, asio::as_tuple(asio::use_awaitable));
  (void)n;
  co_return !ec;
}

// Marks the download interrupted unless it finished; also when the task is torn down mid-write.
struct DownloadGuard {
  LegacyBridge::State& state;
  const std::string& client;
  std::uint64_t sent = 0;
  std::uint64_t size = 0;
  std::string fw_type;
  bool done = false;
  ~DownloadGuard() {
    if (done) return;
    // The line goes first: whoever sees the last record may read the log at once.
    state.log("info", fmt::format("legacy OTA: download of {} for {} interrupted after {} of {} bytes",
                                  fw_type, client, sent, size));
    state.update_record(client, sent, LegacyServeState::interrupted);
  }
};

asio::awaitable<bool> answer(std::shared_ptr<LegacyBridge::State> s, Stream& stream, const Request& request,
                             const net::SocketAddress& peer) {
  const bool keep = request.keep_alive();
  const std::string_view target(request.target().data(), request.target().size());
  const auto q = target.find('?');
  const std::string_view path = target.substr(0, q);
  const std::string_view query = q == std::string_view::npos ? std::string_view() : target.substr(q + 1);
  if (path != "/") co_return co_await write_text_reply(stream, request, http::status::not_found, "", keep);
  const bool head = request.method() == http::verb::head;
  if (!head && request.method() != http::verb::get)
    co_return co_await write_text_reply(stream, request, http::status::method_not_allowed, "", keep);
  auto parsed = parse_legacy_query(query);
  if (!parsed)
    co_return co_await write_text_reply(stream, request, http::status::bad_request, parsed.error(), keep);
  if (parsed->type != "ota")
    co_return co_await write_text_reply(stream, request, http::status::bad_request, "unsupported type", keep);
  if (!parsed->fw_type)
    co_return co_await write_text_reply(stream, request, http::status::bad_request, "missing fw_type", keep);
  const std::string fw_type = *parsed->fw_type;
  std::optional<SharedImage> image;
  {
    std::lock_guard lock(s->serve_mutex);
    image = legacy_image_by_fw_type(s->images, fw_type);
  }
  if (!image || !*image)
    co_return co_await write_text_reply(stream, request, http::status::not_found,
                                        "no firmware for " + fw_type, keep);
  const std::vector<std::uint8_t>& bytes = **image;
  const std::uint64_t size = bytes.size();

  http::response<http::empty_body> reply{http::status::ok, request.version()};
  reply.set(http::field::content_type, "application/octet-stream");
  reply.content_length(size);
  reply.keep_alive(keep);
  http::response_serializer<http::empty_body> header{reply};
  if (head) {
    // A look at the size is no download: no record, no event, no log line.
    stream.expires_after(kIdle);
    auto [ec, n] = co_await http::async_write_header(stream, header, asio::as_tuple(asio::use_awaitable));
    (void)n;
    co_return !ec;
  }

  const std::string client = peer.ip.to_string();
  s->log("info", fmt::format("legacy OTA: serving {} bytes for {} to {}", size, fw_type, client));
  s->start_record(client, peer.ip, fw_type, size);
  DownloadGuard guard{*s, client, 0, size, fw_type};
  stream.expires_after(kIdle);
  if (auto [ec, n] = co_await http::async_write_header(stream, header, asio::as_tuple(asio::use_awaitable));
      ec) {
    (void)n;
    co_return false;
  }
  while (guard.sent < size) {
    const std::size_t piece =
        static_cast<std::size_t>(std::min<std::uint64_t>(kLegacySliceBytes, size - guard.sent));
    stream.expires_after(kIdle);
    auto [ec, n] = co_await asio::async_write(stream, asio::buffer(bytes.data() + guard.sent, piece),
                                              asio::as_tuple(asio::use_awaitable));
    if (ec) co_return false;
    guard.sent += n;
    if (guard.sent == size) {
      guard.done = true;
      s->emit(controller::event::LegacyServed{fw_type, size, peer});
      s->update_record(client, size, LegacyServeState::complete);
    } else if (guard.sent % kLegacyProgressStep == 0) {
      s->update_record(client, guard.sent, LegacyServeState::in_progress);
    }
  }
  if (!guard.done) {  // an empty image
    guard.done = true;
    s->emit(controller::event::LegacyServed{fw_type, size, peer});
    s->update_record(client, size, LegacyServeState::complete);
  }
  co_return true;
}

asio::awaitable<void> serve_connection(std::shared_ptr<LegacyBridge::State> s, tcp::socket socket) {
  boost::system::error_code ec;
  const auto remote = socket.remote_endpoint(ec);
  if (ec) co_return;
  const net::SocketAddress peer = ip_of(remote.address()).with_port(remote.port());
  Stream stream(std::move(socket));
  beast::flat_buffer buffer;
  for (;;) {
    http::request_parser<http::empty_body> parser;
    parser.header_limit(16 * 1024);
    stream.expires_after(kIdle);
    auto [read_error, n] =
        co_await http::async_read(stream, buffer, parser, asio::as_tuple(asio::use_awaitable));
    (void)n;
    if (read_error) {
      if (read_error != http::error::end_of_stream && read_error != asio::error::operation_aborted &&
          read_error != beast::error::timeout && read_error != asio::error::connection_reset) {
        Request bad;
        bad.version(11);
        co_await write_text_reply(stream, bad, http::status::bad_request, "bad request", false);
      }
      break;
    }
    const Request request = parser.release();
    if (!co_await answer(s, stream, request, peer) || !request.keep_alive()) break;
  }
  stream.socket().shutdown(tcp::socket::shutdown_send, ec);
}

asio::awaitable<void> run_acceptor(std::shared_ptr<LegacyBridge::State> s,
                                   std::shared_ptr<tcp::acceptor> acceptor) {
  for (;;) {
    auto [ec, socket] = co_await acceptor->async_accept(asio::as_tuple(asio::use_awaitable));
    if (ec) {
      if (ec == asio::error::operation_aborted || s->stopping.load()) co_return;
      continue;
    }
    if (s->stopping.load()) co_return;
    s->track(s->env.runtime->spawn(serve_connection(s, std::move(socket))));
  }
}

}  // namespace

std::expected<std::unique_ptr<LegacyBridge>, std::string> LegacyBridge::start(LegacyConfig config,
                                                                              LegacyEnv env) {
  if (env.runtime == nullptr) return std::unexpected(std::string("no runtime for the legacy bridge"));
  if (env.clock == nullptr) env.clock = &runtime::system_timer_clock();
  auto s = std::make_shared<State>();
  s->config = std::move(config);
  s->env = std::move(env);

  auto socket = net::open_udp_socket(net::SocketAddress::v4(s->config.bind, s->config.discovery_port), true);
  if (!socket) return std::unexpected(socket.error().message());
  if (auto t = socket->set_receive_timeout(kLegacyReceiveTimeout); !t)
    return std::unexpected(t.error().message());
  auto local = socket->local_address();
  if (!local) return std::unexpected(local.error().message());
  s->socket = std::move(*socket);
  s->discovery_local = *local;

  // The firmware server's listener, bound before anything runs so that a taken port fails the
  // start with nothing left behind.
  auto acceptor = std::make_shared<tcp::acceptor>(s->env.runtime->executor());
  boost::system::error_code ec;
  const tcp::endpoint endpoint(asio::ip::address_v4(s->config.bind.to_u32()), s->config.http_port);
  acceptor->open(endpoint.protocol(), ec);
  // Like every socket of ours, closed on exec: a program started meanwhile must not inherit the
  // listener and keep the port open after the bridge has stopped.
  if (!ec && ::fcntl(acceptor->native_handle(), F_SETFD, FD_CLOEXEC) != 0)
    ec.assign(errno, boost::system::system_category());
  if (!ec) acceptor->set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) acceptor->bind(endpoint, ec);
  if (!ec) acceptor->listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return std::unexpected(ec.message());
  s->http_local = net::SocketAddress::v4(s->config.bind, acceptor->local_endpoint().port());

  s->listener = runtime::start_named_thread("lf-legacy-udp", [s](std::stop_token) { run_listener(*s); });

  if (s->config.tick) {
    std::vector<net::SocketAddress> targets;
    std::vector<net::Ipv4Address> addresses = s->config.targets;
    // Bound to one interface, the tick goes out on that interface only.
    if (addresses.empty() && s->config.bind != net::Ipv4Address::any()) {
      for (const auto& a : net::local_ipv4_addresses()) {
        if (a.address == s->config.bind && !a.loopback) addresses.push_back(a.broadcast);
      }
    }
    if (addresses.empty()) {
      addresses =
          s->env.broadcast_addresses ? s->env.broadcast_addresses() : net::local_broadcast_addresses();
    }
    for (const auto& a : addresses) targets.push_back(net::SocketAddress::v4(a, s->config.tick_port));
    s->track(s->env.runtime->spawn(run_tick(s, std::move(targets))));
  }
  s->track(s->env.runtime->spawn(run_acceptor(s, std::move(acceptor))));
  return std::unique_ptr<LegacyBridge>(new LegacyBridge(std::move(s)));
}

LegacyBridge::~LegacyBridge() {
  stop();
}

void LegacyBridge::stop() {
  State& s = *state_;
  std::call_once(s.stop_once, [&s] {
    s.stopping.store(true);
    // Wakes the listener's receive at once rather than at its next time-out.
    ::shutdown(s.socket.native_handle(), SHUT_RDWR);
    if (s.listener.joinable()) s.listener.join();
    std::vector<runtime::TaskHandle> tasks;
    {
      std::lock_guard lock(s.tasks_mutex);
      tasks = s.tasks;
    }
    for (const auto& t : tasks) t.abort();
    // The acceptor may have spawned one more connection before it saw the abort.
    for (;;) {
      for (const auto& t : tasks) {
        try {
          (void)runtime::block_on(*s.env.runtime, t.join());
        } catch (const std::exception&) {
          return;  // the runtime stopped: nothing of ours runs any more
        }
      }
      std::lock_guard lock(s.tasks_mutex);
      std::erase_if(s.tasks, [](const runtime::TaskHandle& t) { return t.finished(); });
      if (s.tasks.empty()) break;
      tasks = s.tasks;
      for (const auto& t : tasks) t.abort();
    }
    // The thread and the tick are gone: nobody uses the discovery socket any more.
    s.socket = net::UdpSocket();
  });
}

net::SocketAddress LegacyBridge::discovery_address() const {
  return state_->discovery_local;
}
net::SocketAddress LegacyBridge::http_address() const {
  return state_->http_local;
}

std::vector<LegacyDeviceRow> LegacyBridge::list_legacy_devices() const {
  std::vector<LegacyDeviceRow> rows;
  {
    std::lock_guard lock(state_->devices_mutex);
    state_->expire_devices(state_->now());
    for (const auto& [mac, entry] : state_->devices) rows.push_back({mac, entry.ip.to_string()});
  }
  std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.mac < b.mac; });
  return rows;
}

void LegacyBridge::set_images(LegacyImageTable table) {
  std::lock_guard lock(state_->serve_mutex);
  state_->images = std::move(table);
}

std::optional<LegacyServeRecord> LegacyBridge::serve_record(const net::IpAddress& client) const {
  std::lock_guard lock(state_->serve_mutex);
  if (auto it = state_->records.find(client.to_string()); it != state_->records.end())
    return it->second.record;
  return std::nullopt;
}

runtime::BroadcastReceiver<LegacyServeRecord> LegacyBridge::subscribe_serve_records() const {
  return state_->progress.subscribe();
}

void LegacyBridge::add_tick_target(const net::SocketAddress& target) {
  std::lock_guard lock(state_->targets_mutex);
  state_->extra_targets.push_back(target);
}

void LegacyBridge::expire_entries() {
  const Clock at = state_->now();
  {
    std::lock_guard lock(state_->devices_mutex);
    state_->expire_devices(at);
  }
  std::lock_guard lock(state_->serve_mutex);
  state_->expire_records(at);
}

}  // namespace fleet
