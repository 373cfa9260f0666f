// The loopback door for tests and development: the same embedded front end and the same two
// bridge operations over HTTP and a WebSocket, on 127.0.0.1 only, behind a random per-start
// token. The page is opened at url(); that first request sets the token as a same-site cookie,
// and every later request must carry it (cookie, or the `token` query parameter). Requests whose
// Host is not this address, or whose Origin is another origin, are refused with 403.
//
//   GET  /...                 the embedded files (HTML with the bridge script tag added)
//   GET  /__lf/bridge.js      the loopback bridge script
//   POST /__lf/invoke/<name>  one invoke: JSON body, or raw bytes (application/octet-stream)
//                             with x-lf-* headers; 200 JSON or bytes, 400 the rejection value
//   GET  /__lf/events         WebSocket: text messages, each a JSON array of [event, payload];
//                             every event emitted after the upgrade's answer reaches the page
//
// A request is judged by its headers before its body is read: Host, token and (for invokes and
// the events socket) Origin first, refused with 403 and the body left unread; then the body up to
// the command's own limit (commands::command_body_limit), 413 when the announced or the received
// length is over it. After a refusal the connection is closed, once what the client was still
// sending has been drained for a short bounded while, so that it reads the answer rather than a
// reset.
//
// Hostile or stuck local clients are bounded: at most `max_connections` connections are served
// at once (more wait in the listen backlog); headers must arrive whole within the idle time-out
// and a body may pause no longer than it; an events socket whose page does not answer pings for
// the idle time-out is closed. Each events socket has its own EventQueue: a page that falls
// behind gets the newest state of each kind, and one whose plain events still overflow the queue
// is closed, with the reason logged. An accept that fails (descriptors run out, say) is tried
// again after a pause that grows to a second, and logged once per episode.
//
// Threads: the server runs on the runtime; invokes are carried to the UI thread and answered
// back. stop() is called on the UI thread before the Shell goes and before the runtime stops; it
// cancels what the connections wait for (invokes included) and returns once they have ended.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "shell/event_queue.hpp"
#include "shell/shell.hpp"

namespace shell {

struct LoopbackOptions {
  std::uint16_t port = 0;  // 0: one the system picks
  std::size_t max_connections = 128;
  std::chrono::milliseconds idle_timeout{30000};
  // Per events socket: room for a few of the main loop's batches, which hold at most its own
  // queue's bound of plain events each.
  EventQueueLimits socket_events{4 * EventQueueLimits{}.max_plain, 4 * EventQueueLimits{}.max_plain_bytes};
};

class LoopbackServer {
 public:
  static std::expected<std::unique_ptr<LoopbackServer>, std::string> start(Shell& shell,
                                                                           runtime::Runtime& runtime,
                                                                           LoopbackOptions options = {});
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  std::uint16_t port() const;
  const std::string& token() const;
  // http://127.0.0.1:<port>/?token=<token>
  std::string url() const;

  void stop();

  struct Impl;

 private:
  explicit LoopbackServer(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<Impl> impl_;
};

// The HTML body with the loopback bridge's script tag placed first in its head.
std::string with_bridge_tag(std::string_view html);

}  // namespace shell
