// What the window grants when its page asks for a device or a permission: the camera alone (video
// without audio and without a screen capture), and only to a page on the application's own
// origin. Every other request (microphone, screen, location, notifications, device lists, pointer
// lock, clipboard reads, storage access) is refused. Pure functions; any thread.
#pragma once

#include <string_view>

namespace shell {

// True when `uri` is a page of the application's origin (kOrigin followed by a slash).
bool on_app_origin(std::string_view uri);

struct PermissionAsk {
  bool user_media = false;  // a capture request; false for every other kind of permission
  bool audio = false;
  bool video = false;
  bool display = false;
  std::string_view page_uri;  // the address of the page that asks
};

bool permission_granted(const PermissionAsk& ask);

}  // namespace shell
