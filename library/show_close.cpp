/*
 * Shuts down the open show, or copies one slot's blob out of it, working only through the host
 * interface and reporting failure as a LibraryError.
 */
#include "library/show_host.hpp"

#include "proto/soft_clock.hpp"

#include <nlohmann/json.hpp>

namespace library {

std::expected<void, LibraryError> close_current_show(ShowHost& host) {
  if (auto ended = host.jam_end(); !ended) return std::unexpected(std::move(ended.error()));
  // One handle serves the stop and the later reset. It may be null, and then only the host's own
  // steps run.
  const std::shared_ptr<ShowController> controller = host.clone_controller_handle();
  if (controller) controller->controller_stop();
  if (host.clear_show_mode_active()) host.show_mode_ended();
  if (controller) {
    controller->controller_set_clock(proto::make_soft_clock());
    controller->controller_load_show(0, 0);
    controller->controller_release();
  }
  host.drop_session();
  host.gig_refresh_after_show_change();
  host.emit_event("lf://session", nullptr);
  host.emit_transport_event();
  return {};
}

std::expected<std::vector<std::uint8_t>, LibraryError> show_slot_lfsb(ShowHost& host, std::uint32_t slot) {
  // This result stands when the visit gets null or a session without a show.
  std::expected<std::vector<std::uint8_t>, LibraryError> result = std::unexpected(LibraryError::no_show());
  host.with_open_show([&](const OpenShow* open) {
    if (open == nullptr || open->show == nullptr) return;
    const auto& devices = open->show->bundle.devices;
    if (auto it = devices.find(slot); it != devices.end()) {
      // Copied inside the visit, since the show pointer does not outlive it.
      result = *it->second.blob;
    } else {
      result = std::unexpected(LibraryError::other("no slot " + std::to_string(slot)));
    }
  });
  return result;
}

}  // namespace library
