// The show box's routes, served only by a prop in the show-box role: GET /api/showbox (the
// status), POST /api/showbox/cmd (a transport command) and PUT /api/showbox/setlist (a new set
// list). The last two pass the request gate first; a refusal of the box (an empty list, a bad
// index, a list that breaks the box's rules, a command while it recovers its clock) is 409.
#include <chrono>
#include <string>

#include "sim/http_api.hpp"
#include "sim/http_gate.hpp"
#include "sim/http_util.hpp"
#include "sim/showbox.hpp"

namespace sim {

namespace {

std::int64_t box_now_ms(const SimDevice& device) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(device.now().time_since_epoch()).count();
}

struct BoxRadio {
  std::uint8_t channel = 1;
  std::uint16_t group = 0;
};

BoxRadio box_radio(SimDevice& device) {
  std::lock_guard lock(device.state_mutex);
  return {device.state.radio_active.channel, device.state.radio_active.group};
}

}  // namespace

net::HttpServerReply sim_get_showbox(SimDevice& device) {
  const BoxRadio radio = box_radio(device);
  std::lock_guard lock(device.showbox_mutex);
  return sim_json_reply(
      200, sim_showbox_status_json(device.showbox, box_now_ms(device), radio.channel, radio.group));
}

net::HttpServerReply sim_post_showbox_cmd(SimDevice& device, const net::HttpServerRequest& request) {
  if (auto refusal = guard_sim_mutating_request(device, request.headers)) return std::move(*refusal);
  const auto body = parse_json_body(request.body);
  if (!body || !body->is_object()) return sim_json_error(400, "invalid JSON");
  std::lock_guard lock(device.showbox_mutex);
  SimShowBox& box = device.showbox;
  if (box.recovering) return sim_json_error(409, kBoxRecoveringText);
  static const SimBoxSetList kNoList;
  if (auto refusal = box.player.command(box.setlist ? *box.setlist : kNoList, *body, box_now_ms(device)))
    return sim_json_error(409, *refusal);
  ++box.commands;
  return sim_json_reply(200, {{"message", "ok"}, {"ok", true}});
}

net::HttpServerReply sim_put_showbox_setlist(SimDevice& device, const net::HttpServerRequest& request) {
  if (auto refusal = guard_sim_mutating_request(device, request.headers)) return std::move(*refusal);
  const auto body = parse_json_body(request.body);
  if (!body) return sim_json_error(400, "invalid JSON");
  auto list = parse_sim_box_setlist(*body);
  if (!list) return sim_json_error(400, "invalid set list");
  if (auto refusal = sim_box_setlist_refusal(*list)) return sim_json_error(409, *refusal);
  std::lock_guard lock(device.showbox_mutex);
  SimShowBox& box = device.showbox;
  box.player.tick(box.setlist ? *box.setlist : *list, box_now_ms(device));
  box.player.set_list(*list);
  const std::size_t count = list->entries.size();
  box.setlist = std::move(*list);
  return sim_json_reply(200, {{"count", count}, {"ok", true}});
}

void set_sim_showbox_recovering(SimDevice& device, bool recovering) {
  std::lock_guard lock(device.showbox_mutex);
  device.showbox.recovering = recovering;
}

void set_sim_showbox_heard(SimDevice& device, std::vector<SimHeardProp> heard) {
  std::lock_guard lock(device.showbox_mutex);
  device.showbox.heard = std::move(heard);
}

}  // namespace sim
