/*
 * Header lookup for a call, the default cache folder, and the mutex-guarded slot that holds the
 * Core.
 */
#include "commands/call.hpp"

#include <cstdlib>

#include "base/app_id.hpp"
#include "base/ascii.hpp"

namespace commands {

// The first match wins when a name repeats. The view points into this Call's own strings, so it
// must not outlive them.
std::optional<std::string_view> Call::header(std::string_view name) const {
  for (const Header& h : headers) {
    if (base::ascii_iequals(h.name, name)) return h.value;
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> AppHandle::cache_dir() const {
  std::filesystem::path base;
  // An empty or relative value counts as unset and falls through to HOME.
  if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg != nullptr && xdg[0] == '/') {
    base = xdg;
  } else if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
    base = std::filesystem::path(home) / ".cache";
  } else {
    return std::nullopt;
  }
  return base / base::kAppId;
}

void ManagedState::store_core(std::shared_ptr<CoreApi> core) {
  std::lock_guard lock(mutex_);
  core_ = std::move(core);
}

// Returns its own shared pointer, so the Core stays alive for the caller after the lock is
// released.
std::shared_ptr<CoreApi> ManagedState::core() const {
  std::lock_guard lock(mutex_);
  return core_;
}

}  // namespace commands
