// Device profile sync: before a show plays, each assigned prop must carry the device profile of
// its slot. sync_device_profile reads what the prop holds (GET /api/info and GET /api/profile),
// decides with profile_differs whether it must be replaced and, when it must (or when forced),
// writes the wanted profile with PUT /api/profile, authorised with a bearer token when the prop is
// protected. Every outcome is also sent as a ProfileSynced event on the controller's channel, from
// which the core keeps one ProfileStatus per prop.
//
// A coroutine on the shared runtime; many may run at once (the show preparation decides how many).
// No lock is held while waiting for the network.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "controller/controller.hpp"
#include "net/http_client.hpp"
#include "net/net_error.hpp"
#include "proto/mac.hpp"

namespace fleet {

// The longest profile, as compact JSON, that a prop takes.
inline constexpr std::size_t kMaxProfileBytes = 16384;
inline constexpr std::chrono::milliseconds kProfilePutTimeout{10000};

// The profile's `id` when it is an object with a text `id`; else empty.
std::string profile_id_of(const nlohmann::json& profile);

// Success with true when the profile was written, false when the prop already had it. Failures:
// the unknown-device error when the MAC is not (or no longer) in the device table; the /api/info
// error; NetError::Protocol "profile is <n> bytes (max 16 KB)" for a longer profile (nothing is
// sent); the token's error; the PUT's status or transport error. `force` skips the reading and
// the comparison. A failure to read /api/profile counts as a prop holding no profile.
boost::asio::awaitable<std::expected<bool, net::NetError>> sync_device_profile(controller::ControllerHandle c,
                                                                               net::HttpClient client,
                                                                               proto::MacAddress mac,
                                                                               nlohmann::json wanted,
                                                                               bool force);

}  // namespace fleet
