// The show session towards the props: claiming it (with or without a take-over window),
// releasing it with a few ACTIVE-clear beacons, re-attaching to a recorded one, and keeping the
// ownership block of the transport in step with it.
//
// The session state lives behind the controller's session lock, which is never held together
// with another lock. Any thread. Only controller_claim and controller_reattach fail, with a
// NetError of the Protocol kind.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "base/clock.hpp"
#include "controller/identity.hpp"
#include "net/net_error.hpp"

namespace controller {

class Controller;

// Take-over window, release beacons, and the rounds a shutdown release adds.
inline constexpr std::chrono::seconds kTakeoverWindow{5};
inline constexpr std::uint8_t kReleaseRounds = 5;
inline constexpr int kShutdownExtraRounds = 3;

// The show-session state (behind the session lock).
struct SessionState {
  std::string label;  // the library id of the open show
  std::optional<base::MonoInstant> takeover_until;
  std::uint32_t session_id = 0;     // 0: none
  bool active = false;              // this controller owns an open session
  std::uint8_t release_rounds = 0;  // ACTIVE-clear beacons still to send
};

std::expected<void, net::NetError> controller_claim(Controller& c, bool takeover);
void controller_release(Controller& c);
std::expected<void, net::NetError> controller_reattach(Controller& c, const controller::SessionRecord& record,
                                                       std::uint32_t min_epoch);
// Releases (with three more rounds at once) only when stopped, then stops beaconing for good.
void controller_shutdown_release(Controller& c);
void sync_ownership_block(Controller& c);
// Ends the take-over window when due or when every online prop follows.
void takeover_tick(Controller& c);

}  // namespace controller
