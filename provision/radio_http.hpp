// How a failed request of the radio and show-box commands becomes the command's error: a 409 is
// the prop's own message, a 401 the network-key text, anything else the network error unchanged.
// Pure; any thread.
#pragma once

#include "core/app_error.hpp"
#include "net/net_error.hpp"

namespace provision {

// 409: AppError other with exactly the status message. 401: AppError other "network key rejected —
// set the show network's key in Settings (" + the NetError's text + ")". Else AppError::network.
core::AppError map_radio_http_error(const net::NetError& error);

}  // namespace provision
