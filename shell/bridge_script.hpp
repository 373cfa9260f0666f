// The page's half of the shell's bridge: the script that gives every page of the application's
// origin window.__LF_SHELL__ with invoke(command, args, options) and listen(event, handler).
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace shell {

// For the window: messages go through the WebKit script-message handler "lf" with a reply, each
// carrying `invoke_key`; events arrive through window.__LF_SHELL__.__deliver.
std::string webview_bridge_script(std::string_view invoke_key);

// For the loopback door: invokes are POSTs to /__lf/invoke/<command>, events come over the
// WebSocket /__lf/events. A call is sent once the page's earlier calls of `ordered_commands`
// (those that run to their answer as they arrive) are answered, so they run in the page's order.
std::string loopback_bridge_script(std::span<const std::string> ordered_commands);

}  // namespace shell
