// Feeds every input to a simulated prop's HTTP router as one request: the first line is the
// method, the second the target, then "name: value" header lines up to an empty line, then the
// body. No request may crash the router; every reply must carry a status from 200 to 599, every
// JSON reply must parse, and cache-control "no-store" must be on every reply except 405.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "runtime/clock.hpp"
#include "sim/config.hpp"
#include "sim/device.hpp"
#include "sim/http_api.hpp"

namespace {

std::string_view next_line(std::string_view& rest) {
  const std::size_t nl = rest.find('\n');
  const std::string_view line = rest.substr(0, nl);
  rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
  return line;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static runtime::ManualTimerClock clock{base::MonoInstant(std::chrono::seconds(5))};
  static const std::shared_ptr<sim::SimDevice> device = [] {
    sim::SimEnv env;
    env.clock = &clock;
    return sim::make_sim_device(sim::build_sim_device_config(0), env);
  }();

  std::string_view rest(reinterpret_cast<const char*>(data), size);
  net::HttpServerRequest request;
  request.method = std::string(next_line(rest));
  request.target = std::string(next_line(rest));
  while (!rest.empty()) {
    const std::string_view line = next_line(rest);
    if (line.empty()) break;
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    request.headers.push_back({std::string(line.substr(0, colon)), std::string(value)});
  }
  request.body = std::string(rest);

  const net::HttpServerReply reply = sim::handle_sim_http_request(device, std::move(request));
  if (reply.status < 200 || reply.status > 599) std::abort();
  if (reply.content_type == "application/json" && !nlohmann::json::accept(reply.body)) std::abort();
  const auto cache = net::find_http_header(reply.headers, "cache-control");
  if ((reply.status == 405) == (cache == "no-store")) std::abort();
  return 0;
}
