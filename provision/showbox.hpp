// The show-box commands: finding a box (a typed address, else the box's own access-point address
// and every online prop, probed at once), reading its status, sending it a transport command and
// uploading a set list. A box is reached by the address the front end passes each time; nothing is
// kept between calls.
//
// Coroutines on the shared runtime, each run inside its command's task. The Core's controller
// handle is copied under its read lock and released before any request; no lock is held across a
// request, and calls for one box are not serialised (the box decides).
#pragma once

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_error.hpp"
#include "core/core.hpp"
#include "core/device_ops.hpp"
#include "provision/showbox_records.hpp"

namespace provision {

inline constexpr std::string_view kNotAShowBoxText = " is not a show box";
inline constexpr std::string_view kShowBoxSoftApAddress = "192.168.4.1:80";
// How long a probe of the automatic search may take; a slower candidate is left out.
inline constexpr std::chrono::milliseconds kShowBoxProbeLimit{2500};

// With an address that is not blank: that address checked (its /api/info must report the radio
// mode "showbox", else AppError other "<address:port> is not a show box"), one row "manual".
// Otherwise the automatic search: 192.168.4.1:80 ("softap"), then every online prop of the device
// table at its IP and HTTP port ("lan"), all probed at once, each bounded to kShowBoxProbeLimit on
// the Core's showbox_clock and abandoned when the bound comes first; the boxes in that order. The
// search never fails because of a candidate.
boost::asio::awaitable<std::expected<std::vector<core::ShowboxRow>, core::AppError>> showbox_find(
    core::Core& core, std::optional<std::string> address);

// GET /api/showbox at the address, as the view; a reply that does not read is net_protocol.
boost::asio::awaitable<std::expected<ShowBoxStatusView, core::AppError>> get_showbox_status(
    core::Core& core, std::string address);

// The command `showbox_status`.
boost::asio::awaitable<std::expected<ShowBoxStatusView, core::AppError>> showbox_status(core::Core& core,
                                                                                        std::string address);

// POST /api/showbox/cmd with the command (checked before anything else), with the box's key when
// one applies, then the status read again. A 2xx reply that is no command result (an empty body
// among them) fails as net_protocol although the box may have carried the command out.
boost::asio::awaitable<std::expected<ShowBoxStatusView, core::AppError>> showbox_cmd(core::Core& core,
                                                                                     std::string address,
                                                                                     ShowBoxCmdArgs cmd);

// The list converted and checked (nothing sent on failure), PUT /api/showbox/setlist with the box's
// key when one applies, the info line showbox_setlist_log_line through log_to_ui, then the status
// read again.
boost::asio::awaitable<std::expected<ShowBoxStatusView, core::AppError>> showbox_setlist_put(
    core::Core& core, std::string address, SetListView setlist);

// "show box <address:port>: set list with <n> cues".
std::string showbox_setlist_log_line(std::string_view address, std::size_t cues);

}  // namespace provision
