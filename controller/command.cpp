/*
 * Sends a CMD to a prop and waits on a one-shot reply slot, sending again until an ACK fills the
 * slot or the attempts run out. A command looks up the prop, takes a token, puts the slot in the
 * pending-ACK table and only then sends, so that no ACK can come in before its entry exists. The
 * forms for many props start one such coroutine per MAC, each with its own token, and gather the
 * results by index. The locks taken here cover single table accesses and are not held across a
 * co_await.
 */
#include "controller/command.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <mutex>
#include <optional>

#include "runtime/clock.hpp"
#include "runtime/join_all.hpp"
#include "runtime/oneshot.hpp"

namespace controller {

namespace {

namespace asio = boost::asio;
using Lock = std::lock_guard<std::mutex>;

// Removes the command's entry from the pending-ACK table when the command ends, whichever way it
// ends (a return, an exception, the coroutine frame destroyed while it waits).
class Registration {
 public:
  Registration(Controller& c, std::uint32_t token, std::uint64_t serial)
      : c_(c), token_(token), serial_(serial) {}
  Registration(const Registration&) = delete;
  Registration& operator=(const Registration&) = delete;
  // The serial names this one insertion: a later command may have taken the same token, and its
  // entry must not go with this one.
  ~Registration() {
    Lock lock(c_.pending_acks_mutex);
    c_.pending_acks.remove(token_, serial_);
  }

 private:
  Controller& c_;
  std::uint32_t token_;
  std::uint64_t serial_;
};

// Compares the wait with the room left before the clock's maximum, because adding first could
// overflow. A wait of 0 or less gives `now`, so the attempts then follow each other without a
// pause.
base::MonoInstant deadline_after(base::MonoInstant now, std::chrono::nanoseconds wait) {
  if (wait.count() <= 0) return now;
  const auto room = base::MonoInstant::max() - now;
  if (wait >= room) return base::MonoInstant::max();  // overflow: never
  return now + std::chrono::duration_cast<base::MonoTimeline::duration>(wait);
}

bool is_key_probe(const DeviceCommand& command) {
  const auto* raw = command.get_if<proto::CmdArgs::Raw>();
  return raw != nullptr && raw->code == kKeyStatusProbeCode;
}

CommandAck ack_of(AckReply reply, std::uint32_t attempt) {
  return CommandAck{std::move(reply.message), attempt, reply.status, reply.authenticated};
}

// Takes its arguments by value, since the coroutine frame must own them while it is suspended;
// `out` is a bare pointer and must stay valid until the coroutine ends.
asio::awaitable<void> run_into(ControllerHandle c, proto::MacAddress mac, DeviceCommand command,
                               std::optional<CommandResult>* out) {
  *out = co_await send_device_command(std::move(c), mac, std::move(command));
}

}  // namespace

std::uint32_t take_command_token(Controller& c) {
  for (;;) {
    const std::uint32_t token = c.next_token.fetch_add(1);
    if (token != 0) return token;
  }
}

asio::awaitable<CommandResult> send_device_command(ControllerHandle c, proto::MacAddress mac,
                                                   DeviceCommand command) {
  // Read before the call, as the handle is moved there and the order in which arguments are
  // evaluated is not fixed.
  const std::uint32_t attempts = c->config().cmd_attempts;
  co_return co_await send_device_command_with_attempts(std::move(c), mac, std::move(command), attempts);
}

asio::awaitable<CommandResult> send_device_command_with_attempts(ControllerHandle c, proto::MacAddress mac,
                                                                 DeviceCommand command,
                                                                 std::uint32_t attempts) {
  using namespace asio::experimental::awaitable_operators;
  // Kept for the whole command: it stands in when the prop is forgotten between attempts, and
  // names the prop in the timeout text.
  const std::optional<DeviceRecord> first = controller_device_endpoint(*c, mac);
  if (!first) co_return std::unexpected(net::NetError(net::NetError::UnknownDevice{proto::format_mac(mac)}));

  const std::uint32_t token = take_command_token(*c);
  auto [slot, reply] = runtime::oneshot<AckReply>();
  std::uint64_t serial = 0;
  {
    PendingAck entry;
    entry.mac = mac;
    entry.slot.emplace(std::move(slot));
    entry.key_probe = is_key_probe(command);
    Lock lock(c->pending_acks_mutex);
    serial = c->pending_acks.insert(token, std::move(entry), c->monotonic().now());
  }
  // Must follow the insert, whose serial it needs, and precede the first send or wait, so that no
  // exit leaves the entry behind.
  const Registration registration(*c, token, serial);

  const proto::Cmd message{token, std::move(command)};
  const std::uint32_t n = std::max<std::uint32_t>(attempts, 1);
  const std::chrono::nanoseconds interval = c->config().cmd_retry_interval;
  runtime::TimerClock& timer = c->timer();
  // With n = 3, an ACK landing just as the second wait ends is found at k = 3 and reported as
  // attempt 2, with no third send.
  for (std::uint32_t k = 1; k <= n; ++k) {
    // An ACK that came in as the previous wait ran out belongs to that attempt.
    if (auto early = reply.try_receive(); early) co_return ack_of(std::move(*early), k - 1);

    // Address and key are looked up for each attempt, so a prop that moved or was rekeyed during a
    // wait is reached with its current ones.
    const DeviceRecord record = controller_device_endpoint(*c, mac).value_or(*first);
    const SendTarget target{record.udp_endpoint(), key_for_device(*c, mac)};
    auto sent = send_cmd_datagrams(*c, message, proto::kFlagAckRequested, std::span(&target, 1));
    if (!sent) co_return std::unexpected(std::move(sent.error()));

    const auto deadline = deadline_after(timer.now(), interval);
    auto first_done = co_await (reply.receive() || timer.sleep_until(deadline));
    if (first_done.index() == 0) {
      auto value = std::move(std::get<0>(first_done));
      if (!value) co_return std::unexpected(net::NetError(net::NetError::Timeout{"command cancelled"}));
      co_return ack_of(std::move(*value), k);
    }
  }
  // The check at the top of the loop does not run after the last wait, so the slot is looked at
  // once more here.
  if (auto late = reply.try_receive(); late) co_return ack_of(std::move(*late), n);
  co_return std::unexpected(net::NetError(
      net::NetError::Timeout{fmt::format("no ACK from {} after {} attempts", first->mac_text, n)}));
}

asio::awaitable<std::vector<std::pair<proto::MacAddress, CommandResult>>> send_device_command_to_each(
    ControllerHandle c, std::vector<std::string> mac_texts, DeviceCommand command) {
  std::vector<proto::MacAddress> macs;
  for (const auto& text : mac_texts) {
    if (auto mac = proto::parse_mac(text)) macs.push_back(*mac);
  }
  // Sized once and not grown afterwards, because the tasks hold pointers to its elements.
  std::vector<std::optional<CommandResult>> results(macs.size());
  std::vector<asio::awaitable<void>> tasks;
  tasks.reserve(macs.size());
  for (std::size_t i = 0; i < macs.size(); ++i) tasks.push_back(run_into(c, macs[i], command, &results[i]));
  co_await runtime::join_all(std::move(tasks));
  std::vector<std::pair<proto::MacAddress, CommandResult>> out;
  out.reserve(macs.size());
  for (std::size_t i = 0; i < macs.size(); ++i) out.emplace_back(macs[i], std::move(*results[i]));
  co_return out;
}

asio::awaitable<std::size_t> devices_flash(ControllerHandle c, std::vector<std::string> mac_texts,
                                           std::uint32_t duration_ms, std::uint32_t color) {
  // Clamped before narrowing: 65600 gives 1000, while narrowing first would turn it into 64 and
  // end at 100.
  const auto duration = static_cast<std::uint16_t>(std::clamp<std::uint32_t>(duration_ms, 100, 1000));
  DeviceCommand identify = proto::CmdArgs::Identify{duration, color};
  auto results =
      co_await send_device_command_to_each(std::move(c), std::move(mac_texts), std::move(identify));
  co_return static_cast<std::size_t>(
      std::ranges::count_if(results, [](const auto& result) { return result.second.has_value(); }));
}

}  // namespace controller
