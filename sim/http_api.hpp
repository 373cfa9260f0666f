// The simulated prop's HTTP API as a router: each request is matched on its exact path and method
// and answered by one handler, with the request layer (the internal method and target headers the
// gate reads) and the response layer (cache-control "no-store" on every reply but 405) around it,
// a 404 JSON reply for unknown paths and a 405 text reply, with `allow`, for unlisted methods.
// HEAD is answered like GET; the server leaves the body out.
//
// The body limit (kSimHttpBodyLimit) is the server's: it refuses a longer body while reading, before
// any handler runs, and puts the response layer on that refusal too (sim/http_server.hpp). Every
// handler here is synchronous and short, takes the prop's locks itself and never holds one across
// a wait. Any thread; requests may run at once.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "net/http_server.hpp"
#include "sim/device.hpp"
#include "sim/showbox.hpp"

namespace sim {

inline constexpr std::size_t kSimHttpBodyLimit = 9 * 1024 * 1024;
inline constexpr std::size_t kSimProfileBodyLimit = 16384;
inline constexpr std::string_view kMethodNotAllowedText =
    "Request method for this URI is not handled by server";
inline constexpr std::string_view kSimFwVersionText = "3.2.0";

// The whole router: layers, routes and fallbacks. `request.method` and `request.target` are the
// request line's; the headers are the client's.
net::HttpServerReply handle_sim_http_request(const std::shared_ptr<SimDevice>& device,
                                             net::HttpServerRequest request);

// The router as a server handler holding the prop.
net::HttpHandler build_sim_http_router(std::shared_ptr<SimDevice> device);

// The request layer: the method and the target (path and query as received, "/" for an empty
// path, empty for an authority form) replace every client-sent internal header; a target that is
// no valid header value removes them instead.
void tag_request_method_and_target(net::HttpServerRequest& request);

// The response layer: cache-control "no-store" on every reply whose status is not 405 (a 405 is
// left as it is). The server applies it to its own refusals too (sim/http_server.hpp).
void set_no_store_header(net::HttpServerReply& reply);

// ---- Handlers, by endpoint ------------------------------------------------------------------------

// The prop's own pages (sim/http_status.cpp): GET /, /api/info, /api/nonce and /api/frame.
net::HttpServerReply sim_get_status_page(SimDevice& device);
net::HttpServerReply sim_get_info(SimDevice& device);
net::HttpServerReply sim_get_nonce(SimDevice& device);
net::HttpServerReply sim_get_frame(SimDevice& device);

// Joining a network (sim/http_setup.cpp): GET /api/wifi/scan and POST /setup.
net::HttpServerReply sim_get_wifi_scan(SimDevice& device);
net::HttpServerReply sim_post_setup(SimDevice& device, const net::HttpServerRequest& request);

// Settings (sim/http_config.cpp): GET and PUT /api/config, GET and PUT /api/profile.
net::HttpServerReply sim_get_config(SimDevice& device);
net::HttpServerReply sim_put_config(SimDevice& device, const net::HttpServerRequest& request);
net::HttpServerReply sim_get_profile(SimDevice& device);
net::HttpServerReply sim_put_profile(SimDevice& device, const net::HttpServerRequest& request);

// Commands (sim/http_cmd.cpp): POST /api/cmd.
net::HttpServerReply sim_post_cmd(SimDevice& device, const net::HttpServerRequest& request);

// Radio settings (sim/http_radio.cpp): GET and PUT /api/radio, answered 404 by a prop without
// them (SimDeviceConfig::radio_api), and the info document's "radio" object.
net::HttpServerReply sim_get_radio(SimDevice& device);
net::HttpServerReply sim_put_radio(SimDevice& device, const net::HttpServerRequest& request);
// {"mode": the mode in effect, "showbox" for a show box}; the caller holds the state lock.
nlohmann::json sim_radio_info_json(const SimState& state, bool showbox);

// The show box (sim/http_showbox.cpp), served only in the show-box role
// (SimDeviceConfig::showbox): GET /api/showbox, POST /api/showbox/cmd, PUT /api/showbox/setlist.
net::HttpServerReply sim_get_showbox(SimDevice& device);
net::HttpServerReply sim_post_showbox_cmd(SimDevice& device, const net::HttpServerRequest& request);
net::HttpServerReply sim_put_showbox_setlist(SimDevice& device, const net::HttpServerRequest& request);
// What a test sets on a box: the recovering flag (commands refused while set) and the props heard.
void set_sim_showbox_recovering(SimDevice& device, bool recovering);
void set_sim_showbox_heard(SimDevice& device, std::vector<SimHeardProp> heard);

// Uploads (sim/http_upload.cpp): PUT and DELETE /api/show, PUT /api/firmware.
net::HttpServerReply sim_put_show(SimDevice& device, const net::HttpServerRequest& request);
net::HttpServerReply sim_delete_show(SimDevice& device, const net::HttpServerRequest& request);
net::HttpServerReply sim_put_firmware(const std::shared_ptr<SimDevice>& device,
                                      const net::HttpServerRequest& request);

// LED colour order: the first three characters, ASCII-raised, are R, G and B in some order.
bool is_rgb_order(const nlohmann::json& value);
// Whether "data_pin" or "clock_pin" differs between two override maps.
bool led_pins_changed(const nlohmann::json& next, const nlohmann::json& current);

// The frame report of GET /api/frame, in its fixed key order.
std::string serialize_sim_frame_report(const SimFrame& frame);

// True for exactly "1" and "true".
bool parse_query_flag(const std::optional<std::string>& value);
// The image's own version, else "3.2.0+fw." and the first 8 digits of its SHA-256.
std::string sim_firmware_version_text(const std::optional<std::string>& version, std::string_view sha256_hex);

}  // namespace sim
