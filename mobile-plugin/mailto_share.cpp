/*
 * Turns a share request into a mailto link and passes it to a launcher. desktop_share refuses a
 * request without an address before any link is built; otherwise the launcher's result becomes the
 * share result.
 */
#include "mobile-plugin/mailto_share.hpp"

#include <boost/url/encode.hpp>
#include <boost/url/rfc/unreserved_chars.hpp>

#include <gio/gio.h>

#include <spdlog/spdlog.h>

#include <vector>

namespace mobile_plugin {

std::string percent_encode_component(std::string_view text) {
  boost::urls::encoding_opts opts;
  opts.lower_case = false;
  return boost::urls::encode(boost::urls::string_view(text.data(), text.size()),
                             boost::urls::unreserved_chars, opts);
}

std::string build_mailto_link(const ShareRequest& request) {
  std::string address = percent_encode_component(request.email.value_or(""));
  // Restores only an "@" that was encoded: "a@b" became "a%40b" and turns back, while a literal
  // "%40" in the input became "%2540", which this search does not match.
  for (auto at = address.find("%40"); at != std::string::npos; at = address.find("%40", at + 1))
    address.replace(at, 3, "@");
  std::vector<std::string> parts;
  if (request.subject && !request.subject->empty())
    parts.push_back("subject=" + percent_encode_component(*request.subject));
  if (!request.text.empty()) parts.push_back("body=" + percent_encode_component(request.text));
  std::string link = "mailto:" + address;
  // An "&" or "?" inside the subject or text is already "%26" or "%3F", so these separators cannot
  // be confused with content.
  for (std::size_t i = 0; i < parts.size(); ++i) link += (i == 0 ? "?" : "&") + parts[i];
  return link;
}

bool launch_with_default_handler(const std::string& uri) {
  GError* error = nullptr;
  const gboolean started = g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error);
  if (!started) {
    // GLib allocates the error on failure, and it must be freed here after its message is logged.
    spdlog::warn("share: no handler could open the mail link: {}", error ? error->message : "unknown error");
    if (error) g_error_free(error);
    return false;
  }
  return true;
}

ShareResult desktop_share(const ShareRequest& request, const UriLauncher& launch) {
  if (!request.email || request.email->empty()) return ShareResult{false};
  return ShareResult{launch(build_mailto_link(request))};
}

}  // namespace mobile_plugin
