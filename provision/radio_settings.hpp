// A prop's radio settings: reading them (device_radio_get) and storing a change with an optional
// reboot (device_radio_set) over the prop's GET and PUT /api/radio and POST /api/cmd. The prop is
// named by its MAC and must be in the controller's device table.
//
// Coroutines on the shared runtime. The Core's controller handle is copied under its read lock and
// released before any request; nothing is held across a request, and two calls for one prop run
// side by side (the prop decides). No state is kept between calls.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/app_error.hpp"
#include "core/core.hpp"
#include "net/address.hpp"
#include "net/http_client.hpp"
#include "net/net_error.hpp"
#include "proto/auth.hpp"
#include "proto/mac.hpp"
#include "provision/radio_records.hpp"

namespace provision {

inline constexpr std::string_view kRadioPath = "/api/radio";
inline constexpr std::string_view kInvalidRadioModeText = "invalid radio mode ";
inline constexpr std::string_view kRadioChannelText = "channel must be an integer 1..13";

// The change checked: the mode exactly "wifi" or "espnow" (else "invalid radio mode " + the text),
// a given channel 1..13 (else kRadioChannelText), any group.
std::expected<RadioWriteSettings, core::AppError> validate_radio_change(const RadioChange& change);

// PUT /api/radio of the settings (token for `mac` when `key` is given), the reply read as
// RadioPutResult; a reply that does not read is NetError::Protocol with the reader's text.
boost::asio::awaitable<std::expected<RadioPutResult, net::NetError>> write_radio_settings(
    net::HttpClient client, net::SocketAddress address, proto::MacAddress mac, RadioWriteSettings settings,
    std::optional<proto::NetKey> key);

// The info line of a change: "<mac>: radio <mode or -> ch <Some(n)|None> group <Some(n)|None>",
// then ", rebooting" when the reboot was sent.
std::string radio_set_log_line(std::string_view mac_text, const RadioChange& change, bool rebooting);

// The prop's settings; a prop that answers 404 has none: supported false with the defaults.
boost::asio::awaitable<std::expected<RadioStatusView, core::AppError>> device_radio_get(core::Core& core,
                                                                                        std::string mac_text);

// Stores the change; reboots the prop when `reboot` is set and the prop says a reboot is needed.
// Logs radio_set_log_line at info through log_to_ui on success. A failed reboot fails the call,
// although the settings stay stored on the prop.
boost::asio::awaitable<std::expected<RadioPutView, core::AppError>> device_radio_set(core::Core& core,
                                                                                     std::string mac_text,
                                                                                     RadioChange change,
                                                                                     bool reboot);

}  // namespace provision
