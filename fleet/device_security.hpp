// How each prop is protected: its board, whether it takes only signed firmware and with which
// public key, and whether it holds a network key, read from its GET /api/info report.
//
// Coroutines on the shared runtime; the per-prop reads of one command run at once inside the
// command's task. Nothing here keeps state or takes a lock beyond the controller's own look-ups.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <expected>
#include <string>
#include <vector>

#include "controller/controller.hpp"
#include "fleet/netkey.hpp"
#include "fleet/security_records.hpp"
#include "net/http_client.hpp"
#include "propapi/device_replies.hpp"
#include "proto/mac.hpp"

namespace fleet {

// The row of an info report: `mac` the reported MAC with ASCII letters lowered, `board` none when
// empty, the three `security` members when they have their types, no error.
DeviceSecurityRow device_security_from_info(const propapi::DeviceHttpInfo& info);

// One prop's row; never fails: a MAC not in the device table or a failed read gives a row with
// `mac` the MAC text and the error's text.
boost::asio::awaitable<DeviceSecurityRow> check_device_security(controller::ControllerHandle c,
                                                                net::HttpClient client,
                                                                proto::MacAddress mac);

// The rows of every listed prop in list order; a text that is not a MAC fails the command before
// any prop is asked.
boost::asio::awaitable<std::expected<std::vector<DeviceSecurityRow>, KeyCommandError>> device_security(
    controller::ControllerHandle c, net::HttpClient client, std::vector<std::string> macs);

}  // namespace fleet
