// Sharing a text by e-mail: a mailto: link handed whole, as one argument, to the desktop's
// default handler for mailto: links (GIO's choice, from the user's MIME associations). No command
// interpreter sees the link, so the user's text cannot split it or run as a command.
//
// Pure functions, except launch_with_default_handler (starts a process, does not wait for it;
// blocks for the look-up and the spawn, so callers run it as blocking work). Any thread.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "mobile-plugin/plugin_records.hpp"

namespace mobile_plugin {

// The UTF-8 bytes of `text` with A-Z, a-z, 0-9, "-", ".", "_" and "~" kept and every other byte
// as "%" and two upper-case hexadecimal digits.
std::string percent_encode_component(std::string_view text);

// "mailto:" and the encoded address (its "%40" back to "@"), then "?" and the parts joined with
// "&" when there are any: "subject=<encoded subject>" when a subject is given and not empty,
// "body=<encoded text>" when the text is not empty. The title is not used. `request.email` must
// hold an address.
std::string build_mailto_link(const ShareRequest& request);

// Opens `uri` with the default handler for its scheme; true when a handler was started.
using UriLauncher = std::function<bool(const std::string& uri)>;
bool launch_with_default_handler(const std::string& uri);

// Without an address (none or empty): not shared, nothing started. Otherwise the link handed to
// `launch`, shared when it started a handler.
ShareResult desktop_share(const ShareRequest& request, const UriLauncher& launch);

}  // namespace mobile_plugin
