// The Core as the commands see it (CoreApi) over the program's core::Core. Shared with the
// managed state; thread-safe as the Core's own locks make it.
#pragma once

#include <memory>

#include "commands/call.hpp"

namespace core {
class Core;
}

namespace commands {

std::shared_ptr<CoreApi> core_api(std::shared_ptr<core::Core> core);

}  // namespace commands
