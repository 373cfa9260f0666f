// The application identifier: the name of the application's data, cache and resource folders,
// its GTK application id and the prefix of its credential-store schema.
#pragma once

#include <string_view>

namespace base {

inline constexpr std::string_view kAppId = "org.lumaforge.stagehand";

}  // namespace base
