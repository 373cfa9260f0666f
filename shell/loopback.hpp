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
//   GET  /__lf/events         WebSocket: text frames, each a JSON array of [event, payload]
//
// Threads: the server runs on the runtime; invokes are carried to the UI thread and answered
// back. stop() is called on the UI thread before the Shell goes and before the runtime stops.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "shell/shell.hpp"

namespace shell {

class LoopbackServer {
 public:
  static std::expected<std::unique_ptr<LoopbackServer>, std::string> start(Shell& shell,
                                                                           runtime::Runtime& runtime,
                                                                           std::uint16_t port = 0);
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
