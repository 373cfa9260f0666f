/*
 * Switches the bridge for old-firmware props, reads its device list and sends upgrade requests
 * through it. The shared state is the Core's slot, which is read or changed here under its
 * asynchronous lock. A switch empties the slot first, does the blocking stop and start on the
 * pool, and fills the slot again as its last step, so a failure on the way leaves it empty. At
 * program exit the bridge is taken out of the slot by a small task and stopped on the calling
 * thread.
 */
#include "core/legacy_control.hpp"

#include <utility>

#include "core/core.hpp"
#include "core/logging.hpp"
#include "net/interfaces.hpp"
#include "runtime/blocking.hpp"
#include "runtime/runtime.hpp"

namespace core {

namespace {

// The Core's legacy configuration, bound to the settings' interface when it is still one of this
// machine's addresses; otherwise every interface, as the controller does.
fleet::LegacyConfig legacy_bridge_config(const Core& core) {
  // Works on a copy of the options. Its bind address stays as configured when no interface is set,
  // the text does not parse, or no local address equals it.
  fleet::LegacyConfig config = core.options.legacy_config;
  if (const auto interface_ip = snapshot_settings(core).interface_ip) {
    if (auto ip = net::Ipv4Address::parse(*interface_ip)) {
      for (const auto& a : net::local_ipv4_addresses()) {
        if (a.address == *ip) config.bind = *ip;
      }
    }
  }
  return config;
}

fleet::LegacyEnv legacy_bridge_env(const Core& core) {
  fleet::LegacyEnv env;
  env.runtime = core.loop_runtime;
  // The callback holds only a weak reference, so a running bridge does not keep the controller
  // alive. Events that arrive after the controller is gone are dropped.
  env.emit = [weak = std::weak_ptr<controller::Controller>(core.controller_handle())](
                 controller::ControllerEvent e) {
    if (auto c = weak.lock()) c->emit(std::move(e));
  };
  env.log = [](std::string_view level, std::string_view line) {
    // Any level text other than "warn" is logged as info.
    log_line(kCoreLogTarget, level == "warn" ? LogLevel::warn : LogLevel::info, line);
  };
  return env;
}

// What the blocking start hands back: the bridge with its images, and the lines to warn with.
struct LegacyStart {
  // Holds either the bridge or the socket error; after an error the warnings are empty, as no
  // image was read.
  std::expected<std::unique_ptr<fleet::LegacyBridge>, net::NetError> bridge;
  std::vector<std::string> warnings;
};

}  // namespace

// The port constant and the "/ota" path are also used in trigger_legacy_ota; change both places
// together.
std::string legacy_ota_url(const net::IpAddress& address) {
  return "http://" + net::http_authority(net::SocketAddress{address, fleet::kLegacyPropHttpPort}) + "/ota";
}

namespace {

boost::asio::awaitable<std::unique_ptr<RunningLegacyBridge>> take_legacy_bridge(Core& core) {
  // Waits for a switch, a listing or an upgrade in progress, so the bridge is not taken from under
  // it. The slot is null once the pointer has been moved out.
  runtime::AsyncMutex::Guard slot = co_await core.legacy_slot.lock();
  co_return std::move(core.legacy);
}

}  // namespace

void stop_legacy_bridge_for_exit(Core& core) {
  // Without a runtime the slot is empty, because set_legacy_bridge refuses to start a bridge then.
  if (core.loop_runtime == nullptr) return;
  std::unique_ptr<RunningLegacyBridge> running;
  try {
    running = runtime::block_on(*core.loop_runtime, take_legacy_bridge(core));
  } catch (const boost::system::system_error&) {
    return;  // the runtime has stopped already
  }
  if (!running) return;
  running->bridge->stop();
  running.reset();
}

boost::asio::awaitable<std::expected<void, AppError>> set_legacy_bridge(std::shared_ptr<Core> core, bool on) {
  runtime::AsyncMutex::Guard slot = co_await core->legacy_slot.lock();
  if (core->legacy) {
    // Moving the pointer into the job empties the slot at once. The job stops and destroys the
    // bridge on the pool, and awaiting it keeps the old and the new bridge from running side by
    // side.
    auto job = [old = std::move(core->legacy)](std::stop_token) mutable {
      old->bridge->stop();
      old.reset();
      return true;
    };
    (void)co_await runtime::run_blocking(std::move(job));
  }
  if (!on) co_return std::expected<void, AppError>{};
  if (core->loop_runtime == nullptr)
    co_return std::unexpected(AppError::other("no runtime for the legacy bridge"));

  // Everything the start needs from the Core is gathered before the job is built, so the job
  // itself does not use the Core.
  fleet::LegacyConfig config = legacy_bridge_config(*core);
  fleet::LegacyEnv env = legacy_bridge_env(*core);
  std::optional<fleet::BundledFirmware> firmware;
  if (core->firmware)
    firmware.emplace(fleet::BundledFirmware{core->firmware->manifest, core->firmware->folder});
  // The job moves its captures onward, so it can run only once.
  auto job = [config = std::move(config), env = std::move(env),
              firmware = std::move(firmware)](std::stop_token) mutable {
    LegacyStart started{fleet::LegacyBridge::start(std::move(config), std::move(env)), {}};
    if (!started.bridge) return started;
    fleet::LegacyImageTable images;
    // Without bundled firmware the bridge still gets a table, an empty one.
    if (firmware) started.warnings = fleet::build_legacy_image_table(*firmware, images);
    (*started.bridge)->set_images(std::move(images));
    return started;
  };
  auto started = co_await runtime::run_blocking(std::move(job));
  // Two failures are told apart: an empty outer result means the job gave no answer, while an
  // error inside it comes from the bridge's own start.
  if (!started)
    co_return std::unexpected(AppError::other("the legacy bridge was not started: the program is stopping"));
  if (!started->bridge) co_return std::unexpected(AppError::network(std::move(started->bridge.error())));
  for (const auto& w : started->warnings) log_to_ui(*core, "warn", w);

  net::HttpClientOptions http_options;
  http_options.connect_timeout = core->options.legacy_ota_timeout;
  // The guard is still held here, so waiting calls see the slot only with the bridge, its images
  // and the client in place.
  core->legacy = std::make_unique<RunningLegacyBridge>(RunningLegacyBridge{
      std::move(*started->bridge), net::HttpClient(core->loop_runtime->executor(), http_options),
      core->options.legacy_ota_timeout});
  co_return std::expected<void, AppError>{};
}

boost::asio::awaitable<std::vector<fleet::LegacyDeviceRow>> legacy_bridge_rows(std::shared_ptr<Core> core) {
  runtime::AsyncMutex::Guard slot = co_await core->legacy_slot.lock();
  if (!core->legacy) co_return std::vector<fleet::LegacyDeviceRow>{};
  co_return core->legacy->bridge->list_legacy_devices();
}

// The bridge is taken by reference across the wait for the reply, so the caller must keep it
// alive. legacy_upgrade does so by holding the slot's guard.
boost::asio::awaitable<std::expected<void, net::NetError>> trigger_legacy_ota(
    const RunningLegacyBridge& bridge, net::IpAddress address) {
  net::HttpRequestSpec spec;
  spec.target = "/ota";
  spec.timeout = bridge.ota_timeout;
  const net::SocketAddress peer{std::move(address), fleet::kLegacyPropHttpPort};
  auto reply = co_await bridge.http.request(peer, std::move(spec));
  if (!reply) co_return std::unexpected(net::NetError::Http{std::move(reply.error())});
  // A 204 counts as success; a 302 or a 404 becomes a Device error.
  if (reply->status < 200 || reply->status > 299) {
    co_return std::unexpected(
        net::NetError::Device{static_cast<std::uint16_t>(reply->status), std::move(reply->body)});
  }
  co_return std::expected<void, net::NetError>{};
}

boost::asio::awaitable<std::expected<void, AppError>> legacy_upgrade(std::shared_ptr<Core> core,
                                                                     std::string ip_text) {
  // Parsed before the lock is requested, so a bad address fails at once even while another upgrade
  // is waiting for its prop.
  auto address = net::IpAddress::parse(ip_text);
  if (!address) co_return std::unexpected(AppError::other(kInvalidIpPrefix + ip_text));
  runtime::AsyncMutex::Guard slot = co_await core->legacy_slot.lock();
  if (!core->legacy) co_return std::unexpected(AppError::other(std::string(fleet::kLegacyBridgeOffText)));
  auto sent = co_await trigger_legacy_ota(*core->legacy, std::move(*address));
  if (!sent) co_return std::unexpected(AppError::network(std::move(sent.error())));
  co_return std::expected<void, AppError>{};
}

}  // namespace core
