/*
 * Talks to BlueZ over D-Bus and offers what it finds as a central, its adapters and their
 * peripherals, all as coroutines. One Bus, shared by the objects made from a central, holds the
 * single connection, which the first call opens. A call sends its message under the Bus mutex and
 * waits on a queue, while the Pump processes the connection on a strand and so runs the reply
 * callbacks and signal listeners that fill such queues. Signals reach listeners only once some
 * call has opened the connection. On a peripheral, characteristics() has to succeed before
 * reading, writing, subscribing or opening a useful notification stream, because it builds the
 * maps between UUIDs and object paths.
 */
#include "ble/bluez_central.hpp"

#include <poll.h>
#include <unistd.h>

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>

#include <sdbus-c++/sdbus-c++.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <utility>
#include <variant>

#include "runtime/async_mutex.hpp"

namespace ble {

namespace {

namespace asio = boost::asio;
using namespace boost::asio::experimental::awaitable_operators;

constexpr const char* kBluez = "org.bluez";
constexpr const char* kAdapterIface = "org.bluez.Adapter1";
constexpr const char* kDeviceIface = "org.bluez.Device1";
constexpr const char* kServiceIface = "org.bluez.GattService1";
constexpr const char* kCharIface = "org.bluez.GattCharacteristic1";
constexpr const char* kDescriptorIface = "org.bluez.GattDescriptor1";
constexpr const char* kPropsIface = "org.freedesktop.DBus.Properties";
constexpr const char* kObjectManagerIface = "org.freedesktop.DBus.ObjectManager";

using Props = std::map<std::string, sdbus::Variant>;
using Interfaces = std::map<std::string, Props>;
using Objects = std::map<sdbus::ObjectPath, Interfaces>;

// Gives "name: message", or the D-Bus error name alone when the message is empty, so the text is
// not left with a dangling colon.
BleError error_of(const sdbus::Error& e) {
  return BleError{e.getMessage().empty() ? e.getName() : e.getName() + ": " + e.getMessage()};
}

// A property of type T, or none when it is missing or of another type.
template <class T>
std::optional<T> prop(const Props& props, const char* name) {
  const auto it = props.find(name);
  if (it == props.end() || !it->second.containsValueOfType<T>()) return std::nullopt;
  return it->second.get<T>();
}

// A property that is missing, is not a string or does not parse as a UUID gives none in all three
// cases, so callers can skip the object instead of failing.
std::optional<Uuid> uuid_prop(const Props& props, const char* name) {
  const auto text = prop<std::string>(props, name);
  return text ? Uuid::parse(*text) : std::nullopt;
}

// True for a strict descendant only; a path is not under itself. The slash test keeps similar
// names apart: "/org/bluez/hci10/dev_X" starts with "/org/bluez/hci1", but its character 15 is '0'
// and not '/', so it does not count as below hci1.
bool under(const std::string& path, const std::string& parent) {
  return path.size() > parent.size() && path.compare(0, parent.size(), parent) == 0 &&
         path[parent.size()] == '/';
}

// "/org/bluez/hci0/dev_AA_BB_CC_DD_EE_FF" (or below it) -> its address.
std::optional<Address> address_of_path(const std::string& path) {
  const auto at = path.find("/dev_");
  // The marker "/dev_" is 5 characters and the address 17 (six pairs and five separators), so a
  // path that ends before at + 22 cannot hold a whole address. Anything after those 22, such as
  // "/service0010", is ignored.
  if (at == std::string::npos || path.size() < at + 5 + 17) return std::nullopt;
  std::string text = path.substr(at + 5, 17);
  std::replace(text.begin(), text.end(), '_', ':');
  return Address::parse(text);
}

// Cuts a path below a device back to the device: ".../dev_AA_BB_CC_DD_EE_FF/service0010" becomes
// ".../dev_AA_BB_CC_DD_EE_FF", while a device's own path comes back unchanged. events() compares
// the result with its input to tell the two apart. A path without "/dev_" gives an empty string.
std::string device_path_of(const std::string& path) {
  const auto at = path.find("/dev_");
  if (at == std::string::npos) return {};
  return path.substr(0, std::min(path.size(), at + 5 + 17));
}

// Builds the properties from whatever the map holds: each missing or wrongly typed entry leaves
// its field empty, and `fallback` stands in when "Address" is missing or does not parse. Nothing
// here reports an error.
PeripheralProperties device_properties(const Props& p, Address fallback) {
  PeripheralProperties out;
  const auto address = prop<std::string>(p, "Address");
  out.address = address ? Address::parse(*address).value_or(fallback) : fallback;
  if (auto name = prop<std::string>(p, "Name")) out.names.push_back(*name);
  out.rssi = prop<std::int16_t>(p, "RSSI");
  out.tx_power = prop<std::int16_t>(p, "TxPower");
  if (auto uuids = prop<std::vector<std::string>>(p, "UUIDs")) {
    for (const auto& text : *uuids) {
      if (auto u = Uuid::parse(text)) out.services.push_back(*u);
    }
  }
  // The values are variants inside the outer variant, so each needs its own type check; an entry
  // with a malformed UUID or a value that is not a byte array is left out and the rest are kept.
  if (auto data = prop<std::map<std::string, sdbus::Variant>>(p, "ServiceData")) {
    for (const auto& [text, value] : *data) {
      auto u = Uuid::parse(text);
      if (u && value.containsValueOfType<std::vector<std::uint8_t>>()) {
        out.service_data[*u] = value.get<std::vector<std::uint8_t>>();
      }
    }
  }
  if (auto data = prop<std::map<std::uint16_t, sdbus::Variant>>(p, "ManufacturerData")) {
    for (const auto& [id, value] : *data) {
      if (value.containsValueOfType<std::vector<std::uint8_t>>()) {
        out.manufacturer_data[id] = value.get<std::vector<std::uint8_t>>();
      }
    }
  }
  return out;
}

// Turns BlueZ's flag names into a bit set: {"read", "notify"} gives kCharRead | kCharNotify. Names
// not listed here are ignored, and a missing "Flags" property gives 0.
std::uint32_t char_flags(const Props& p) {
  std::uint32_t flags = 0;
  for (const auto& f : prop<std::vector<std::string>>(p, "Flags").value_or(std::vector<std::string>{})) {
    if (f == "read") flags |= kCharRead;
    if (f == "write") flags |= kCharWrite;
    if (f == "write-without-response") flags |= kCharWriteWithoutResponse;
    if (f == "notify") flags |= kCharNotify;
    if (f == "indicate") flags |= kCharIndicate;
  }
  return flags;
}

// A signal from BlueZ, read while the bus is processed.
struct BusSignal {
  enum class Kind : std::uint8_t { added, changed };
  Kind kind = Kind::changed;
  std::string path;
  std::vector<std::string> interfaces;  // added: the new interfaces; changed: the one that changed
  // None means that the signal did not mention the property, which is not the same as false:
  // events() reports a disconnection only for an explicit false.
  std::optional<bool> connected;
  std::optional<bool> services_resolved;
  // Filled from a changed "Value" of whichever interface sent it, so a reader has to check
  // `interfaces` as well, as notifications() does.
  std::optional<Bytes> value;
};

class Bus;

// Waits on the connection's descriptor and time-out on one strand of the runtime and processes
// whatever is ready. Owned by its pending waits: it ends when the runtime's context goes, or
// when it finds the bus gone.
class Pump : public std::enable_shared_from_this<Pump> {
 public:
  // The stream descriptor closes what it holds when it is destroyed, so it gets a duplicate; the
  // D-Bus connection goes on owning and closing its own. The Bus is held weakly, or the pending
  // waits would keep it alive for good.
  Pump(const asio::any_io_executor& executor, int fd, std::weak_ptr<Bus> bus)
      : strand_(asio::make_strand(executor)),
        descriptor_(strand_, ::dup(fd)),
        timer_(strand_),
        bus_(std::move(bus)) {}

  void arm();
  // May be called from any thread: arm() itself runs only on the strand, which is what protects
  // the waiting flags and the generation. Needed after each message sent, because the connection
  // may now have output to flush or a nearer time-out than the one being waited for.
  void kick() {
    asio::post(strand_, [self = shared_from_this()] { self->arm(); });
  }

 private:
  // Keeps at most one wait per direction, however often arm() runs. `waiting` refers to a member
  // of this Pump, and the handler's `self` keeps that member alive.
  void wait_fd(asio::posix::descriptor_base::wait_type type, bool& waiting) {
    if (waiting) return;
    waiting = true;
    descriptor_.async_wait(type, asio::bind_executor(strand_, [self = shared_from_this(),
                                                               &waiting](boost::system::error_code ec) {
                             // Cleared before arm() runs, which could not start the next wait
                             // otherwise. An error, such as the one a closed descriptor gives,
                             // starts no new wait.
                             waiting = false;
                             if (!ec) self->arm();
                           }));
  }

  asio::strand<asio::any_io_executor> strand_;
  asio::posix::stream_descriptor descriptor_;
  asio::steady_timer timer_;
  std::weak_ptr<Bus> bus_;
  bool read_waiting_ = false;
  bool write_waiting_ = false;
  std::uint64_t generation_ = 0;
};

using Listener = std::function<bool(const BusSignal&)>;  // false: remove it

// The one D-Bus connection and all that hangs on it. Reply callbacks and listeners run inside
// processPendingRequest with `mutex_` held, and that mutex is not recursive, so neither may call
// back into a method that locks it. It must be owned by a shared_ptr, since the Pump gets a weak
// reference to it.
class Bus : public std::enable_shared_from_this<Bus> {
 public:
  explicit Bus(BluezOptions options) : options_(std::move(options)) {}
  // The match and the proxies were made from the connection, so they are released before it.
  ~Bus() {
    std::lock_guard lock(mutex_);
    match_.reset();
    proxies_.clear();
    conn_.reset();
  }

  // Serves the deadline in discover_services(); the Pump's own timer runs on real steady time
  // whatever clock is given here.
  runtime::TimerClock& clock() { return options_.clock ? *options_.clock : runtime::system_timer_clock(); }
  const BluezOptions& options() const { return options_; }

  // `fill` writes the arguments and may be null; `parse` reads the reply. Both run with `mutex_`
  // held, so they must not use the Bus.
  template <class T>
  asio::awaitable<BleResult<T>> call(std::string path, const char* iface, const char* method,
                                     std::function<void(sdbus::MethodCall&)> fill,
                                     std::function<T(sdbus::MethodReply&)> parse);

  // Runs `listener` on every BlueZ signal (inside the bus processing: it must only hand values on)
  // until it answers false.
  void listen(Listener listener) {
    // Registering does not open the connection. Calling this from inside a listener would deadlock
    // on `mutex_`.
    std::lock_guard lock(mutex_);
    listeners_.push_back(std::move(listener));
  }

  // The scan count of one adapter.
  struct ScanState {
    // Held across the D-Bus calls that start and stop discovery, so it has to be a mutex that a
    // coroutine can wait for without blocking its thread.
    runtime::AsyncMutex mutex;
    int running = 0;  // under `mutex`
  };
  // Every list of adapters makes new BluezAdapter objects, so the count is kept here by path; two
  // objects for the same adapter then share one count.
  std::shared_ptr<ScanState> scan_state(const std::string& adapter) {
    std::lock_guard lock(mutex_);
    auto& s = scans_[adapter];
    if (!s) s = std::make_shared<ScanState>();
    return s;
  }

  // Sends a call without waiting for its reply (a connection's end when its handle goes).
  void send_quietly(const std::string& path, const char* iface, const char* method) {
    // Called from a destructor, so it neither waits nor lets a D-Bus error out. Without a
    // connection nothing was ever sent, so there is nothing to undo.
    std::shared_ptr<Pump> pump;
    {
      std::lock_guard lock(mutex_);
      if (!conn_) return;
      try {
        auto msg = proxy_for(path).createMethodCall(iface, method);
        msg.dontExpectReply();
        proxy_for(path).callMethod(msg);
      } catch (const sdbus::Error&) {
        return;
      }
      pump = pump_.lock();
    }
    if (pump) pump->kick();
  }

 private:
  friend class Pump;

  // With `mutex_` held.
  BleResult<void> ensure_connected(const asio::any_io_executor& executor) {
    // The connection is opened once, and the Pump keeps the executor of the caller that opened it.
    // That executor therefore has to go on running for as long as anyone uses the Bus.
    if (conn_) return {};
    try {
      conn_ = options_.bus_address ? sdbus::createSessionBusConnectionWithAddress(*options_.bus_address)
                                   : sdbus::createSystemBusConnection();
      // One match takes in every signal from BlueZ; on_signal() sorts them by member. The raw
      // `this` holds because the destructor releases the match before the Bus is gone.
      match_.emplace(
          conn_->addMatch("type='signal',sender='org.bluez'", [this](sdbus::Message& m) { on_signal(m); }));
    } catch (const sdbus::Error& e) {
      // Both are cleared because a non-null `conn_` counts as connected: if the match fails after
      // the connection opened, the next call starts again from nothing.
      match_.reset();
      conn_.reset();
      return std::unexpected(error_of(e));
    }
    auto pump = std::make_shared<Pump>(executor, conn_->getEventLoopPollData().fd, weak_from_this());
    // Kept weakly: the Pump lives through its own pending waits, and lock() gives null once those
    // have ended.
    pump_ = pump;
    pump->kick();
    return {};
  }

  // Call with `mutex_` held and the connection open. A proxy stays in the map until the Bus goes,
  // so none is destroyed while a call made through it is still pending.
  sdbus::IProxy& proxy_for(const std::string& path) {
    auto& p = proxies_[path];
    if (!p) p = sdbus::createProxy(*conn_, kBluez, path);
    return *p;
  }

  // Inside processPendingRequest, with `mutex_` held.
  void on_signal(sdbus::Message& m) {
    BusSignal s;
    try {
      const std::string member = m.getMemberName();
      if (member == "InterfacesAdded") {
        // InterfacesAdded comes from the object manager, so the new object's path is an argument.
        // PropertiesChanged comes from the object itself, so there the path is taken from the
        // message header.
        sdbus::ObjectPath path;
        Interfaces added;
        m >> path >> added;
        s.kind = BusSignal::Kind::added;
        s.path = path;
        for (const auto& [name, props] : added) s.interfaces.push_back(name);
      } else if (member == "PropertiesChanged") {
        std::string iface;
        Props changed;
        m >> iface >> changed;
        s.path = m.getPath();
        s.interfaces.push_back(iface);
        s.connected = prop<bool>(changed, "Connected");
        s.services_resolved = prop<bool>(changed, "ServicesResolved");
        s.value = prop<std::vector<std::uint8_t>>(changed, "Value");
      } else {
        return;
      }
    } catch (const sdbus::Error&) {
      return;
    }
    // Each listener sees the signal once, and those that answer false are dropped in the same
    // pass.
    std::erase_if(listeners_, [&s](Listener& l) { return !l(s); });
  }

  const BluezOptions options_;
  std::mutex mutex_;  // everything below, and every use of the connection
  std::unique_ptr<sdbus::IConnection> conn_;
  std::map<std::string, std::unique_ptr<sdbus::IProxy>> proxies_;
  std::optional<sdbus::Slot> match_;
  std::weak_ptr<Pump> pump_;
  std::vector<Listener> listeners_;
  std::map<std::string, std::shared_ptr<ScanState>> scans_;
};

// One turn of the loop, on the strand: process all that is ready, then wait again for input, for
// output if some is queued, and for the time-out. `bus` may turn out to be the last reference, and
// the Bus destructor takes `mutex_`, so the lock below ends in its own block before `bus` goes.
void Pump::arm() {
  auto bus = bus_.lock();
  if (!bus) {
    // Closing the descriptor and cancelling the timer end the pending waits, and with them the
    // last references to this Pump.
    descriptor_.close();
    timer_.cancel();
    return;
  }
  sdbus::IConnection::PollData poll{};
  {
    std::lock_guard lock(bus->mutex_);
    if (!bus->conn_) return;
    try {
      // Drained until nothing is left, because messages already read into the connection's buffer
      // do not make the descriptor readable again; one left behind would sit there until some
      // other event.
      while (bus->conn_->processPendingRequest()) {
      }
      // Read after the processing, which can change both the events wanted and the time-out.
      poll = bus->conn_->getEventLoopPollData();
    } catch (const sdbus::Error&) {
      return;  // the connection broke: its calls have failed; nothing more to wait for
    }
  }
  wait_fd(asio::posix::descriptor_base::wait_read, read_waiting_);
  // Only while output is queued: a socket is nearly always writable, so an unconditional wait
  // would complete at once, over and over.
  if (poll.events & POLLOUT) wait_fd(asio::posix::descriptor_base::wait_write, write_waiting_);
  const auto relative = poll.getRelativeTimeout();
  // No time-out from the connection becomes a wake-up after an hour.
  timer_.expires_after(relative ? std::chrono::duration_cast<asio::steady_timer::duration>(*relative)
                                : std::chrono::hours(1));
  // Setting a new expiry cancels the old wait, but a handler already queued still arrives without
  // an error. Its generation is then behind: if this wait is number 8, a late handler carrying 7
  // does nothing.
  timer_.async_wait(asio::bind_executor(
      strand_, [self = shared_from_this(), generation = ++generation_](boost::system::error_code ec) {
        if (ec || generation != self->generation_) return;
        self->arm();
      }));
}

template <class T>
asio::awaitable<BleResult<T>> Bus::call(std::string path, const char* iface, const char* method,
                                        std::function<void(sdbus::MethodCall&)> fill,
                                        std::function<T(sdbus::MethodReply&)> parse) {
  const auto executor = co_await asio::this_coro::executor;
  auto [tx, rx] = runtime::unbounded_queue<BleResult<T>>();
  sdbus::PendingAsyncCall pending;
  std::shared_ptr<Pump> pump;
  {
    // The lock ends before the await below. The reply is processed under the same mutex, so
    // holding it while waiting would keep the reply from ever arriving.
    std::lock_guard lock(mutex_);
    if (auto up = ensure_connected(executor); !up) co_return std::unexpected(std::move(up.error()));
    try {
      auto& proxy = proxy_for(path);
      auto msg = proxy.createMethodCall(iface, method);
      if (fill) fill(msg);
      // The callback has its own copy of the sender and pushes exactly one result, either the
      // parsed reply or an error.
      pending =
          proxy.callMethod(msg, [tx, parse](sdbus::MethodReply& reply, const sdbus::Error* error) mutable {
            if (error) {
              tx.push(std::unexpected(error_of(*error)));
              return;
            }
            // A reply of an unexpected shape makes `parse` throw. Caught here, it becomes this
            // caller's error; otherwise it would escape into the processing loop and leave the
            // caller without an answer.
            try {
              tx.push(BleResult<T>(parse(reply)));
            } catch (const sdbus::Error& e) {
              tx.push(std::unexpected(error_of(e)));
            }
          });
    } catch (const sdbus::Error& e) {
      co_return std::unexpected(error_of(e));
    }
    pump = pump_.lock();
  }
  { auto drop = std::move(tx); }
  if (pump) pump->kick();
  // However the wait ends, the call is not left pending: a cancelled task's reply never runs.
  struct CancelOnExit {
    Bus& bus;
    sdbus::PendingAsyncCall& pending;
    ~CancelOnExit() {
      std::lock_guard lock(bus.mutex_);
      // After a normal reply the call is no longer pending, so this acts only when the wait was
      // cut short.
      if (pending.isPending()) pending.cancel();
    }
  } cancel_on_exit{*this, pending};
  auto got = co_await rx.pop();
  // The local sender was dropped above, so the callback holds the only one left; if that callback
  // is destroyed without having run, the queue ends and pop() gives nothing.
  if (!got) co_return std::unexpected(BleError{"the D-Bus call ended without a reply"});
  co_return std::move(*got);
}

template <class T>
std::function<T(sdbus::MethodReply&)> read_one() {
  return [](sdbus::MethodReply& r) {
    T value{};
    r >> value;
    return value;
  };
}
// For methods without a result: call() needs a value to wrap, so success is a plain true that
// simple_call() throws away.
std::function<bool(sdbus::MethodReply&)> read_nothing() {
  return [](sdbus::MethodReply&) { return true; };
}

// Asks for the whole object tree in one call. The result is a snapshot: adapters, devices,
// services and characteristics are all picked out of it by interface name and path.
asio::awaitable<BleResult<Objects>> managed_objects(Bus& bus) {
  return bus.call<Objects>("/", kObjectManagerIface, "GetManagedObjects", nullptr, read_one<Objects>());
}

// `iface` and `name` are kept as bare pointers across the await, so they must outlive it; the
// callers pass literals and constants. Unlike prop(), a value of another type is an error here and
// does not count as missing.
template <class T>
asio::awaitable<BleResult<T>> get_property(Bus& bus, std::string path, const char* iface, const char* name) {
  std::function<void(sdbus::MethodCall&)> fill = [iface, name](sdbus::MethodCall& m) { m << iface << name; };
  auto parse = read_one<sdbus::Variant>();
  auto v = co_await bus.call<sdbus::Variant>(std::move(path), kPropsIface, "Get", std::move(fill),
                                             std::move(parse));
  if (!v) co_return std::unexpected(std::move(v.error()));
  if (!v->template containsValueOfType<T>())
    co_return std::unexpected(BleError{std::string("unexpected type of ") + name});
  co_return v->template get<T>();
}

asio::awaitable<BleResult<void>> simple_call(Bus& bus, std::string path, const char* iface,
                                             const char* method,
                                             std::function<void(sdbus::MethodCall&)> fill) {
  auto parse = read_nothing();
  auto r = co_await bus.call<bool>(std::move(path), iface, method, std::move(fill), std::move(parse));
  if (!r) co_return std::unexpected(std::move(r.error()));
  co_return BleResult<void>{};
}

// Without arguments (a plain function: no temporaries live across an await).
asio::awaitable<BleResult<void>> simple_call(Bus& bus, std::string path, const char* iface,
                                             const char* method) {
  return simple_call(bus, std::move(path), iface, method, std::function<void(sdbus::MethodCall&)>());
}

// A handle on one device path. Handles made separately for the same device share neither the
// characteristic maps nor the connection mark, so discovery and the reads or writes that depend on
// it have to go through the same object.
class BluezPeripheral final : public Peripheral {
 public:
  BluezPeripheral(std::shared_ptr<Bus> bus, std::string path, Address address)
      : bus_(std::move(bus)), path_(std::move(path)), address_(address) {}
  // Only a handle that called connect() and did not call disconnect() afterwards ends the
  // connection when it goes.
  ~BluezPeripheral() override {
    if (made_connection_.load()) bus_->send_quietly(path_, kDeviceIface, "Disconnect");
  }

  Address address() const override { return address_; }

  asio::awaitable<BleResult<std::optional<PeripheralProperties>>> properties() override {
    std::function<void(sdbus::MethodCall&)> fill = [](sdbus::MethodCall& m) { m << kDeviceIface; };
    auto parse = read_one<Props>();
    auto all = co_await bus_->call<Props>(path_, kPropsIface, "GetAll", std::move(fill), std::move(parse));
    if (!all) co_return std::unexpected(std::move(all.error()));
    // An empty answer gives no properties at all, instead of a set holding nothing but the
    // address.
    if (all->empty()) co_return std::optional<PeripheralProperties>();
    co_return std::optional<PeripheralProperties>(device_properties(*all, address_));
  }

  asio::awaitable<BleResult<bool>> is_connected() override {
    return get_property<bool>(*bus_, path_, kDeviceIface, "Connected");
  }

  asio::awaitable<BleResult<void>> connect() override {
    // Marked before the call: a Connect cut off before its reply (a timeout racing it, or the
    // runtime stopping) may still complete on BlueZ's side, and the destructor must undo it. A
    // Disconnect of a device that never connected is refused quietly.
    made_connection_.store(true);
    co_return co_await simple_call(*bus_, path_, kDeviceIface, "Connect");
  }

  asio::awaitable<BleResult<void>> discover_services() override {
    auto [tx, rx] = runtime::unbounded_queue<bool>();
    // Registered before the property is read: if the services were resolved between a read and a
    // later registration, the signal would be missed and the wait would run into its deadline.
    bus_->listen([tx, path = path_](const BusSignal& s) mutable {
      if (s.path != path || !s.services_resolved || !*s.services_resolved) return true;
      tx.push(true);
      return false;
    });
    auto resolved = co_await get_property<bool>(*bus_, path_, kDeviceIface, "ServicesResolved");
    if (!resolved) co_return std::unexpected(std::move(resolved.error()));
    if (*resolved) co_return BleResult<void>{};
    runtime::TimerClock& clock = bus_->clock();
    const auto deadline = clock.now() + bus_->options().services_resolved_bound;
    // Whichever finishes first cancels the other. Index 0 is the queue, and its optional holds a
    // value only if the signal really came.
    auto first = co_await (rx.pop() || clock.sleep_until(deadline));
    if (first.index() == 0 && std::get<0>(first)) co_return BleResult<void>{};
    co_return std::unexpected(BleError{"services not resolved in time"});
  }

  // Goes over one snapshot twice: first the services, so that the "Service" path of a
  // characteristic can be turned into a UUID, then the characteristics with their descriptors.
  // Objects without a readable UUID are skipped, and a failed call leaves the earlier maps in
  // place.
  asio::awaitable<BleResult<std::vector<Characteristic>>> characteristics() override {
    auto objects = co_await managed_objects(*bus_);
    if (!objects) co_return std::unexpected(std::move(objects.error()));
    std::map<std::string, Uuid> services;
    for (const auto& [path, ifaces] : *objects) {
      const auto it = ifaces.find(kServiceIface);
      if (it == ifaces.end() || !under(path, path_)) continue;
      if (auto u = uuid_prop(it->second, "UUID")) services[path] = *u;
    }
    std::vector<Characteristic> out;
    // A fresh map each time: streams already open keep the one they captured, which is never
    // changed after it is published below.
    auto paths = std::make_shared<std::map<std::string, Uuid>>();
    std::map<Uuid, std::string> by_uuid;
    for (const auto& [path, ifaces] : *objects) {
      const auto it = ifaces.find(kCharIface);
      if (it == ifaces.end() || !under(path, path_)) continue;
      auto u = uuid_prop(it->second, "UUID");
      if (!u) continue;
      Characteristic c;
      c.uuid = *u;
      // A characteristic whose service is not in the map is still listed, with `service` left at
      // its default.
      if (auto s = prop<sdbus::ObjectPath>(it->second, "Service"); s && services.contains(*s))
        c.service = services[*s];
      c.flags = char_flags(it->second);
      for (const auto& [dpath, difaces] : *objects) {
        const auto d = difaces.find(kDescriptorIface);
        if (d == difaces.end() || !under(dpath, path)) continue;
        if (auto du = uuid_prop(d->second, "UUID")) c.descriptors.push_back(*du);
      }
      (*paths)[path] = *u;
      // When two services hold the same UUID, the first path in map order is kept for reads,
      // writes and subscriptions: of service0010/char0011 and service0020/char0021, it is the
      // former. Both are still listed, and both still deliver notifications.
      by_uuid.try_emplace(*u, path);
      out.push_back(std::move(c));
    }
    std::lock_guard lock(mutex_);
    char_paths_ = std::move(by_uuid);
    char_uuids_ = std::move(paths);
    co_return out;
  }

  // Only switches notifications on; the values arrive through notifications(). Open that stream
  // first, because a value signalled before its listener exists is not kept.
  asio::awaitable<BleResult<void>> subscribe(const Characteristic& c) override {
    auto path = char_path(c.uuid);
    if (!path) co_return std::unexpected(BleError{"unknown characteristic " + c.uuid.text()});
    co_return co_await simple_call(*bus_, *path, kCharIface, "StartNotify");
  }

  asio::awaitable<BleResult<NotificationStream>> notifications() override {
    auto [tx, rx] = runtime::unbounded_queue<Notification>();
    std::shared_ptr<const std::map<std::string, Uuid>> uuids;
    {
      std::lock_guard lock(mutex_);
      uuids = char_uuids_;
    }
    // Before characteristics() has succeeded there is no map, and the stream gets an empty one
    // that matches nothing. Later discoveries do not reach it, so a new stream is needed then.
    if (!uuids) uuids = std::make_shared<std::map<std::string, Uuid>>();
    bus_->listen([tx, uuids, limit = bus_->options().notification_limit](const BusSignal& s) mutable {
      if (!s.value || s.interfaces.empty() || s.interfaces.front() != kCharIface) return true;
      const auto it = uuids->find(s.path);
      if (it == uuids->end()) return true;
      // A slow reader loses the newest values, not the oldest: with a limit of 100 and 100
      // waiting, the next one is dropped and the listener stays.
      if (tx.queued() >= limit) return true;
      // A push that fails answers false, which removes the listener once the reader has let go of
      // the stream.
      return tx.push(Notification{it->second, *s.value});
    });
    // `rx` is a structured binding, which a return does not move by itself.
    co_return std::move(rx);
  }

  asio::awaitable<BleResult<Bytes>> read(const Characteristic& c) override {
    auto path = char_path(c.uuid);
    if (!path) co_return std::unexpected(BleError{"unknown characteristic " + c.uuid.text()});
    std::function<void(sdbus::MethodCall&)> fill = [](sdbus::MethodCall& m) {
      // ReadValue takes a dictionary of options, which has to be sent even when it is empty.
      m << std::map<std::string, sdbus::Variant>{};
    };
    auto parse = read_one<Bytes>();
    co_return co_await bus_->call<Bytes>(*path, kCharIface, "ReadValue", std::move(fill), std::move(parse));
  }

  asio::awaitable<BleResult<void>> write_with_response(const Characteristic& c,
                                                       std::span<const std::uint8_t> value) override {
    auto path = char_path(c.uuid);
    if (!path) co_return std::unexpected(BleError{"unknown characteristic " + c.uuid.text()});
    Bytes bytes(value.begin(), value.end());
    std::function<void(sdbus::MethodCall&)> fill = [bytes](sdbus::MethodCall& m) {
      // The type "request" asks BlueZ for a write that the device acknowledges, so the reply comes
      // after that acknowledgement.
      m << bytes << std::map<std::string, sdbus::Variant>{{"type", sdbus::Variant(std::string("request"))}};
    };
    co_return co_await simple_call(*bus_, *path, kCharIface, "WriteValue", std::move(fill));
  }

  asio::awaitable<BleResult<void>> disconnect() override {
    // Cleared as soon as this is called, before the result is awaited and whatever it turns out to
    // be, so the destructor does not send a second Disconnect.
    made_connection_.store(false);
    return simple_call(*bus_, path_, kDeviceIface, "Disconnect");
  }

 private:
  // Returns a copy, because another characteristics() call may replace the map once the lock is
  // released.
  std::optional<std::string> char_path(const Uuid& uuid) const {
    std::lock_guard lock(mutex_);
    const auto it = char_paths_.find(uuid);
    if (it == char_paths_.end()) return std::nullopt;
    return it->second;
  }

  const std::shared_ptr<Bus> bus_;
  const std::string path_;
  const Address address_;
  std::atomic<bool> made_connection_{false};
  mutable std::mutex mutex_;
  std::map<Uuid, std::string> char_paths_;
  // The reverse of `char_paths_`, used to name the source of a signal; null until the first
  // successful characteristics().
  std::shared_ptr<const std::map<std::string, Uuid>> char_uuids_;
};

class BluezAdapter final : public Adapter {
 public:
  // `scans_` is made from the members `bus_` and `path_`, since the parameters have been moved
  // from by then, so it has to stay declared after them.
  BluezAdapter(std::shared_ptr<Bus> bus, std::string path)
      : bus_(std::move(bus)), path_(std::move(path)), scans_(bus_->scan_state(path_)) {}

  // Scans are counted per adapter: the first start sets the filter and begins discovery, and a
  // second only raises the count from 1 to 2. Its `services` are then not used; the filter of the
  // first stays in force. The guard is held throughout, so a second caller waits until the first
  // has succeeded or failed.
  asio::awaitable<BleResult<void>> start_scan(std::vector<Uuid> services) override {
    auto guard = co_await scans_->mutex.lock();
    if (scans_->running > 0) {
      ++scans_->running;
      co_return BleResult<void>{};
    }
    std::vector<std::string> uuids;
    for (const auto& u : services) uuids.push_back(u.text());
    std::function<void(sdbus::MethodCall&)> fill = [uuids](sdbus::MethodCall& m) {
      m << std::map<std::string, sdbus::Variant>{{"UUIDs", sdbus::Variant(uuids)},
                                                 {"Transport", sdbus::Variant(std::string("le"))}};
    };
    auto filtered = co_await simple_call(*bus_, path_, kAdapterIface, "SetDiscoveryFilter", std::move(fill));
    if (!filtered) co_return filtered;
    auto started = co_await simple_call(*bus_, path_, kAdapterIface, "StartDiscovery");
    if (!started) co_return started;
    // Counted only after both calls succeeded, so that after a failure the next start tries again
    // from 0.
    ++scans_->running;
    co_return BleResult<void>{};
  }

  // Only the last stop reaches BlueZ: 2 to 1 makes no call, 1 to 0 sends StopDiscovery, and a stop
  // at 0 succeeds without doing anything. The count stays at 0 even if that call fails.
  asio::awaitable<BleResult<void>> stop_scan() override {
    auto guard = co_await scans_->mutex.lock();
    if (scans_->running == 0) co_return BleResult<void>{};
    if (--scans_->running > 0) co_return BleResult<void>{};
    co_return co_await simple_call(*bus_, path_, kAdapterIface, "StopDiscovery");
  }

  asio::awaitable<BleResult<std::vector<std::shared_ptr<Peripheral>>>> peripherals() override {
    auto objects = co_await managed_objects(*bus_);
    if (!objects) co_return std::unexpected(std::move(objects.error()));
    std::vector<std::shared_ptr<Peripheral>> out;
    for (const auto& [path, ifaces] : *objects) {
      const auto it = ifaces.find(kDeviceIface);
      if (it == ifaces.end()) continue;
      const auto adapter = prop<sdbus::ObjectPath>(it->second, "Adapter");
      // The "Adapter" property decides when it is present; only without it does the path have to
      // lie below this adapter.
      if (adapter ? *adapter != path_ : !under(path, path_)) continue;
      const auto address = prop<std::string>(it->second, "Address");
      // The path serves only when "Address" is missing. If it is present but does not parse, the
      // device is skipped.
      auto parsed = address ? Address::parse(*address) : address_of_path(path);
      if (!parsed) continue;
      out.push_back(std::make_shared<BluezPeripheral>(bus_, path, *parsed));
    }
    co_return out;
  }

  asio::awaitable<BleResult<EventStream>> events() override {
    auto [tx, rx] = runtime::unbounded_queue<AdapterEvent>();
    bus_->listen([tx, adapter = path_](const BusSignal& s) mutable {
      // Lets through only a device's own path on this adapter; signals from its services and
      // characteristics have longer paths and are ignored.
      if (!under(s.path, adapter) || device_path_of(s.path) != s.path) return true;
      const auto address = address_of_path(s.path);
      if (!address) return true;
      using Kind = AdapterEvent::Kind;
      if (s.kind == BusSignal::Kind::added) {
        if (std::find(s.interfaces.begin(), s.interfaces.end(), kDeviceIface) == s.interfaces.end())
          return true;
        return tx.push({Kind::device_discovered, *address});
      }
      if (s.interfaces.empty() || s.interfaces.front() != kDeviceIface) return true;
      Kind kind = Kind::device_updated;
      // A change of "Connected" takes precedence, so a signal that also carries other properties
      // gives one connection event and no separate update.
      if (s.connected) kind = *s.connected ? Kind::device_connected : Kind::device_disconnected;
      return tx.push({kind, *address});
    });
    // The bus is connected (and so listening) before the caller waits for events.
    auto objects = co_await managed_objects(*bus_);
    if (!objects) co_return std::unexpected(std::move(objects.error()));
    co_return std::move(rx);
  }

  asio::awaitable<BleResult<std::shared_ptr<Peripheral>>> peripheral(Address address) override {
    std::string path = path_ + "/dev_" + address.text();
    // The offset skips the adapter path and the 5 characters of "/dev_", so only the address is
    // rewritten: AA:BB:CC:DD:EE:FF on /org/bluez/hci0 gives /org/bluez/hci0/dev_AA_BB_CC_DD_EE_FF.
    std::replace(path.begin() + static_cast<long>(path_.size()) + 5, path.end(), ':', '_');
    // The value itself is not used; the read shows whether BlueZ has an object at that path, and
    // its error is returned if not.
    auto known = co_await get_property<std::string>(*bus_, path, kDeviceIface, "Address");
    if (!known) co_return std::unexpected(std::move(known.error()));
    co_return std::make_shared<BluezPeripheral>(bus_, path, address);
  }

 private:
  const std::shared_ptr<Bus> bus_;
  const std::string path_;
  const std::shared_ptr<Bus::ScanState> scans_;
};

// Adapters and peripherals each share ownership of the Bus, so they go on working after the
// central is gone.
class BluezCentral final : public Central {
 public:
  explicit BluezCentral(BluezOptions options) : bus_(std::make_shared<Bus>(std::move(options))) {}

  asio::awaitable<BleResult<std::vector<std::shared_ptr<Adapter>>>> adapters() override {
    auto objects = co_await managed_objects(*bus_);
    if (!objects) co_return std::unexpected(std::move(objects.error()));
    std::vector<std::shared_ptr<Adapter>> out;
    for (const auto& [path, ifaces] : *objects) {
      if (ifaces.contains(kAdapterIface)) out.push_back(std::make_shared<BluezAdapter>(bus_, path));
    }
    co_return out;
  }

 private:
  const std::shared_ptr<Bus> bus_;
};

}  // namespace

// Does not touch D-Bus yet: a bus that cannot be reached shows up as the error of the first call,
// such as adapters().
std::shared_ptr<Central> make_bluez_central(BluezOptions options) {
  return std::make_shared<BluezCentral>(std::move(options));
}

}  // namespace ble
