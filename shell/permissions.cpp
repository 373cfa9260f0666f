/*
 * Tests a capture request's flags and its page's address; the slash after kOrigin rules out longer
 * host names.
 */
#include "shell/permissions.hpp"

#include "shell/window.hpp"

namespace shell {

bool on_app_origin(std::string_view uri) {
  return uri.size() > kOrigin.size() && uri.starts_with(kOrigin) && uri[kOrigin.size()] == '/';
}

bool permission_granted(const PermissionAsk& ask) {
  return ask.user_media && ask.video && !ask.audio && !ask.display && on_app_origin(ask.page_uri);
}

}  // namespace shell
