/*
 * Turns the DMX part of a show into universe frames and keeps one network output running for them.
 * A tick task computes a frame from the config and the transport, and stores it in the sender,
 * whose own task transmits it. Starting, stopping, arming and latching work on the single output
 * slot in the runtime. Locks nest in the order output slot, tick gate, config. Whenever the output
 * isn't live, the frame holds each channel's safe value.
 */
#include "live/dmx_output.hpp"

#include <algorithm>
#include <cmath>

#include <nlohmann/json.hpp>

#include "base/utf8.hpp"
#include "live/artnet_wire.hpp"
#include "runtime/interval.hpp"

namespace live {

// Shared by an output's tick task and whoever retires or forces the output: a frame computed by
// the tick is stored under the gate, so none can land after the safe frame of a stop or a latch.
struct DmxTickGate {
  std::mutex mutex;
  // Never goes back to false: a new output gets a gate of its own.
  bool retired = false;  // guarded by mutex
};

namespace {

constexpr std::uint16_t kArtNetMaxPortAddress = 32767;

// Maps the fraction u (0..1) of a segment to the share of the way to the next point. At u = 0.25,
// linear gives 0.25, smooth 0.15625, ease_in 0.0625 and ease_out 0.4375; hold stays at the left
// point.
double shape_weight(CurveShape shape, double u) {
  switch (shape) {
    case CurveShape::hold:
      return 0;
    case CurveShape::linear:
      return u;
    case CurveShape::smooth:
      return (3 - 2 * u) * u * u;
    case CurveShape::ease_in:
      return u * u;
    case CurveShape::ease_out:
      return 1 - (1 - u) * (1 - u);
  }
  return u;
}

// `channel` is the index within the fixture, counted from 0. With several matching tracks the
// first one wins.
const DmxTrack* find_track(std::span<const DmxTrack> tracks, const std::string& fixture,
                           std::size_t channel) {
  for (const auto& t : tracks)
    if (t.channel == channel && t.fixture_id == fixture) return &t;
  return nullptr;
}

// Only replaces the sender's stored data; the bytes go out with the sender's next cycle. The two
// sender types are told apart at compile time, as each has its own functions.
void store_frame(const DmxSender& sender, std::uint16_t universe, std::span<const std::uint8_t> bytes) {
  std::visit(
      [&](const auto& s) {
        using S = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<S, ArtNetSender>)
          artnet_set_universe_data(s, universe, bytes);
        else
          sacn_set_universe_data(s, universe, bytes);
      },
      sender);
}

void transmit_now(const DmxSender& sender) {
  std::visit(
      [](const auto& s) {
        using S = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<S, ArtNetSender>)
          artnet_send_dmx(s);
        else
          sacn_send_data(s, 0);
      },
      sender);
}

void stop_sender(const DmxSender& sender) {
  std::visit([](const auto& s) { s.stop(); }, sender);
}

void set_error(ShowCtlRuntime& rt, std::optional<std::string> text) {
  std::lock_guard lock(rt.dmx_error_mutex);
  rt.dmx_error = std::move(text);
}

bool transport_playing(ShowCtlRuntime& rt) {
  return rt.host->transport_snapshot().state == TransportState::playing;
}

// Holds the runtime weakly, so a running tick doesn't keep it alive; once the runtime is gone, the
// task ends at its next tick.
boost::asio::awaitable<void> dmx_tick_task(std::weak_ptr<ShowCtlRuntime> weak, DmxSender sender,
                                           std::shared_ptr<DmxTickGate> gate, runtime::TimerClock& clock) {
  runtime::Interval ticks(clock, kDmxTickPeriod, runtime::MissedTick::Delay);
  for (;;) {
    co_await ticks.tick();
    const auto rt = weak.lock();
    if (!rt) co_return;
    bool publish = false;
    {
      std::lock_guard lock(gate->mutex);
      // Checked under the same lock that covers computing and storing the frame, so a retirement
      // falls either before or after a whole frame.
      if (gate->retired) co_return;
      publish = send_dmx_frame_now(*rt, sender);
    }
    // Sent after the gate is released, so that reporting the status doesn't hold up a stop or a
    // forced frame.
    if (publish) emit_showctl_status(*rt);
  }
}

// Owns a copy of the sender, so sending goes on through the drain time even after the output state
// is destroyed.
boost::asio::awaitable<void> dmx_drain_task(DmxSender sender, runtime::TimerClock& clock) {
  co_await clock.sleep_until(clock.now() + kDmxDrain);
  stop_sender(sender);
}

// The stop of an output taken out of its slot: its tick ends, its sender gets the safe frame and
// sends it for the drain time before it stops.
void retire_output(ShowCtlRuntime& rt, DmxOutputState& out) {
  out.tick.abort();
  {
    // Waits for a frame in progress; with `retired` set under this lock, the safe frame stored
    // below is the last one.
    std::lock_guard gate(out.gate->mutex);
    out.gate->retired = true;
    std::lock_guard lock(rt.dmx_config_mutex);
    if (rt.dmx_config) {
      // Built from the config still in place, so callers must retire the output before they
      // replace the config.
      const DmxFrame safe = dmx_frame_of(*rt.dmx_config, false, 0);
      store_frame(out.sender, out.key.universe, safe.bytes);
    }
  }
  if (rt.tasks != nullptr) {
    rt.tasks->spawn(dmx_drain_task(out.sender, *rt.clock));
  } else {
    // Without a runtime no drain task can run, so the sender stops right away.
    stop_sender(out.sender);
  }
}

// What a config asks for: a key for a wanted output, an error for a bad one, and neither when no
// output is wanted.
struct Requested {
  std::optional<DmxOutputKey> key;
  std::optional<std::string> error;
};

Requested requested_output(ShowCtlRuntime& rt, const std::optional<DmxConfig>& config) {
  // A disabled config or one without fixtures returns here, so mistakes in its output settings
  // aren't reported.
  if (!config || !config->enabled || config->fixtures.empty()) return {};
  const net::Ipv4Address iface = rt.host->interface_addr();
  const DmxOutputCfg& o = config->output;
  DmxOutputKey key;
  key.universe = o.universe;
  if (o.kind == "artnet") {
    if (o.universe > kArtNetMaxPortAddress) return {{}, "Art-Net universe (port address) must be 0..32767"};
    auto addr = net::parse_ip_with_default_port(o.host, kArtNetPort);
    if (!addr) return {{}, addr.error()};
    key.kind = DmxOutputKind::artnet;
    key.target = *addr;
    // Fixed at 0, so a priority set in the config makes no difference to an Art-Net key.
    key.priority = 0;
    return {key, {}};
  }
  if (o.kind == "sacn") {
    if (o.universe < kSacnUniverseMin || o.universe > kSacnUniverseMax)
      return {{}, "sACN universe must be 1..63999"};
    const std::uint8_t priority = o.priority.value_or(100);
    if (priority > kSacnMaxPriority) return {{}, "sACN priority must be 0..200"};
    key.priority = priority;
    // A blank host selects multicast even without the flag, and with the flag a given host is
    // ignored. The interface address goes into the key for multicast only.
    if (o.multicast.value_or(false) || base::trim_unicode_whitespace(o.host).empty()) {
      key.kind = DmxOutputKind::sacn_multicast;
      key.interface_ip = iface;
      return {key, {}};
    }
    auto addr = net::parse_ip_with_default_port(o.host, kSacnPort);
    if (!addr) return {{}, addr.error()};
    key.kind = DmxOutputKind::sacn_unicast;
    key.target = *addr;
    return {key, {}};
  }
  return {{}, "unknown DMX output kind " + base::quote_text(o.kind) + " (artnet | sacn)"};
}

std::expected<DmxSender, std::error_code> open_dmx_sender(ShowCtlRuntime& rt, const DmxOutputKey& key) {
  if (key.kind == DmxOutputKind::artnet) {
    ArtNetSenderConfig c;
    c.target = key.target;
    c.rate = 40;
    c.timecode_type = kNoTimecode;
    auto s = artnet_open_sender(*rt.tasks, *rt.clock, c, nullptr);
    if (!s) return std::unexpected(s.error());
    return DmxSender(std::move(*s));
  }
  SacnSenderConfig c;
  c.source_name = "Lumaforge Stagehand";
  c.cid = sacn_process_cid();
  c.rate = 40;
  c.multicast_ttl = 8;
  c.priority = key.priority;
  if (key.kind == DmxOutputKind::sacn_multicast) {
    c.multicast_interface = key.interface_ip;
    c.multicast = true;
  } else {
    c.unicast_target = key.target;
    c.multicast = false;
  }
  auto s = sacn_open_sender(*rt.tasks, *rt.clock, std::move(c));
  if (!s) return std::unexpected(s.error());
  return DmxSender(std::move(*s));
}

// Under the output slot: the running output's frame now, kept from landing after a retirement.
void force_frame_locked(ShowCtlRuntime& rt) {
  // The caller holds dmx_output_mutex. The publish result can be dropped because both callers send
  // the status afterwards anyway.
  if (!rt.dmx_output) return;
  std::lock_guard gate(rt.dmx_output->gate->mutex);
  if (!rt.dmx_output->gate->retired) (void)send_dmx_frame_now(rt, rt.dmx_output->sender);
}

}  // namespace

// Before the first point and after the last the curve holds their values. With linear points (0,
// 0) and (1000, 200), t = 250 gives u = 0.25 and the value 50.
double dmx_curve_value(const Curve& curve, double t) {
  const auto& p = curve.points;
  if (p.empty()) return 0;
  if (t <= p.front().t) return p.front().v;
  if (t >= p.back().t) return p.back().v;
  for (std::size_t i = 0; i + 1 < p.size(); ++i) {
    // The strict upper bound means a matching segment has a length above zero, so the division is
    // sound. Between the ends, two points at the same time make a jump, and the later one counts
    // at that time.
    if (p[i].t <= t && t < p[i + 1].t) {
      const double u = (t - p[i].t) / (p[i + 1].t - p[i].t);
      return p[i].v + (p[i + 1].v - p[i].v) * shape_weight(p[i].shape, u);
    }
  }
  // Reached when no segment matches, for example when t is NaN.
  return p.back().v;
}

// Rounds halves up, so 127.5 becomes 128, and clamps before the cast, which is undefined for
// values out of range. Infinity gives 0, not 255.
std::uint8_t dmx_byte(double v) {
  if (!std::isfinite(v)) return 0;
  return static_cast<std::uint8_t>(std::clamp(std::round(v), 0.0, 255.0));
}

void fill_dmx_universe(DmxUniverse& out, std::span<const DmxFixture> fixtures,
                       std::span<const DmxTrack> tracks, bool live, double t) {
  out.fill(0);
  for (const auto& f : fixtures) {
    for (std::size_t i = 0; i < f.channels.size(); ++i) {
      const std::size_t slot = std::size_t{f.address} + i;
      // Slots count from 1. A fixture at address 511 with four channels fills 511 and 512 and
      // loses the other two. Where fixtures overlap, the later one in the list wins.
      if (slot < 1 || slot > out.size()) continue;
      const DmxChannel& ch = f.channels[i];
      double v = ch.safe;
      if (live) {
        const DmxTrack* track = tracks.empty() ? nullptr : find_track(tracks, f.id, i);
        // A track replaces the default entirely: one whose curve has no points gives 0, not the
        // default value.
        v = track != nullptr ? dmx_curve_value(track->curve, t) : ch.default_value;
      }
      out[slot - 1] = dmx_byte(v);
    }
  }
}

// The highest slot in use, held to 2..512: address 10 with four channels gives 13. It depends on
// the fixtures alone, so live and safe frames of one config have the same length.
std::size_t dmx_frame_length(std::span<const DmxFixture> fixtures) {
  std::size_t top = 0;
  for (const auto& f : fixtures) {
    const std::size_t n = f.channels.size();
    const std::size_t last = std::size_t{f.address} + n;
    // Address 0 with no channels would wrap around below zero without this case.
    top = std::max(top, last == 0 ? 0 : last - 1);
  }
  return std::clamp<std::size_t>(top, 2, 512);
}

DmxFrame dmx_frame_of(const DmxConfig& config, bool live, double t) {
  DmxUniverse buf;
  fill_dmx_universe(buf, config.fixtures, config.tracks, live, t);
  const std::size_t n = dmx_frame_length(config.fixtures);
  return {config.output.universe,
          std::vector<std::uint8_t>(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(n))};
}

DmxFrameNow dmx_universe_now(ShowCtlRuntime& rt) {
  std::optional<DmxConfig> config;
  {
    std::lock_guard lock(rt.dmx_config_mutex);
    if (!rt.dmx_config) return {};
    // Copied so that the config lock isn't held while the host is asked for its transport state.
    config = rt.dmx_config;
  }
  const TransportSnapshot snap = rt.host->transport_snapshot();
  const bool playing = snap.state == TransportState::playing;
  DmxFrameNow out;
  const bool was_playing = rt.dmx_frame_playing.exchange(playing);
  // The step from not playing to playing releases the safe latch. exchange returns the old latch,
  // so `publish` is set only when a latch was really released.
  if (playing && !was_playing) out.publish = rt.safe_latched.exchange(false);
  const bool live =
      playing && !rt.safe_latched.load() && config->enabled && rt.armed.load() && !snap.blackout;
  // Microseconds to milliseconds, the unit of the curve times: 1,500,000 becomes 1500.
  out.frame = dmx_frame_of(*config, live, static_cast<double>(snap.position_us) / 1000.0);
  return out;
}

bool send_dmx_frame_now(ShowCtlRuntime& rt, const DmxSender& sender) {
  DmxFrameNow now = dmx_universe_now(rt);
  if (now.frame) store_frame(sender, now.frame->universe, now.frame->bytes);
  return now.publish;
}

void stop_dmx_output(ShowCtlRuntime& rt) {
  std::shared_ptr<DmxOutputState> out;
  {
    std::lock_guard lock(rt.dmx_output_mutex);
    // Emptying the slot under the lock means that of two simultaneous stops only one retires the
    // output; the retirement itself runs after the lock is released.
    out = std::exchange(rt.dmx_output, nullptr);
  }
  if (out) retire_output(rt, *out);
}

// Applies a new config in a fixed order: check the request, retire an output that no longer fits,
// store the config, then open a sender if the slot is empty. The config is stored even when the
// request is refused or the socket fails to open.
std::expected<void, LiveError> start_dmx_output(const std::shared_ptr<ShowCtlRuntime>& rt,
                                                std::optional<DmxConfig> config) {
  const Requested req = requested_output(*rt, config);
  if (req.error) {
    set_error(*rt, req.error);
    stop_dmx_output(*rt);
    {
      std::lock_guard lock(rt->dmx_config_mutex);
      rt->dmx_config = std::move(config);
    }
    emit_showctl_status(*rt);
    return std::unexpected(live_other(*req.error));
  }
  set_error(*rt, std::nullopt);
  std::shared_ptr<DmxOutputState> old;
  {
    std::lock_guard lock(rt->dmx_output_mutex);
    // An output with an equal key stays in its slot and keeps sending; its next tick picks up the
    // new fixtures and tracks.
    if (rt->dmx_output && !(req.key && rt->dmx_output->key == *req.key))
      old = std::exchange(rt->dmx_output, nullptr);
  }
  // Must come before the config is replaced, so that the old output's safe frame is built from its
  // own fixtures.
  if (old) retire_output(*rt, *old);
  {
    std::lock_guard lock(rt->dmx_config_mutex);
    rt->dmx_config = std::move(config);
  }
  std::optional<std::error_code> open_error;
  if (req.key) {
    std::lock_guard lock(rt->dmx_output_mutex);
    if (!rt->dmx_output) {
      auto sender = open_dmx_sender(*rt, *req.key);
      if (!sender) {
        open_error = sender.error();
      } else {
        auto state = std::make_shared<DmxOutputState>(DmxOutputState{*sender, {}, *req.key, nullptr});
        state->gate = std::make_shared<DmxTickGate>();
        {
          // Stores a first frame before the tick task exists, so the sender needn't wait a tick
          // period for data.
          std::lock_guard gate(state->gate->mutex);
          (void)send_dmx_frame_now(*rt, state->sender);
        }
        state->tick = rt->tasks->spawn(dmx_tick_task(rt, state->sender, state->gate, *rt->clock));
        rt->dmx_output = std::move(state);
      }
    }
  }
  if (open_error) {
    const std::string text = open_error->message();
    set_error(*rt, "network: " + text);
    emit_showctl_status(*rt);
    return std::unexpected(LiveError{LiveError::Kind::network, text});
  }
  emit_showctl_status(*rt);
  return {};
}

void set_dmx_armed(ShowCtlRuntime& rt, bool on) {
  // Set before the frame is forced, because that frame reads it: disarming stores safe values
  // without waiting for the next tick.
  rt.armed.store(on);
  {
    std::lock_guard lock(rt.dmx_output_mutex);
    force_frame_locked(rt);
  }
  emit_showctl_status(rt);
}

void latch_dmx_safe(ShowCtlRuntime& rt) {
  // Must come before the latch. If playback has just begun and no frame has noted it, the next
  // frame would take it for a new start and release the latch at once.
  rt.dmx_frame_playing.store(transport_playing(rt));
  rt.safe_latched.store(true);
  {
    std::lock_guard lock(rt.dmx_output_mutex);
    force_frame_locked(rt);
  }
  emit_showctl_status(rt);
}

// Leaves out the host and the status report, and transmits directly instead of relying on the
// sender's task.
void dmx_emergency_safe(ShowCtlRuntime& rt) noexcept {
  rt.safe_latched.store(true);
  std::lock_guard lock(rt.dmx_output_mutex);
  if (!rt.dmx_output) return;
  DmxOutputState& out = *rt.dmx_output;
  // The tick may be stuck where the panic left it; then the latch set above keeps its next
  // frames safe, and the safe frame is sent without waiting for it.
  std::unique_lock gate(out.gate->mutex, std::try_to_lock);
  DmxUniverse buf;
  std::size_t n = 0;
  {
    std::lock_guard config(rt.dmx_config_mutex);
    if (!rt.dmx_config) return;
    fill_dmx_universe(buf, rt.dmx_config->fixtures, rt.dmx_config->tracks, false, 0);
    n = dmx_frame_length(rt.dmx_config->fixtures);
  }
  try {
    store_frame(out.sender, out.key.universe, std::span(buf).first(n));
    // UDP doesn't guarantee delivery, so repeating the frame makes it likelier that one arrives.
    for (int i = 0; i < 3; ++i) transmit_now(out.sender);
  } catch (...) {
    // No memory for the packets: nothing more can be sent from here.
  }
}

records::Record describe_record(records::Tag<BundleDmxSummary>) {
  using R = BundleDmxSummary;
  static constexpr records::Field kFields[] = {
      records::field<&R::enabled>("enabled"),   records::field<&R::armed>("armed"),
      records::field<&R::fixtures>("fixtures"), records::field<&R::tracks>("tracks"),
      records::field<&R::kind>("kind"),         records::field<&R::host>("host"),
      records::field<&R::universe>("universe"),
  };
  return {"BundleDmxSummary", kFields};
}

BundleDmxSummary bundle_dmx_summary(const DmxConfig& c) {
  // Filled by position, so the order must follow the struct's members. Fixtures and tracks are
  // reduced to their counts.
  return {c.enabled,     c.armed,       c.fixtures.size(), c.tracks.size(),
          c.output.kind, c.output.host, c.output.universe};
}

std::optional<DmxConfig> effective_dmx_config(std::optional<DmxConfig> bundle,
                                              const std::optional<std::string>& dmx_host) {
  // Only the host is replaced, and a host without a bundle config yields nothing. An empty
  // override counts too: for sACN it selects multicast in requested_output.
  if (bundle && dmx_host) bundle->output.host = *dmx_host;
  return bundle;
}

}  // namespace live
