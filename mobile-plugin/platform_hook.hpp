// The Core's hook into the platform over the companion plugin's state: show mode is stored in the
// plugin's flag (the title and detail mean nothing on the desktop), and the desktop knows no host
// battery. Holds the plugin state shared; thread-safe.
#pragma once

#include <memory>

#include "mobile-plugin/lf_mobile.hpp"

namespace core {
class ShowModeHook;
}

namespace mobile_plugin {

std::shared_ptr<core::ShowModeHook> make_platform_hook(std::shared_ptr<LfMobile> plugin);

}  // namespace mobile_plugin
