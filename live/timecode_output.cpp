/*
 * Switches the timecode output on, off or over to new settings, and supplies the position it
 * sends. A request is compared with the stored settings and the sender slot, then checked, and
 * only then is the old sender stopped and a new one opened over a ShowTimecodeSource. The slot is
 * filled before the settings are stored, and the status goes out last, so it is published after
 * both are in place.
 */
#include "live/timecode_output.hpp"

#include <fmt/format.h>

#include <cstdint>

#include "live/artnet_wire.hpp"
#include "live/showctl_timecode.hpp"
#include "net/address.hpp"

namespace live {
namespace {

bool same_config(const TimecodeOutConfig& a, const TimecodeOutConfig& b) {
  // fps exactly equal: a request at 29.975 after one at 29.97 is a new configuration.
  return a.enabled == b.enabled && a.fps == b.fps && a.start_offset_ms == b.start_offset_ms &&
         a.target == b.target;
}

// Takes the running sender out of the slot and stops it (whoever still holds it).
void stop_output(ShowCtlRuntime& rt) {
  // Moved out under the lock but stopped after it is released, so neither stop() nor a destructor
  // run by this last reference happens with the slot's mutex held.
  std::shared_ptr<TimecodeOutputRunning> old;
  {
    std::lock_guard lock(rt.timecode_out_mutex);
    old = std::exchange(rt.timecode_out, nullptr);
  }
  if (old) old->sender.stop();
}

void store_config(ShowCtlRuntime& rt, const TimecodeOutConfig& config) {
  std::lock_guard lock(rt.timecode_settings_mutex);
  rt.timecode_settings = config;
}

// a + b, or the nearer end of the range when that overflows.
std::int64_t clamped_sum(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  // A sum overflows only when both operands have the same sign, so the sign of b alone picks the
  // end: INT64_MAX + 1 gives INT64_MAX.
  if (__builtin_add_overflow(a, b, &out)) return b > 0 ? INT64_MAX : INT64_MIN;
  return out;
}

// The start offset in µs (ms × 1000, held to the range).
std::int64_t offset_us_of(std::int64_t ms) {
  std::int64_t out = 0;
  // The factor is positive, so the sign of ms picks the end. The largest value that still fits is
  // 9223372036854775 ms.
  if (__builtin_mul_overflow(ms, std::int64_t{1000}, &out)) return ms > 0 ? INT64_MAX : INT64_MIN;
  return out;
}

}  // namespace

std::optional<std::int64_t> ShowTimecodeSource::timecode_position_us() {
  const TransportSnapshot t = host_->transport_snapshot();
  if (t.state == TransportState::stopped) return std::nullopt;
  return clamped_sum(t.position_us, offset_us_);
}

std::expected<void, LiveError> start_timecode_output(ShowCtlRuntime& rt, const TimecodeOutConfig& config) {
  bool same = false;
  {
    std::lock_guard lock(rt.timecode_settings_mutex);
    same = same_config(rt.timecode_settings, config);
  }
  // Equal settings are not enough: after a failed replacement the stored ones may say enabled
  // while the slot is empty, and a request for them must go on to open a sender.
  if (same) {
    std::lock_guard lock(rt.timecode_out_mutex);
    if ((rt.timecode_out != nullptr) == config.enabled) return {};
  }
  if (!config.enabled) {
    stop_output(rt);
    store_config(rt, config);
    emit_showctl_status(rt);
    return {};
  }
  const std::optional<TimecodeRate> rate = timecode_rate(config.fps);
  if (!rate)
    return std::unexpected(
        live_other(fmt::format("unsupported timecode fps {} (24, 25, 29.97, 30)", config.fps)));
  const auto target = net::parse_ip_with_default_port(config.target, kArtNetPort);
  if (!target) return std::unexpected(live_other(target.error()));
  stop_output(rt);
  ArtNetSenderConfig sc;
  sc.target = *target;
  sc.rate = 40;
  sc.timecode_type = rate->artnet_type;
  // The offset is fixed when the source is built, so a changed offset takes effect only through a
  // new sender.
  auto source = std::make_shared<ShowTimecodeSource>(rt.host, offset_us_of(config.start_offset_ms));
  auto opened = artnet_open_sender(*rt.tasks, *rt.clock, sc, std::move(source));
  if (!opened) {
    emit_showctl_status(rt);
    return std::unexpected(LiveError{LiveError::Kind::network, opened.error().message()});
  }
  {
    std::lock_guard lock(rt.timecode_out_mutex);
    rt.timecode_out = std::make_shared<TimecodeOutputRunning>(std::move(*opened));
  }
  store_config(rt, config);
  emit_showctl_status(rt);
  return {};
}

}  // namespace live
