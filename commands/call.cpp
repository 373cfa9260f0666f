#include "commands/call.hpp"

#include "base/ascii.hpp"

namespace commands {

std::optional<std::string_view> Call::header(std::string_view name) const {
  for (const Header& h : headers) {
    if (base::ascii_iequals(h.name, name)) return h.value;
  }
  return std::nullopt;
}

void ManagedState::store_core(std::shared_ptr<CoreApi> core) {
  std::lock_guard lock(mutex_);
  core_ = std::move(core);
}

std::shared_ptr<CoreApi> ManagedState::core() const {
  std::lock_guard lock(mutex_);
  return core_;
}

}  // namespace commands
