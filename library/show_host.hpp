// What the show operations need of the core and of the device controller, as two small
// interfaces the core implements: the show session behind the core's session lock, jam mode, the
// show-mode flag and hook, gig mode's refresh, the event sink, and the controller's transport and
// session calls. The library holds no pointer to either beyond the call it is given them for.
//
// Locks: with_open_show and drop_session take the core's session lock for the call only;
// clone_controller_handle takes the controller lock for reading for the clone only. The library
// never holds its own lock while it calls any of these. Any thread.
#pragma once

#include "library/library_error.hpp"
#include "library/show_loading.hpp"

#include "proto/show_clock.hpp"

#include <nlohmann/json_fwd.hpp>

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace library {

// The controller operations a show's closing calls; one shared handle of the controller.
class ShowController {
 public:
  virtual ~ShowController() = default;
  virtual void controller_stop() = 0;
  virtual void controller_set_clock(proto::ShowClockHandle clock) = 0;
  // Show id 0 with duration 0 loads no show.
  virtual void controller_load_show(std::uint32_t show_id, std::uint32_t duration_ms) = 0;
  virtual void controller_release() = 0;
};

// The show that is open as the current session.
struct OpenShow {
  std::string library_id;
  const LoadedShow* show = nullptr;  // valid only during the visit
};

class ShowHost {
 public:
  virtual ~ShowHost() = default;

  // Calls `visit` once with the session lock held: with the open show, or with null when none is.
  virtual void with_open_show(const std::function<void(const OpenShow*)>& visit) = 0;
  // Under the session lock, drops the current show session (the open show with it).
  virtual void drop_session() = 0;

  // Ends jam mode when it is active; the core's error comes back as LibraryError::passed_on.
  virtual std::expected<void, LibraryError> jam_end() = 0;
  virtual std::shared_ptr<ShowController> clone_controller_handle() = 0;
  // Clears the show-mode-active flag; true when it was set.
  virtual bool clear_show_mode_active() = 0;
  // The show-mode hook: show mode ended.
  virtual void show_mode_ended() = 0;
  virtual void gig_refresh_after_show_change() = 0;

  // The event sink: one named event with its JSON payload.
  virtual void emit_event(std::string_view name, const nlohmann::json& payload) = 0;
  virtual void emit_transport_event() = 0;
};

// Closes the current show: ends jam mode (its error ends the operation before anything else
// changed), stops the transport, ends show mode, installs a fresh stopped software clock, loads no
// show into the controller and releases the session on the props, drops the session, lets gig
// mode refresh, then emits `lf://session` with null and the transport state. Also with no show open.
std::expected<void, LibraryError> close_current_show(ShowHost& host);

// A copy of the render blob of device slot `slot` of the open show. no_show without an open show;
// other "no slot <n>" when the show has no such slot.
std::expected<std::vector<std::uint8_t>, LibraryError> show_slot_lfsb(ShowHost& host, std::uint32_t slot);

}  // namespace library
