// The bundle's DMX output: the show's DMX setup turned into one universe every 25 ms at the
// transport's show position, handed to an Art-Net or sACN sender (which sends its latest universe
// 40 times a second). Curve values reach the universe only while the transport plays, the setup is
// enabled, the output is armed and blackout is off; otherwise every channel has its safe value.
//
// State: the DMX slots and flags of ShowCtlRuntime. Lock order where they nest: output slot, then
// configuration slot, then a sender's table. The status is published with no slot held.
//
// The safe latch ("DMX safe") holds until the transport plays anew: it is cleared by the first
// frame computed while playing after one computed while not playing (or after a latch made while
// not playing), so a latch during a show is not undone by the very next frame.
//
// Thread safety: every operation may run on any thread or task; dmx_emergency_safe also on the
// panic hook's thread.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "live/artnet_sender.hpp"
#include "live/sacn_sender.hpp"
#include "live/showctl_error.hpp"
#include "live/showctl_runtime.hpp"

namespace live {

using DmxSender = std::variant<ArtNetSender, SacnSender>;

enum class DmxOutputKind : std::uint8_t { artnet, sacn_multicast, sacn_unicast };

// What a running output is kept by: a start with the same key keeps it.
struct DmxOutputKey {
  DmxOutputKind kind = DmxOutputKind::artnet;
  net::SocketAddress target;      // Art-Net and sACN unicast
  net::Ipv4Address interface_ip;  // sACN multicast
  std::uint16_t universe = 0;
  std::uint8_t priority = 100;  // sACN: a new priority needs a new sender
  friend bool operator==(const DmxOutputKey&, const DmxOutputKey&) = default;
};

struct DmxTickGate;

struct DmxOutputState {
  DmxSender sender;
  runtime::TaskHandle tick;
  DmxOutputKey key;
  std::shared_ptr<DmxTickGate> gate;
};

struct DmxFrame {
  std::uint16_t universe = 0;
  std::vector<std::uint8_t> bytes;  // 2..512, slot 1 first
  friend bool operator==(const DmxFrame&, const DmxFrame&) = default;
};

using DmxUniverse = std::array<std::uint8_t, 512>;

// The curve's value at show time t ms (no points: 0).
double dmx_curve_value(const Curve& curve, double t_ms);
// A finite value rounded half away from zero, clamped to 0..255; NaN and infinities: 0.
std::uint8_t dmx_byte(double value);
// The universe of the fixtures: safe values when not live, else track curves or defaults.
void fill_dmx_universe(DmxUniverse& out, std::span<const DmxFixture> fixtures,
                       std::span<const DmxTrack> tracks, bool live, double t_ms);
// The highest slot a fixture claims, 2..512.
std::size_t dmx_frame_length(std::span<const DmxFixture> fixtures);
// The output's universe filled and cut to the frame length.
DmxFrame dmx_frame_of(const DmxConfig& config, bool live, double t_ms);

struct DmxFrameNow {
  std::optional<DmxFrame> frame;  // none without a configuration
  bool publish = false;           // the frame cleared the safe latch: a status publication is due
};
DmxFrameNow dmx_universe_now(ShowCtlRuntime& runtime);
// Computes the frame and stores it in the sender's table (sends nothing); whether a status
// publication is due (made by the caller once it holds no slot).
bool send_dmx_frame_now(ShowCtlRuntime& runtime, const DmxSender& sender);

// Applies the effective configuration: checks it, keeps the running output when its key is the
// same, else stops it (safe frame, 300 ms drain) and opens a new sender. Check failures and
// open failures both land in `dmxError` and are published.
std::expected<void, LiveError> start_dmx_output(const std::shared_ptr<ShowCtlRuntime>& runtime,
                                                std::optional<DmxConfig> config);
void stop_dmx_output(ShowCtlRuntime& runtime);
void set_dmx_armed(ShowCtlRuntime& runtime, bool on);
void latch_dmx_safe(ShowCtlRuntime& runtime);

// The safe frame stored and sent three times at once, and the safe latch set (one atomic store);
// no event. Nothing running: nothing sent.
void dmx_emergency_safe(ShowCtlRuntime& runtime) noexcept;

inline constexpr std::chrono::milliseconds kDmxTickPeriod{25};
inline constexpr std::chrono::milliseconds kDmxDrain{300};

// The summary of the open show's DMX setup in the status view.
struct BundleDmxSummary {
  bool enabled = false;
  bool armed = false;  // the author's wish only: a show always opens disarmed
  std::uint64_t fixtures = 0;
  std::uint64_t tracks = 0;
  std::string kind;
  std::string host;
  std::uint16_t universe = 0;
  friend bool operator==(const BundleDmxSummary&, const BundleDmxSummary&) = default;
};
records::Record describe_record(records::Tag<BundleDmxSummary>);
BundleDmxSummary bundle_dmx_summary(const DmxConfig& config);

// The configuration the output runs with: the show's setup with its host replaced by the
// `dmxHost` setting when one is given.
std::optional<DmxConfig> effective_dmx_config(std::optional<DmxConfig> bundle,
                                              const std::optional<std::string>& dmx_host);

}  // namespace live
