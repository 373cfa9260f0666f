/*
 * Turns front-end requests into calls on a shared RemoteClient and reduces the outcome to a value
 * or an AppError with text for the user. Connecting settles host, port and code, then hands over
 * to remote_connect_flow. A command goes into the link's queue together with one half of a
 * one-shot, and the answer comes back on the other half. Discovery runs a blocking browse on a
 * worker and merges its finds with the saved primaries; forgetting edits the saved list first and
 * then looks at the link.
 */
#include "remote/remote_client_commands.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/system/system_error.hpp>

#include <algorithm>
#include <utility>

#include "base/utf8.hpp"
#include "remote/remote_link.hpp"
#include "runtime/blocking.hpp"

namespace remote {

namespace asio = boost::asio;
using asio::awaitable;

records::Record describe_record(records::Tag<RemoteHostRow>) {
  using R = RemoteHostRow;
  static constexpr records::Field kFields[] = {
      records::field<&R::id>("id"),         records::field<&R::name>("name"),
      records::field<&R::host>("host"),     records::field<&R::port>("port"),
      records::field<&R::keyed>("keyed"),   records::field<&R::key_fingerprint>("keyFingerprint"),
      records::field<&R::paired>("paired"), records::field<&R::online>("online"),
  };
  return {"RemoteHostRow", kFields};
}

awaitable<std::expected<RemoteClientStatus, core::AppError>> remote_connect_body(
    std::shared_ptr<RemoteClient> client, std::string settings_name, RemoteConnectArgs args) {
  const bool blank_code = !args.code || base::trim_unicode_whitespace(*args.code).empty();
  std::string host;
  std::uint16_t port = gig::kDefaultRemotePort;
  std::optional<std::string> code;
  // An id without a usable code (missing or only whitespace) means reconnecting to a saved
  // primary. The port then comes from the record and args.port is ignored, while a given host
  // replaces the saved one.
  if (args.id && blank_code) {
    client->set_remote_client_name(std::move(settings_name));
    auto record = client->find_paired_primary(*args.id);
    if (!record) co_return std::unexpected(core::AppError::other("unknown primary"));
    host = args.host ? *args.host : record->host;
    port = record->port;
  } else {
    if (!args.host) co_return std::unexpected(core::AppError::other("enter the primary's address"));
    host = *args.host;
    if (args.port) port = *args.port;
    client->set_remote_client_name(std::move(settings_name));
    code = std::move(args.code);
  }
  auto flow = remote_connect_flow(std::move(host), port, std::move(code), std::move(client));
  auto result = co_await std::move(flow);
  if (!result) co_return std::unexpected(core::AppError::other(std::move(result.error())));
  co_return std::move(*result);
}

namespace {

// The request is queued and answered; none when the 4 s ran out first.
awaitable<std::optional<runtime::OneShotReceiver<LinkReply>>> queue_link_request(LinkSender& sender,
                                                                                 RemoteCommand command,
                                                                                 bool& closed) {
  auto [reply, answer] = runtime::oneshot<LinkReply>();
  auto sending = sender.send(LinkRequest{std::move(command), std::move(reply)});
  const bool queued = co_await std::move(sending);
  if (!queued) {
    // Set together with the empty result, so the caller may open the result whenever this stays
    // false. Running out of time shows up in the caller instead, as the other branch of its wait.
    closed = true;
    co_return std::nullopt;
  }
  co_return std::move(answer);
}

}  // namespace

awaitable<std::expected<void, core::AppError>> remote_command_body(std::shared_ptr<RemoteClient> client,
                                                                   RemoteCommand command) {
  using namespace asio::experimental::awaitable_operators;
  std::optional<LinkSender> sender = client->link_sender();
  if (!sender) co_return std::unexpected(core::AppError::other("not connected to a primary"));
  if (client->link_state() != LinkState::connected) {
    co_return std::unexpected(core::AppError::other("the connection to the primary is down"));
  }
  runtime::TimerClock& clock = client->clock();
  // One bound for the wait for room and the wait for the answer: a stalled link cannot hold a
  // command beyond it.
  const auto deadline = clock.now() + kCommandAnswerTimeout;
  const core::AppError no_answer = core::AppError::other("the primary did not answer");
  std::optional<runtime::OneShotReceiver<LinkReply>> answer;
  {
    // With room in the queue (the usual case) the request goes in at once, without a wait.
    auto [reply, receiver] = runtime::oneshot<LinkReply>();
    LinkRequest request{std::move(command), std::move(reply)};
    if (sender->try_send(request)) {
      answer.emplace(std::move(receiver));
    } else if (sender->is_closed()) {
      co_return std::unexpected(core::AppError::other("not connected to a primary"));
    } else {
      // The command is taken back out of the refused request, which relies on try_send leaving it
      // intact on failure. The waiting path makes a one-shot of its own, and this pair ends with
      // the block.
      command = std::move(request.command);
    }
  }
  if (!answer) {
    bool closed = false;
    // sender and closed go in by reference; both live in this coroutine's frame until the wait
    // below is over.
    auto queueing = queue_link_request(*sender, std::move(command), closed);
    auto room = clock.sleep_until(deadline);
    auto queued = co_await (std::move(queueing) || std::move(room));
    // Index 0 is the queueing and 1 the timer; the operator cancels whichever lost.
    if (queued.index() == 1) co_return std::unexpected(no_answer);
    // Tested before the optional is opened below, as it is empty exactly when closed is set.
    if (closed) co_return std::unexpected(core::AppError::other("not connected to a primary"));
    answer.emplace(std::move(*std::get<0>(queued)));
  }
  sender.reset();
  // One wait with an alarm at the deadline beside it: the reader's answer resumes this call at once
  // (it hands over to this task), and nothing is left to cancel afterwards.
  auto receiving = answer->receive_until(clock, deadline);
  // The reply has two layers: empty means that no answer arrived, and a present one is either
  // success or an error text.
  auto reply = co_await std::move(receiving);
  if (!reply) co_return std::unexpected(no_answer);  // no answer in time, or the session ended
  if (*reply) co_return std::expected<void, core::AppError>{};
  if (reply->error() == kAckForbidden)
    co_return std::unexpected(core::AppError::other("not allowed by the primary"));
  co_return std::unexpected(core::AppError::other(std::move(reply->error())));
}

std::chrono::milliseconds remote_discover_wait(std::optional<std::uint32_t> timeout_ms) {
  if (!timeout_ms) return kDiscoverDefault;
  // 200 becomes 500, 3000 stays and 60000 becomes 10000; an explicit 0 is raised to 500 and not
  // taken as the default.
  return std::clamp(std::chrono::milliseconds(*timeout_ms), kDiscoverShortest, kDiscoverLongest);
}

// For instance S, the finds S, A, B and the paired B, C give the rows A (not paired, online), B
// (paired, online) and C (paired, offline).
std::vector<RemoteHostRow> remote_host_rows(const std::vector<controller::DiscoveredController>& found,
                                            std::string_view instance_id,
                                            const std::vector<PairedPrimaryView>& paired) {
  auto is_paired = [&](std::string_view id) {
    return std::any_of(paired.begin(), paired.end(), [&](const PairedPrimaryView& p) { return p.id == id; });
  };
  std::vector<RemoteHostRow> rows;
  for (const controller::DiscoveredController& c : found) {
    if (c.id == instance_id) continue;
    rows.push_back(RemoteHostRow{c.id, c.name, c.addresses.empty() ? std::string() : c.addresses.front(),
                                 c.port, c.keyed, c.fingerprint, is_paired(c.id), true});
  }
  for (const PairedPrimaryView& p : paired) {
    // rows grows inside this loop, so a saved id that appears twice is still listed once.
    const bool listed =
        std::any_of(rows.begin(), rows.end(), [&](const RemoteHostRow& r) { return r.id == p.id; });
    if (!listed)
      rows.push_back(RemoteHostRow{p.id, p.name, p.host, p.port, false, std::nullopt, true, false});
  }
  return rows;
}

awaitable<std::vector<RemoteHostRow>> remote_discover_body(std::shared_ptr<RemoteClient> client,
                                                           std::optional<std::uint32_t> timeout_ms,
                                                           bool announce, ControllerBrowse browse) {
  const std::chrono::milliseconds wait = remote_discover_wait(timeout_ms);
  std::vector<controller::DiscoveredController> found;
  // Without announce or a browse function, found stays empty and the saved primaries are listed as
  // offline.
  if (announce && browse) {
    auto job = [browse = std::move(browse), wait](std::stop_token) { return browse(wait); };
    std::optional<std::expected<std::vector<controller::DiscoveredController>, std::string>> browsed;
    // system_error derives from std::exception, so its handler has to stand first; otherwise an
    // abort would be swallowed as an empty result.
    try {
      browsed = co_await runtime::run_blocking(std::move(job));
    } catch (const boost::system::system_error&) {
      throw;  // the task is being aborted
    } catch (const std::exception&) {
      browsed.reset();  // a failing worker counts as nothing found
    }
    // Both layers must hold: the outer is empty after a worker failure, and the inner may carry
    // browse's own error text, which is dropped here.
    if (browsed && *browsed) found = std::move(**browsed);
  }
  // The saved list is read after the browse, so a pairing made during the wait is already in it.
  co_return remote_host_rows(found, client->instance_id(), client->list_paired_primaries());
}

bool remote_forget_body(RemoteClient& client, std::string_view id) {
  bool removed = false;
  client.change_paired_primaries([&](std::vector<PairedPrimary>& list) {
    removed = std::erase_if(list, [&](const PairedPrimary& p) { return p.id == id; }) > 0;
  });
  if (removed) client.save_remote_primaries();
  const RemoteClientStatus status = client.remote_client_status();
  // Checked whether or not a record was removed, so a link to a primary with no saved record is
  // stopped as well.
  if (status.primary && status.primary->id == id) client.stop_remote_link();
  return removed;
}

}  // namespace remote
