/*
 * Serves props of the old firmware line: hears their UDP datagrams, sends them a periodic
 * wall-clock tick and hands out firmware images over HTTP. start binds both sockets, then runs the
 * HTTP server, a listener thread and, if configured, the tick task, all sharing one State. The
 * listener feeds the device table; a GET makes an ImageSource, which keeps the client's serve
 * record as bytes go out. State's mutexes are never held together, and log lines, events and
 * broadcasts go out after they are released. stop ends the thread, the downloads and the tick, in
 * that order, before it drops the UDP socket.
 */
#include "fleet/legacy_bridge.hpp"

#include <sys/socket.h>

#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "base/clock.hpp"
#include "controller/legacy_firmware_image.hpp"
#include "net/http_server.hpp"
#include "net/interfaces.hpp"
#include "net/udp_socket.hpp"
#include "net/url.hpp"
#include "proto/legacy_msg.hpp"
#include "proto/mac.hpp"
#include "runtime/named_thread.hpp"
#include "runtime/runtime.hpp"

namespace fleet {

namespace asio = boost::asio;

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
  // An image that cannot be read adds a warning and the rest still load. Types of one image share
  // a single buffer, and when two images name the same type the later readable one wins.
  for (const auto& image : firmware.manifest.images) {
    if (image.legacy_fw_types.empty()) continue;
    auto bytes = read_bundled_firmware(firmware, image);
    if (!bytes) {
      warnings.push_back(fmt::format("legacy image {}: {}", image.board, bytes.error().text));
      continue;
    }
    for (const auto& type : image.legacy_fw_types) table.insert_or_assign(type, *bytes);
  }
  return warnings;
}

namespace {

using Clock = base::MonoInstant;

std::uint64_t system_wall_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  // A system clock set before 1970 gives a negative count, which the cast would turn into a huge
  // number.
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

}  // namespace

struct LegacyBridge::State {
  LegacyConfig config;
  LegacyEnv env;
  net::UdpSocket socket;
  net::SocketAddress discovery_local;
  net::SocketAddress http_local;
  // Set by stop() and read by the listener thread without a lock.
  std::atomic<bool> stopping{false};

  struct DeviceEntry {
    net::IpAddress ip;
    // Renewed by every datagram; the entry's age is measured from here.
    Clock heard;
    // Moves only when an event is sent, so steady traffic cannot keep postponing the next one.
    Clock last_event;
  };
  mutable std::mutex devices_mutex;  // leaf
  std::map<std::string, DeviceEntry> devices;

  struct ServeEntry {
    LegacyServeRecord record;
    // The last change to the record; decides both expiry and which record gives way when the table
    // is full.
    Clock touched;
  };
  mutable std::mutex serve_mutex;  // leaf: the image table and the serve records
  LegacyImageTable images;
  std::map<std::string, ServeEntry> records;  // by the client's address text

  mutable std::mutex targets_mutex;  // leaf
  std::vector<net::SocketAddress> extra_targets;

  // Only the sending half is kept; receivers come from subscribe().
  runtime::BroadcastSender<LegacyServeRecord> progress =
      runtime::broadcast_channel<LegacyServeRecord>(kLegacyServeChannelCapacity).first;

  std::mutex tasks_mutex;                  // leaf
  std::vector<runtime::TaskHandle> tasks;  // the tick
  std::unique_ptr<net::HttpServer> http;   // the firmware server
  std::jthread listener;
  // Lets an explicit stop() and the destructor's call run the shutdown just once.
  std::once_flag stop_once;

  void log(std::string_view level, std::string_view line) const {
    if (env.log) env.log(level, line);
  }
  void emit(controller::ControllerEvent event) const {
    if (env.emit) env.emit(std::move(event));
  }
  Clock now() const { return env.clock->now(); }

  // The caller holds devices_mutex. An entry goes as soon as its age reaches the lifetime.
  void expire_devices(Clock at) {
    for (auto it = devices.begin(); it != devices.end();) {
      it = at - it->second.heard >= kLegacyEntryLifetime ? devices.erase(it) : std::next(it);
    }
  }
  // The caller holds serve_mutex. A download in progress does not expire, however long ago its
  // last update was.
  void expire_records(Clock at) {
    for (auto it = records.begin(); it != records.end();) {
      const bool done = it->second.record.state != LegacyServeState::in_progress;
      it = done && at - it->second.touched >= kLegacyEntryLifetime ? records.erase(it) : std::next(it);
    }
  }

  // Decides under the lock and reports after it. A new prop or a changed address is logged and
  // announced at once; an unchanged one is announced again only after kLegacySeenEventInterval.
  void heard(const std::string& mac, const net::IpAddress& ip) {
    const Clock at = now();
    bool changed = false;
    bool send_event = false;
    {
      std::lock_guard lock(devices_mutex);
      // Expiry runs before the size test below, so aged entries make room for a new prop.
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
    // Copied under the lock and sent after it. When the record has been evicted meanwhile, nothing
    // is published.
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
    // A new download starts again from 0 bytes; only the count carries over from the client's
    // earlier record. With a record whose count is 2, the next download has count 3.
    LegacyServeRecord record{fw_type, size, 0, 1, address, LegacyServeState::in_progress};
    {
      std::lock_guard lock(serve_mutex);
      const Clock at = now();
      expire_records(at);
      auto it = records.find(client);
      if (it != records.end()) {
        record.count = it->second.record.count + 1;
      } else if (records.size() >= kLegacyServeRecordCap) {
        // Expiry did not free a place, so the record untouched for longest goes, even one still in
        // progress.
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
    // Drops handles of finished tasks, so the list holds little more than what still runs.
    std::erase_if(tasks, [](const runtime::TaskHandle& t) { return t.finished(); });
    tasks.push_back(std::move(handle));
  }
};

namespace {

void run_listener(LegacyBridge::State& s) {
  // One byte more than the largest accepted datagram: a longer one fills the extra byte and is
  // recognised by its size, where an exact buffer would pass its cut text off as whole.
  std::uint8_t buffer[kLegacyDatagramBuffer + 1];
  while (!s.stopping.load()) {
    auto got = s.socket.receive_from(buffer);
    // A receive time-out lands here too, which is how the loop gets back to the stop flag on a
    // quiet network.
    if (!got || s.stopping.load()) continue;
    if (got->size > kLegacyDatagramBuffer) continue;  // cut: never a message
    auto message = proto::parse_legacy_message(std::span<const std::uint8_t>(buffer, got->size));
    if (!message) continue;
    const auto* mac = message->get_if<proto::LegacyMessage::Mac>();
    if (mac == nullptr) continue;
    // The address is the datagram's sender; the message supplies only the MAC.
    s.heard(proto::format_mac(mac->mac), got->from.ip);
  }
}

asio::awaitable<void> run_tick(std::shared_ptr<LegacyBridge::State> s,
                               std::vector<net::SocketAddress> targets) {
  // Each deadline is the previous one plus the period, so the time spent sending does not add up
  // to drift. The first tick goes out at once. The loop has no end of its own; stop() aborts the
  // task.
  auto next = s->now();
  for (;;) {
    // The wall clock is only the tick's content; the schedule runs on env.clock.
    const std::uint64_t ms = s->env.wall_ms ? s->env.wall_ms() : system_wall_ms();
    const std::string text = proto::fmt_legacy_message(proto::LegacyMessage::Number{ms});
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(text.data()),
                                              text.size());
    std::vector<net::SocketAddress> extra;
    {
      std::lock_guard lock(s->targets_mutex);
      // Copied each round, so a target added later gets the next tick and the lock is not held
      // across the sends or the wait.
      extra = s->extra_targets;
    }
    // A failed send is ignored; that target gets another try with the next tick.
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

// Collects the two known keys. Other keys are ignored but must still decode, and a known key given
// twice is an error: "type=ota&x=1" passes, "type=ota&type=ota" does not.
std::expected<LegacyQuery, std::string> parse_legacy_query(std::string_view query) {
  LegacyQuery out;
  for (const net::QueryPart& part : net::split_query(query)) {
    if (part.key.empty() && !part.value) continue;
    auto key = net::decode_form_value(part.key);
    // A key without "=" counts as having an empty value, so it is present rather than missing.
    auto value = net::decode_form_value(part.value.value_or(""));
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

constexpr auto kIdle = std::chrono::seconds(30);
constexpr std::size_t kHeaderLimit = 16 * 1024;

// A reply with a small text body (left out for HEAD by the server; its length still announced).
net::HttpServerReply text_reply(unsigned status, std::string body) {
  net::HttpServerReply reply;
  reply.status = status;
  // An empty body gets no content type.
  reply.content_type = body.empty() ? "" : "text/plain; charset=utf-8";
  if (status == 405) reply.headers.push_back({"Allow", "GET,HEAD"});
  reply.body = std::move(body);
  return reply;
}

// The image as the reply's body, handed out in slices of the shared buffer. A counted download
// keeps the client's serve record: progress every kLegacyProgressStep, complete at the end, and
// interrupted (with a log line) when the body ends short. A HEAD reply's source counts nothing.
class ImageSource : public net::HttpBodySource {
 public:
  ImageSource(LegacyBridge::State& state, SharedImage image, std::string fw_type, net::SocketAddress peer,
              bool counted)
      : state_(state),
        image_(std::move(image)),
        fw_type_(std::move(fw_type)),
        peer_(peer),
        client_(peer.ip.to_string()),
        counted_(counted) {
    // The record starts with the source, before the first byte is handed out. For an uncounted
    // source the destructor and finish() do nothing either.
    if (!counted_) return;
    state_.log("info", fmt::format("legacy OTA: serving {} bytes for {} to {}", size(), fw_type_, client_));
    state_.start_record(client_, peer_.ip, fw_type_, size());
  }
  // The destructor reports an unfinished download, so a copy would report the same one twice.
  ImageSource(const ImageSource&) = delete;
  ImageSource& operator=(const ImageSource&) = delete;
  ~ImageSource() override {
    if (!counted_ || done_) return;
    // The line goes first: whoever sees the last record may read the log at once.
    state_.log("info", fmt::format("legacy OTA: download of {} for {} interrupted after {} of {} bytes",
                                   fw_type_, client_, sent_, size()));
    state_.update_record(client_, sent_, LegacyServeState::interrupted);
  }

  std::uint64_t size() const override { return image_->size(); }

  // Returns views into the shared image, and an empty span at the end. An image of two and a half
  // slices gives a full, a full, a half and an empty span. image_ keeps the bytes alive even if
  // set_images replaces the table meanwhile.
  std::span<const std::uint8_t> next() override {
    if (offset_ == image_->size()) {
      finish();  // an empty image ends here
      return {};
    }
    const std::size_t piece = std::min(kLegacySliceBytes, image_->size() - offset_);
    const std::span<const std::uint8_t> out(image_->data() + offset_, piece);
    offset_ += piece;
    return out;
  }

  void written(std::uint64_t total) override {
    // `total` counts from the start of the body, so it replaces sent_ rather than adding to it.
    sent_ = total;
    if (total == size()) {
      finish();
    } else if (counted_ && total % kLegacyProgressStep == 0) {
      // Published only when the total lands exactly on a multiple of kLegacyProgressStep, so the
      // progress seen depends on the totals the server reports.
      state_.update_record(client_, total, LegacyServeState::in_progress);
    }
  }

 private:
  void finish() {
    if (!counted_ || done_) return;
    // Keeps the destructor from calling a complete download interrupted, and a second finish()
    // from repeating the event.
    done_ = true;
    state_.emit(controller::event::LegacyServed{fw_type_, size(), peer_});
    state_.update_record(client_, size(), LegacyServeState::complete);
  }

  // A plain reference: State must outlive each source, since the destructor still logs and updates
  // the record.
  LegacyBridge::State& state_;
  SharedImage image_;
  std::string fw_type_;
  net::SocketAddress peer_;
  std::string client_;
  bool counted_;
  bool done_ = false;
  std::size_t offset_ = 0;  // handed to the server
  std::uint64_t sent_ = 0;  // written to the connection
};

// Checks run from path to method to query, and the first failure decides the status: 404, 405,
// then 400. A target that cannot be split has an empty path and so gets 404.
net::HttpServerReply answer(LegacyBridge::State& s, const net::HttpServerRequest& request) {
  const auto target = net::split_request_target(request.target);
  const std::string_view path = target ? std::string_view(target->path) : std::string_view();
  const std::string_view query =
      target && target->query ? std::string_view(*target->query) : std::string_view();
  if (path != "/") return text_reply(404, "");
  const bool head = request.method == "HEAD";
  if (!head && request.method != "GET") return text_reply(405, "");
  auto parsed = parse_legacy_query(query);
  if (!parsed) return text_reply(400, parsed.error());
  // `type` is an optional, and an empty one differs from "ota", so a missing type gets this answer
  // too.
  if (parsed->type != "ota") return text_reply(400, "unsupported type");
  if (!parsed->fw_type) return text_reply(400, "missing fw_type");
  const std::string fw_type = *parsed->fw_type;
  std::optional<SharedImage> image;
  {
    std::lock_guard lock(s.serve_mutex);
    // Copies the shared pointer under the lock; the download then runs without it and keeps this
    // image.
    image = legacy_image_by_fw_type(s.images, fw_type);
  }
  if (!image || !*image) return text_reply(404, "no firmware for " + fw_type);

  net::HttpServerReply reply;
  reply.content_type = "application/octet-stream";
  // A look at the size is no download: no record, no event, no log line.
  reply.stream = std::make_shared<ImageSource>(s, std::move(*image), fw_type, request.peer, !head);
  return reply;
}

// The route of the firmware server. `s` outlives the server: stop() ends the server first.
net::HttpStreamHandler legacy_route(LegacyBridge::State& s) {
  // Captures a reference because State owns the server: a shared pointer held by the handler would
  // keep State alive through itself.
  return [&s](net::HttpServerRequest request,
              net::HttpBodyReader& body) -> asio::awaitable<net::HttpServerReply> {
    // A prop sends no body; a request with one is not one of theirs.
    if (!body.done()) {
      net::HttpServerReply bad = text_reply(400, "bad request");
      // The unread body is still on the connection; closing it keeps those bytes from being taken
      // for the next request.
      bad.close = true;
      co_return bad;
    }
    co_return answer(s, request);
  };
}

net::HttpServerOptions legacy_server_options() {
  net::HttpServerOptions options;
  options.idle_timeout = kIdle;
  options.header_limit = kHeaderLimit;
  options.fault_reply = [](const net::HttpServerFault& fault) {
    return text_reply(fault.status, fault.status == 400 ? std::string("bad request") : fault.text);
  };
  return options;
}

}  // namespace

// The steps that can fail come first. Once the HTTP server is up there is no error return left, so
// a failed start leaves no listener thread or tick behind.
std::expected<std::unique_ptr<LegacyBridge>, net::NetError> LegacyBridge::start(LegacyConfig config,
                                                                                LegacyEnv env) {
  using Io = net::NetError::Io;
  if (env.runtime == nullptr)
    return std::unexpected(net::NetError::Protocol{"no runtime for the legacy bridge"});
  if (env.clock == nullptr) env.clock = &runtime::system_timer_clock();
  auto s = std::make_shared<State>();
  s->config = std::move(config);
  s->env = std::move(env);

  auto socket = net::open_udp_socket(net::SocketAddress::v4(s->config.bind, s->config.discovery_port), true);
  if (!socket) return std::unexpected(Io{socket.error()});
  // Bounds each receive, so that the listener looks at the stop flag regularly.
  if (auto t = socket->set_receive_timeout(kLegacyReceiveTimeout); !t) return std::unexpected(Io{t.error()});
  // Read back from the socket because a configured port 0 lets the system choose one.
  auto local = socket->local_address();
  if (!local) return std::unexpected(Io{local.error()});
  s->socket = std::move(*socket);
  s->discovery_local = *local;

  // The firmware server's listener, bound before anything runs so that a taken port fails the
  // start with nothing left behind; closed on exec like every socket of ours, so that a program
  // started meanwhile cannot keep the port open after the bridge has stopped.
  auto listener = net::HttpListener::open(net::SocketAddress::v4(s->config.bind, s->config.http_port));
  if (!listener) return std::unexpected(Io{listener.error()});
  s->http_local = listener->local_address();
  auto server = net::HttpServer::start(s->env.runtime->executor(), std::move(*listener), legacy_route(*s),
                                       legacy_server_options());
  if (!server) return std::unexpected(net::NetError::Http{server.error()});
  s->http = std::move(*server);

  // The thread holds its own pointer to State, which in turn owns the thread; State can go only
  // after stop() has ended the loop.
  s->listener = runtime::start_named_thread("lf-legacy-udp", [s](std::stop_token) { run_listener(*s); });

  if (s->config.tick) {
    std::vector<net::SocketAddress> targets;
    // Configured targets win. Otherwise a specific bind address gives the broadcast address of its
    // own interface, and the general list below is the last resort.
    std::vector<net::Ipv4Address> addresses = s->config.targets;
    // Bound to one interface, the tick goes out on that interface only.
    if (addresses.empty() && s->config.bind != net::Ipv4Address::any()) {
      for (const auto& a : net::local_ipv4_addresses()) {
        if (a.address == s->config.bind && !a.loopback) addresses.push_back(a.broadcast);
      }
    }
    // Still empty when nothing was configured and the bind address is the any address or matches
    // no interface other than loopback.
    if (addresses.empty()) {
      addresses =
          s->env.broadcast_addresses ? s->env.broadcast_addresses() : net::local_broadcast_addresses();
    }
    for (const auto& a : addresses) targets.push_back(net::SocketAddress::v4(a, s->config.tick_port));
    s->track(s->env.runtime->spawn(run_tick(s, std::move(targets))));
  }
  return std::unique_ptr<LegacyBridge>(new LegacyBridge(std::move(s)));
}

LegacyBridge::~LegacyBridge() {
  stop();
}

void LegacyBridge::stop() {
  State& s = *state_;
  std::call_once(s.stop_once, [&s] {
    // Set before the shutdown below, so that the woken listener finds the flag and leaves.
    s.stopping.store(true);
    // Wakes the listener's receive at once rather than at its next time-out.
    ::shutdown(s.socket.native_handle(), SHUT_RDWR);
    // Joined before the socket is replaced at the end, since the thread reads from it without a
    // lock.
    if (s.listener.joinable()) s.listener.join();
    // Downloads still running end here, as interrupted.
    if (s.http) s.http->stop(net::HttpServerStop::cancel);
    std::vector<runtime::TaskHandle> tasks;
    {
      std::lock_guard lock(s.tasks_mutex);
      // Works on a copy, so tasks_mutex is not held while waiting for the tasks.
      tasks = s.tasks;
    }
    for (const auto& t : tasks) t.abort();
    // Repeats until the list is empty: a task added during the waits is aborted and joined in the
    // next round.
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

// Both addresses are set in start and not changed afterwards, so they are read without a lock.
// They carry the real port even when 0 was configured.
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
    // Expired here as well, because without new datagrams nothing else may have removed props that
    // fell silent.
    state_->expire_devices(state_->now());
    for (const auto& [mac, entry] : state_->devices) rows.push_back({mac, entry.ip.to_string()});
  }
  std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.mac < b.mac; });
  return rows;
}

// Takes effect for later requests; downloads under way hold their own pointer to the old image.
void LegacyBridge::set_images(LegacyImageTable table) {
  std::lock_guard lock(state_->serve_mutex);
  state_->images = std::move(table);
}

std::optional<LegacyServeRecord> LegacyBridge::serve_record(const net::IpAddress& client) const {
  std::lock_guard lock(state_->serve_mutex);
  // The key is the address without the port, so downloads from one address share a record. The
  // caller gets a copy.
  if (auto it = state_->records.find(client.to_string()); it != state_->records.end())
    return it->second.record;
  return std::nullopt;
}

runtime::BroadcastReceiver<LegacyServeRecord> LegacyBridge::subscribe_serve_records() const {
  return state_->progress.subscribe();
}

void LegacyBridge::add_tick_target(const net::SocketAddress& target) {
  std::lock_guard lock(state_->targets_mutex);
  // Joins the targets chosen at start with the next tick; duplicates are kept and would get the
  // tick twice. Without the tick task the list goes unused.
  state_->extra_targets.push_back(target);
}

void LegacyBridge::expire_entries() {
  // One instant for both tables, whose locks are taken one after the other and never together.
  const Clock at = state_->now();
  {
    std::lock_guard lock(state_->devices_mutex);
    state_->expire_devices(at);
  }
  std::lock_guard lock(state_->serve_mutex);
  state_->expire_records(at);
}

}  // namespace fleet
